/*
 * Tests for the system commands that act through the platform. These open a path or its parent,
 * reveal an existing item, and open external addresses limited to a few exact hosts in normalised
 * form. Others copy a decoded PNG to the clipboard under a memory budget and report application
 * info with environment fallbacks. FakePlatform records each request as a prefixed string
 * ("path:", "reveal:", "url:") or a clipboard image. Each test checks both the boolean answer and
 * what reached the platform.
 */
#include "shell/system/system_commands.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include "fake_platform.h"
#include "shell/system/clipboard.h"
#include "shell/system/open_external.h"
#include "temp_dir.h"

namespace kestrova {
namespace {

using testing::FakePlatform;
using testing::TempDir;

TEST(ShellOpenPath, OpensTheItemOrOneParentLevel) {
  TempDir dir;
  const auto file = dir.write("out/a.png", "x").string();
  const auto folder = (dir / "out").string();
  struct Case {
    std::string path;
    std::optional<std::string> opened;  // nothing: answers false without opening
  };
  // A missing item falls back to its parent once, only if that parent exists. "/" opens itself. An
  // empty path, or a relative name whose parent is empty, opens nothing.
  const std::vector<Case> cases = {
      {file, file},
      {folder, folder},
      {folder + "/", folder + "/"},
      {folder + "/deleted.png", folder},             // deleted after the job
      {folder + "/gone/deleted.png", std::nullopt},  // the grandparent is not tried
      {"", std::nullopt},
      {"/", "/"},
      {"relative-missing.png", std::nullopt},  // its parent is the empty path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FakePlatform platform;
    EXPECT_EQ(shell_open_path(platform, c.path), c.opened.has_value());
    if (c.opened) {
      EXPECT_EQ(platform.opened(), std::vector<std::string>{"path:" + *c.opened});
    } else {
      EXPECT_TRUE(platform.opened().empty());
    }
  }
  FakePlatform failing;
  failing.opener_result = false;
  // An opener that reports failure makes the command answer false.
  EXPECT_FALSE(shell_open_path(failing, file));
}

TEST(ShellShowItem, RevealsOnlyExistingItems) {
  TempDir dir;
  const auto file = dir.write("a.png", "x").string();
  FakePlatform platform;
  EXPECT_TRUE(shell_show_item(platform, file));
  // A missing item is not replaced by its folder, unlike shell_open_path.
  EXPECT_FALSE(shell_show_item(platform, file + ".missing"));
  EXPECT_FALSE(shell_show_item(platform, ""));
  EXPECT_EQ(platform.opened(), std::vector<std::string>{"reveal:" + file});
}

TEST(ShellOpenExternal, OnlyTheMakersHostsInNormalisedForm) {
  struct Case {
    std::string url;
    std::optional<std::string> opened;
  };
  // Accepted addresses are normalised before opening. Scheme and host are lowercased, a default
  // port is dropped, spaces are percent-encoded, surrounding white space and an inner tab are
  // removed, and dot segments are resolved. Other schemes, subdomains, look-alike hosts, a
  // trailing dot, IP hosts, scheme-relative and bare hosts are refused.
  const std::vector<Case> cases = {
      {"https://velmaro.cn", "https://velmaro.cn/"},
      {"HTTPS://WWW.VELMARO.CN/About Us", "https://www.velmaro.cn/About%20Us"},
      {"http://kestrova.velmaro.cn:80/feedback?a=1#b", "http://kestrova.velmaro.cn/feedback?a=1#b"},
      {"https://kestrova.velmaro.cn:8443/x", "https://kestrova.velmaro.cn:8443/x"},
      {"  https://velmaro.cn/a/../b  ", "https://velmaro.cn/b"},
      {"https://velm\taro.cn/", "https://velmaro.cn/"},
      {"https://evil.example@velmaro.cn/", "https://evil.example@velmaro.cn/"},
      {"ftp://velmaro.cn/", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"https://sub.velmaro.cn/", std::nullopt},
      {"https://velmaro.cn.evil.example/", std::nullopt},
      {"https://velmaro.cn@evil.example/", std::nullopt},
      {"https://velmaro.cn./", std::nullopt},
      {"https://127.0.0.1/", std::nullopt},
      {"//velmaro.cn/", std::nullopt},
      {"velmaro.cn", std::nullopt},
      {"https://", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    FakePlatform platform;
    EXPECT_EQ(shell_open_external(platform, c.url), c.opened.has_value());
    if (c.opened) {
      EXPECT_EQ(platform.opened(), std::vector<std::string>{"url:" + *c.opened});
    } else {
      EXPECT_TRUE(platform.opened().empty());
    }
  }
  FakePlatform failing;
  failing.opener_result = false;
  EXPECT_FALSE(shell_open_external(failing, "https://velmaro.cn/"));
}

// A 2 by 1 RGBA PNG: a half-transparent red pixel and a fully transparent blue one.
std::string tiny_rgba_png() {
  // Builds a PNG chunk: a 4-byte big-endian data length, the type, the data, then a CRC-32
  // computed over type and data together.
  auto chunk = [](std::string type, std::string data) {
    auto be32 = [](std::uint32_t v) {
      return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    std::string body = type + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
    return be32(data.size()) + body + be32(crc);
  };
  const std::string header{"\x00\x00\x00\x02\x00\x00\x00\x01\x08\x06\x00\x00\x00", 13};
  const std::string raw{"\x00\xff\x00\x00\x80\x00\x00\xff\x00", 9};
  // compressBound sizes the buffer for the worst case. compress sets `length` to the bytes used,
  // and the buffer is cut to that.
  std::string packed(compressBound(raw.size()), '\0');
  uLongf length = packed.size();
  compress(reinterpret_cast<Bytef*>(packed.data()), &length,
           reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  packed.resize(length);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) +
         chunk("IEND", "");
}

TEST(ClipboardCopyImage, CopiesThePixelsWithTheirAlpha) {
  TempDir dir;
  FakePlatform platform;
  EXPECT_TRUE(clipboard_copy_image(platform, dir.write("t.png", tiny_rgba_png()).string()));
  const auto copied = platform.clipboard();
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0].width, 2u);
  EXPECT_EQ(copied[0].height, 1u);
  // The expected bytes are RGBA per pixel, and the alpha bytes 128 and 0 arrive unchanged. The
  // colour of the fully transparent pixel is kept too.
  EXPECT_EQ(copied[0].pixels, (std::vector<std::uint8_t>{255, 0, 0, 128, 0, 0, 255, 0}));

  // A clipboard that rejects the image turns the whole command into false.
  platform.clipboard_result = false;  // a clipboard that refuses the image
  EXPECT_FALSE(clipboard_copy_image(platform, (dir / "t.png").string()));
}

TEST(ClipboardCopyImage, RefusesWhatIsNotADecodableFile) {
  TempDir dir;
  FakePlatform platform;
  // A folder, a missing file, undecodable bytes and an empty path are all refused before the
  // clipboard is touched.
  EXPECT_FALSE(clipboard_copy_image(platform, dir.path().string()));
  EXPECT_FALSE(clipboard_copy_image(platform, (dir / "missing.png").string()));
  EXPECT_FALSE(clipboard_copy_image(platform, dir.write("bad.png", "not a png").string()));
  EXPECT_FALSE(clipboard_copy_image(platform, ""));
  EXPECT_TRUE(platform.clipboard().empty());
}

// A picture is copied only where the memory really left holds it, within the budget or over it.
TEST(ClipboardCopyImage, APicturePastTheRoomLeftIsNotCopied) {
  TempDir dir;
  const std::string path = dir.write("t.png", tiny_rgba_png()).string();
  struct Case {
    const char* name;
    std::uint64_t capacity;
    std::optional<std::uint64_t> room;
    bool copied;
  };
  // The refusal follows the reported room: too little known room refuses the copy even within the
  // budget. Exceeding the budget alone does not refuse it when the room is unknown. Every case
  // ends with nothing held.
  const Case cases[] = {
      {"over the budget, past the room", 1, 1 << 20, false},
      {"over the budget, room unknown", 1, std::nullopt, true},
      {"within the budget, past the room", 1ull << 40, 1 << 20, false},
      {"within the budget, within the room", 1ull << 40, 1ull << 40, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    MemoryBudget budget(c.capacity, [&] { return c.room; });
    EXPECT_EQ(clipboard_copy_image(platform, path, budget), c.copied);
    EXPECT_EQ(platform.clipboard().size(), c.copied ? 1u : 0u);
    EXPECT_EQ(budget.held(), 0u);
  }
}

// The command runs on the main thread: while a batch holds the budget (a file run alone, which
// every other request waits for) and another file waits for memory, it answers without joining
// them in waiting.
TEST(ClipboardCopyImage, NeverWaitsBehindABatch) {
  TempDir dir;
  const std::string path = dir.write("t.png", tiny_rgba_png()).string();
  FakePlatform platform;
  MemoryBudget budget(1ull << 30, [] { return std::optional<std::uint64_t>(1ull << 40); });
  // reserve_alone holds the budget exclusively, and the thread below queues behind it. `stop` lets
  // that wait end.
  auto running = budget.reserve_alone(1);
  std::atomic<bool> stop{false}, copied{false}, answered{false};
  std::jthread waiting([&] { (void)budget.reserve(1, &stop); });
  std::jthread command;
  // Ending is declared after both threads, so it is destroyed first. It sets `stop` and releases
  // the exclusive reservation before the jthreads join, whether the test passes or fails.
  struct Ending {  // a command found waiting still ends, and so does the test
    std::atomic<bool>& stop;
    std::optional<MemoryReservation>& running;
    ~Ending() { stop = true, running.reset(); }
  } ending{stop, running};
  while (budget.waiting() == 0) std::this_thread::yield();
  command = std::jthread([&] {
    copied = clipboard_copy_image(platform, path, budget);
    answered = true;
  });
  while (budget.waiting() == 1 && !answered) std::this_thread::yield();
  ASSERT_TRUE(answered) << "the copy waits for the batch's memory";
  EXPECT_TRUE(copied);
  EXPECT_EQ(budget.waiting(), 1u);
}

// Sets or removes an environment variable for one scope.
class ScopedEnv {
 public:
  // Saves the variable's old value, if any, for the destructor to restore. A null `value` unsets
  // the variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object. String literals do here.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppInfo, FieldsFallbacksAndJson) {
  FakePlatform platform;
  platform.version = "1.0.6";
  {
    // With neither HOME nor USERPROFILE set, folders fall back to paths relative to ".".
    ScopedEnv home("HOME", nullptr);
    ScopedEnv profile("USERPROFILE", nullptr);
    auto info = app_info(platform);
    EXPECT_EQ(info.pictures, "./Pictures");
    EXPECT_EQ(info.documents, "./Documents");
  }
  {
    ScopedEnv home("HOME", "");
    ScopedEnv profile("USERPROFILE", "/profile");
    EXPECT_EQ(app_info(platform).pictures, "Pictures");  // an empty HOME still counts as set
  }
  {
    ScopedEnv home("HOME", nullptr);
    // USERPROFILE is used only when HOME is unset.
    ScopedEnv profile("USERPROFILE", "/profile");
    EXPECT_EQ(app_info(platform).documents, "/profile/Documents");
  }
  // A folder reported by the platform takes precedence over the environment fallbacks.
  platform.pictures = "/home/u/图片";
  auto info = app_info(platform);
  EXPECT_EQ(info.pictures, "/home/u/图片");
  EXPECT_EQ(info.version, "1.0.6");
  EXPECT_GE(info.cpus, 1u);

  // Fields are written in declaration order. The quote in the documents path is escaped, while
  // non-ASCII text is written raw.
  EXPECT_EQ(app_info_to_json({"1.0.6", "linux", "x64", "/p/图片", "/d\"q", 12}),
            R"({"version":"1.0.6","platform":"linux","arch":"x64","pictures":"/p/图片",)"
            R"("documents":"/d\"q","cpus":12})");
}

}  // namespace
}  // namespace kestrova
