// app-icons: draws the application's icons for the desktop's icon theme from the logo, at build
// time, with the core's own decoder, Lanczos3 resampler and lossless PNG encoder.
//
//   app-icons LOGO OUT_DIR NAME SIZE...   writes OUT_DIR/SIZExSIZE/apps/NAME.png for each SIZE
//
// Errors go to standard error and end the program with status 1.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/image/decode/decode.h"
#include "core/image/encode/encode.h"
#include "core/image/transform/resize.h"

namespace {

int failed(const std::string& what) {
  std::fprintf(stderr, "app-icons: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc < 5) return failed("usage: app-icons LOGO OUT_DIR NAME SIZE...");
  auto logo = kestrova::load_image(argv[1]);
  if (!logo) return failed(std::string(argv[1]) + ": " + logo.error());
  const fs::path out_dir = argv[2];
  const std::string name = argv[3];
  for (int i = 4; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size < 1 || size > 4096) return failed(std::string("bad size ") + argv[i]);
    const auto side = static_cast<std::uint32_t>(size);
    auto icon = kestrova::resize_image(logo->image, {side, side, true});
    if (!icon) return failed(icon.error());
    auto png = kestrova::encode_image(*icon, "png", 100, true);
    if (!png) return failed(png.error());
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    const fs::path file = out_dir / folder / "apps" / (name + ".png");
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png->data()),
              static_cast<std::streamsize>(png->size()));
    out.close();
    if (ec || !out) return failed("cannot write " + file.string());
  }
  return 0;
}
