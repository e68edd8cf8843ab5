// HEIC/HEIF files through the sips converter built beside the tests: pixels, sizes, the temporary
// file that must never stay behind, and the answers when the tool is missing or fails.
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/under_sanitizer.h"
#include "core/image/decode/decode.h"
#include "core/image/decode/decode_fixtures.h"
#include "core/messages.h"

namespace kestrova {
namespace {

using testing::run;
using testing::ScratchDir;
using testing::shell_arg;

// Points the decoder at the converter built with the tests through KESTROVA_SIPS. It also points
// TMPDIR at an empty folder, so any temporary file the decoder leaves behind can be seen.
class DecodeHeic : public ::testing::Test {
 protected:
  // Each test starts from a 40x24 HEIC that heif-enc makes from the blocks picture.
  void SetUp() override {
    saved_sips_ = saved("KESTROVA_SIPS");
    saved_tmpdir_ = saved("TMPDIR");
    ::setenv("KESTROVA_SIPS", KESTROVA_TEST_TOOLS_DIR "/sips/sips", 1);
    ::setenv("TMPDIR", temp_.path.c_str(), 1);
    testing::write_png_rgba(files_ / "src.png", testing::blocks(40, 24));
    run("heif-enc -q 90 " + shell_arg(files_ / "src.png") + " -o " + shell_arg(heic_));
  }
  // Puts both variables back so later tests in the same process see the environment as it was.
  void TearDown() override {
    restore("KESTROVA_SIPS", saved_sips_);
    restore("TMPDIR", saved_tmpdir_);
  }
  // nullopt marks an unset variable, so restore unsets it rather than setting it to an empty
  // string.
  static std::optional<std::string> saved(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Checked after decoding: the converter's temporary output must be gone whether the decode
  // worked or not.
  bool temp_is_empty() const { return std::filesystem::is_empty(temp_.path); }

  std::optional<std::string> saved_sips_, saved_tmpdir_;
  ScratchDir temp_;   // the system's temporary folder for the code under test
  ScratchDir files_;  // the test's own files
  // Initialised from files_, so it must stay declared after files_.
  std::filesystem::path heic_ = files_ / "photo.heic";
};

TEST_F(DecodeHeic, DecodesThroughTheConverterAndCleansUp) {
  // The reference decoding comes from libheif's own tool, independent of the decoder under test.
  run("heif-convert " + shell_arg(heic_) + " " + shell_arg(files_ / "ref.png"));
  const auto want = load_image(files_ / "ref.png");
  ASSERT_TRUE(want.ok()) << want.error();

  const auto decoded = load_image(heic_);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_TRUE(testing::same_pixels(decoded->image, want->image));
  EXPECT_EQ(decoded->format, FormatName::Heif);
  EXPECT_EQ(decoded->frames, 1u);
  // The decode reports alpha while the probe of the same file does not; both answers are pinned
  // here.
  EXPECT_TRUE(decoded->has_alpha);
  EXPECT_TRUE(temp_is_empty());

  const auto probe = probe_image(heic_);
  ASSERT_TRUE(probe.ok()) << probe.error();
  EXPECT_EQ(probe->format, FormatName::Heif);
  EXPECT_EQ(probe->width, 40u);
  EXPECT_EQ(probe->height, 24u);
  EXPECT_EQ(probe->pages, 1u);
  EXPECT_FALSE(probe->has_alpha);
  // The probe's file_len is the file's size on disk.
  EXPECT_EQ(probe->file_len, std::filesystem::file_size(heic_));

  // Decided by its brands, whatever its name.
  std::filesystem::copy_file(heic_, files_ / "photo.jpg");
  // Loading a copy named .jpg still reports Heif.
  EXPECT_EQ(load_image(files_ / "photo.jpg")->format, FormatName::Heif);
}

// Eight simultaneous decodes must all return the reference pixels and leave no file behind.
// Temporary names that collided would break one of these.
TEST_F(DecodeHeic, ConcurrentDecodesShareNothing) {
  const auto want = load_image(heic_);
  ASSERT_TRUE(want.ok()) << want.error();
  std::vector<std::thread> threads;
  std::atomic<int> same{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      const auto got = load_image(heic_);
      if (got.ok() && got->image.pixels == want->image.pixels) ++same;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(same.load(), 8);
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(DecodeHeic, MissingFailingOrSilentToolMeansUnknownFormat) {
  // The tools cover a path that does not exist, one that exits with status 1, and one that exits
  // with status 0 but writes no image.
  const char* tools[] = {"/nonexistent/sips", "/bin/false", "/bin/echo"};
  for (const char* tool : tools) {
    SCOPED_TRACE(tool);
    ::setenv("KESTROVA_SIPS", tool, 1);
    EXPECT_EQ(probe_image(heic_).error(), msg::kUnknownFormat);
    // For the tool that prints and succeeds, only the probe is checked.
    if (std::string(tool) != "/bin/echo") {
      EXPECT_EQ(load_image(heic_).error(), msg::kUnknownFormat);
    }
    EXPECT_TRUE(temp_is_empty());
  }
}

TEST_F(DecodeHeic, ConverterReplacesALinkAtItsOutputInsteadOfFollowingIt) {
  const auto victim = files_ / "victim.txt";
  testing::write_bytes(victim, "keep me");
  const auto out = files_ / "out.png";
  // The output path is a link to a file the converter must not overwrite.
  std::filesystem::create_symlink(victim, out);
  run(std::string(KESTROVA_TEST_TOOLS_DIR "/sips/sips") + " -s format png " + shell_arg(heic_) +
      " --out " + shell_arg(out));
  EXPECT_EQ(testing::read_bytes(victim), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(out));
  EXPECT_EQ(load_image(out)->format, FormatName::Png);
}

// The converter ends with its own status when memory runs out, whatever libheif called the
// shortage; the user reads that the picture is too large, and nothing stays behind.
TEST_F(DecodeHeic, AConverterOutOfMemoryMeansThePictureIsTooLarge) {
  const auto exits_with_3 = files_ / "out-of-memory";
  testing::write_bytes(exits_with_3, "#!/bin/sh\nexit 3\n");
  std::filesystem::permissions(exits_with_3, std::filesystem::perms::owner_all);
  ::setenv("KESTROVA_SIPS", exits_with_3.c_str(), 1);
  EXPECT_EQ(load_image(heic_).error(), msg::kTooLarge);
  EXPECT_EQ(probe_image(heic_).error(), msg::kTooLarge);
  EXPECT_TRUE(temp_is_empty());

  // The real converter with less address space than a 6-megapixel photo needs (the limits
  // between which libheif's own words were "Decoder plugin generated an error: Unspecified" and
  // "Unsupported color conversion").
  if (testing::kUnderSanitizer) GTEST_SKIP() << "no address-space limit under a sanitizer";
  testing::write_png_rgba(files_ / "photo.png", testing::blocks(3000, 2000));
  const auto photo = files_ / "photo6mp.heic";
  run("heif-enc -q 50 " + shell_arg(files_ / "photo.png") + " -o " + shell_arg(photo));
  // ulimit -v counts kibibytes, so these are about 59 and 98 MiB of address space.
  for (const char* limit : {"60000", "100000"}) {
    SCOPED_TRACE(limit);
    const auto limited = files_ / (std::string("sips-") + limit);
    // exec keeps the limit on the real converter and passes its exit status straight back to the
    // decoder.
    testing::write_bytes(limited, std::string("#!/bin/sh\nulimit -v ") + limit + "\nexec " +
                                      KESTROVA_TEST_TOOLS_DIR "/sips/sips \"$@\"\n");
    std::filesystem::permissions(limited, std::filesystem::perms::owner_all);
    ::setenv("KESTROVA_SIPS", limited.c_str(), 1);
    EXPECT_EQ(load_image(photo).error(), msg::kTooLarge);
    EXPECT_TRUE(temp_is_empty());
  }
}

TEST_F(DecodeHeic, DamagedFileIsUnknownFormat) {
  // Half a HEIC gives the unknown-format message, not the damaged-file message that cut files of
  // other formats give.
  testing::cut_file(heic_, files_ / "cut.heic", std::filesystem::file_size(heic_) / 2);
  EXPECT_EQ(load_image(files_ / "cut.heic").error(), msg::kUnknownFormat);
  EXPECT_EQ(probe_image(files_ / "cut.heic").error(), msg::kUnknownFormat);
  EXPECT_TRUE(temp_is_empty());
}

}  // namespace
}  // namespace kestrova
