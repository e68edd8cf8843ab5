// What a file is costed at before it is decoded, from its probe.
#include "core/engine/memory_estimate.h"

#include <gtest/gtest.h>

#include "core/image/decode/decode.h"
#include "engine_fixtures.h"
#include "jpeg_fixtures.h"

namespace kestrova {
namespace {

using testing::TempDir;
using testing::jpeg::Scans;

// The decoder keeps every coefficient of the whole stored picture until the last scan of a file
// stored in several scans, progressive or sequential with a scan for each colour, also when it
// decodes the picture reduced; a file in one scan needs a few rows of them.
TEST(MemoryEstimate, AJpegInSeveralScansIsCostedWithTheWholePicturesCoefficients) {
  TempDir dir;
  constexpr std::uint32_t kWidth = 640, kHeight = 480;
  const RgbaImage picture = testing::jpeg::quadrants(kWidth, kHeight);
  // The peak of decoding at `eighths`, the file itself not counted.
  const auto cost = [&](Scans scans, std::uint32_t eighths) -> std::uint64_t {
    const auto path = dir / ("scans" + std::to_string(static_cast<int>(scans)) + ".jpg");
    testing::write_bytes(path, testing::jpeg::rgb_jpeg(picture, scans));
    const auto probe = probe_image_size(path);
    EXPECT_TRUE(probe.ok()) << probe.error();
    if (!probe) return 0;
    PictureWork work = picture_work(*probe);
    work.eighths = eighths;
    return estimate_peak_bytes(work) - probe->file_len;
  };
  const std::uint64_t whole = rgba_bytes(kWidth, kHeight);
  for (const std::uint32_t eighths : {8u, 2u}) {
    SCOPED_TRACE(eighths);
    const std::uint64_t one = cost(Scans::kOne, eighths);
    const std::uint64_t progressive = cost(Scans::kProgressive, eighths);
    EXPECT_EQ(cost(Scans::kOnePerColour, eighths), progressive);
    EXPECT_GE(progressive, one + whole / 2);
  }
}

}  // namespace
}  // namespace kestrova
