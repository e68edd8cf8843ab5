// Temporary files of ours left by a process that no longer runs are removed; the temporaries of a
// live process, of another machine, and every other entry stay.
#include "core/engine/temp_files.h"

#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include "naming_temp_dir.h"
#include "write_fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::contents;
using testing::dead_pid;
using testing::entries;
using testing::put;
using testing::TempDir;

TEST(TempFileName, CarriesItsOwnerInAFixedLength) {
  // The expected name holds the host as 16 lower-case hex digits, the pid and sequence as 8 each
  // and the start as 16, between a fixed prefix and suffix; 4194304 is 00400000 in hex.
  const TempOwner owner{0x0123456789abcdefull, 4194304, 987654321};
  const std::string name = temp_file_name(owner, 7);
  EXPECT_EQ(name, ".kestrova-0123456789abcdef-00400000-000000003ade68b1-00000007.tmp");
  EXPECT_EQ(name.size(), kTempNameLength);
  EXPECT_EQ(temp_file_owner(name), owner);
  // Zero and maximum fields give the same length, since every field is zero-padded to its width.
  EXPECT_EQ(temp_file_name(TempOwner{}, 0).size(), kTempNameLength);
  EXPECT_EQ(temp_file_name(current_temp_owner(), 0xffffffffu).size(), kTempNameLength);
  EXPECT_EQ(current_temp_owner().pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_NE(current_temp_owner().start, 0u);
}

TEST(TempFileName, OnlyOurExactFormIsRead) {
  const std::string good = temp_file_name(TempOwner{1, 2, 3}, 4);
  const std::string not_ours[] = {
      "photo.jpg",
      good.substr(1),                              // no leading dot
      good + "x",                                  // longer
      "." + good.substr(2),                        // shorter
      ".kestrovA" + good.substr(9),                // other prefix
      good.substr(0, good.size() - 4) + ".TMP",    // other suffix
      good.substr(0, 10) + "A" + good.substr(11),  // upper-case hex
      good.substr(0, 26) + "_" + good.substr(27),  // a separator moved
      good.substr(0, 27) + "0000000g" + good.substr(35),
  };
  for (const auto& name : not_ours) EXPECT_FALSE(temp_file_owner(name)) << name;
}

TEST(StaleTemporaries, RemovesOnlyOursOfProcessesThatNoLongerRun) {
  TempDir dir;
  const TempOwner self = current_temp_owner();
  const TempOwner dead{self.host, dead_pid(), self.start};
  const TempOwner reused{self.host, self.pid, self.start + 1};  // our pid, another start
  const TempOwner other_machine{self.host ^ 1, dead.pid, self.start};
  const TempOwner unknown_start{self.host, dead.pid, 0};
  const auto touch = [&](const std::string& name) {
    put(dir / name, "x");
    return name;
  };
  const std::string dead_file = touch(temp_file_name(dead, 1));
  const std::string reused_file = touch(temp_file_name(reused, 2));
  const std::set<std::string> kept = {
      touch(temp_file_name(self, 3)),  // a write of this process in progress
      touch(temp_file_name(other_machine, 4)),
      touch(temp_file_name(unknown_start, 5)),
      touch("photo.jpg"),
      touch(temp_file_name(dead, 6).substr(1)),
      // Links and folders under names of ours: never followed nor removed.
      [&] {
        const std::string name = temp_file_name(dead, 7);
        fs::create_symlink(dir / "photo.jpg", dir / name);
        return name;
      }(),
      [&] {
        const std::string name = temp_file_name(dead, 8);
        fs::create_directory(dir / name);
        return name;
      }(),
  };
  // Only the dead owner's file and the file whose pid runs with another start are removed. Another
  // host, an unknown start of 0, a name without the dot, a link and a folder all stay.
  EXPECT_EQ(remove_stale_temporaries(dir.path()), 2u);
  EXPECT_EQ(entries(dir.path()), kept);
  EXPECT_EQ(contents(dir / "photo.jpg"), "x");
  // A folder that does not exist removes nothing and does not fail.
  EXPECT_EQ(remove_stale_temporaries(dir / "missing"), 0u);
}

TEST(StaleTemporaries, AnotherProcessKeepsItsTemporaryWhileItRuns) {
  TempDir dir;
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t child = ::fork();
  if (child == 0) {  // runs until the test closes the gate
    ::close(gate[1]);
    char byte;
    // read returns 0 once every write end is closed. The child closed its own copy above, so the
    // parent's close alone ends this wait; failed reads are retried.
    while (::read(gate[0], &byte, 1) < 0) {
    }
    ::_exit(0);
  }
  ::close(gate[0]);
  // The child is still alive here, so its owner, with a known start, can be read.
  const auto owner = running_temp_owner(static_cast<std::uint32_t>(child));
  ASSERT_TRUE(owner);
  EXPECT_NE(owner->start, 0u);
  const std::string name = temp_file_name(*owner, 0);
  put(dir / name, "partial");
  // A temporary whose owner still runs is kept.
  EXPECT_EQ(remove_stale_temporaries(dir.path()), 0u);
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{name});

  ::close(gate[1]);
  ::waitpid(child, nullptr, 0);
  // Once reaped, the pid names no running process, so the same file is now stale and is removed.
  EXPECT_FALSE(running_temp_owner(static_cast<std::uint32_t>(child)));
  EXPECT_EQ(remove_stale_temporaries(dir.path()), 1u);
  EXPECT_TRUE(entries(dir.path()).empty());
}

}  // namespace
}  // namespace kestrova
