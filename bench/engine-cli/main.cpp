// Drives the engine the way the application does, for whole-process timing:
//
//   kestrova-bench-engine job OPTIONS.json          < paths   one job_start's batch
//   kestrova-bench-engine inspect                    < paths   one files_inspect
//   kestrova-bench-engine previews SIZE IN_FLIGHT [DIR] < paths   files_preview per path
//   kestrova-bench-engine full-road LONGEST DIR       < paths   resized on the full-size road
//   kestrova-bench-engine stages LONGEST FORMAT QUALITY < paths  one worker's time per stage
//
// Paths come one per line on standard input. A single JSON line on standard output sums up what
// happened, so the bench script can check that every file went through.
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine/background_priority.h"
#include "core/engine/batch.h"
#include "core/engine/inspect.h"
#include "core/engine/memory_budget.h"
#include "core/engine/preview.h"
#include "core/image/decode/decode.h"
#include "core/image/decode/decode_scaled.h"
#include "core/image/encode/encode.h"
#include "core/image/transform/resize.h"
#include "core/options.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::vector<std::string> read_paths() {
  std::vector<std::string> paths;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty()) paths.push_back(line);
  }
  return paths;
}

// As the page builds them from inspected files: the file's own folder as its root.
std::vector<kestrova::JobFile> job_files(const std::vector<std::string>& paths) {
  std::vector<kestrova::JobFile> files;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    kestrova::JobFile f;
    f.id = "bench-" + std::to_string(i);
    f.path = paths[i];
    f.root_dir = fs::path(paths[i]).parent_path().string();
    std::error_code ec;
    f.size = fs::file_size(paths[i], ec);
    files.push_back(std::move(f));
  }
  return files;
}

int run_job(const char* options_file) {
  std::ifstream in(options_file);
  const json options = json::parse(in);
  const auto files = job_files(read_paths());
  const std::atomic<bool> cancel{false};
  const auto normalized = kestrova::normalize_options(options);
  const auto workers = kestrova::batch_worker_count(normalized.concurrency,
                                                    sysconf(_SC_NPROCESSORS_ONLN), files.size());
  // The nice value the workers actually ran at, as each saw it on starting a file: the bench
  // starts the peers at the same one.
  std::atomic<int> worker_nice{kestrova::nice_of_this_thread()};
  // The workers that ran a file: fewer than asked for when the system could not start them all.
  // Counted without allocating, as memory may be short.
  std::atomic<int> workers_ran{0};
  kestrova::BatchCallbacks callbacks;
  callbacks.on_file_start = [&](const kestrova::JobFile&) {
    thread_local bool counted = false;
    if (!counted) {
      counted = true;
      ++workers_ran;
    }
    const int nice = kestrova::nice_of_this_thread();
    int seen = worker_nice.load();
    while (nice > seen && !worker_nice.compare_exchange_weak(seen, nice)) {
    }
  };
  auto results = kestrova::run_batch(files, options, cancel, callbacks);
  if (!results) {
    std::cerr << "batch failed: " << results.error() << "\n";
    return 1;
  }
  std::map<std::string, int> statuses;
  std::uint64_t out_bytes = 0;
  int failed = 0;
  for (const auto& r : *results) {
    std::string text;
    kestrova::append_process_result(r, text);
    const json record = json::parse(text);
    statuses[record.value("status", "?")]++;
    out_bytes += r.output_size;
    if (!r.ok) {
      ++failed;
      std::cerr << r.path << ": " << r.message << "\n";
    }
  }
  std::cout << json{{"files", files.size()},
                    {"workers", workers},
                    {"workersRan", workers_ran.load()},
                    {"callerNice", kestrova::nice_of_this_thread()},
                    {"workerNice", worker_nice.load()},
                    {"statuses", statuses},
                    {"outputBytes", out_bytes},
                    {"memoryBudget", kestrova::shared_memory_budget().capacity()}}
                   .dump()
            << "\n";
  return failed == 0 ? 0 : 1;
}

int run_inspect() {
  const auto records = kestrova::inspect_paths(read_paths(), true);
  std::size_t supported = 0;
  for (const auto& r : records) {
    if (r.supported) {
      ++supported;
    } else {
      std::cerr << r.path << ": " << r.error << "\n";
    }
  }
  std::cout << json{{"files", records.size()}, {"supported", supported}}.dump() << "\n";
  return records.empty() ? 1 : 0;
}

std::vector<std::uint8_t> base64_decode(std::string_view text) {
  std::array<int, 256> value{};
  value.fill(-1);
  const std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    value[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  }
  std::vector<std::uint8_t> out;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    const int v = value[static_cast<unsigned char>(c)];
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xff));
    }
  }
  return out;
}

