#include "core/engine/inspect.h"

#include <malloc.h>

#include <cstdlib>
#include <set>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "address_limit.h"
#include "core/messages.h"
#include "core/text.h"
#include "engine_fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string id_prefix(const std::string& id) {
  return id.substr(0, id.find('-'));
}

TEST(InspectPaths, SkipsWhatIsNotThereOrNotAnImage) {
  TempDir dir;
  testing::write_bytes(dir / "notes.txt", {'h', 'i'});
  testing::write_image(dir / "a.png", testing::gradient(30, 20), "png");
  const auto files = inspect_paths(
      {(dir / "missing.png").string(), (dir / "notes.txt").string(), (dir / "a.png").string()},
      true);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].id.ends_with("-0"));
  EXPECT_EQ(files[0].root_dir, dir.path().string());
  EXPECT_EQ(files[0].width, 30u);
  EXPECT_EQ(files[0].height, 20u);
  EXPECT_EQ(files[0].format, FormatName::Png);
  EXPECT_TRUE(files[0].supported);
  EXPECT_TRUE(inspect_paths({}, true).empty());
}

TEST(InspectPaths, FoldersRecursionRootsAndLinks) {
  TempDir dir;
  const auto root = dir / "trip";
  testing::write_image(root / "top.png", testing::gradient(8, 8), "png");
  testing::write_image(root / "sub" / "deep.png", testing::gradient(8, 8), "png");
  testing::write_image(dir / "elsewhere.png", testing::gradient(8, 8), "png");
  fs::create_symlink(dir / "elsewhere.png", root / "link.png");  // never followed inside a folder

  const auto flat = inspect_paths({root.string()}, false);
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_EQ(flat[0].path, (root / "top.png").string());
  EXPECT_EQ(flat[0].root_dir, root.string());

  const auto deep = inspect_paths({root.string()}, true);
  std::set<std::string> paths;
  for (const auto& f : deep) {
    paths.insert(f.path);
    EXPECT_EQ(f.root_dir, root.string());
  }
  EXPECT_EQ(paths, (std::set<std::string>{(root / "top.png").string(),
                                          (root / "sub" / "deep.png").string()}));

  // A link given by the user is followed, and duplicates are kept.
  fs::create_symlink(root, dir / "trip-link");
  const auto given =
      inspect_paths({(dir / "trip-link").string(), (root / "top.png").string()}, false);
  ASSERT_EQ(given.size(), 2u);
  EXPECT_EQ(given[0].root_dir, (dir / "trip-link").string());
}

// PNG files f0.png, f1.png, ... 10, 11, ... pixels wide, their paths in that order.
std::vector<std::string> write_pngs(const TempDir& dir, int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    const auto p = dir / ("f" + std::to_string(i) + ".png");
    testing::write_image(p, testing::gradient(10 + i, 5), "png");
    paths.push_back(p.string());
  }
  return paths;
}

TEST(InspectPaths, TenFilesOnEightThreadsKeepExpansionOrderAndOneBatchTime) {
  TempDir dir;
  const auto paths = write_pngs(dir, 10);
  const auto files = inspect_paths(paths, true);
  ASSERT_EQ(files.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(files[i].path, paths[i]);
    EXPECT_EQ(files[i].id, id_prefix(files[0].id) + "-" + std::to_string(i));
    EXPECT_EQ(files[i].width, 10u + i);
  }
}

// With only some probing threads, or none, started, the files are still probed and listed.
TEST(InspectPaths, ThreadsThatCannotStartLeaveTheFilesToTheOthers) {
  TempDir dir;
  const auto paths = write_pngs(dir, 6);
  for (const std::size_t started : {2u, 0u}) {
    SCOPED_TRACE(std::to_string(started) + " threads started");
    const auto files = inspect_paths(paths, true, {}, testing::threads_refused_after(started));
    ASSERT_EQ(files.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(files[i].path, paths[i]);
      EXPECT_TRUE(files[i].supported) << files[i].error;
      EXPECT_EQ(files[i].width, 10u + i);
    }
  }
}

// What the EXIF chunk below claims.
constexpr std::uint32_t kExifSize = 1'000'000;

