// The choice of output paths: folders, templates, conflict policies against the disk and against
// the job's reservations, and workers racing for one name.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/naming/name_template.h"
#include "core/naming/output_path.h"
#include "core/naming/path_key.h"
#include "naming_temp_dir.h"
#include "todays_date.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Only the output options are set; conflict defaults to "rename" and keep_structure to false.
CompressOptions options_with(std::string mode, std::string dir, std::string tmpl,
                             std::string conflict = "rename", bool keep_structure = false) {
  CompressOptions options;
  options.output.mode = std::move(mode);
  options.output.dir = std::move(dir);
  options.output.name_template = std::move(tmpl);
  options.output.conflict = std::move(conflict);
  options.output.keep_structure = keep_structure;
  return options;
}

// Without a root, the input's own folder is used, so keep_structure finds nothing below it. The
// defaults give extension "jpg", index 1 and size 0×0. The designated initializers must follow the
// declared order of the request's fields.
std::optional<fs::path> resolve(const fs::path& input, const CompressOptions& options,
                                ReservedPaths& reserved, std::string ext = "jpg",
                                std::uint64_t index = 1, std::uint32_t width = 0,
                                std::uint32_t height = 0, const fs::path& root = {}) {
  return resolve_output_path({.input_path = input,
                              .root_dir = root.empty() ? input.parent_path() : root,
                              .output_ext = std::move(ext),
                              .options = options,
                              .reserved = reserved,
                              .index = index,
                              .width = width,
                              .height = height});
}

// output_folder works on path text alone, since none of these inputs exist. With "custom" mode and
// keep_structure, the input's folders below root are appended to dir, so "/in/a/b/x.png" under
// "/in" gives "/out/a/b". Extra "/" and "." are ignored, the root must match whole components byte
// for byte, and a rest that climbs out with ".." falls back to dir alone. An empty root keeps only
// a relative input's folders, and an empty dir or "same" mode gives the source's folder, "." for a
// bare name.
TEST(NamingOutputFolder, ChoosesTheFolder) {
  struct Case {
    std::string input;
    std::string root;
    std::string mode;
    std::string dir;
    bool keep;
    std::string expected;
  };
  const Case cases[] = {
      {"/in/a/b/x.png", "/in", "custom", "/out", true, "/out/a/b"},
      {"/in/a/b/x.png", "/in/", "custom", "/out", true, "/out/a/b"},
      {"/in//a/./b/x.png", "/in", "custom", "/out", true, "/out/a/b"},
      {"/in/x.png", "/in", "custom", "/out", true, "/out"},    // nothing below the root
      {"/in/a/x.png", "/IN", "custom", "/out", true, "/out"},  // byte for byte, not by key
      {"/in/a/x.png", "/other", "custom", "/out", true, "/out"},
      {"/in/a/x.png", "/i", "custom", "/out", true, "/out"},  // whole components only
      {"/in/a/x.png", "", "custom", "/out", true, "/out"},    // never the source's absolute folder
      {"in/a/x.png", "", "custom", "/out", true, "/out/in/a"},
      {"/in/a/x.png", "/", "custom", "/out", true, "/out/in/a"},
      {"/in/../etc/x.png", "/in", "custom", "/out", true, "/out"},  // the rest may not climb out
      {"/in/a/../../etc/x.png", "/in", "custom", "/out", true, "/out"},
      {"/in/a/b/x.png", "/in", "custom", "/out", false, "/out"},
      {"/in/a/b/x.png", "/in", "custom", "", true, "/in/a/b"},  // empty dir: beside the source
      {"/in/a/b/x.png", "/in", "same", "/out", true, "/in/a/b"},
      {"x.png", "", "same", "", false, "."},
  };
  for (const auto& c : cases) {
    OutputOptions output;
    output.mode = c.mode;
    output.dir = c.dir;
    output.keep_structure = c.keep;
    EXPECT_EQ(output_folder(c.input, c.root, output), fs::path(c.expected))
        << c.input << " " << c.root;
  }
}

