// Inspection: expands the given paths into image files and probes each of them.
#pragma once

#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/models.h"
#include "core/sync/scoped_threads.h"

namespace kestrova {

// One record per image found, in the order the paths were expanded. Probes on up to 8 threads
// started through `start` (std::jthread when empty); with fewer started the rest do the work, and
// with none the caller's own thread does it. A file that cannot be inspected for want of memory
// is listed with the message for pictures too large to handle (and its size when only its probe
// ran short). The answer is empty when a probing thread dies of an exception, and when `stop`
// ends the work early (it is looked at between files and folder entries).
std::vector<InspectedFile> inspect_paths(const std::vector<std::string>& paths, bool recursive,
                                         const std::stop_token& stop = {},
                                         const ThreadStarter& start = {});

// Appends (path, root) for every accepted image in `folder`, in the order the file system lists
// them, depth first when recursive. Links inside the folder are never followed. Ends early, with
// what it found so far, once `stop` is requested.
void walk_dir(const std::string& folder, bool recursive, const std::string& root,
              std::vector<std::pair<std::string, std::string>>& out,
              const std::stop_token& stop = {});

// The record of one file without its id: probed when its extension is accepted.
InspectedFile inspect_file(const std::string& path, const std::string& root);

}  // namespace kestrova