// An extended WebP whose EXIF chunk claims kExifSize bytes (none of it follows): its probe
// allocates that much to read the orientation.
Bytes webp_with_large_exif_chunk() {
  auto simple = encode_image(testing::gradient(8, 8), "webp", 80, false);
  EXPECT_TRUE(simple.ok());
  const Bytes image_chunk(simple->begin() + 12, simple->end());  // "VP8 " and its data
  auto le32 = [](Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  Bytes file = {'R', 'I', 'F', 'F'};
  le32(file, static_cast<std::uint32_t>(4 + 18 + image_chunk.size() + 8 + kExifSize));
  file.insert(file.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0});
  file.insert(file.end(), {0x08, 0, 0, 0, 7, 0, 0, 7, 0, 0});  // EXIF flag, 8 x 8 canvas
  file.insert(file.end(), image_chunk.begin(), image_chunk.end());
  file.insert(file.end(), {'E', 'X', 'I', 'F'});
  le32(file, kExifSize);
  return file;
}

// Takes every byte the allocator can still give (under an address-space limit), and gives it all
// back on release.
class AllocatorDrained {
 public:
  void drain() {
    for (std::size_t size = 1 << 20; size >= sizeof(void*); size /= 2) {
      while (void* block = std::malloc(size)) {
        *static_cast<void**>(block) = taken_;
        taken_ = block;
      }
    }
  }
  // Takes every free block of the heap that can serve `size` bytes without the address space
  // growing, and gives the heap's free top back to the system: an allocation of `size` then needs
  // new address space, whatever the process freed before.
  void take_free_blocks(std::size_t size) {
    ::malloc_trim(0);
    for (;;) {
      const struct mallinfo2 before = ::mallinfo2();
      void* block = std::malloc(size);
      if (block == nullptr) return;
      const struct mallinfo2 after = ::mallinfo2();
      if (after.arena != before.arena || after.hblkhd != before.hblkhd) {
        std::free(block);  // new address space: given back
        ::malloc_trim(0);
        return;
      }
      *static_cast<void**>(block) = taken_;
      taken_ = block;
    }
  }
  void release() {
    while (taken_ != nullptr) {
      void* next = *static_cast<void**>(taken_);
      std::free(taken_);
      taken_ = next;
    }
  }
  ~AllocatorDrained() { release(); }

 private:
  void* taken_ = nullptr;
};

// Short of memory, the inspection still lists every file: one whose probe runs out of memory
// with the message for pictures too large to handle, the others as usual.
TEST(InspectPaths, AFileWhoseProbeRunsOutOfMemoryIsListedWithItsMessage) {
  if (testing::kUnderSanitizer) GTEST_SKIP() << "no address-space limit under a sanitizer";
  TempDir dir;
  testing::write_image(dir / "a.png", testing::gradient(12, 6), "png");
  testing::write_bytes(dir / "b.webp", webp_with_large_exif_chunk());
  testing::write_image(dir / "c.png", testing::gradient(14, 6), "png");
  ASSERT_TRUE(inspect_file((dir / "b.webp").string(), "").supported);  // with room, it probes
  // A heap that holds a free block large enough for the probe, as earlier tests may leave it: 2 MB
  // of small blocks freed below one that stays.
  std::vector<char*> small(65);
  for (char*& block : small) {
    block = static_cast<char*>(std::malloc(32 * 1024));
    *static_cast<volatile char*>(block) = 1;  // used: the allocation is not left out
  }
  for (std::size_t i = 0; i + 1 < small.size(); ++i) std::free(small[i]);
  const std::string answer = testing::answer_under_address_limit(512 * 1024, [&] {
    // Memory that earlier tests freed must not serve the probe: only new address space can.
    AllocatorDrained drained;
    drained.take_free_blocks(kExifSize);
    std::string lines;
    for (const auto& f : inspect_paths(
             {(dir / "a.png").string(), (dir / "b.webp").string(), (dir / "c.png").string()},
             true)) {
      lines += f.name + " " + (f.supported ? "supported" : f.error + " " + std::to_string(f.size)) +
               "\n";
    }
    return lines;
  });
  std::free(small.back());
  EXPECT_EQ(answer, "a.png supported\nb.webp " + std::string(msg::kTooLarge) + " " +
                        std::to_string(fs::file_size(dir / "b.webp")) + "\nc.png supported\n");
}

