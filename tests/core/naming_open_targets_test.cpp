// The filter of launch and open-file arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/naming/open_targets.h"
#include "naming_temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(NamingOpenTargets, KeepsFoldersAndImagesOnce) {
  TempDir tmp;
  const std::string p = tmp.path().string();
  tmp.touch("a.jpg");
  tmp.touch("A.JPG");  // another file on this disk, but the same key
  tmp.touch("notes.txt");
  tmp.touch("b.png");
  tmp.touch("c.webp");
  tmp.touch("d.gif");
  fs::create_directories(tmp.path() / "folder");
  fs::create_directories(tmp.path() / "photos.txt");  // a folder whatever its name
  fs::create_symlink(tmp.path() / "b.png", tmp.path() / "link.png");
  fs::create_symlink(tmp.path() / "folder", tmp.path() / "linked-folder");
  fs::create_symlink(tmp.path() / "gone.png", tmp.path() / "dangling.png");
  fs::create_symlink(tmp.path() / "notes.txt", tmp.path() / "text-link.png");  // text, but .png
  ASSERT_EQ(mkfifo((tmp.path() / "pipe.jpg").c_str(), 0600), 0);

  const std::vector<std::string> arguments = {
      "  \"" + p + "/a.jpg\"  ",
      p + "/A.JPG",
      "-psn_0_1",
      p + "/folder",
      p + "/notes.txt",
      "",
      "   ",
      "\"\"",
      "\" \"",
      "\xE3\x80\x80" + p + "/b.png\t",
      p + "/./b.png",  // same key as the one before
      p + "/missing.jpg",
      p + "/dangling.png",
      p + "/link.png",
      p + "/linked-folder/",
      p + "/photos.txt",
      p + "/pipe.jpg",
      p + "/text-link.png",
      "\"\"" + p + "/c.webp\"",
      "\" " + p + "/d.gif \"",
      "-" + p + "/a.jpg",
  };
  const std::vector<std::string> expected = {
      p + "/a.jpg",         p + "/folder",         p + "/b.png",
      p + "/link.png",      p + "/linked-folder/", p + "/photos.txt",
      p + "/text-link.png", p + "/c.webp",         p + "/d.gif",
  };
  EXPECT_EQ(open_targets(arguments), expected);
}

TEST(NamingOpenTargets, EmptyListGivesEmptyList) {
  EXPECT_TRUE(open_targets({}).empty());
}

}  // namespace
}  // namespace kestrova
