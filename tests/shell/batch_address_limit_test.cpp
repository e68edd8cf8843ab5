// A batch of ordinary photos under an address-space limit (`ulimit -v 1000000`, about 1 GB), run
// through the command-line bridge as its own process: every photo must be written. The workers'
// allocator arenas and stacks and what the program maps before its first job all count against
// such a limit, besides the pictures.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE before it.
#include <jpeglib.h>

#include <nlohmann/json.hpp>

#include "core/under_sanitizer.h"
#include "temp_dir.h"

namespace kestrova {
namespace {

using nlohmann::json;

// A photo-like picture (smooth light with grain) written as a baseline JPEG by the system's
// libjpeg, quickly: its compressed size is that of a camera's photo, a few megabytes.
void write_photo(const std::filesystem::path& path, unsigned width, unsigned height,
                 unsigned seed) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  jpeg_stdio_dest(&c, file);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(std::size_t{width} * 3);
  unsigned noise = seed * 2654435761u + 1;
  while (c.next_scanline < height) {
    const unsigned y = c.next_scanline;
    for (unsigned x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int grain = static_cast<int>(noise >> 28) - 8;
      row[x * 3] = static_cast<JSAMPLE>(std::clamp(int(x * 200 / width) + 30 + grain, 0, 255));
      row[x * 3 + 1] = static_cast<JSAMPLE>(std::clamp(int(y * 180 / height) + 40 + grain, 0, 255));
      row[x * 3 + 2] =
          static_cast<JSAMPLE>(std::clamp(int((x + y + seed * 97) % 256) + grain, 0, 255));
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(file);
}

TEST(BatchUnderAddressLimit, NineOrdinaryPhotosAllFinishUnderAOneGigabyteLimit) {
  if (testing::kUnderSanitizer) GTEST_SKIP() << "no address-space limit under a sanitizer";
  testing::TempDir dir;
  // 6 to 20 megapixels, 4:3 and 3:2, as phones and cameras take them.
  const std::pair<unsigned, unsigned> sizes[] = {{3000, 2000}, {3264, 2448}, {3456, 2304},
                                                 {3840, 2560}, {4000, 3000}, {4032, 3024},
                                                 {4608, 3072}, {4896, 3264}, {5472, 3648}};
  json files = json::array();
  for (unsigned i = 0; i < 9; ++i) {
    const auto path = dir / ("photo" + std::to_string(i) + ".jpg");
    write_photo(path, sizes[i].first, sizes[i].second, i);
    files.push_back({{"id", "p" + std::to_string(i)},
                     {"path", path.string()},
                     {"rootDir", dir.path().string()},
                     {"size", std::filesystem::file_size(path)},
                     {"width", sizes[i].first},
                     {"height", sizes[i].second}});
  }
  // Eight workers, as the automatic choice gives on a machine with eight processors or more, so
  // that the test asks the same of every machine it runs on.
  const json options = {{"concurrency", 8}, {"output", {{"dir", (dir / "out").string()}}}};
  const json request = {{"cmd", "job_start"},
                        {"args", {{"files", files}, {"options", options}, {"jobId", "J"}}}};
  const auto input = dir.write("in.jsonl", request.dump() + "\n");
  const auto output = dir / "out.jsonl";
  const std::string program = std::string(KESTROVA_TEST_TOOLS_DIR) + "/bridge-cli/bridge-cli";
  ::unsetenv("KESTROVA_MEMORY_BUDGET");
  ::unsetenv("MALLOC_ARENA_MAX");
  const std::string command = "ulimit -v 1000000 && exec '" + program + "' --data-dir '" +
                              (dir / "data").string() + "' < '" + input.string() + "' > '" +
                              output.string() + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::istringstream lines(testing::read_file(output));
  json finished;
  for (std::string line; std::getline(lines, line);) {
    const json value = json::parse(line);
    if (value.value("event", "") == "job:finished") finished = value["payload"];
  }
  ASSERT_TRUE(finished.is_object()) << testing::read_file(output);
  ASSERT_EQ(finished["results"].size(), 9u);
  for (const auto& result : finished["results"]) {
    EXPECT_EQ(result["status"], "done") << result.dump();
  }
}

}  // namespace
}  // namespace kestrova
