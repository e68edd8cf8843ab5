// Batch resizes of JPEG sources decode reduced: the output has exactly the full road's size,
// nearly its pixels, the same upright orientation, and every file the reduced road refuses takes
// the full road with its messages.
#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "core/engine/pipeline.h"
#include "core/image/decode/decode.h"
#include "core/image/decode/decode_scaled.h"
#include "core/image/transform/resize.h"
#include "engine_fixtures.h"
#include "jpeg_fixtures.h"
#include "ssim/luma_ssim.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using namespace testing::jpeg;

ResizeOptions resize_options(const nlohmann::json& resize) {
  nlohmann::json options{{"resize", resize}};
  options["resize"]["enabled"] = true;
  return normalize_options(options).resize;
}

class ReducedRoad : public ::testing::Test {
 protected:
  // One file through the pipeline, written as lossless PNG so that its pixels can be compared.
  ProcessResult run(const fs::path& input, nlohmann::json resize) {
    resize["enabled"] = true;
    const nlohmann::json options{{"outputFormat", "png"},
                                 {"lossless", true},
                                 {"resize", resize},
                                 {"output", {{"dir", (dir_ / "out").string()}}}};
    JobFile file{"r", input.string(), input.parent_path().string(), 0, 0, 0};
    return process_file(file, normalize_options(options), 1, reserved_, {.steps = &steps_});
  }

  // One file through the pipeline, which must take the reduced road at `eighths` / 8.
  ProcessResult run_reduced(const fs::path& input, const nlohmann::json& resize,
                            std::uint32_t eighths) {
    const ResizeOptions options = resize_options(resize);
    const auto wanted = [&](std::uint32_t w, std::uint32_t h) {
      return resized_size(w, h, *resize_target(w, h, options));
    };
    auto shrunk = load_jpeg_shrunk(input, wanted);
    EXPECT_TRUE(shrunk.has_value());
    if (shrunk) EXPECT_EQ(shrunk->eighths, eighths);
    full_decodes_ = 0;
    ProcessResult result = run(input, resize);
    EXPECT_EQ(full_decodes_, 0);
    return result;
  }

  // The full road: the whole picture decoded, then Lanczos3 to the plan's size.
  static RgbaImage full_road(const fs::path& input, const ResizeOptions& resize) {
    auto decoded = load_image(input);
    EXPECT_TRUE(decoded.ok());
    if (!decoded) return {};
    const auto plan = resize_target(decoded->image.width, decoded->image.height, resize);
    EXPECT_TRUE(plan.has_value());
    if (!plan) return {};
    return std::move(resize_image(std::move(decoded->image), *plan)).value();
  }

  TempDir dir_;
  SharedReservedPaths reserved_{std::string(kReservedPathsLock)};
  int full_decodes_ = 0;  // files that took load_image
  FileSteps steps_{.decode = [this](const fs::path& path) {
    ++full_decodes_;
    return load_image(path);
  }};
};

TEST_F(ReducedRoad, GivesThePlannedSizeAndTheFullRoadsPicture) {
  const Bytes plain = encoded_jpeg(quadrants(1600, 1200));
  // Sides that a reduction does not divide: fitted from the quarter picture (397.5 x 298.25, 398 x
  // 299 pixels), the plan would give 299 x 225 instead of the full road's 299 x 224.
  const Bytes uneven = encoded_jpeg(quadrants(1590, 1193));
  struct Case {
    int orientation;
    nlohmann::json resize;
    std::uint32_t eighths;  // the scale the decoder is asked for
    bool is_uneven = false;
  };
  const Case cases[] = {
      {1, {{"mode", "longest"}, {"longest", 299}}, 2},   // 299 x 224.25: a rounded side
      {6, {{"mode", "longest"}, {"longest", 299}}, 2},   // turned: 224 x 299
      {3, {{"mode", "width"}, {"width", 190}}, 2},       // 200 x 150 too close to 190 x 143
      {8, {{"mode", "percent"}, {"percent", 12.5}}, 2},  // 150 x 200
      {5, {{"mode", "exact"}, {"width", 100}, {"height", 100}, {"lockAspect", false}}, 1},
      {1, {{"mode", "height"}, {"height", 101}}, 1},          // 134.67 x 101
      {1, {{"mode", "longest"}, {"longest", 299}}, 2, true},  // 299 x 224.35
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation) + " " + c.resize.dump());
    const fs::path input = dir_ / ("o" + std::to_string(c.orientation) + ".jpg");
    const Bytes& source = c.is_uneven ? uneven : plain;
    testing::write_bytes(input, with_segment(source, exif_segment(c.orientation, false)));
    const RgbaImage reference = full_road(input, resize_options(c.resize));
    const ProcessResult r = run_reduced(input, c.resize, c.eighths);
    ASSERT_EQ(r.status, ProcessStatus::Done) << r.message;
    EXPECT_EQ(r.width, reference.width);
    EXPECT_EQ(r.height, reference.height);
    const std::uint32_t stored_width = c.is_uneven ? 1590 : 1600;
    const std::uint32_t stored_height = c.is_uneven ? 1193 : 1200;
    EXPECT_EQ(r.source_width, c.orientation >= 5 ? stored_height : stored_width);
    auto written = load_image(r.output_path);
    ASSERT_TRUE(written.ok());
    ASSERT_EQ(written->image.width, reference.width);
    ASSERT_EQ(written->image.height, reference.height);
    // A wrong turn moves whole quadrants (differences near 100); the two roads differ only in
    // how the detail was averaged.
    EXPECT_LT(mean_abs_difference(written->image, reference), 1.5);
  }
}

