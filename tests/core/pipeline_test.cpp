/*
 * Tests process_file from start to finish. Each test writes a source image into a temporary folder
 * and passes it through the fixture's run helper. The helper adds a default output folder and a
 * JobFile, then checks the returned ProcessResult against the files on disk. The checks cover
 * status, message, paths, sizes, dimensions, format and quality. The cases are plain conversion,
 * keeping the source when re-encoding is larger, name conflicts, a missing source, an unusable
 * output folder, automatic format choice, resize naming, transparency, and an unreachable size
 * target.
 */
#include "core/engine/pipeline.h"

#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "core/image/decode/decode.h"
#include "core/messages.h"
#include "engine_fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// reserved_ lives for a whole test, so several run calls in one test share the same set of
// reserved output paths.
class PipelineTest : public ::testing::Test {
 protected:
  // Runs one file through the pipeline with options given as JSON (output into out/ by default).
  ProcessResult run(const fs::path& input, nlohmann::json options, std::uint64_t item = 1) {
    // A caller's own output settings, such as conflict, are kept; only a missing folder is filled
    // in.
    if (!options.contains("output")) options["output"] = nlohmann::json::object();
    if (!options["output"].contains("dir")) options["output"]["dir"] = (dir_ / "out").string();
    // The last two numbers are the job's recorded source dimensions. The missing-file test expects
    // them back as 11 and 12.
    JobFile file{"7-0", input.string(), input.parent_path().string(), 0, 11, 12};
    return process_file(file, normalize_options(options), item, reserved_);
  }

  TempDir dir_;
  SharedReservedPaths reserved_{std::string(kReservedPathsLock)};
};

TEST_F(PipelineTest, WritesConvertedFileWithAllFields) {
  const auto input = dir_ / "a.png";
  testing::write_image(input, testing::gradient(64, 48), "png");
  // The output name is the input stem plus "_min" and the extension of the chosen format: a.png
  // becomes a_min.webp.
  const auto r = run(input, {{"outputFormat", "webp"}, {"quality", 70}});
  EXPECT_EQ(r.status, ProcessStatus::Done) << r.message;
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "");
  EXPECT_EQ(r.output_path, (dir_ / "out" / "a_min.webp").string());
  EXPECT_EQ(r.output_size, fs::file_size(r.output_path));
  EXPECT_EQ(r.input_size, fs::file_size(input));
  EXPECT_EQ(r.width, 64u);
  EXPECT_EQ(r.height, 48u);
  EXPECT_EQ(r.source_width, 64u);
  EXPECT_EQ(r.format, FormatName::Webp);
  EXPECT_EQ(r.quality, 70);
  // No temporary file is left beside the output.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 1);
}

TEST_F(PipelineTest, KeepsTheSourceWhenReencodingIsNotSmaller) {
  const auto input = dir_ / "photo.jpg";
  // Quality 10 gives a small JPEG. Re-encoding it at quality 100 comes out larger, so the source
  // bytes are copied under the output name with status Original.
  testing::write_image(input, testing::gradient(96, 64), "jpeg", 10);
  const auto r = run(input, {{"quality", 100}});
  EXPECT_EQ(r.status, ProcessStatus::Original);
  EXPECT_EQ(r.message, "已保留原文件（重新编码体积更大）");
  EXPECT_EQ(r.output_size, r.input_size);
  EXPECT_EQ(r.output_path, (dir_ / "out" / "photo_min.jpg").string());
  EXPECT_EQ(fs::file_size(r.output_path), fs::file_size(input));
  EXPECT_EQ(r.width, 96u);
}