// Files whose inspection finds no memory at all are listed all the same, each with the message
// for pictures too large to handle: the memory runs out as the threads are started, none starts,
// and the calling thread finds none left for any file.
TEST(InspectPaths, FilesInspectedWithNoMemoryLeftAreListedAsTooLarge) {
  if (testing::kUnderSanitizer) GTEST_SKIP() << "no address-space limit under a sanitizer";
  TempDir dir;
  const auto paths = write_pngs(dir, 3);
  const std::string answer = testing::answer_under_address_limit(4 << 20, [&] {
    AllocatorDrained drained;
    const ThreadStarter drain_and_refuse = [&](std::function<void()>) -> std::jthread {
      drained.drain();
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    const auto files = inspect_paths(paths, true, {}, drain_and_refuse);
    drained.release();
    std::string lines;
    for (const auto& f : files)
      lines += f.name + " " + f.id.substr(f.id.find('-')) + " " + f.error + "\n";
    return lines;
  });
  const std::string too_large(msg::kTooLarge);
  EXPECT_EQ(answer, "f0.png -0 " + too_large + "\nf1.png -1 " + too_large + "\nf2.png -2 " +
                        too_large + "\n");
}

// When the application quits, a running inspection stops instead of probing on: a stopped one
// walks no further and lists nothing.
TEST(InspectPaths, AStopRequestEndsIt) {
  TempDir dir;
  for (int i = 0; i < 4; ++i) {
    testing::write_image(dir / "sub" / ("f" + std::to_string(i) + ".png"), testing::gradient(8, 8),
                         "png");
  }
  std::stop_source quit;
  EXPECT_EQ(inspect_paths({dir.path().string()}, true, quit.get_token()).size(), 4u);
  quit.request_stop();
  EXPECT_TRUE(inspect_paths({dir.path().string()}, true, quit.get_token()).empty());
  EXPECT_TRUE(inspect_paths({(dir / "sub" / "f0.png").string()}, true, quit.get_token()).empty());
  std::vector<std::pair<std::string, std::string>> found;
  walk_dir(dir.path().string(), true, dir.path().string(), found, quit.get_token());
  EXPECT_TRUE(found.empty());
}

TEST(InspectPaths, BrokenImageIsListedWithItsMessageAndSize) {
  TempDir dir;
  testing::write_bytes(dir / "broken.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0});
  testing::write_bytes(dir / "._photo.jpg", {'x', 'y', 'z'});
  const auto files = inspect_paths({dir.path().string()}, true);
  ASSERT_EQ(files.size(), 2u);
  for (const auto& f : files) {
    EXPECT_FALSE(f.supported) << f.path;
    EXPECT_FALSE(f.error.empty()) << f.path;
    EXPECT_EQ(f.size, fs::file_size(f.path));
  }
}

TEST(InspectFile, UnacceptedExtensionAndBareNameRoot) {
  TempDir dir;
  testing::write_bytes(dir / "a.txt", {'a'});
  const auto f = inspect_file((dir / "a.txt").string(), "r");
  EXPECT_EQ(f.error, "不支持的格式");
  EXPECT_EQ(f.size, 1u);
  EXPECT_EQ(f.id, "");
}

// A name whose bytes are not UTF-8 (a GBK name unpacked from an old archive) cannot reach the page
// and come back: listed as unreadable, never as ready, whether found in a folder or given.
TEST(InspectPaths, PathsThatAreNotUtf8AreListedAsUnreadable) {
  TempDir dir;
  const std::string gbk_name = "\xB2\xE2\xCA\xD4.png";  // 测试 in GBK
  testing::write_image(dir / "trip" / gbk_name, testing::gradient(8, 8), "png");
  testing::write_image(dir / "trip" / "ok.png", testing::gradient(8, 8), "png");
  const auto bad = dir / "trip" / gbk_name;

  const auto walked = inspect_paths({(dir / "trip").string()}, true);
  ASSERT_EQ(walked.size(), 2u);
  const auto given = inspect_paths({bad.string()}, true);
  ASSERT_EQ(given.size(), 1u);
  for (const auto& file : walked) {
    if (file.name == "ok.png") {
      EXPECT_TRUE(file.supported);
      continue;
    }
    for (const auto& record : {file, given[0]}) {
      EXPECT_FALSE(record.supported);
      EXPECT_EQ(record.error, "文件路径不是有效的 UTF-8 编码，无法处理");
      EXPECT_EQ(record.size, fs::file_size(bad));
      EXPECT_EQ(record.path, to_utf8_lossy(bad.string()));  // what JSON can carry
      EXPECT_EQ(record.width, 0u);
    }
  }
}

}  // namespace
}  // namespace kestrova