// The page asks for previews one path per request with a few requests in flight; the shell
// answers each on a thread of its own, so IN_FLIGHT threads here do the same work.
int run_previews(std::uint32_t max_size, unsigned in_flight, const char* out_dir) {
  const auto paths = read_paths();
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < in_flight; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i = next++; i < paths.size(); i = next++) {
        auto url = kestrova::build_preview(paths[i], max_size);
        if (!url) {
          ++failed;
          continue;
        }
        const std::string_view text(*url);
        const auto comma = text.find(',');
        const auto webp = base64_decode(text.substr(comma + 1));
        bytes += webp.size();
        if (out_dir != nullptr) {
          const fs::path name = fs::path(out_dir) / fs::path(paths[i]).stem();
          std::ofstream(name.string() + ".webp", std::ios::binary)
              .write(reinterpret_cast<const char*>(webp.data()),
                     static_cast<std::streamsize>(webp.size()));
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  std::cout << json{{"files", paths.size()}, {"failed", failed.load()}, {"webpBytes", bytes.load()}}
                   .dump()
            << "\n";
  return failed == 0 ? 0 : 1;
}

// Each JPEG decoded whole and resampled to its longest side as the pipeline did before it decoded
// such files reduced, written as lossless PNG: the reference that the reduced road's outputs
// (the same job through the engine) are compared with.
int run_full_road(std::uint32_t longest, const char* out_dir) {
  kestrova::ResizeOptions resize;
  resize.enabled = true;
  resize.mode = "longest";
  resize.longest = longest;
  int failed = 0;
  for (const auto& path : read_paths()) {
    auto decoded = kestrova::load_image(path);
    if (!decoded) {
      ++failed;
      continue;
    }
    kestrova::RgbaImage picture = std::move(decoded->image);
    if (const auto plan = kestrova::resize_target(picture.width, picture.height, resize)) {
      picture = std::move(kestrova::resize_image(std::move(picture), *plan)).value();
    }
    auto png = kestrova::encode_image(picture, "png", 100, true);
    if (!png) {
      ++failed;
      continue;
    }
    const fs::path name = fs::path(out_dir) / fs::path(path).stem();
    std::ofstream(name.string() + ".png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()),
               static_cast<std::streamsize>(png->size()));
  }
  std::cout << json{{"failed", failed}}.dump() << "\n";
  return failed == 0 ? 0 : 1;
}

// Processor seconds of the calling thread: steadier than the wall clock on a shared machine.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One worker's road through each file as a batch resize takes it (the reduced JPEG decode where
// it applies, else the full one; Lanczos3 to the planned size; the encoder), each stage timed
// on its own: where the time of jpeg-resize goes, without the threads and the writing.
int run_stages(std::uint32_t longest, const std::string& format, std::uint8_t quality) {
  kestrova::ResizeOptions resize;
  resize.enabled = longest > 0;
  resize.mode = "longest";
  resize.longest = longest;
  double decode = 0, scale = 0, encode = 0;
  std::uint64_t decoded_pixels = 0, bytes = 0;
  int failed = 0;
  for (const auto& path : read_paths()) {
    double start = thread_seconds();
    std::optional<kestrova::ResizePlan> plan;
    kestrova::RgbaImage picture;
    std::uint32_t full_width = 0, full_height = 0;
    auto shrunk = kestrova::load_jpeg_shrunk(path, [&](std::uint32_t w, std::uint32_t h) {
      plan = kestrova::resize_target(w, h, resize);
      return plan ? kestrova::resized_size(w, h, *plan) : kestrova::PixelSize{w, h};
    });
    if (shrunk) {
      picture = std::move(shrunk->image);
      full_width = shrunk->full_width;
      full_height = shrunk->full_height;
    } else {
      auto decoded = kestrova::load_image(path);
      if (!decoded) {
        ++failed;
        continue;
      }
      picture = std::move(decoded->image);
      full_width = picture.width;
      full_height = picture.height;
      plan = kestrova::resize_target(full_width, full_height, resize);
    }
    decoded_pixels += std::uint64_t{picture.width} * picture.height;
    double now = thread_seconds();
    decode += now - start;
    start = now;
    if (plan) {
      const auto size = kestrova::resized_size(full_width, full_height, *plan);
      picture =
          std::move(kestrova::resize_image(std::move(picture),
                                           kestrova::ResizePlan{size.width, size.height, true}))
              .value();
    }
    now = thread_seconds();
    scale += now - start;
    start = now;
    auto out = kestrova::encode_image_releasing(picture, format, quality, false);
    encode += thread_seconds() - start;
    if (!out) {
      ++failed;
      continue;
    }
    bytes += out->size();
  }
  std::cout << json{{"decodeSeconds", decode},
                    {"resizeSeconds", scale},
                    {"encodeSeconds", encode},
                    {"decodedMegapixels", static_cast<double>(decoded_pixels) / 1e6},
                    {"outputBytes", bytes},
                    {"failed", failed}}
                   .dump()
            << "\n";
  return failed == 0 ? 0 : 1;
}

int usage() {
  std::cerr << "usage: kestrova-bench-engine job OPTIONS.json | inspect | previews SIZE IN_FLIGHT "
               "[DIR] | full-road LONGEST DIR | stages LONGEST FORMAT QUALITY  (paths on standard "
               "input)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "job" && argc == 3) return run_job(argv[2]);
  if (command == "inspect" && argc == 2) return run_inspect();
  if (command == "previews" && (argc == 4 || argc == 5)) {
    return run_previews(static_cast<std::uint32_t>(std::stoul(argv[2])),
                        static_cast<unsigned>(std::stoul(argv[3])), argc == 5 ? argv[4] : nullptr);
  }
  if (command == "full-road" && argc == 4) {
    return run_full_road(static_cast<std::uint32_t>(std::stoul(argv[2])), argv[3]);
  }
  if (command == "stages" && argc == 5) {
    return run_stages(static_cast<std::uint32_t>(std::stoul(argv[2])), argv[3],
                      static_cast<std::uint8_t>(std::stoul(argv[4])));
  }
  return usage();
}
