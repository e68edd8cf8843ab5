// Template expansion, stems, and the base and file names built from an expansion.
#include <gtest/gtest.h>

#include <string>

#include "core/naming/name_template.h"
#include "core/naming/output_path.h"
#include "todays_date.h"

namespace kestrova {
namespace {

TemplateValues sample_values() {
  TemplateValues v;
  v.name = "photo";
  v.suffix = "_min";
  v.index = 7;
  v.date = "20260102";
  v.width = 640;
  v.height = 480;
  v.format = "jpg";
  v.ext = "png";
  return v;
}

TEST(NamingTemplate, ExpandsTokensCharacterByCharacter) {
  struct Case {
    std::string tmpl;
    std::string expected;
  };
  const Case cases[] = {
      {"{name}{suffix}", "photo_min"},
      {"{NAME}-{Format}", "photo-jpg"},
      {"{name}.{format}", "photo.jpg"},
      {"{name}.{ext}", "photo.png"},
      {"{date}_{index}", "20260102_007"},
      {"{width}x{height}", "640x480"},
      {"{ name }", "{ name }"},  // blanks inside the braces prevent a match
      {"{size}", "{size}"},
      {"{name", "{name"},
      {"{", "{"},
      {"{}", "{}"},
      {"}{name}{", "}photo{"},
      {"{a{name}}", "{aphoto}"},
      {"{{name}}", "{photo}"},
      {"{x}{name}", "{x}photo"},
      {"\xE4\xB8\xAD{name}\xE6\x96\x87", "\xE4\xB8\xADphoto\xE6\x96\x87"},
      {"plain", "plain"},
  };
  const TemplateValues values = sample_values();
  for (const auto& c : cases) EXPECT_EQ(expand_template(c.tmpl, values), c.expected) << c.tmpl;
}

TEST(NamingTemplate, PadsTheIndexAndDropsMissingSizes) {
  TemplateValues v = sample_values();
  const std::pair<std::uint64_t, std::string> indices[] = {
      {1, "001"},   {7, "007"},     {42, "042"},
      {999, "999"}, {1234, "1234"}, {18446744073709551615u, "18446744073709551615"}};
  for (const auto& [index, text] : indices) {
    v.index = index;
    EXPECT_EQ(expand_template("{index}", v), text);
  }
  v.width = 0;
  v.height = 0;
  EXPECT_EQ(expand_template("{width}x{height}", v), "x");
}

TEST(NamingTemplate, StemsOfFileNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"/p/photo.PNG", "photo"},
      {"a.jpg.png", "a.jpg"},
      {"/p/.profile", ".profile"},
      {"photo.", "photo"},
      {"x", "x"},
      {"/", ""},
      {"a/..", ""},
      {"/p/\xff.png", "\xEF\xBF\xBD"},
  };
  for (const auto& [path, stem] : cases) EXPECT_EQ(file_stem_text(path), stem) << path;
}

// Year, month, day: today's date read from the calendar fields, around the call in case midnight
// passes during it.
TEST(NamingTemplate, LocalDateIsTodayAsYearMonthDay) {
  const std::string before = testing::todays_date();
  const std::string date = local_date_digits();
  const std::string after = testing::todays_date();
  ASSERT_EQ(date.size(), 8u);
  EXPECT_TRUE(date == before || date == after) << date << " is not " << before;
}

// Fixed days whose day and month differ, so that a swap of the two or a field left out shows on
// any day the tests run.
TEST(NamingTemplate, LocalDateAtFixedDays) {
  struct Case {
    int year, month, day;
    const char* digits;
  };
  const Case cases[] = {
      {2026, 1, 31, "20260131"},
      {2026, 12, 5, "20261205"},
      {2024, 2, 29, "20240229"},
      {1999, 11, 30, "19991130"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(local_date_digits(testing::local_noon(c.year, c.month, c.day)), c.digits);
  }
}

TEST(NamingFileName, CutsAndAddsTheOutputExtension) {
  struct Case {
    std::string expansion;
    std::string ext;
    std::string base;
    std::string file;
  };
  const Case cases[] = {
      {"photo.jpg", "jpg", "photo", "photo.jpg"},
      {"photo.JPG", "jpg", "photo", "photo.jpg"},
      {"photo.png.jpg", "jpg", "photo.png", "photo.png.jpg"},
      {"a.jpg.jpg", "jpg", "a.jpg", "a.jpg"},  // cut once; the base keeps its own ending
      {"photo", "png", "photo", "photo.png"},
      {"x.jpeg", "jpg", "x.jpeg", "x.jpeg.jpg"},
      {"", "jpg", "image", "image.jpg"},
      {".jpg", "jpg", "image", "image.jpg"},
      {"name.jpg.", "jpg", "name", "name.jpg"},
      {" a:b.jpg ", "jpg", "ab", "ab.jpg"},
      {"con.jpg", "jpg", "_con", "_con.jpg"},
  };
  for (const auto& c : cases) {
    const OutputName name = output_file_name(c.expansion, c.ext);
    EXPECT_EQ(name.base, c.base) << c.expansion;
    EXPECT_EQ(name.file, c.file) << c.expansion;
  }
}

}  // namespace
}  // namespace kestrova