// From these rows: {name} drops only the last extension ("a.jpg.png" gives "a.jpg"), and {suffix}
// becomes "_min". {format} is the output extension and {ext} the source's, lower-cased. {index} is
// padded to three digits (7 gives "007"), and width 0 yields "image". An unknown token or unclosed
// brace stays as text, while "/" and ":" are removed, so a template never makes a subfolder. The
// output extension is always appended.
TEST(NamingResolve, BuildsNamesFromTheTemplate) {
  TempDir tmp;
  struct Case {
    std::string input;  // relative to the temporary folder
    std::string tmpl;
    std::string ext;
    std::uint64_t index;
    std::uint32_t width;
    std::string expected;  // relative to the temporary folder
  };
  const Case cases[] = {
      {"p/photo.PNG", "{name}{suffix}", "jpg", 1, 0, "p/photo_min.jpg"},
      {"p/photo.PNG", "{name}.{format}", "jpg", 1, 0, "p/photo.jpg"},
      {"p/photo.PNG", "{name}.{ext}", "jpg", 1, 0, "p/photo.png.jpg"},
      {"p/a.jpg.png", "{name}", "jpg", 1, 0, "p/a.jpg"},
      {"p/photo.PNG", "{width}", "jpg", 1, 0, "p/image.jpg"},
      {"p/photo.PNG", "{width}", "webp", 1, 640, "p/640.webp"},
      {"p/photo.PNG", "{index}", "png", 7, 0, "p/007.png"},
      {"p/photo.PNG", "{size}", "jpg", 1, 0, "p/{size}.jpg"},
      {"p/photo.PNG", "{name", "jpg", 1, 0, "p/{name.jpg"},
      {"p/photo.PNG", "a/b:{name}", "jpg", 1, 0, "p/abphoto.jpg"},  // no folder from a template
  };
  for (const auto& c : cases) {
    // touch creates the input on disk and returns its path, so the conflict checks meet a real
    // source file.
    const fs::path input = tmp.touch(c.input);
    ReservedPaths reserved;
    CompressOptions options = options_with("same", "", c.tmpl);
    const auto path = resolve(input, options, reserved, c.ext, c.index, c.width);
    ASSERT_TRUE(path) << c.tmpl;
    EXPECT_EQ(*path, tmp.path() / c.expected) << c.tmpl;
    // Each chosen path is also reserved under its path_key, so later calls avoid it.
    EXPECT_TRUE(reserved.contains(path_key(*path)));
  }
}

// The date is read before and after the call, so a run that crosses midnight still passes.
TEST(NamingResolve, DateTokenIsTodaysLocalDate) {
  TempDir tmp;
  ReservedPaths reserved;
  const std::string before = testing::todays_date();
  const auto path = resolve(tmp.touch("a.png"), options_with("same", "", "{date}"), reserved);
  const std::string after = testing::todays_date();
  ASSERT_TRUE(path);
  const std::string name = path->filename().string();
  EXPECT_TRUE(name == before + ".jpg" || name == after + ".jpg") << name;
}

// The same input under a root it is not inside loses its folders and lands directly in out.
TEST(NamingResolve, KeepsTheSourceFoldersBelowTheRoot) {
  TempDir tmp;
  const fs::path input = tmp.touch("in/a/b/x.png");
  const CompressOptions options =
      options_with("custom", (tmp.path() / "out").string(), "{name}", "rename", true);
  ReservedPaths reserved;
  EXPECT_EQ(resolve(input, options, reserved, "jpg", 1, 0, 0, tmp.path() / "in"),
            tmp.path() / "out/a/b/x.jpg");
  EXPECT_EQ(resolve(input, options, reserved, "jpg", 1, 0, 0, tmp.path() / "elsewhere"),
            tmp.path() / "out/x.jpg");
}

// How a name in the output folder is occupied before resolving: on disk in one of three forms, or
// only as a reservation.
enum class Entry { None, File, Folder, DanglingLink, Reserved };

