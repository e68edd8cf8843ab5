// A JSON object written straight into text, field by field, with no tree of values in between.
//
// A tree is what a short memory cannot afford: the JSON library frees an object or an array
// through a list that it allocates inside the destructor, where a failed allocation ends the
// process, also while an earlier failure unwinds. Written this way, a failed allocation throws
// std::bad_alloc from the text's own growth, and unwinding frees without allocating.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova {

// Appends `text` as a JSON string, as compact_json writes it: text that is not UTF-8 replaced.
void append_json_string(std::string& out, std::string_view text);

class JsonObjectText {
 public:
  // Opens the object at the end of `out`; the fields follow in the order they are added, which
  // is the order the reader expects (byte order where the keys are sorted).
  explicit JsonObjectText(std::string& out);

  JsonObjectText& string(std::string_view key, std::string_view value);
  JsonObjectText& number(std::string_view key, std::uint64_t value);
  JsonObjectText& boolean(std::string_view key, bool value);
  // A value already written as JSON text.
  JsonObjectText& json(std::string_view key, std::string_view value);
  // Opens the field `key` and gives the text to write its value into, before the next field.
  std::string& field(std::string_view key);

  // Closes the object.
  void close();

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace kestrova
