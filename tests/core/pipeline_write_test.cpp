// The pipeline's write step on disk: long names, the conflict policies against entries that are
// there before the naming or appear after it, failed writes (part-way or at the close), and the
// temporaries that dead processes left behind.
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "core/engine/atomic_write.h"
#include "core/engine/pipeline.h"
#include "core/engine/temp_files.h"
#include "engine_fixtures.h"
#include "write_fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::contents;
using testing::entries;
using testing::put;
using testing::ScopedWriteHooks;
using testing::TempDir;

// Each run builds its own SharedReservedPaths, so no reservation carries over from one call to the
// next.
class PipelineWriteTest : public ::testing::Test {
 protected:
  // One file through the pipeline, written into out/ with the given conflict policy.
  ProcessResult run(const fs::path& input, const std::string& conflict,
                    nlohmann::json options = {{"outputFormat", "webp"}}) {
    // operator[] creates the output object when it is missing. The folder and policy given here
    // override any set in options.
    options["output"]["dir"] = out_.string();
    options["output"]["conflict"] = conflict;
    JobFile file{"1-0", input.string(), input.parent_path().string(), 0, 0, 0};
    SharedReservedPaths reserved{std::string(kReservedPathsLock)};
    return process_file(file, normalize_options(options), 1, reserved);
  }

  fs::path picture(const std::string& name = "a.png") {
    testing::write_image(dir_ / name, testing::gradient(16, 12), "png");
    return dir_ / name;
  }

  // A JPEG that re-encoding at quality 100 does not make smaller: the source is kept.
  fs::path kept_source() {
    // Every call rewrites the same k.jpg, so each loop case starts from an identical source.
    testing::write_image(dir_ / "k.jpg", testing::gradient(48, 32), "jpeg", 10);
    return dir_ / "k.jpg";
  }

  TempDir dir_;
  fs::path out_ = dir_ / "out";
};

TEST_F(PipelineWriteTest, TheLongestChineseNamesAreWritten) {
  std::string stem;
  // Each character takes 3 bytes in UTF-8, so the stem is 228 bytes and the name with "_min.png"
  // is 236 bytes.
  for (int i = 0; i < 76; ++i) stem += "长";
  const auto r =
      run(picture(stem + ".png"), "rename", {{"outputFormat", "png"}, {"onlyIfSmaller", false}});
  ASSERT_EQ(r.status, ProcessStatus::Done) << r.message;
  EXPECT_EQ(fs::path(r.output_path).filename().string().size(), 236u);
  EXPECT_EQ(entries(out_), std::set<std::string>{stem + "_min.png"});
}

// Another program takes the reserved name after the naming step, just before the output is
// moved under it.
AtomicWriteHooks plant_at_first_move(std::string text) {
  AtomicWriteHooks hooks;
  // The flag lives in a shared_ptr so every copy of the hook sees it. std::exchange returns the
  // old value, so only the first move plants the text and later moves go ahead.
  hooks.before_move = [text, planted = std::make_shared<bool>(false)](const fs::path& target) {
    if (!std::exchange(*planted, true)) put(target, text);
  };
  return hooks;
}

