#include "core/engine/pipeline.h"

#include <optional>

#include "core/engine/atomic_write.h"
#include "core/engine/temp_files.h"
#include "core/file_read.h"
#include "core/image/decode/decode.h"
#include "core/image/encode/encode.h"
#include "core/image/encode/target_size.h"
#include "core/image/metadata/metadata.h"
#include "core/image/transform/flatten.h"
#include "core/image/transform/resize.h"
#include "core/messages.h"
#include "core/naming/path_key.h"
#include "core/text.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

bool is_output_format(std::string_view name) {
  return name == "png" || name == "jpeg" || name == "webp" || name == "avif" || name == "tiff";
}

// The option's format, or the input's own; inputs that cannot be written in their own format go
// to PNG when they may carry transparency or vectors, else to JPEG.
std::string choose_output_format(const CompressOptions& options, FormatName decoded) {
  std::string chosen =
      options.output_format == "auto" ? std::string(format_text(decoded)) : options.output_format;
  if (is_output_format(chosen)) return chosen;
  if (decoded == FormatName::Heif || decoded == FormatName::Gif || decoded == FormatName::Svg) {
    return "png";
  }
  return "jpeg";
}

FormatName format_from_text(std::string_view name) {
  if (name == "jpeg") return FormatName::Jpeg;
  if (name == "png") return FormatName::Png;
  if (name == "webp") return FormatName::Webp;
  if (name == "avif") return FormatName::Avif;
  if (name == "tiff") return FormatName::Tiff;
  return FormatName::None;
}

// Kilobytes for the "target missed" message: halves go upwards.
unsigned long long rounded_kb(std::uint64_t bytes) {
  return (bytes + 512) / 1024;
}

ReplaceMode replace_mode(const CompressOptions& options) {
  return options.output.conflict == "overwrite" ? ReplaceMode::Replace : ReplaceMode::KeepExisting;
}

// The source's bytes under `output`; nothing to do when both name the same file (whose folder
// then exists already). The copy creates the missing folders.
std::error_code put_original(const fs::path& input, const fs::path& output, ReplaceMode mode) {
  if (path_key(input) == path_key(output)) return {};
  return copy_file_atomically(input, output, mode);
}

// Puts the output under its reserved name with `put`. Under "rename" and "skip" a file that took
// the name after it was reserved is never replaced: the name is chosen again, which gives the next
// free number under "rename" and none under "skip". Gives the path written, none when nothing is
// to be written, or the user's message of a failure.
template <class Put, class Choose>
Result<std::optional<fs::path>> place_output(std::optional<fs::path> output, ReplaceMode mode,
                                             Put&& put, Choose&& choose_again) {
  while (output) {
    const std::error_code err = put(*output);
    if (!err) break;
    if (mode != ReplaceMode::KeepExisting || err != std::errc::file_exists) {
      return fail(io_error_text(err));
    }
    auto again = choose_again();
    if (again == output) return fail(io_error_text(err));  // never the same name twice
    output = std::move(again);
  }
  return output;
}

}  // namespace

std::string_view output_extension(std::string_view format) {
  return format == "jpeg" ? std::string_view("jpg") : format;
}

ProcessResult stamp_duration(ProcessResult result, std::chrono::steady_clock::time_point start) {
  const auto now = std::chrono::steady_clock::now();
  result.duration_ms =
      now < start ? 0
                  : static_cast<std::uint64_t>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
  return result;
}

Status<> copy_original(const fs::path& input, const fs::path& output, ReplaceMode mode) {
  if (auto err = put_original(input, output, mode)) return fail(io_error_text(err));
  return Ok{};
}

