// Inspection: expands the given paths into image files and probes each of them.
#pragma once

#include <string>
#include <vector>

#include "core/models.h"

namespace kestrova {

// The records in expansion order; blocks until every file is inspected.
std::vector<InspectedFile> inspect_paths(const std::vector<std::string>& paths, bool recursive);

}  // namespace kestrova
