#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/image/encode/target_size.h"

namespace kestrova {
namespace {

// A stand-in encoder: the length of each quality's result comes from a function, the content
// names the quality, and every call is recorded.
struct StubEncoder {
  std::function<std::size_t(int)> length;
  std::map<int, std::string> failures;  // quality -> message
  std::vector<int> asked;
  const RgbaImage* seen_image = nullptr;
  std::string seen_format;
  bool any_lossless = false;

  ImageEncoder encoder() {
    return [this](const RgbaImage& image, std::string_view format, std::uint8_t quality,
                  bool lossless) -> Result<Bytes> {
      asked.push_back(quality);
      seen_image = &image;
      seen_format = std::string(format);
      any_lossless = any_lossless || lossless;
      if (auto f = failures.find(quality); f != failures.end()) return fail(f->second);
      return Bytes(length(quality), quality);
    };
  }
};

const RgbaImage kPicture{2, 2, std::vector<std::uint8_t>(16, 9)};

struct SearchCase {
  const char* name;
  std::uint64_t target;
  std::function<std::size_t(int)> length;
  std::vector<int> asked;
  int quality;
  bool reached;
};

TEST(EncodeToTarget, BisectsTheQualityAndKeepsTheRightResult) {
  const auto growing = [](int q) { return std::size_t(1000 + q * 10); };
  const SearchCase cases[] = {
      {"all fit", 1'000'000, growing, {50, 73, 85, 91, 94, 95}, 95, true},
      {"none fit", 100, growing, {50, 27, 16, 10, 7, 6, 5}, 5, false},
      // Fits up to quality 60: lengths 1500..1600.
      {"fits up to 60", 1600, growing, {50, 73, 62, 56, 59, 61, 60}, 60, true},
      // The longest fitting result wins, not the highest quality: 91 is longer than 94 and 95.
      {"longest, not highest",
       1'000'000,
       [](int q) { return std::size_t(q == 91 ? 5000 : 1000 + q); },
       {50, 73, 85, 91, 94, 95},
       91,
       true},
      // Equal lengths within the target: the earlier result stays.
      {"fitting tie",
       1'000'000,
       [](int) { return std::size_t(700); },
       {50, 73, 85, 91, 94, 95},
       50,
       true},
      // Nothing fits and 10, 7, 6 and 5 tie for the shortest: the earliest (10) is given.
      {"missing tie",
       100,
       [](int q) { return std::size_t(q <= 10 ? 400 : 500 + q); },
       {50, 27, 16, 10, 7, 6, 5},
       10,
       false},
      {"exactly the target fits", 1500, growing, {50, 73, 62, 56, 53, 52, 51}, 50, true},
  };
  for (const SearchCase& c : cases) {
    StubEncoder stub;
    stub.length = c.length;
    auto result = encode_to_target(kPicture, "webp", c.target, stub.encoder());
    ASSERT_TRUE(result.ok()) << c.name;
    EXPECT_EQ(stub.asked, c.asked) << c.name;
    EXPECT_EQ(result->quality, c.quality) << c.name;
    EXPECT_EQ(result->reached, c.reached) << c.name;
    EXPECT_EQ(result->bytes, Bytes(c.length(c.quality), static_cast<std::uint8_t>(c.quality)))
        << c.name;
    EXPECT_EQ(stub.seen_image, &kPicture) << "the picture is passed, not copied";
    EXPECT_EQ(stub.seen_format, "webp");
    EXPECT_FALSE(stub.any_lossless);
  }
}

TEST(EncodeToTarget, TheFirstFailureEndsTheSearchWithItsMessage) {
  const auto growing = [](int q) { return std::size_t(1000 + q * 10); };
  struct FailCase {
    int failing_quality;
    std::vector<int> asked;
  };
  const FailCase cases[] = {
      {50, {50}},
      {85, {50, 73, 85}},  // results already kept are dropped, no other quality is tried
  };
  for (const FailCase& c : cases) {
    StubEncoder stub;
    stub.length = growing;
    stub.failures[c.failing_quality] = "图片已损坏或格式不完整";
    auto result = encode_to_target(kPicture, "jpeg", 1'000'000, stub.encoder());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "图片已损坏或格式不完整");
    EXPECT_EQ(stub.asked, c.asked);
  }
}

}  // namespace
}  // namespace kestrova
