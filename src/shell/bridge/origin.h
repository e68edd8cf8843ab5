// Which callers the command bridge answers: only the application's own page, the main frame of
// the window loaded from the application's scheme. A page from anywhere else (a link that
// navigated the view, an embedded frame of another site) must not reach the file system through
// the commands.
#pragma once

#include <string_view>

#include "shell/bridge/request.h"

namespace kestrova {

inline constexpr std::string_view kOwnPageOrigin = "kestrova://localhost";

// True for the main frame at "kestrova://localhost" exactly, with or without path, query or
// fragment; false for every other scheme, host, port, user name or frame.
bool is_own_page(const CallerOrigin& origin);

}  // namespace kestrova
