/*
 * Builds a JSON object as text appended to the caller's string. The constructor writes "{", and
 * each field call adds a comma when needed, the quoted key and a colon, after which the typed
 * methods write the value. close writes "}". Calls must come in that order, and nothing checks it.
 */
#include "core/json_object_text.h"

#include <nlohmann/json.hpp>

#include "core/json_text.h"

namespace kestrova {

void append_json_string(std::string& out, std::string_view text) {
  // A string value frees without allocating; only objects and arrays do.
  out += compact_json(nlohmann::json(text));
}

JsonObjectText::JsonObjectText(std::string& out) : out_(out) {
  out_ += '{';
}

// first_ puts a comma before every field but the first. The string returned is out_ itself, so its
// value must be complete before the next field opens.
std::string& JsonObjectText::field(std::string_view key) {
  if (!first_) out_ += ',';
  first_ = false;
  append_json_string(out_, key);
  out_ += ':';
  return out_;
}

JsonObjectText& JsonObjectText::string(std::string_view key, std::string_view value) {
  append_json_string(field(key), value);
  return *this;
}

JsonObjectText& JsonObjectText::number(std::string_view key, std::uint64_t value) {
  field(key) += std::to_string(value);
  return *this;
}

JsonObjectText& JsonObjectText::boolean(std::string_view key, bool value) {
  field(key) += value ? "true" : "false";
  return *this;
}

JsonObjectText& JsonObjectText::json(std::string_view key, std::string_view value) {
  field(key) += value;
  return *this;
}

void JsonObjectText::close() {
  out_ += '}';
}

}  // namespace kestrova