// An upright file is resized row by row as the decoder gives its rows out, with exactly the
// pixels of the resize over the whole reduced picture; a turned one is turned first, whole.
TEST_F(ReducedRoad, AnUprightFileIsResizedAsItIsDecoded) {
  struct Case {
    std::uint32_t width, height;
    int orientation;  // 0: no EXIF block
    bool resized_while_decoding;
  };
  const Case cases[] = {
      {1600, 1200, 0, true}, {1590, 1193, 1, true}, {1590, 1193, 6, false}, {1601, 1203, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " orientation " +
                 std::to_string(c.orientation));
    const fs::path input = dir_ / "r.jpg";
    const Bytes plain = encoded_jpeg(ripples(c.width, c.height));
    testing::write_bytes(
        input, c.orientation == 0 ? plain : with_segment(plain, exif_segment(c.orientation, true)));
    const auto wanted = [](std::uint32_t w, std::uint32_t h) {
      return PixelSize{w * 299 / std::max(w, h), h * 299 / std::max(w, h)};
    };
    auto reduced = load_jpeg_shrunk(input, wanted);
    auto resized = load_jpeg_shrunk(input, wanted, true);
    ASSERT_TRUE(reduced && resized);
    ASSERT_FALSE(reduced->resized);
    EXPECT_EQ(resized->resized, c.resized_while_decoding);
    if (!resized->resized) continue;
    const PixelSize size = wanted(reduced->full_width, reduced->full_height);
    auto whole = lanczos3_resize_area(reduced->image, reduced->area, size.width, size.height);
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(resized->image.width, size.width);
    EXPECT_EQ(resized->image.height, size.height);
    EXPECT_TRUE(resized->image.pixels == whole->pixels);
  }
}

// The decoder rounds a reduced side up: 1601 at 1/8 gives 201 pixels for 200.125 pixels' worth of
// picture. Spread over the 201 pixels instead of the 200.125, the output drifts towards the far
// edge (or the near one, where the orientation mirrors the side) and these cases score 0.90 to
// 0.98 against the full road; spread over the picture they score above 0.999.
TEST_F(ReducedRoad, StaysWithTheFullRoadWhereTheReductionDoesNotDivideTheSides) {
  struct Case {
    std::uint32_t width, height;  // as stored
    int orientation;              // a mirrored axis puts the rounded-up sample first
    nlohmann::json resize;
    std::uint32_t eighths;
  };
  const Case cases[] = {
      {1601, 1201, 1, {{"mode", "longest"}, {"longest", 100}}, 1},  // 200.125 x 150.125 samples
      {1601, 1201, 3, {{"mode", "longest"}, {"longest", 100}}, 1},
      {1601, 1201, 6, {{"mode", "longest"}, {"longest", 100}}, 1},
      {1601, 1201, 8, {{"mode", "width"}, {"width", 75}}, 1},
      {1281, 1921, 1, {{"mode", "longest"}, {"longest", 240}}, 2},  // 320.25 x 480.25
      {1281, 1921, 7, {{"mode", "height"}, {"height", 160}}, 2},
      {1281, 1921, 1, {{"mode", "longest"}, {"longest", 600}}, 3},              // 480.375 x 720.375
      {1203, 803, 1, {{"mode", "exact"}, {"width", 300}, {"height", 200}}, 3},  // 451.1 x 301.1
  };
  std::map<std::pair<std::uint32_t, std::uint32_t>, Bytes> pictures;  // one encoding per size
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " orientation " +
                 std::to_string(c.orientation) + " " + c.resize.dump());
    Bytes& picture = pictures[{c.width, c.height}];
    if (picture.empty()) picture = encoded_jpeg(ripples(c.width, c.height), 95);
    const fs::path input = dir_ / "ripples.jpg";
    testing::write_bytes(input, with_segment(picture, exif_segment(c.orientation, false)));
    const ProcessResult r = run_reduced(input, c.resize, c.eighths);
    ASSERT_EQ(r.status, ProcessStatus::Done) << r.message;
    auto written = load_image(r.output_path);
    ASSERT_TRUE(written.ok());
    EXPECT_GE(measure::luma_ssim(written->image, full_road(input, resize_options(c.resize))),
              0.995);
  }
}

