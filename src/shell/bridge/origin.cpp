#include "shell/bridge/origin.h"

namespace kestrova {

bool is_own_page(const CallerOrigin& origin) {
  if (!origin.main_frame) return false;
  std::string_view url = origin.url;
  if (!url.starts_with(kOwnPageOrigin)) return false;
  url.remove_prefix(kOwnPageOrigin.size());
  // What follows the origin must start the path, the query or the fragment: anything else would
  // make the host longer ("localhost.example"), add a port or belong to another authority.
  return url.empty() || url.front() == '/' || url.front() == '?' || url.front() == '#';
}

}  // namespace kestrova
