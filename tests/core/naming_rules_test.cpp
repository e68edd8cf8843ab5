// The extension rule, the accepted extensions, path keys and name cleaning.
#include <gtest/gtest.h>

#include <string>

#include "core/naming/extension.h"
#include "core/naming/path_key.h"
#include "core/naming/sanitize.h"

namespace kestrova {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(NamingExtension, FollowsTheSharedRule) {
  const TextCase cases[] = {
      {"PHOTO.JPG", "jpg"},
      {"/a/b/Photo.Jpeg", "jpeg"},
      {"archive.tar.gz", "gz"},
      {"a..b", "b"},
      {"..png", "png"},
      {".png", ""},  // a hidden name has no extension
      {"/p/.profile", ""},
      {"photo.", ""},
      {"noext", ""},
      {"dir.d/file", ""},
      {"/", ""},
      {"", ""},
      {"a/..", ""},
      {"x.\xff\xfe", ""},          // not UTF-8
      {"x.\xC3\x89", "\xC3\x89"},  // only A to Z are lowered
  };
  for (const auto& c : cases) EXPECT_EQ(extension(c.input), c.expected) << c.input;
}

TEST(NamingExtension, AcceptsExactlyTheFourteenImageExtensions) {
  for (const char* ext : {"jpg", "jpeg", "jpe", "jfif", "png", "webp", "avif", "tif", "tiff", "gif",
                          "bmp", "heic", "heif", "svg"}) {
    EXPECT_TRUE(is_supported_image(std::string("/p/x.") + ext)) << ext;
    std::string upper = ext;
    for (char& ch : upper) ch = static_cast<char>(ch - 'a' + 'A');
    EXPECT_TRUE(is_supported_image("/p/X." + upper)) << upper;
  }
  for (const char* path : {"/p/x.psd", "/p/x.jpgx", "/p/x.jp", "/p/.png", "/p/png", "/p/x.txt",
                           "/p/x.png.bak", "/p/x.", ""}) {
    EXPECT_FALSE(is_supported_image(path)) << path;
  }
}

TEST(NamingPathKey, NormalisesLexically) {
  const TextCase cases[] = {
      {"/Users/A/./b/../C.JPG", "/users/a/c.jpg"},
      {"/users/a/c.jpg", "/users/a/c.jpg"},
      {"//a//b/", "/a/b"},
      {"", ""},
      {"../x", "x"},
      {"a/../../b", "b"},
      {"/..", "/"},
      {"/../../a", "/a"},
      {"./a", "a"},
      {".", ""},
      {"a/b/..", "a"},
      {"/a/b/../..", "/"},
      {"A/B/", "a/b"},
      {"/\xC3\x84"
       "B/\xC3\x87",
       "/\xC3\x84"
       "b/\xC3\x87"},                          // only A to Z are lowered
      {"/a/\xff.jpg", "/a/\xEF\xBF\xBD.jpg"},  // invalid UTF-8 replaced
  };
  for (const auto& c : cases) EXPECT_EQ(path_key(c.input), c.expected) << c.input;
}

// Input paths are one file when their normal forms are equal, letter for letter: on Linux
// Photo.jpg and photo.jpg lie side by side. Output names stay case-blind (path_key).
TEST(NamingPathKey, InputKeyKeepsLetterCase) {
  const TextCase cases[] = {
      {"/Users/A/./b/../C.JPG", "/Users/A/C.JPG"},
      {"//a//B/", "/a/B"},
      {"a/../../B", "B"},
      {"/p/Photo.jpg", "/p/Photo.jpg"},
      {"/p/photo.jpg", "/p/photo.jpg"},
      {"/a/\xff.jpg", "/a/\xEF\xBF\xBD.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(input_path_key(c.input), c.expected) << c.input;
  EXPECT_NE(input_path_key("/p/Photo.jpg"), input_path_key("/p/photo.jpg"));
  EXPECT_EQ(path_key("/p/Photo.jpg"), path_key("/p/photo.jpg"));
}

TEST(NamingSanitize, CleansNames) {
  const std::string a180(180, 'a');
  std::string han200, han81;
  for (int i = 0; i < 200; ++i) han200 += "\xE4\xB8\xAD";  // 中, three bytes each
  for (int i = 0; i < 81; ++i) han81 += "\xE4\xB8\xAD";
  const TextCase cases[] = {
      {"  two   words  ", "two words"},
      {"a:b*c?", "abc"},
      {"<x>|\"y\"\\/z", "xyz"},
      {"...", "image"},
      {"", "image"},
      {" \t ", "image"},
      {"name . . ", "name"},
      {"name.", "name"},
      {"a\tb\nc", "abc"},  // control characters go before the white space rule
      {"a \t b", "a b"},
      {"a\xE3\x80\x80"
       "b",
       "a b"},             // U+3000 ideographic space folds too
      {"x\x7f", "x\x7f"},  // U+007F and above stay
      {"a\xff", "a\xEF\xBF\xBD"},
      {"lpt9", "_lpt9"},
      {"CON", "_CON"},
      {"Nul", "_Nul"},
      {"com1", "_com1"},
      {"con ", "_con"},
      {"com0", "com0"},
      {"com10", "com10"},
      {"lpt0", "lpt0"},
      {"con.txt", "con.txt"},
      {std::string(200, 'a'), a180},
      {han200, han81},  // cut by scalar values, then to what a file name may hold in bytes
      {std::string(179, 'a') + ".b", std::string(179, 'a') + "."},  // nothing trimmed after the cut
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_name(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace kestrova