TEST_F(PipelineWriteTest, ANameTakenAfterTheNamingFollowsThePolicy) {
  struct Case {
    const char* conflict;
    bool kept_source;
    ProcessStatus status;
    std::set<std::string> files;
    std::string written;  // the file the result names, "" for none, "input" for the source
  };
  // With rename, the planted file keeps the name and the output takes " (1)". With skip, the
  // converted file is dropped, but a kept source reports the input. With overwrite, the planted
  // file is replaced.
  const Case cases[] = {
      {"rename", false, ProcessStatus::Done, {"a_min.webp", "a_min (1).webp"}, "a_min (1).webp"},
      {"skip", false, ProcessStatus::Skipped, {"a_min.webp"}, ""},
      {"overwrite", false, ProcessStatus::Done, {"a_min.webp"}, "a_min.webp"},
      {"rename", true, ProcessStatus::Original, {"k_min.jpg", "k_min (1).jpg"}, "k_min (1).jpg"},
      {"skip", true, ProcessStatus::Original, {"k_min.jpg"}, "input"},
      {"overwrite", true, ProcessStatus::Original, {"k_min.jpg"}, "k_min.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.conflict) + (c.kept_source ? ", source kept" : ""));
    // The folder is emptied before each case so the expected sets of files hold exactly.
    fs::remove_all(out_);
    const fs::path input = c.kept_source ? kept_source() : picture();
    const std::string planted_name = c.kept_source ? "k_min.jpg" : "a_min.webp";
    // The hooks apply only within this loop iteration.
    const ScopedWriteHooks hooks(plant_at_first_move("planted"));
    const auto r =
        c.kept_source ? run(input, c.conflict, {{"quality", 100}}) : run(input, c.conflict);
    EXPECT_EQ(r.status, c.status) << r.message;
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(entries(out_), c.files);
    if (c.written == "input") {
      EXPECT_EQ(r.output_path, input.string());
    } else if (!c.written.empty()) {
      EXPECT_EQ(r.output_path, (out_ / c.written).string());
      const std::string bytes = contents(out_ / c.written);
      EXPECT_EQ(bytes.size(), r.output_size);
      if (c.kept_source) {
        // A kept source must match the input byte for byte under whatever name it ends up with.
        EXPECT_EQ(bytes, contents(input));
      }
    }
    const bool replaced = std::string(c.conflict) == "overwrite";
    // The planted text survives under every policy except overwrite.
    EXPECT_EQ(contents(out_ / planted_name) == "planted", !replaced);
  }
}

TEST_F(PipelineWriteTest, EntriesAtTheNameAreReplacedOnlyUnderOverwrite) {
  enum class Kind { Plain, HardLink, SymLink };
  const auto input = picture();
  for (const Kind kind : {Kind::Plain, Kind::HardLink, Kind::SymLink}) {
    for (const std::string conflict : {"overwrite", "rename", "skip"}) {
      SCOPED_TRACE(conflict + " over entry kind " + std::to_string(static_cast<int>(kind)));
      fs::remove_all(out_);
      fs::create_directories(out_);
      put(dir_ / "outside.webp", "outside");
      const fs::path name = out_ / "a_min.webp";
      if (kind == Kind::Plain) put(name, "outside");
      // The hard link and the symlink both point at outside.webp. Writing through either one would
      // change that file.
      if (kind == Kind::HardLink) fs::create_hard_link(dir_ / "outside.webp", name);
      if (kind == Kind::SymLink) fs::create_symlink(dir_ / "outside.webp", name);

      const auto r = run(input, conflict);
      // outside.webp is unchanged in every case. Overwrite swaps the directory entry instead of
      // writing through the link.
      EXPECT_EQ(contents(dir_ / "outside.webp"), "outside");
      if (conflict == "overwrite") {
        EXPECT_EQ(r.status, ProcessStatus::Done) << r.message;
        EXPECT_EQ(r.output_path, name.string());
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
        // A link count of 1 shows the name now refers to a new file, not the linked outside.webp.
        EXPECT_EQ(fs::hard_link_count(name), 1u);
        // "RIFF" is how a WebP file begins.
        EXPECT_EQ(contents(name).substr(0, 4), "RIFF");
        EXPECT_EQ(entries(out_), std::set<std::string>{"a_min.webp"});
        continue;
      }
      // Under rename and skip, the entry is left exactly as it was, including whether it is a
      // symlink.
      EXPECT_EQ(fs::is_symlink(name), kind == Kind::SymLink);
      EXPECT_EQ(contents(name), "outside");
      if (conflict == "rename") {
        EXPECT_EQ(r.status, ProcessStatus::Done) << r.message;
        EXPECT_EQ(r.output_path, (out_ / "a_min (1).webp").string());
        EXPECT_EQ(entries(out_), (std::set<std::string>{"a_min.webp", "a_min (1).webp"}));
      } else {
        EXPECT_EQ(r.status, ProcessStatus::Skipped) << r.message;
        EXPECT_EQ(entries(out_), std::set<std::string>{"a_min.webp"});
      }
    }
  }
}

// A full disk, a quota or a network share fails the write part-way, or reports it only when the
// file is closed: either way the file fails with the system's words, and neither an output nor a
// temporary is left.
TEST_F(PipelineWriteTest, AFailedWriteFailsTheFileAndLeavesNothingBehind) {
  struct Case {
    int error;
    const char* message;
  };
  const Case cases[] = {
      {ENOSPC, "处理失败：No space left on device (os error 28)"},
      {EDQUOT, "处理失败：Disk quota exceeded (os error 122)"},
      {EIO, "处理失败：Input/output error (os error 5)"},
  };
  const auto input = picture();
  for (const auto& c : cases) {
    // Part-way failures use the write hook. Close failures use the fail hook, which returns an
    // error only at WriteStep::Close.
    for (const bool at_close : {false, true}) {
      for (const char* conflict : {"rename", "overwrite"}) {
        SCOPED_TRACE(std::string(c.message) + (at_close ? " at close, " : " part-way, ") +
                     conflict);
        fs::remove_all(out_);
        // The pre-existing file means both policies meet a taken name. It must come through every
        // failure unchanged.
        put(out_ / "a_min.webp", "existing");
        const std::error_code error(c.error, std::generic_category());
        AtomicWriteHooks failing;
        if (at_close) {
          failing.fail = [error](WriteStep step) {
            return step == WriteStep::Close ? error : std::error_code{};
          };
        } else {
          failing.write = [error](int fd, std::span<const std::uint8_t> bytes) {
            // Half the bytes reach disk first, so a partial temporary exists when the error is
            // returned.
            EXPECT_GT(::write(fd, bytes.data(), bytes.size() / 2), 0);
            return error;
          };
        }
        const ScopedWriteHooks hooks(std::move(failing));
        const auto r = run(input, conflict);
        EXPECT_EQ(r.status, ProcessStatus::Error);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.output_path, "");
        EXPECT_EQ(r.output_size, 0u);
        // Only the pre-existing entry remains, so the partial temporary was removed and no output
        // was kept.
        EXPECT_EQ(entries(out_), std::set<std::string>{"a_min.webp"});
        EXPECT_EQ(contents(out_ / "a_min.webp"), "existing");
      }
    }
  }
}