// A box is met from the smallest scale whose picture still covers it, whether or not the scale
// divides the sides: the named side exact, the other as the full road rounds it, and the pixels
// near the full road's.
TEST_F(ReducedRoad, DecodesAtTheSmallestScaleThatCoversTheBox) {
  struct Case {
    std::uint32_t width, height, longest;
    std::uint32_t eighths;
    std::uint32_t out_width, out_height;
  };
  const Case cases[] = {
      {6000, 4000, 1920, 3, 1920, 1280},  // 2250 x 1500
      {6000, 4000, 500, 1, 500, 333},     // 750 x 500
      {6000, 4000, 320, 1, 320, 213},     // 750 x 500
      {2561, 3837, 1920, 5, 1282, 1920},  // 1600.625 x 2398.125 for 1281.5 x 1920
      {2561, 3837, 500, 2, 334, 500},     // 640.25 x 959.25
      {2561, 3837, 320, 1, 214, 320},     // 320.125 x 479.625
  };
  std::map<std::pair<std::uint32_t, std::uint32_t>, Bytes> pictures;  // one encoding per size
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                 std::to_string(c.longest));
    Bytes& picture = pictures[{c.width, c.height}];
    if (picture.empty()) picture = encoded_jpeg(ripples(c.width, c.height), 90);
    const fs::path input = dir_ / "photo.jpg";
    testing::write_bytes(input, picture);
    const nlohmann::json resize{{"mode", "longest"}, {"longest", c.longest}};
    const ProcessResult r = run_reduced(input, resize, c.eighths);
    ASSERT_EQ(r.status, ProcessStatus::Done) << r.message;
    EXPECT_EQ(r.width, c.out_width);
    EXPECT_EQ(r.height, c.out_height);
    auto written = load_image(r.output_path);
    ASSERT_TRUE(written.ok());
    EXPECT_GE(measure::luma_ssim(written->image, full_road(input, resize_options(resize))), 0.99);
  }
}

TEST_F(ReducedRoad, RefusedFilesTakeTheFullRoadWithItsMessages) {
  const Bytes whole = encoded_jpeg(quadrants(1600, 1200));
  const nlohmann::json resize{{"mode", "longest"}, {"longest", 200}};
  // CMYK: decoded whole and resized as before.
  const fs::path cmyk = dir_ / "cmyk.jpg";
  testing::write_bytes(cmyk, cmyk_jpeg(1600, 1200));
  const ProcessResult converted = run(cmyk, resize);
  ASSERT_EQ(converted.status, ProcessStatus::Done) << converted.message;
  EXPECT_EQ(full_decodes_, 1);
  auto written = load_image(converted.output_path);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(mean_abs_difference(written->image, full_road(cmyk, resize_options(resize))), 0.0);

  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case failing[] = {
      {"truncated.jpg", Bytes(whole.begin(), whole.begin() + whole.size() / 2)},
      {"too-many-pixels.jpg", with_announced_size(whole, 17000, 17000)},
  };
  // A plan too close to the picture's size for any scale: the full road, no reduced attempt.
  const fs::path mild = dir_ / "mild.jpg";
  testing::write_bytes(mild, whole);
  full_decodes_ = 0;
  EXPECT_EQ(run(mild, {{"mode", "longest"}, {"longest", 1300}}).status, ProcessStatus::Done);
  EXPECT_EQ(full_decodes_, 1);

  for (const Case& c : failing) {
    SCOPED_TRACE(c.name);
    const fs::path input = dir_ / c.name;
    testing::write_bytes(input, c.bytes);
    const auto full = load_image(input);
    ASSERT_FALSE(full.ok());
    full_decodes_ = 0;
    const ProcessResult r = run(input, resize);
    EXPECT_EQ(full_decodes_, 1);
    EXPECT_EQ(r.status, ProcessStatus::Error);
    EXPECT_EQ(r.message, full.error());
  }
}

}  // namespace
}  // namespace kestrova
