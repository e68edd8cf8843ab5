// keepMetadata through the whole pipeline: the source file is read back for its EXIF block and
// ICC profile, which must arrive whole in the output, with the orientation set upright.
#include <gtest/gtest.h>

#include "core/engine/pipeline.h"
#include "core/image/metadata/metadata_fixtures.h"
#include "core/image/transform/orientation.h"
#include "engine_fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

TEST(PipelineMetadata, CarriesExifAndProfileOnlyWhenAsked) {
  testing::TempDir dir;
  // A profile of several hundred kilobytes spreads over many APP2 segments, so the source is read
  // well past any single buffer.
  const Bytes profile = testing::make_profile(400 * 1024);
  const Bytes source = testing::make_jpeg(
      400, 300, {testing::exif_app1(testing::exif_with_orientation(true, 6))}, profile);
  const fs::path input = dir / "photo.jpg";
  testing::write_bytes(input, source);

  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "keepMetadata" : "without");
    SharedReservedPaths reserved{std::string(kReservedPathsLock)};
    const nlohmann::json options = {
        {"keepMetadata", keep},
        {"onlyIfSmaller", false},
        {"output", {{"dir", (dir / (keep ? "kept" : "plain")).string()}}}};
    const JobFile file{"1-0", input.string(), dir.path().string(), 0, 0, 0};
    const ProcessResult r = process_file(file, normalize_options(options), 1, reserved);
    ASSERT_EQ(r.status, ProcessStatus::Done) << r.message;
    EXPECT_EQ(r.width, 300u);  // turned upright by the decoder
    EXPECT_EQ(r.height, 400u);

    std::ifstream in(r.output_path, std::ios::binary);
    const Bytes output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(output.size(), r.output_size);
    const testing::JpegReadBack back = testing::read_jpeg(output);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.width, 300);
    int orientation = -1;
    for (const auto& marker : back.markers) {
      if (marker.code == JPEG_APP0 + 1) {
        orientation = exif_orientation(marker.data.data(), marker.data.size());
      }
    }
    EXPECT_EQ(orientation, keep ? 1 : -1);
    EXPECT_EQ(back.icc.has_value(), keep);
    if (keep && back.icc) {
      EXPECT_TRUE(*back.icc == profile);
    }
  }
}

}  // namespace
}  // namespace kestrova
