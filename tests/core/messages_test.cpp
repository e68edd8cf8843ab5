#include "core/messages.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "core/text.h"

namespace kestrova {
namespace {

TEST(FriendlyError, MapsTextsToFixedMessages) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", "处理失败"},
      {" \t\u3000 ", "处理失败"},
      {"  无法识别图片格式  ", "无法识别图片格式"},
      {"处理失败：x", "处理失败：x"},
      {"Format UnSupported here", "无法识别图片格式"},
      {"No such file or directory (os error 2)", "文件不存在或已被移动"},
      {"Permission denied (os error 13)", "没有读写权限"},
      {"Operation not permitted (os error 1)", "没有读写权限"},
      {"Read-only file system (os error 30)", "处理失败：Read-only file system (os error 30)"},
      {"invalid permission bits", "没有读写权限"},  // group 3 before group 4
      {"Premature end of JPEG file", "图片已损坏或格式不完整"},
      // The decoders' limit for one picture, before the words of damage.
      {"Memory limit exceeded", "图片尺寸过大，超过处理上限"},
      {"memory LIMIT exceeded reading an invalid chunk", "图片尺寸过大，超过处理上限"},
      {"Weird Failure", "处理失败：Weird Failure"},
  };
  for (const auto& c : cases) EXPECT_EQ(friendly_error(c.input), c.expected) << c.input;
}

TEST(FriendlyError, FallbackCutsAt120Characters) {
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "图";
  const std::string out = friendly_error(long_text);
  ASSERT_TRUE(out.starts_with("处理失败："));
  EXPECT_EQ(count_scalars(out), 5u + 120u);
  EXPECT_EQ(to_utf8_lossy(out), out);
}

// The system's own texts, by error number: the number is read whole, and only 2, 13 and 1 are
// named by the key words; every other number shows the system's words behind the lead.
TEST(FriendlyError, ReadsTheWholeErrorNumberOfASystemText) {
  struct Case {
    int number;
    std::string expected;
  };
  const Case cases[] = {
      {ENOENT, "文件不存在或已被移动"},
      {EACCES, "没有读写权限"},
      {EPERM, "没有读写权限"},
      {ENOTDIR, "处理失败：Not a directory (os error 20)"},
      {EISDIR, "处理失败：Is a directory (os error 21)"},
      {ENOSPC, "处理失败：No space left on device (os error 28)"},
      {ENOMEM, "处理失败：Cannot allocate memory (os error 12)"},
      {EEXIST, "处理失败：File exists (os error 17)"},
      {EAGAIN, "处理失败：Resource temporarily unavailable (os error 11)"},
      {EFBIG, "处理失败：File too large (os error 27)"},
      {EDQUOT, "处理失败：Disk quota exceeded (os error 122)"},
      // Its words hold a key word of another group; the number alone decides.
      {EXDEV, "处理失败：Invalid cross-device link (os error 18)"},
  };
  for (const auto& c : cases) {
    const std::string text = os_error_text(c.number);
    EXPECT_EQ(friendly_error(text), c.expected) << text;
    // As a library quotes it, inside a longer text.
    EXPECT_EQ(friendly_error("cannot write out.png: " + text),
              c.expected.starts_with("处理失败：") ? "处理失败：cannot write out.png: " + text
                                                   : c.expected)
        << text;
  }
}

TEST(IoErrorText, KindFirstThenText) {
  EXPECT_EQ(io_error_text(std::make_error_code(std::errc::no_such_file_or_directory)),
            "文件不存在或已被移动");
  EXPECT_EQ(io_error_text(std::make_error_code(std::errc::permission_denied)), "没有读写权限");
  EXPECT_EQ(io_error_text(std::make_error_code(std::errc::operation_not_permitted)),
            "没有读写权限");
  EXPECT_EQ(io_error_text(std::error_code(EROFS, std::generic_category())),
            "处理失败：Read-only file system (os error 30)");
  // A full disk or quota shows the system's text, in either category.
  EXPECT_EQ(io_error_text(std::error_code(ENOSPC, std::generic_category())),
            "处理失败：No space left on device (os error 28)");
  EXPECT_EQ(io_error_text(std::error_code(ENOSPC, std::system_category())),
            "处理失败：No space left on device (os error 28)");
  EXPECT_EQ(io_error_text(std::error_code(EDQUOT, std::generic_category())),
            "处理失败：Disk quota exceeded (os error 122)");
  EXPECT_EQ(io_error_text(std::error_code(EISDIR, std::generic_category())),
            "处理失败：Is a directory (os error 21)");
  EXPECT_EQ(target_missed_message(196), "未达到目标体积，已取最小结果（约 196 KB）");
}

TEST(Text, LossyConversionAndTrim) {
  EXPECT_EQ(to_utf8_lossy("a\xff"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(to_utf8_lossy("\xE5\x9B"), "\xEF\xBF\xBD");  // one truncated sequence, one U+FFFD
  EXPECT_EQ(to_utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(trim_unicode_space("\u3000 图 \n"), "图");
  EXPECT_EQ(cut_scalars("图a图", 2), "图a");
}

}  // namespace
}  // namespace kestrova
