// Inspection: expands the given paths into image files and probes each of them.
#pragma once

#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/models.h"
#include "core/sync/scoped_threads.h"

namespace kestrova {

// The records in expansion order; blocks until every file is inspected, on up to 8 threads
// started through `start` (std::jthread when empty): those that start share the files, and the
// calling thread inspects them when none does. A file whose inspection runs out of memory is
// listed with the message for pictures too large to handle (and its size, when its probe was
// what ran out). A failed inspection as a whole (a thread that stops abnormally) gives an empty
// list, and so does one that `stop` ends early (it stops between files and folder entries).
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