// "rename" numbers " (n)" from 1 past any disk entry, even a folder or dangling link, and past any
// reserved key, compared by key so "A.JPG" blocks "a.jpg". "skip" gives nothing when the plain
// name exists on disk, but numbers past a name that is only reserved. "overwrite" takes the plain
// name over a file or a reservation.
TEST(NamingResolve, AppliesTheConflictPolicy) {
  struct Case {
    std::string policy;
    std::vector<std::pair<std::string, Entry>> taken;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"rename", {}, "a.jpg"},
      {"rename", {{"a.jpg", Entry::File}}, "a (1).jpg"},
      {"rename", {{"a.jpg", Entry::File}, {"a (1).jpg", Entry::File}}, "a (2).jpg"},
      {"rename", {{"a.jpg", Entry::Reserved}}, "a (1).jpg"},
      {"rename", {{"a.jpg", Entry::File}, {"a (1).jpg", Entry::Reserved}}, "a (2).jpg"},
      {"rename", {{"a.jpg", Entry::Folder}}, "a (1).jpg"},
      {"rename", {{"a.jpg", Entry::DanglingLink}}, "a (1).jpg"},
      {"rename", {{"A.JPG", Entry::Reserved}}, "a (1).jpg"},  // reservations compare by key
      {"skip", {}, "a.jpg"},
      {"skip", {{"a.jpg", Entry::File}}, std::nullopt},
      {"skip", {{"a.jpg", Entry::DanglingLink}}, std::nullopt},
      {"skip", {{"a.jpg", Entry::Reserved}}, "a (1).jpg"},  // only reserved: numbered name
      {"skip", {{"a.jpg", Entry::Reserved}, {"a (1).jpg", Entry::File}}, "a (2).jpg"},
      {"overwrite", {}, "a.jpg"},
      {"overwrite", {{"a.jpg", Entry::File}}, "a.jpg"},
      {"overwrite", {{"a.jpg", Entry::Reserved}}, "a.jpg"},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case keeps entries made for one policy from blocking the next.
    TempDir tmp;
    const fs::path input = tmp.touch("src/a.png");
    const fs::path out = tmp.path() / "out";
    fs::create_directories(out);
    ReservedPaths reserved;
    for (const auto& [name, kind] : c.taken) {
      switch (kind) {
        case Entry::File:
          tmp.touch(out / name);
          break;
        case Entry::Folder:
          fs::create_directories(out / name);
          break;
        case Entry::DanglingLink:
          fs::create_symlink(tmp.path() / "missing", out / name);
          break;
        case Entry::Reserved:
          reserved.keys.insert(path_key(out / name));
          break;
        case Entry::None:
          break;
      }
    }
    const std::size_t reserved_before = reserved.keys.size();
    const auto path =
        resolve(input, options_with("custom", out.string(), "{name}", c.policy), reserved);
    const std::string label = c.policy + " " + std::to_string(c.taken.size());
    if (!c.expected) {
      EXPECT_FALSE(path) << label << " gave " << path->string();
      // When no path is given, nothing may have been reserved, so a failed call leaves the set as
      // it was.
      EXPECT_EQ(reserved.keys.size(), reserved_before) << label;
      continue;
    }
    ASSERT_TRUE(path) << label;
    EXPECT_EQ(*path, out / *c.expected) << label;
    EXPECT_TRUE(reserved.contains(path_key(*path))) << label;
  }
}

// Under every policy, even "overwrite", a name equal to the input's key is numbered instead.
TEST(NamingResolve, NeverChoosesTheInputItself) {
  for (const char* policy : {"rename", "skip", "overwrite"}) {
    TempDir tmp;
    ReservedPaths reserved;
    const CompressOptions options = options_with("same", "", "{name}", policy);
    EXPECT_EQ(resolve(tmp.touch("a.jpg"), options, reserved), tmp.path() / "a (1).jpg") << policy;
    // The key ignores ASCII case, so a name that differs from the input only in case counts too.
    EXPECT_EQ(resolve(tmp.touch("B.JPG"), options, reserved), tmp.path() / "B (1).jpg") << policy;
    // Same folder reached through another spelling of the path.
    const fs::path detour = tmp.path() / "." / "sub" / ".." / "c.jpg";
    tmp.touch("sub/keep");
    tmp.touch("c.jpg");
    EXPECT_EQ(resolve(detour, options, reserved), tmp.path() / "." / "sub" / ".." / "c (1).jpg")
        << policy;
  }
}

// The reservations carry over between calls, so the second and third inputs get (1) and (2).
// a.webp collides too, because the output extension is jpg in each case.
TEST(NamingResolve, TwoFilesWantingOneFreeNameGetTwoNames) {
  TempDir tmp;
  const fs::path out = tmp.path() / "out";
  ReservedPaths reserved;
  const CompressOptions options = options_with("custom", out.string(), "{name}_min");
  EXPECT_EQ(resolve(tmp.touch("x/a.png"), options, reserved), out / "a_min.jpg");
  EXPECT_EQ(resolve(tmp.touch("y/a.png"), options, reserved), out / "a_min (1).jpg");
  EXPECT_EQ(resolve(tmp.touch("z/a.webp"), options, reserved), out / "a_min (2).jpg");
  EXPECT_FALSE(fs::exists(out)) << "naming only reserves; it writes nothing";
}

