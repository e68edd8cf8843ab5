/*
 * Implements ArgReader, which reads typed command arguments from a JSON object and keeps only the
 * first failure. Every reader goes through required or optional_value, both of which return
 * nullptr once a failure is recorded, so later reads give empty defaults and leave error_ as it
 * is. Callers read all their arguments, then test the reader's bool and answer with rejection().
 */
#include "shell/commands/args.h"

#include <limits>

namespace kestrova {

// args_ is held by reference, so the JSON passed in must outlive the reader.
ArgReader::ArgReader(std::string command, const nlohmann::json& args)
    : command_(std::move(command)), args_(args) {}

CommandReply ArgReader::rejection() const {
  return CommandReply::rejection(error_);
}

void ArgReader::fail(std::string_view key, std::string reason) {
  // Only the first failure is kept, so the error names the first argument that could not be read
  // even when several are wrong.
  if (failed_) return;
  failed_ = true;
  error_ = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
}

const nlohmann::json* ArgReader::find(std::string_view key) const {
  // Any non-object, null or an array included, makes every key absent.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

const nlohmann::json* ArgReader::required(std::string_view key) {
  if (failed_) return nullptr;
  const nlohmann::json* value = find(key);
  if (value == nullptr) {
    // Only an absent key fails here; a null is returned and refused by the caller's type check,
    // except in any(), which passes it through.
    fail(key, "command " + command_ + " missing required key " + std::string(key));
  }
  return value;
}

const nlohmann::json* ArgReader::optional_value(std::string_view key) {
  if (failed_) return nullptr;
  const nlohmann::json* value = find(key);
  // A key present with null counts as absent, so {"jobId": null} gives nullopt without failing.
  if (value == nullptr || value->is_null()) return nullptr;
  return value;
}

std::string ArgReader::string(std::string_view key) {
  const nlohmann::json* value = required(key);
  if (value == nullptr) return {};
  if (!value->is_string()) {
    fail(key, invalid_type(*value, "a string").message);
    return {};
  }
  return value->get<std::string>();
}

bool ArgReader::boolean(std::string_view key) {
  const nlohmann::json* value = required(key);
  if (value == nullptr) return false;
  if (!value->is_boolean()) {
    fail(key, invalid_type(*value, "a boolean").message);
    return false;
  }
  return value->get<bool>();
}

nlohmann::json ArgReader::any(std::string_view key) {
  const nlohmann::json* value = required(key);
  // On failure this also returns JSON null, the same as a null argument, so callers must test the
  // reader before using the value.
  return value == nullptr ? nlohmann::json() : *value;
}

std::vector<std::string> ArgReader::string_list(std::string_view key) {
  const nlohmann::json* value = required(key);
  if (value == nullptr) return {};
  if (!value->is_array()) {
    fail(key, invalid_type(*value, "a sequence").message);
    return {};
  }
  std::vector<std::string> list;
  list.reserve(value->size());
  // One non-string element rejects the whole list and returns it empty, dropping the strings read
  // before it.
  for (const auto& element : *value) {
    if (!element.is_string()) {
      fail(key, invalid_type(element, "a string").message);
      return {};
    }
    list.push_back(element.get<std::string>());
  }
  return list;
}

std::vector<JobFile> ArgReader::job_files(std::string_view key) {
  const nlohmann::json* value = required(key);
  if (value == nullptr) return {};
  // read_job_files does the checking; its error message becomes the reason.
  auto files = read_job_files(*value);
  if (!files) {
    fail(key, files.error().message);
    return {};
  }
  return std::move(files).value();
}

std::optional<std::string> ArgReader::optional_string(std::string_view key) {
  const nlohmann::json* value = optional_value(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) {
    fail(key, invalid_type(*value, "a string").message);
    return std::nullopt;
  }
  return value->get<std::string>();
}

std::optional<bool> ArgReader::optional_boolean(std::string_view key) {
  const nlohmann::json* value = optional_value(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_boolean()) {
    fail(key, invalid_type(*value, "a boolean").message);
    return std::nullopt;
  }
  return value->get<bool>();
}

std::optional<std::uint32_t> ArgReader::optional_u32(std::string_view key) {
  const nlohmann::json* value = optional_value(key);
  if (value == nullptr) return std::nullopt;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // The parser keeps integers written without fraction or exponent as integers; 1400.0 and 1e3
  // arrive as floats and are refused like any other type.
  if (value->is_number_unsigned()) {
    // Values above 4294967295 fall through to the invalid-value failure below.
    if (value->get<std::uint64_t>() <= kMax)
      return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  } else if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    // Negative integers such as -1 fall through as well, so both out-of-range cases share one
    // message.
    if (n >= 0 && static_cast<std::uint64_t>(n) <= kMax) return static_cast<std::uint32_t>(n);
  } else {
    fail(key, invalid_type(*value, "u32").message);
    return std::nullopt;
  }
  // Reached only for integers out of range; values of any other type have already failed above.
  fail(key, "invalid value: " + describe_json_value(*value) + ", expected u32");
  return std::nullopt;
}

}  // namespace kestrova
