#include <gtest/gtest.h>

#include "core/naming/sanitize.h"
#include "core/text.h"

namespace kestrova {
namespace {

// A long Chinese name must still fit a file system's 255-byte limit with a number and extension.
TEST(SanitizeName, LongMultibyteNamesFitTheFileSystemLimit) {
  std::string chinese;
  for (int i = 0; i < 200; ++i) chinese += "图";
  const std::string name = sanitize_name(chinese);
  EXPECT_LE(name.size() + std::string(" (9999).tiff").size(), 255u);
  EXPECT_EQ(to_utf8_lossy(name), name);  // never cut inside a character
  EXPECT_EQ(count_scalars(name), 81u);
  EXPECT_EQ(sanitize_name(std::string(200, 'a')), std::string(180, 'a'));
}

}  // namespace
}  // namespace kestrova
