// HEIC and HEIF files: the image tool converts them to a temporary PNG, which is decoded and
// deleted; probing asks the tool for the pixel size.
#include <string>
#include <system_error>

#include "core/image/decode/decode.h"
#include "core/image/decode/decode_raster.h"
#include "core/image/decode/decode_roads.h"
#include "core/image/decode/sips.h"
#include "core/messages.h"
#include "core/out_of_memory.h"
#include "core/text.h"

namespace kestrova {

namespace {

// Deletes the file when the scope ends, on every return path; a failed removal is ignored.
struct RemoveOnExit {
  std::filesystem::path path;
  ~RemoveOnExit() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

}  // namespace

Result<DecodedImage> load_heic(const std::filesystem::path& path) {
  // The tool writes a PNG to a temporary path. The removal guard is set up only once the tool has
  // started, so it covers every later return.
  const std::filesystem::path temp = heic_temp_path();
  const ToolRun run = run_tool(
      sips_program(), {"-s", "format", "png", path_argument(path), "--out", temp.string()}, false);
  if (!run.started) return fail(std::string(msg::kUnknownFormat));
  RemoveOnExit cleanup{temp};
  // A tool run out of memory is reported as too large, not as an unknown format.
  if (run.out_of_memory) return fail(std::string(msg::kTooLarge));
  if (!run.succeeded) return fail(std::string(msg::kUnknownFormat));

  auto reader = open_reader(temp, InputKind::None);
  if (!reader) return fail(reader.take_error());
  // The output must sniff as PNG. It is then read with read_png directly, without going through
  // the format switch.
  if (reader->format != InputKind::Png) return fail(std::string(msg::kUnknownFormat));
  auto picture = read_png(*reader, RasterStage::Pixels);
  if (!picture) return fail(library_error_text(picture.error()));
  DecodedImage decoded;
  decoded.image = std::move(picture->image);
  decoded.format = FormatName::Heif;
  decoded.frames = 1;
  // Alpha is reported as present for every converted file.
  decoded.has_alpha = true;
  return decoded;
}

Result<PictureSize> probe_heic(const std::filesystem::path& path) {
  const ToolRun run = run_tool(
      sips_program(), {"-g", "pixelWidth", "-g", "pixelHeight", path_argument(path)}, true);
  if (run.out_of_memory) return fail(std::string(msg::kTooLarge));
  if (!run.started || !run.succeeded) return fail(std::string(msg::kUnknownFormat));
  const std::string text = to_utf8_lossy(run.output);
  auto width = parse_sips_field(text, "pixelWidth");
  if (!width) return fail(width.take_error());
  auto height = parse_sips_field(text, "pixelHeight");
  if (!height) return fail(height.take_error());
  if (auto fits = check_dimensions(*width, *height); !fits) return fail(fits.error());
  return PictureSize{*width, *height};
}

}  // namespace kestrova