// A folder that holds the output's name, or a file where the output folder should be, is neither
// a missing file nor a permission: the user reads the system's words.
TEST_F(PipelineWriteTest, AFolderOrFileInTheWayShowsTheSystemsWords) {
  const auto input = picture();
  // A folder takes the output name, so overwrite cannot replace it and reports the system's "Is a
  // directory" text.
  fs::create_directories(out_ / "a_min.webp");
  const auto held_by_folder = run(input, "overwrite");
  EXPECT_EQ(held_by_folder.status, ProcessStatus::Error);
  EXPECT_EQ(held_by_folder.message, "处理失败：Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(out_ / "a_min.webp"));

  fs::remove_all(out_);
  // out_ is a regular file here, so writing inside it reports "Not a directory". The file keeps
  // its contents.
  put(out_, "a file where the folder should be");
  const auto under_file = run(input, "rename");
  EXPECT_EQ(under_file.status, ProcessStatus::Error);
  EXPECT_EQ(under_file.message, "处理失败：Not a directory (os error 20)");
  EXPECT_EQ(contents(out_), "a file where the folder should be");
}

TEST_F(PipelineWriteTest, TheJobClearsTemporariesOfDeadProcessesWhereItWrites) {
  const TempOwner self = current_temp_owner();
  // This name keeps this process's host and start but uses a process id that is no longer running.
  const std::string dead = temp_file_name({self.host, testing::dead_pid(), self.start}, 0);
  // This temporary belongs to this process, so it counts as live and must survive.
  const std::string live = temp_file_name(self, 0xfffffff0u);
  put(out_ / dead, "partial");
  put(out_ / live, "partial");
  put(out_ / "notes.txt", "mine");
  // A dead process's temporary in another folder stays, because only the folder being written to
  // is cleared.
  put(dir_ / "elsewhere" / dead, "partial");

  const auto r = run(picture(), "rename");
  ASSERT_EQ(r.status, ProcessStatus::Done) << r.message;
  EXPECT_EQ(entries(out_), (std::set<std::string>{live, "notes.txt", "a_min.webp"}));
  EXPECT_EQ(entries(dir_ / "elsewhere"), std::set<std::string>{dead});
}

}  // namespace
}  // namespace kestrova
