// The system image tool that converts and measures HEIC/HEIF files: on macOS the system's
// /usr/bin/sips, elsewhere our own `sips` installed beside the program.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrova {

// The one place that decides which program answers to "sips". KESTROVA_SIPS, when set and not
// empty, names another program (used by the tests); otherwise the platform's own choice.
std::filesystem::path sips_program();

// The status with which our own tool ends when it ran out of memory (tools/sips).
inline constexpr int kToolOutOfMemoryStatus = 3;

struct ToolRun {
  bool started = false;
  bool succeeded = false;      // ended by itself with status 0
  bool out_of_memory = false;  // ended by itself with kToolOutOfMemoryStatus
  std::string output;          // standard output, when asked for
};

// Runs the program with these arguments (no shell), standard input and error on /dev/null,
// standard output captured or discarded, and waits for it.
ToolRun run_tool(const std::filesystem::path& program, const std::vector<std::string>& args,
                 bool capture_output);

// A path as one argument: a relative path that starts with "-" gets "./" in front, so that the tool
// never reads it as an option.
std::string path_argument(const std::filesystem::path& path);

// "kestrova-heic-{pid}-{nanoseconds}.png" in the system's temporary folder.
std::filesystem::path heic_temp_path();

}  // namespace kestrova