// Two inputs that differ only in letter case are two files here, and both are listed. Their
// outputs still get names that differ beyond letter case: on a case-blind card (vfat, exFAT) the
// second would otherwise replace the first, or an input.
TEST(NamingResolve, CaseTwinInputsGetOutputNamesApartBeyondCase) {
  // photo.png's output is numbered although Photo.jpg differs in case, because reservations
  // compare by key.
  TempDir tmp;
  ReservedPaths reserved;
  const CompressOptions options = options_with("same", "", "{name}");
  EXPECT_EQ(resolve(tmp.touch("Photo.png"), options, reserved), tmp.path() / "Photo.jpg");
  EXPECT_EQ(resolve(tmp.touch("photo.png"), options, reserved), tmp.path() / "photo (1).jpg");
}

// With every numbered name from 1 to 9999 reserved, no further number is tried: the call gives
// nothing and adds no key.
TEST(NamingResolve, GivesNothingWhenEveryNumberedNameIsTaken) {
  TempDir tmp;
  const fs::path input = tmp.touch("src/a.png");
  const fs::path out = tmp.path() / "out";
  ReservedPaths all_numbered;
  for (int n = 1; n <= 9999; ++n) {
    all_numbered.keys.insert(path_key(out / ("a (" + std::to_string(n) + ").jpg")));
  }
  // The plain name exists on disk (rename, skip) or is only reserved (rename).
  tmp.touch("out/a.jpg");
  for (const char* policy : {"rename", "skip"}) {
    ReservedPaths reserved = all_numbered;
    EXPECT_FALSE(resolve(input, options_with("custom", out.string(), "{name}", policy), reserved))
        << policy;
    EXPECT_EQ(reserved.keys.size(), all_numbered.keys.size()) << policy;
  }
  // Now the plain name is only reserved, not on disk, and "rename" still runs out of numbers.
  fs::remove(out / "a.jpg");
  ReservedPaths reserved = all_numbered;
  reserved.keys.insert(path_key(out / "a.jpg"));
  EXPECT_FALSE(resolve(input, options_with("custom", out.string(), "{name}", "rename"), reserved));

  // The input itself under "overwrite" also ends in the numbered names, and so in nothing.
  const fs::path same = tmp.touch("out/b.jpg");
  ReservedPaths for_b;
  for (int n = 1; n <= 9999; ++n) {
    for_b.keys.insert(path_key(out / ("b (" + std::to_string(n) + ").jpg")));
  }
  // "overwrite" of the input's own name falls to the numbered names, and with all 9999 reserved it
  // gives nothing.
  EXPECT_FALSE(resolve(same, options_with("same", "", "{name}", "overwrite"), for_b));
}

TEST(NamingResolve, RacingWorkersNeverShareAName) {
  TempDir tmp;
  const fs::path out = tmp.path() / "out";
  tmp.touch("out/a.jpg");  // the plain name is taken on disk as well
  const fs::path input = tmp.touch("src/a.png");
  for (const char* policy : {"rename", "skip"}) {
    // The shared set is built with the lock name kReservedPathsLock.
    SharedReservedPaths shared{std::string(kReservedPathsLock)};
    const CompressOptions options = options_with("custom", out.string(), "{name}", policy);
    constexpr int kThreads = 8;
    constexpr int kPerThread = 40;
    std::vector<std::vector<fs::path>> chosen(kThreads);
    {
      std::vector<std::jthread> workers;
      for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
          for (int i = 0; i < kPerThread; ++i) {
            // Holding the guard through resolve makes the check and the reservation one step, so
            // two workers cannot both find the same name free. The guard is released at the end of
            // each iteration.
            auto reserved = shared.lock();
            if (auto path = resolve(input, options, *reserved)) chosen[t].push_back(*path);
          }
        });
      }
    }
    std::set<fs::path> distinct;
    std::size_t total = 0;
    for (const auto& list : chosen) {
      total += list.size();
      distinct.insert(list.begin(), list.end());
    }
    // Under "skip" the plain name exists on disk, so each of the 320 calls gives nothing.
    if (std::string(policy) == "skip") {
      EXPECT_EQ(total, 0u) << "the plain name exists on disk";
    } else {
      EXPECT_EQ(total, std::size_t{kThreads * kPerThread});
      // Under "rename" all 8×40 = 320 calls succeed, and no name is chosen twice.
      EXPECT_EQ(distinct.size(), total);
      // The plain name is never chosen, because it exists on disk.
      EXPECT_FALSE(distinct.contains(out / "a.jpg"));
    }
  }
}

}  // namespace
}  // namespace kestrova
