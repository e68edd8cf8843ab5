// Objects written as text read as the JSON library writes them: the page parses either alike.
#include "core/json_object_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json_text.h"

namespace kestrova {
namespace {

TEST(JsonObjectText, WritesWhatTheLibraryWrites) {
  // Quotes, escapes, control characters, Chinese text, and bytes that are not UTF-8 (paths may
  // carry them), which are replaced rather than failing the text.
  const std::string texts[] = {"",
                               "plain",
                               "say \"hi\"\\",
                               "tab\tline\nnul",
                               std::string("\0x", 2),
                               "处理失败",
                               "/photos/\xff\xfe.jpg",
                               "\x7f\x01"};
  for (const std::string& text : texts) {
    std::string written;
    JsonObjectText(written)
        .string("a", text)
        .number("b", 18446744073709551615ull)
        .boolean("c", true)
        .json("d", R"([1,"x"])")
        .close();
    const nlohmann::json tree = {
        {"a", text}, {"b", 18446744073709551615ull}, {"c", true}, {"d", {1, "x"}}};
    EXPECT_EQ(written, compact_json(tree)) << text;
  }
  std::string empty;
  JsonObjectText(empty).close();
  EXPECT_EQ(empty, "{}");
}

}  // namespace
}  // namespace kestrova