ProcessResult process_file(const JobFile& file, const CompressOptions& options,
                           std::uint64_t item_number, SharedReservedPaths& reserved) {
  const auto start = std::chrono::steady_clock::now();
  ProcessResult result = ProcessResult::make_new(file);
  result.quality = options.quality;
  const fs::path input(file.path);

  std::error_code ec;
  const auto input_size = fs::file_size(input, ec);
  if (ec) {
    result.message = io_error_text(ec);
    return stamp_duration(std::move(result), start);
  }
  result.input_size = input_size;

  auto decoded = load_image(input);
  if (!decoded) {
    result.message = decoded.error();
    return stamp_duration(std::move(result), start);
  }
  const std::uint32_t source_width = decoded->image.width;
  const std::uint32_t source_height = decoded->image.height;
  const FormatName source_format = decoded->format;
  const bool source_alpha = decoded->has_alpha;
  result.source_width = source_width;
  result.source_height = source_height;
  if (decoded->frames > 1 && source_format == FormatName::Gif) {
    result.message = std::string(msg::kGifFirstFrame);
  }

  const std::string format = choose_output_format(options, source_format);
  result.format = format_from_text(format);

  // The decoded pixels are not needed again, so they are resized or encoded in place of a copy.
  RgbaImage picture = std::move(decoded->image);
  const auto plan = resize_target(source_width, source_height, options.resize);
  if (plan) {
    auto resized = resize_image(std::move(picture), *plan);
    if (!resized) {
      result.message = resized.error();
      return stamp_duration(std::move(result), start);
    }
    picture = std::move(resized).value();
  }
  if (format == "jpeg" && source_alpha) flatten_on_white(picture);

  Bytes bytes;
  std::uint8_t quality_used = options.quality;
  bool reached = true;
  if (options.quality_mode == "target") {
    const std::uint64_t target =
        std::max<std::uint64_t>(std::uint64_t{options.target_kb} * 1024, 1024);
    auto searched = encode_to_target(picture, format, target);
    if (!searched) {
      result.message = searched.error();
      return stamp_duration(std::move(result), start);
    }
    bytes = std::move(searched->bytes);
    quality_used = searched->quality;
    reached = searched->reached;
  } else {
    auto encoded = encode_image(picture, format, options.quality, options.lossless);
    if (!encoded) {
      result.message = encoded.error();
      return stamp_duration(std::move(result), start);
    }
    bytes = std::move(encoded).value();
  }
  const std::uint32_t out_width = picture.width;
  const std::uint32_t out_height = picture.height;
  picture = RgbaImage{};  // the pixels are done with; free them before the write

  if (options.keep_metadata) {
    if (auto source_bytes = read_file_bytes(input)) {
      if (auto carried = carry_metadata(*source_bytes, bytes)) bytes = std::move(*carried);
    }
  }

  // Chosen under the job's lock; chosen again when a file takes the name before the output is
  // moved under it. The first output of the job in a folder clears our temporaries that a process
  // which no longer runs left there.
  bool first_in_folder = false;
  const auto choose_name = [&]() -> std::optional<fs::path> {
    auto guard = reserved.lock();
    auto chosen = resolve_output_path(OutputRequest{
        .input_path = input,
        .root_dir = fs::path(file.root_dir),
        .output_ext = std::string(output_extension(format)),
        .options = options,
        .reserved = *guard,
        .index = item_number,
        .width = plan ? plan->width : source_width,
        .height = plan ? plan->height : source_height,
    });
    if (chosen) first_in_folder = guard->folders.insert(path_key(chosen->parent_path())).second;
    return chosen;
  };
  std::optional<fs::path> output = choose_name();
  if (first_in_folder) remove_stale_temporaries(output->parent_path());
  const ReplaceMode mode = replace_mode(options);

  const bool same_format = format == format_text(source_format);
  if (same_format && !plan && options.only_if_smaller && bytes.size() >= input_size) {
    result.message = std::string(msg::kKeptOriginal);
    result.output_size = input_size;
    result.width = source_width;
    result.height = source_height;
    result.quality = options.quality;
    auto placed = place_output(
        output, mode, [&](const fs::path& to) { return put_original(input, to, mode); },
        choose_name);
    if (!placed) {
      result.message = placed.error();
      return stamp_duration(std::move(result), start);
    }
    result.output_path = *placed ? path_to_utf8(**placed) : file.path;
    result.set_status(ProcessStatus::Original);
    return stamp_duration(std::move(result), start);
  }

  auto placed = place_output(
      output, mode, [&](const fs::path& to) { return write_file_atomically(to, bytes, mode); },
      choose_name);
  if (!placed) {
    result.message = placed.error();
    return stamp_duration(std::move(result), start);
  }
  if (!*placed) {
    result.message = std::string(msg::kSkipped);
    result.set_status(ProcessStatus::Skipped);
    return stamp_duration(std::move(result), start);
  }

  result.output_path = path_to_utf8(**placed);
  result.output_size = bytes.size();
  result.width = out_width;
  result.height = out_height;
  result.quality = quality_used;
  if (reached) {
    result.set_status(ProcessStatus::Done);
  } else {
    result.set_status(ProcessStatus::SizeMissed);
    result.message = target_missed_message(rounded_kb(bytes.size()));
  }
  return stamp_duration(std::move(result), start);
}

}  // namespace kestrova
