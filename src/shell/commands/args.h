// Reading a command's arguments under their keys, each with its own rule for absent and null
// values. The first argument that cannot be read decides the rejection; later reads do nothing.
//
//   ArgReader in("files_preview", request.args);
//   auto path = in.string("path");
//   auto max_size = in.optional_u32("maxSize");
//   if (!in) return in.rejection();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/models.h"
#include "shell/bridge/request.h"

namespace kestrova {

class ArgReader {
 public:
  // `args` that is not an object makes every key absent.
  ArgReader(std::string command, const nlohmann::json& args);

  explicit operator bool() const { return !failed_; }
  // "invalid args `key` for command `name`: reason"
  CommandReply rejection() const;
  const std::string& error() const { return error_; }

  // Required kinds: absent and null are unreadable (except `any`, which accepts null).
  std::string string(std::string_view key);
  bool boolean(std::string_view key);
  nlohmann::json any(std::string_view key);
  std::vector<std::string> string_list(std::string_view key);
  std::vector<JobFile> job_files(std::string_view key);

  // Optional kinds: absent and null both give nothing.
  std::optional<std::string> optional_string(std::string_view key);
  std::optional<bool> optional_boolean(std::string_view key);
  // A JSON integer from 0 to 4294967295 written without fraction or exponent.
  std::optional<std::uint32_t> optional_u32(std::string_view key);

  // The raw value of an optional argument for a reader of its own: nullptr when absent or null.
  const nlohmann::json* optional_value(std::string_view key);
  // Records a failure found by such a reader.
  void fail(std::string_view key, std::string reason);

 private:
  const nlohmann::json* find(std::string_view key) const;
  const nlohmann::json* required(std::string_view key);

  std::string command_;
  const nlohmann::json& args_;
  bool failed_ = false;
  std::string error_;
};

}  // namespace kestrova
