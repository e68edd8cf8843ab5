// JSON as the program sends it: compact, and text that is not UTF-8 (paths may carry it) replaced
// rather than failing the whole message.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kestrova {

template <class Json>
std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kestrova