// With skip and the name already taken, a kept source reports the input itself as its output and
// leaves the three-byte file alone.
TEST_F(PipelineTest, KeptSourceWithTakenNameUnderSkipReportsTheInputPath) {
  const auto input = dir_ / "photo.jpg";
  testing::write_image(input, testing::gradient(96, 64), "jpeg", 10);
  testing::write_bytes(dir_ / "out" / "photo_min.jpg", {1, 2, 3});
  const auto r = run(input, {{"quality", 100}, {"output", {{"conflict", "skip"}}}});
  EXPECT_EQ(r.status, ProcessStatus::Original);
  EXPECT_EQ(r.output_path, input.string());
  EXPECT_EQ(fs::file_size(dir_ / "out" / "photo_min.jpg"), 3u);  // untouched
}

// A skip still counts as ok, but it reports no output path and a size of zero.
TEST_F(PipelineTest, SkipsTakenNameAndLeavesTheFileAlone) {
  const auto input = dir_ / "a.png";
  testing::write_image(input, testing::gradient(32, 32), "png");
  testing::write_bytes(dir_ / "out" / "a_min.webp", {9});
  const auto r = run(input, {{"outputFormat", "webp"}, {"output", {{"conflict", "skip"}}}});
  EXPECT_EQ(r.status, ProcessStatus::Skipped);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "同名文件已存在，已跳过");
  EXPECT_EQ(r.output_path, "");
  EXPECT_EQ(r.output_size, 0u);
  EXPECT_EQ(fs::file_size(dir_ / "out" / "a_min.webp"), 1u);
}

TEST_F(PipelineTest, MissingSourceReportsNotFoundWithJobDimensions) {
  // Empty options give the default quality 78. No file is read, so the format stays None and the
  // dimensions come from the JobFile.
  const auto r = run(dir_ / "gone.png", nlohmann::json::object());
  EXPECT_EQ(r.status, ProcessStatus::Error);
  EXPECT_EQ(r.message, "文件不存在或已被移动");
  EXPECT_EQ(r.input_size, 0u);
  EXPECT_EQ(r.source_width, 11u);
  EXPECT_EQ(r.source_height, 12u);
  EXPECT_EQ(r.format, FormatName::None);
  EXPECT_EQ(r.quality, 78);
}

TEST_F(PipelineTest, UnwritableOutputFolderIsAnErrorAndWritesNothing) {
  const auto input = dir_ / "a.png";
  testing::write_image(input, testing::gradient(16, 16), "png");
  // Creating out/blocker/sub has to fail because blocker is a regular file.
  testing::write_bytes(dir_ / "blocker", {0});  // a file where a folder must go
  const auto r = run(input, {{"outputFormat", "webp"},
                             {"output", {{"dir", (dir_ / "blocker" / "sub").string()}}}});
  EXPECT_EQ(r.status, ProcessStatus::Error);
  EXPECT_FALSE(r.message.empty());
  EXPECT_EQ(r.output_path, "");
  // The requested format and the decoded source width are still reported even though nothing was
  // written.
  EXPECT_EQ(r.format, FormatName::Webp);
  EXPECT_EQ(r.source_width, 16u);
}

TEST_F(PipelineTest, AutoFormatOfInputsWithoutTheirOwnEncoder) {
  const auto bmp = dir_ / "b.bmp";
  const auto gif = dir_ / "g.gif";
  ASSERT_TRUE(testing::run_convert("-size 20x10 gradient:red-blue " + bmp.string()));
  ASSERT_TRUE(testing::run_convert("-size 20x10 xc:red xc:blue xc:green -loop 0 " + gif.string()));
  // With no options, BMP input comes out as JPEG. The three-frame GIF comes out as PNG, with only
  // its first frame kept.
  const auto b = run(bmp, nlohmann::json::object());
  EXPECT_EQ(b.status, ProcessStatus::Done) << b.message;
  EXPECT_EQ(fs::path(b.output_path).extension(), ".jpg");
  EXPECT_EQ(b.format, FormatName::Jpeg);
  const auto g = run(gif, nlohmann::json::object());
  EXPECT_EQ(g.status, ProcessStatus::Done) << g.message;
  EXPECT_EQ(g.message, "仅处理动图首帧");
  EXPECT_EQ(fs::path(g.output_path).extension(), ".png");
  const auto svg = dir_ / "v.svg";
  testing::write_bytes(svg, {});
  {
    std::ofstream out(svg);
    out << R"(<svg xmlns="http://www.w3.org/2000/svg" width="12" height="8">)"
        << R"(<rect width="12" height="8" fill="#f00" fill-opacity="0.5"/></svg>)";
  }
  const auto v = run(svg, nlohmann::json::object());
  EXPECT_EQ(v.status, ProcessStatus::Done) << v.message;
  EXPECT_EQ(v.format, FormatName::Png);
  EXPECT_EQ(v.width, 12u);
}

