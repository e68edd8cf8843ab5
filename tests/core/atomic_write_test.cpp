// Output files go through a temporary file and a rename: a failed write, whichever step fails,
// leaves nothing under the real name and no temporary, a link at the name is replaced rather than
// written through, and KeepExisting never replaces what is there, also where a hard link stands in
// for the rename.
#include "core/engine/atomic_write.h"

#include <unistd.h>

#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine/temp_files.h"
#include "naming_temp_dir.h"
#include "write_fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::contents;
using testing::entries;
using testing::put;
using testing::ScopedWriteHooks;
using testing::TempDir;

const std::vector<std::uint8_t> kNew(5000, 0x5a);

// Writes the first half of the bytes, then fails as a full disk does.
AtomicWriteHooks full_disk_halfway() {
  AtomicWriteHooks hooks;
  hooks.write = [](int fd, std::span<const std::uint8_t> bytes) -> std::error_code {
    const auto written = ::write(fd, bytes.data(), bytes.size() / 2);
    EXPECT_GT(written, 0);
    return std::make_error_code(std::errc::no_space_on_device);
  };
  return hooks;
}

TEST(AtomicWrite, AWriteFailingPartWayLeavesNoFileAndNoTemporary) {
  TempDir dir;
  put(dir / "existing.png", "old bytes");
  const ScopedWriteHooks hooks(full_disk_halfway());
  for (const ReplaceMode mode : {ReplaceMode::Replace, ReplaceMode::KeepExisting}) {
    SCOPED_TRACE(mode == ReplaceMode::Replace ? "replace" : "keep existing");
    EXPECT_EQ(write_file_atomically(dir / "new.png", kNew, mode), std::errc::no_space_on_device);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"existing.png"});
    EXPECT_EQ(write_file_atomically(dir / "existing.png", kNew, mode),
              std::errc::no_space_on_device);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"existing.png"});
    EXPECT_EQ(contents(dir / "existing.png"), "old bytes");
  }
  // The copy of a source fails the same way.
  put(dir / "source.png", std::string(70000, 's'));
  EXPECT_EQ(copy_file_atomically(dir / "source.png", dir / "copy.png", ReplaceMode::Replace),
            std::errc::no_space_on_device);
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"existing.png", "source.png"}));
}

// Fails each listed step with its error; every other step runs.
struct StepFailure {
  WriteStep step;
  std::errc error;
};
AtomicWriteHooks failing(std::vector<StepFailure> failures) {
  AtomicWriteHooks hooks;
  hooks.fail = [failures = std::move(failures)](WriteStep step) -> std::error_code {
    for (const StepFailure& f : failures) {
      if (f.step == step) return std::make_error_code(f.error);
    }
    return {};
  };
  return hooks;
}

// Where renameat2 cannot refuse to replace: the file systems that do not know the flag answer
// EINVAL, kernels without the call ENOSYS.
const std::errc kCannotRefuse[] = {std::errc::invalid_argument, std::errc::function_not_supported};

TEST(AtomicWrite, EveryFailingStepFailsTheWriteAndLeavesNoFileAndNoTemporary) {
  struct Case {
    const char* name;
    ReplaceMode mode;
    std::vector<StepFailure> failures;  // the last one is the error reported
  };
  const auto keep = ReplaceMode::KeepExisting;
  const auto replace = ReplaceMode::Replace;
  std::vector<Case> cases = {
      {"open, a folder not writable", replace, {{WriteStep::Open, std::errc::permission_denied}}},
      {"open, a folder not writable", keep, {{WriteStep::Open, std::errc::permission_denied}}},
      {"close, a network share", replace, {{WriteStep::Close, std::errc::io_error}}},
      {"close, a full quota", keep, {{WriteStep::Close, std::errc::no_space_on_device}}},
      {"rename", replace, {{WriteStep::Move, std::errc::io_error}}},
      {"rename refusing to replace", keep, {{WriteStep::Move, std::errc::io_error}}},
  };
  for (const std::errc cannot_refuse : kCannotRefuse) {
    cases.push_back({"the link standing in for the rename",
                     keep,
                     {{WriteStep::Move, cannot_refuse},
                      {WriteStep::Link, std::errc::operation_not_permitted}}});
  }
  TempDir dir;
  put(dir / "existing.png", "old bytes");
  put(dir / "source.png", std::string(70000, 's'));
  const std::set<std::string> before = entries(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedWriteHooks hooks(failing(c.failures));
    const std::errc error = c.failures.back().error;
    for (const char* name : {"new.png", "existing.png"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(write_file_atomically(dir / name, kNew, c.mode), error);
      EXPECT_EQ(entries(dir.path()), before);
      EXPECT_EQ(copy_file_atomically(dir / "source.png", dir / name, c.mode), error);
      EXPECT_EQ(entries(dir.path()), before);
    }
    EXPECT_EQ(contents(dir / "existing.png"), "old bytes");
  }
}

// The temporary is removed after its link; when that fails, the output still stands whole under
// its name, and the temporary, a second name of it, is left for a later job to clear.
TEST(AtomicWrite, ATemporaryThatCannotBeRemovedAfterItsLinkLeavesTheOutputWhole) {
  TempDir dir;
  const ScopedWriteHooks hooks(failing(
      {{WriteStep::Move, std::errc::invalid_argument}, {WriteStep::Unlink, std::errc::io_error}}));
  ASSERT_FALSE(write_file_atomically(dir / "a.png", kNew, ReplaceMode::KeepExisting));
  EXPECT_EQ(contents(dir / "a.png"), std::string(kNew.begin(), kNew.end()));
  const std::set<std::string> names = entries(dir.path());
  ASSERT_EQ(names.size(), 2u);
  const std::string temporary = *names.begin() == "a.png" ? *names.rbegin() : *names.begin();
  EXPECT_EQ(temp_file_owner(temporary), current_temp_owner());
}

TEST(AtomicWrite, ReplaceSwapsLinksAtTheNameAndLeavesWhatTheyShareAlone) {
  TempDir dir;
  put(dir / "outside.png", "outside");
  fs::create_symlink(dir / "outside.png", dir / "symlink.png");
  fs::create_hard_link(dir / "outside.png", dir / "hardlink.png");
  for (const char* name : {"symlink.png", "hardlink.png"}) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(write_file_atomically(dir / name, kNew, ReplaceMode::Replace));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name)));
    EXPECT_EQ(contents(dir / name), std::string(kNew.begin(), kNew.end()));
    EXPECT_EQ(contents(dir / "outside.png"), "outside");
  }
  EXPECT_EQ(fs::hard_link_count(dir / "outside.png"), 1u);
  EXPECT_EQ(entries(dir.path()),
            (std::set<std::string>{"outside.png", "symlink.png", "hardlink.png"}));
}

