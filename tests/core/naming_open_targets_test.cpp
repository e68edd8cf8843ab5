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

// Order of first appearance is kept, and a repeat of the same key (a.jpg again, "/./b.png") is
// dropped. Blank, empty-quoted and "-"-led arguments are dropped, as are a missing file, a
// dangling link, a text file and the pipe. Links are kept in their own spelling when they lead to
// a folder or to any entry with an image extension; text-link.png shows the extension decides, not
// the target's content.
TEST(NamingOpenTargets, KeepsFoldersAndImagesOnce) {
  TempDir tmp;
  const std::string p = tmp.path().string();
  tmp.touch("a.jpg");
  tmp.touch("A.JPG");  // another file beside a.jpg: letter case counts in input paths here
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
  // mkfifo makes a named pipe with an image extension; ASSERT stops the test before open_targets
  // if it cannot be made.
  ASSERT_EQ(mkfifo((tmp.path() / "pipe.jpg").c_str(), 0600), 0);

  // Wrapping quotes and blanks are trimmed, including the ideographic space U+3000 (bytes E3 80
  // 80) and a trailing tab.
  const std::vector<std::string> arguments = {
      "  \"" + p + "/a.jpg\"  ",
      p + "/A.JPG",
      p + "/a.jpg",  // the first one again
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
  // Ten paths, each in the trimmed spelling of its first accepted argument; "linked-folder/" keeps
  // its trailing slash.
  const std::vector<std::string> expected = {
      p + "/a.jpg",    p + "/A.JPG",          p + "/folder",     p + "/b.png",
      p + "/link.png", p + "/linked-folder/", p + "/photos.txt", p + "/text-link.png",
      p + "/c.webp",   p + "/d.gif",
  };
  EXPECT_EQ(open_targets(arguments), expected);
}

// An argument is taken as it stands when it names an entry; only a text that names nothing is
// trimmed. Files that are not images and paths that name nothing are kept apart (not accepted)
// so that the user can be told.
TEST(NamingOpenTargets, AsGivenFirstThenTrimmed) {
  TempDir tmp;
  const std::string p = tmp.path().string();
  tmp.touch(" lead.png");
  tmp.touch("lead.png");
  tmp.touch("trail.png ");
  tmp.touch("\"quoted\".png");
  tmp.touch("plain.png");
  tmp.touch("Photo.jpg");
  tmp.touch("photo.jpg");
  tmp.touch("photo.dib");
  tmp.touch("no-extension");
  fs::create_directories(tmp.path() / " folder");
  fs::create_symlink(tmp.path() / "gone.png", tmp.path() / "dangling.png");
  ASSERT_EQ(mkfifo((tmp.path() / "pipe.jpg").c_str(), 0600), 0);

  // accepted false marks a path that is reported to the user but not opened; a dropped argument
  // appears in neither form.
  struct Case {
    std::string label;
    std::vector<std::string> arguments;
    std::vector<OpenTarget> expected;
  };
  // Trimming is tried only when the untrimmed text names nothing, so " lead.png" and "lead.png"
  // stay two files. A kept-apart path is listed once, trimmed, at the place of its first argument,
  // and accepted paths keep their place among them.
  const std::vector<Case> cases = {
      {"a leading blank that is part of the name", {p + "/ lead.png"}, {{p + "/ lead.png", true}}},
      {"the name without the blank is another file", {p + "/lead.png"}, {{p + "/lead.png", true}}},
      {"both, one after the other",
       {p + "/ lead.png", p + "/lead.png"},
       {{p + "/ lead.png", true}, {p + "/lead.png", true}}},
      {"a trailing blank that is part of the name (the extension is then \"png \")",
       {p + "/trail.png "},
       {{p + "/trail.png ", false}}},
      {"quotation marks that are part of the name",
       {p + "/\"quoted\".png"},
       {{p + "/\"quoted\".png", true}}},
      {"quotes and blanks around an existing name are trimmed",
       {" \"" + p + "/plain.png\" "},
       {{p + "/plain.png", true}}},
      {"a blank before a name that exists only without it names nothing",
       {p + "/ plain.png"},
       {{p + "/ plain.png", false}}},
      {"a folder whose name begins with a blank", {p + "/ folder"}, {{p + "/ folder", true}}},
      {"case twins are two files",
       {p + "/Photo.jpg", p + "/photo.jpg"},
       {{p + "/Photo.jpg", true}, {p + "/photo.jpg", true}}},
      {"one file twice, once through a dot segment",
       {p + "/photo.jpg", p + "/./photo.jpg", p + "//photo.jpg"},
       {{p + "/photo.jpg", true}}},
      {"files that are not images are kept apart",
       {p + "/photo.dib", p + "/no-extension", p + "/photo.dib"},
       {{p + "/photo.dib", false}, {p + "/no-extension", false}}},
      {"paths that name nothing are kept apart, trimmed, once, in their place",
       {" \"" + p + "/phot0.jpg\" ", p + "/plain.png", p + "/phot0.jpg", p + "/gone/",
        p + "/dangling.png"},
       {{p + "/phot0.jpg", false},
        {p + "/plain.png", true},
        {p + "/gone/", false},
        {p + "/dangling.png", false}}},
      {"a pipe is neither added nor named", {p + "/pipe.jpg"}, {}},
      {"an option-like argument stays dropped", {"-" + p + "/photo.jpg"}, {}},
  };
  // sort_open_targets returns accepted and kept-apart paths together, in argument order.
  for (const Case& c : cases) {
    const std::vector<OpenTarget> got = sort_open_targets(c.arguments);
    // The sizes are checked with ASSERT first, so got[i] and expected[i] below stay in range.
    ASSERT_EQ(got.size(), c.expected.size()) << c.label;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].path, c.expected[i].path) << c.label;
      EXPECT_EQ(got[i].accepted, c.expected[i].accepted) << c.label;
    }
  }
  // open_targets gives the accepted paths alone.
  EXPECT_EQ(open_targets({p + "/photo.dib", p + "/photo.jpg", p + "/no-extension"}),
            std::vector<std::string>{p + "/photo.jpg"});
}

// No arguments give no targets, with no disk access needed.
TEST(NamingOpenTargets, EmptyListGivesEmptyList) {
  EXPECT_TRUE(open_targets({}).empty());
}

}  // namespace
}  // namespace kestrova