// A 400x300 source fitted into 100x100 with the aspect locked scales by min(100/400, 100/300) =
// 0.25, giving 100x75. The name template still receives the planned 100x100.
TEST_F(PipelineTest, TemplateGetsThePlanSizeWhileTheFileGetsTheFittedSize) {
  const auto input = dir_ / "wide.png";
  testing::write_image(input, testing::gradient(400, 300), "png");
  const auto r = run(input, {{"outputFormat", "webp"},
                             {"resize",
                              {{"enabled", true},
                               {"mode", "exact"},
                               {"width", 100},
                               {"height", 100},
                               {"lockAspect", true}}},
                             {"output", {{"template", "{width}x{height}"}}}});
  EXPECT_EQ(r.status, ProcessStatus::Done) << r.message;
  EXPECT_EQ(fs::path(r.output_path).filename(), "100x100.webp");
  EXPECT_EQ(r.width, 100u);
  EXPECT_EQ(r.height, 75u);
}

TEST_F(PipelineTest, TransparencyBecomesWhiteInJpegAndStaysInWebp) {
  const auto input = dir_ / "t.png";
  testing::write_image(input, testing::gradient(64, 64, true), "png");
  const auto jpeg = run(input, {{"outputFormat", "jpeg"}, {"quality", 95}});
  ASSERT_EQ(jpeg.status, ProcessStatus::Done) << jpeg.message;
  auto decoded = load_image(jpeg.output_path);
  ASSERT_TRUE(decoded.ok());
  // The offset (10 * 64 + 5) * 4 is the RGBA pixel at row 10, column 5 of the 64-wide image.
  const std::uint8_t* p = &decoded->image.pixels[(10 * 64 + 5) * 4];  // a transparent spot
  // JPEG has no alpha, so transparent areas are flattened onto white and every channel ends near
  // 255.
  EXPECT_GT(p[0], 245);
  EXPECT_GT(p[1], 245);
  EXPECT_GT(p[2], 245);
  const auto webp = run(input, {{"outputFormat", "webp"}, {"lossless", true}});
  auto kept = load_image(webp.output_path);
  ASSERT_TRUE(kept.ok());
  EXPECT_TRUE(kept->has_alpha);
  EXPECT_EQ(kept->image.pixels[(10 * 64 + 5) * 4 + 3], 0);
}

TEST_F(PipelineTest, MissedTargetReportsRoundedKilobytes) {
  RgbaImage noise = testing::gradient(640, 640);
  std::mt19937 rng(7);
  // Random bytes barely compress, so no quality can bring the 640x640 WebP down to 5 KB.
  for (auto& v : noise.pixels) v = static_cast<std::uint8_t>(rng());
  const auto input = dir_ / "noise.png";
  testing::write_image(input, noise, "png");
  const auto r = run(input, {{"outputFormat", "webp"}, {"qualityMode", "target"}, {"targetKB", 5}});
  ASSERT_EQ(r.status, ProcessStatus::SizeMissed) << r.message;
  EXPECT_TRUE(r.ok);
  // The size is rounded to the nearest kilobyte: 6000 bytes gives (6000 + 512) / 1024 = 6.
  EXPECT_EQ(r.message, target_missed_message((r.output_size + 512) / 1024));
  // Quality reports 5, the last value tried in the failed search.
  EXPECT_EQ(r.quality, 5);
}

}  // namespace
}  // namespace kestrova
