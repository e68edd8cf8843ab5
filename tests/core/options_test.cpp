/*
 * Tests for normalize_options, which turns parsed JSON into CompressOptions, and options_to_value,
 * which writes them back as JSON. Anything but an object gives the defaults. Keys must match in
 * letter case, and each value must have the right JSON type or its default stays. Numbers are
 * clamped into a range and rounded half away from zero. The suffix and template are cut by
 * characters.
 */
#include "core/options.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using nlohmann::json;

// json::parse throws on malformed text, so every case here must be valid JSON.
CompressOptions norm(const char* text) {
  return normalize_options(json::parse(text));
}

TEST(NormalizeOptions, NonObjectsGiveDefaults) {
  const json defaults = options_to_value(default_options());
  for (const char* text : {"null", "[]", "3", "\"x\"", "true"}) {
    EXPECT_EQ(options_to_value(norm(text)), defaults) << text;
  }
  // Normalising the default value itself must give the defaults back unchanged.
  EXPECT_EQ(options_to_value(normalize_options(default_options_value())), defaults);
}

TEST(NormalizeOptions, NumbersAreClampedAndRoundedHalfAwayFromZero) {
  struct Case {
    const char* input;
    unsigned quality;
    unsigned target_kb;
    unsigned concurrency;
  };
  // The fields are quality, target_kb and concurrency; 78, 200 and 0 are their defaults, so a row
  // showing them means the input was ignored. For example, targetKB 4.4 rounds to 4 and is raised
  // to the floor of 5.
  const Case cases[] = {
      {R"({"quality":77.5})", 78, 200, 0},      {R"({"quality":77.49})", 77, 200, 0},
      {R"({"quality":-3})", 1, 200, 0},         {R"({"quality":1e9})", 100, 200, 0},
      {R"({"quality":"90"})", 78, 200, 0},      {R"({"Quality":90})", 78, 200, 0},
      {R"({"targetKB":4.4})", 78, 5, 0},        {R"({"targetKB":199999.6})", 78, 200000, 0},
      {R"({"TargetKB":50})", 78, 200, 0},       {R"({"concurrency":-1})", 78, 200, 0},
      {R"({"concurrency":16.5})", 78, 200, 16}, {R"({"concurrency":2.5})", 78, 200, 3},
  };
  for (const auto& c : cases) {
    const auto o = norm(c.input);
    EXPECT_EQ(o.quality, c.quality) << c.input;
    EXPECT_EQ(o.target_kb, c.target_kb) << c.input;
    EXPECT_EQ(o.concurrency, c.concurrency) << c.input;
  }
}

TEST(NormalizeOptions, ResizeValues) {
  // percent keeps its fraction; longest 15.5 rounds to 16, width 0 rises to the floor of 16, and
  // height 1e6 is capped at 20000.
  const auto o = norm(R"({"resize":{"percent":12.345,"longest":15.5,"width":0,"height":1e6}})");
  EXPECT_DOUBLE_EQ(o.resize.percent, 12.345);
  EXPECT_EQ(o.resize.longest, 16u);
  EXPECT_EQ(o.resize.width, 16u);
  EXPECT_EQ(o.resize.height, 20000u);
  // A resize that is not an object leaves every resize field at its default, whatever else is set.
  const auto t = norm(R"({"resize":true,"quality":50})");
  EXPECT_EQ(resize_options_to_value(t.resize), resize_options_to_value(ResizeOptions{}));
  EXPECT_EQ(t.quality, 50);
}

TEST(NormalizeOptions, TextsMustMatchExactly) {
  // "JPEG" and "jpg" are not listed values and fall back to "auto"; a leading blank makes " skip"
  // fall back to "rename".
  EXPECT_EQ(norm(R"({"outputFormat":"JPEG"})").output_format, "auto");
  EXPECT_EQ(norm(R"({"outputFormat":"jpg"})").output_format, "auto");
  EXPECT_EQ(norm(R"({"outputFormat":"webp"})").output_format, "webp");
  EXPECT_EQ(norm(R"({"output":{"conflict":" skip"}})").output.conflict, "rename");
  EXPECT_EQ(norm(R"({"output":{"conflict":"skip","mode":"same"}})").output.mode, "same");
}

TEST(NormalizeOptions, BooleansOnlyFromJsonBooleans) {
  // The number 1 is not a JSON boolean, so lossless keeps false; null leaves keepStructure at
  // true.
  EXPECT_FALSE(norm(R"({"lossless":1})").lossless);
  EXPECT_TRUE(norm(R"({"output":{"keepStructure":null}})").output.keep_structure);
  EXPECT_FALSE(norm(R"({"onlyIfSmaller":false})").only_if_smaller);
}

TEST(NormalizeOptions, SuffixAndTemplateCutByCharacters) {
  // Forty three-byte characters (120 bytes) survive whole, so the 40 limit counts characters, not
  // bytes.
  const std::string forty_one(41, 'a');
  EXPECT_EQ(norm((R"({"output":{"suffix":")" + forty_one + R"("}})").c_str()).output.suffix,
            std::string(40, 'a'));
  std::string chinese;
  for (int i = 0; i < 40; ++i) chinese += "图";
  EXPECT_EQ(norm((R"({"output":{"suffix":")" + chinese + R"("}})").c_str()).output.suffix, chinese);
  EXPECT_EQ(norm(R"({"output":{"template":""}})").output.name_template, "{name}{suffix}");
  EXPECT_EQ(norm(R"({"output":{"suffix":""}})").output.suffix, "");
  EXPECT_EQ(norm((R"({"output":{"template":")" + std::string(130, 'x') + R"("}})").c_str())
                .output.name_template.size(),
            120u);
}

TEST(OptionsToValue, DefaultsInSortedKeyOrder) {
  // The default nlohmann::json object keeps its keys in a std::map, so dump() writes them in
  // sorted order.
  EXPECT_EQ(default_options_value().dump(),
            R"({"concurrency":0,"keepMetadata":false,"lossless":false,"onlyIfSmaller":true,)"
            R"("output":{"conflict":"rename","dir":"","keepStructure":true,"mode":"custom",)"
            R"("suffix":"_min","template":"{name}{suffix}"},"outputFormat":"auto","quality":78,)"
            R"("qualityMode":"quality","resize":{"enabled":false,"height":1080,"lockAspect":true,)"
            R"("longest":1920,"mode":"longest","noUpscale":true,"percent":100.0,"width":1920},)"
            R"("targetKB":200})");
}

}  // namespace
}  // namespace kestrova