// The same where renameat2 cannot refuse to replace and a hard link takes its place: link refuses
// every entry at the name as the flag does, where a rename would replace it.
TEST(AtomicWrite, KeepExistingRefusesEveryEntryAtTheNameAndChangesNothing) {
  TempDir dir;
  put(dir / "file.png", "file bytes");
  put(dir / "outside.png", "outside");
  fs::create_symlink(dir / "outside.png", dir / "symlink.png");
  fs::create_symlink(dir / "missing.png", dir / "dangling.png");
  fs::create_directory(dir / "folder.png");
  const auto before = entries(dir.path());
  std::vector<std::vector<StepFailure>> moves = {{}};
  for (const std::errc cannot_refuse : kCannotRefuse) {
    moves.push_back({{WriteStep::Move, cannot_refuse}});
  }
  for (const auto& move : moves) {
    SCOPED_TRACE(move.empty() ? "renameat2" : "link in place of renameat2");
    const ScopedWriteHooks hooks(failing(move));
    for (const char* name : {"file.png", "symlink.png", "dangling.png", "folder.png"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(write_file_atomically(dir / name, kNew, ReplaceMode::KeepExisting),
                std::errc::file_exists);
      EXPECT_EQ(copy_file_atomically(dir / "outside.png", dir / name, ReplaceMode::KeepExisting),
                std::errc::file_exists);
    }
    EXPECT_EQ(entries(dir.path()), before);
    EXPECT_EQ(contents(dir / "file.png"), "file bytes");
    EXPECT_EQ(contents(dir / "outside.png"), "outside");
    EXPECT_EQ(fs::read_symlink(dir / "symlink.png"), dir / "outside.png");
    EXPECT_FALSE(fs::exists(dir / "missing.png"));
    EXPECT_TRUE(fs::is_empty(dir / "folder.png"));

    // A free name is written whole, and only the name is left: not the temporary.
    ASSERT_FALSE(write_file_atomically(dir / "new.png", kNew, ReplaceMode::KeepExisting));
    EXPECT_EQ(contents(dir / "new.png"), std::string(kNew.begin(), kNew.end()));
    EXPECT_EQ(fs::hard_link_count(dir / "new.png"), 1u);
    fs::remove(dir / "new.png");
    EXPECT_EQ(entries(dir.path()), before);
  }
}

TEST(AtomicWrite, AFileWhereAFolderMustGoIsNotATakenName) {
  TempDir dir;
  put(dir / "blocker", "x");
  const auto err =
      write_file_atomically(dir / "blocker" / "sub" / "a.png", kNew, ReplaceMode::KeepExisting);
  EXPECT_TRUE(err);
  EXPECT_NE(err, std::errc::file_exists);
}

TEST(AtomicWrite, TheTemporaryNameIsShortFixedAndSignedByThisProcess) {
  TempDir dir;
  // The longest name the naming rules give: 243 bytes, " (9999)" and ".tiff".
  std::string longest;
  while (longest.size() + 3 <= 243) longest += "图";
  longest += std::string(243 - longest.size(), 'x') + " (9999).tiff";
  ASSERT_EQ(longest.size(), 255u);
  // What is in the folder just before the move, besides the two outputs.
  std::vector<std::string> temporaries;
  AtomicWriteHooks listing;
  listing.before_move = [&](const fs::path& target) {
    for (const auto& name : entries(target.parent_path())) {
      if (name != longest && name != "a.png") temporaries.push_back(name);
    }
  };
  const ScopedWriteHooks hooks(std::move(listing));
  ASSERT_FALSE(write_file_atomically(dir / longest, kNew, ReplaceMode::KeepExisting));
  ASSERT_FALSE(write_file_atomically(dir / "a.png", kNew, ReplaceMode::Replace));
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{longest, "a.png"}));
  ASSERT_EQ(temporaries.size(), 2u);
  for (const auto& name : temporaries) {
    EXPECT_EQ(name.size(), kTempNameLength);
    EXPECT_EQ(temp_file_owner(name), current_temp_owner());
  }
  EXPECT_NE(temporaries[0], temporaries[1]);
}

}  // namespace
}  // namespace kestrova
