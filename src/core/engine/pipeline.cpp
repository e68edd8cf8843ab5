#include "core/engine/pipeline.h"

#include <optional>

#include "core/engine/atomic_write.h"
#include "core/engine/memory_estimate.h"
#include "core/engine/temp_files.h"
#include "core/file_read.h"
#include "core/image/decode/decode.h"
#include "core/image/decode/decode_scaled.h"
#include "core/image/encode/encode.h"
#include "core/image/encode/target_size.h"
#include "core/image/metadata/metadata.h"
#include "core/image/transform/flatten.h"
#include "core/image/transform/lanczos.h"
#include "core/image/transform/resize.h"
#include "core/messages.h"
#include "core/naming/path_key.h"
#include "core/out_of_memory.h"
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

// What the picture's work hands to naming and writing.
struct Encoded {
  Bytes bytes;
  std::string format;  // the chosen output format
  FormatName source_format = FormatName::None;
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  std::optional<ResizePlan> plan;
  std::uint32_t width = 0;  // of the encoded picture
  std::uint32_t height = 0;
  std::uint8_t quality = 0;
  bool reached = true;
};

// The resize of a picture of width x height: its plan, and the size the plan gives it.
struct PlannedSize {
  std::optional<ResizePlan> plan;
  PixelSize size;
};

PlannedSize plan_for(std::uint32_t width, std::uint32_t height, const ResizeOptions& resize) {
  PlannedSize planned{resize_target(width, height, resize), {width, height}};
  if (planned.plan) planned.size = resized_size(width, height, *planned.plan);
  return planned;
}

// The file's peak memory, sized from its probe as the work will go: a JPEG decoded at
// `eighths` / 8, resized when the options plan it, then encoded.
std::uint64_t peak_for(const Result<ImageProbe>& probe, std::uint64_t input_size,
                       const CompressOptions& options, std::uint32_t eighths) {
  if (!probe) {  // the decoder will refuse it at once
    PictureWork work;
    work.file_bytes = input_size;
    return estimate_peak_bytes(work);
  }
  PictureWork work = picture_work(*probe);
  work.eighths = eighths;
  const PlannedSize planned = plan_for(probe->width, probe->height, options.resize);
  if (planned.plan) work.resized = planned.size;
  const std::string format = choose_output_format(options, probe->format);
  work.encoder = format;
  work.lossless = options.lossless && options.quality_mode != "target";
  work.quality = options.quality_mode == "target" ? 95 : options.quality;
  work.has_alpha = probe->has_alpha && format != "jpeg";
  return estimate_peak_bytes(work);
}

// The scale, in eighths of each side, at which the reduced JPEG road decodes a file; 8 when that
// road does not apply.
std::uint32_t eighths_for(const Result<ImageProbe>& probe, const CompressOptions& options) {
  if (!probe || probe->format != FormatName::Jpeg) return 8;
  const PlannedSize planned = plan_for(probe->width, probe->height, options.resize);
  if (!planned.plan) return 8;
  return jpeg_scale_eighths(probe->width, probe->height, planned.size.width, planned.size.height);
}

// The file decoded and brought to its planned size. A JPEG that the plan shrinks enough is
// decoded reduced by the decoder (at the smallest DCT scale whose picture still covers the planned
// size, see jpeg_scale_eighths) and resampled to exactly the size the full road gives, an upright
// one row by row as it is decoded, so its reduced picture is never held whole; every other
// file, and every file that road refuses (CMYK, damaged, ...), goes through load_image and its
// messages. `reserve` is called again with the full road's scale (8) before a refused reduced
// road falls back. Nothing, with the message in `result`, on failure.
std::optional<RgbaImage> decode_and_resize(const fs::path& input, const CompressOptions& options,
                                           std::uint32_t eighths, const FileSteps* steps,
                                           const std::function<bool(std::uint32_t)>& reserve,
                                           Encoded& out, ProcessResult& result) {
  std::optional<RgbaImage> picture;
  std::optional<SourceArea> reduced_area;  // the whole picture within a reduced decoding
  bool resized_already = false;            // resized as it was decoded
  bool has_alpha = false;
  if (eighths < 8) {
    PlannedSize planned;
    auto shrunk = load_jpeg_shrunk(
        input,
        [&](std::uint32_t width, std::uint32_t height) {
          planned = plan_for(width, height, options.resize);
          return planned.size;
        },
        true);
    if (shrunk && planned.plan) {
      out.source_format = FormatName::Jpeg;
      out.source_width = shrunk->full_width;
      out.source_height = shrunk->full_height;
      out.plan = planned.plan;
      resized_already = shrunk->resized;
      reduced_area = shrunk->area;
      picture = std::move(shrunk->image);
    } else if (!reserve(8)) {
      return std::nullopt;
    }
  }
  if (!picture) {
    auto decoded = steps && steps->decode ? steps->decode(input) : load_image(input);
    if (!decoded) {
      result.message = decoded.take_error();
      return std::nullopt;
    }
    out.source_format = decoded->format;
    out.source_width = decoded->image.width;
    out.source_height = decoded->image.height;
    out.plan = resize_target(out.source_width, out.source_height, options.resize);
    has_alpha = decoded->has_alpha;
    if (decoded->frames > 1 && decoded->format == FormatName::Gif) {
      result.message = std::string(msg::kGifFirstFrame);
    }
    picture = std::move(decoded->image);
  }
  result.source_width = out.source_width;
  result.source_height = out.source_height;
  out.format = choose_output_format(options, out.source_format);
  result.format = format_from_text(out.format);

  if (out.plan && !resized_already) {
    // Exactly the full road's size, also from a reduced picture, and over the same picture.
    const PixelSize size = resized_size(out.source_width, out.source_height, *out.plan);
    auto resized =
        reduced_area ? lanczos3_resize_area(*picture, *reduced_area, size.width, size.height)
                     : resize_image(std::move(*picture), ResizePlan{size.width, size.height, true});
    if (!resized) {
      result.message = resized.take_error();
      return std::nullopt;
    }
    picture = std::move(resized).value();
  }
  if (out.format == "jpeg" && has_alpha) flatten_on_white(*picture);
  return picture;
}

// How one attempt at the picture work of a file ended.
struct Attempt {
  std::optional<Encoded> encoded;
  bool out_of_memory = false;  // it failed for want of memory
  bool shared = false;         // other work held memory of the budget while it ran
};

// Decoding through encoding and the metadata carry: the part of a file's work that holds a
// picture, under a reservation of its estimated peak memory (`alone`: with nothing else held).
// Running out of memory anywhere in it, the probe included, fails the attempt, never the batch;
// the reservation ends on every road out.
Attempt attempt_file(const fs::path& input, std::uint64_t input_size,
                     const CompressOptions& options, const FileWork& work, MemoryBudget& budget,
                     bool alone, ProcessResult& result) {
  Attempt attempt;
  std::optional<MemoryReservation> reservation;
  const auto note_sharing = [&] {
    if (reservation && reservation->shared()) attempt.shared = true;
  };
  bool probed = false;
  bool not_started = false;  // refused before decoding: the answer of any attempt
  const auto refuse = [&] {
    result.message = std::string(msg::kTooLarge);
    not_started = true;
  };
  attempt.encoded = unless_out_of_memory(
      [&]() -> std::optional<Encoded> {
        const auto probe = probe_image_size(input);
        probed = probe.ok();
        if (probed && probe->over_decoder_limit) {
          refuse();
          return std::nullopt;
        }
        const std::uint32_t eighths = eighths_for(probe, options);
        const auto reserve = [&](std::uint32_t at) {
          note_sharing();
          reservation.reset();  // never hold one share while waiting for another
          const std::uint64_t peak = peak_for(probe, input_size, options, at);
          reservation =
              alone ? budget.reserve_alone(peak, work.cancel) : budget.reserve(peak, work.cancel);
          if (reservation) return true;
          if (work.cancel != nullptr && work.cancel->load(std::memory_order_acquire)) {
            result.message = std::string(msg::kCancelled);
            result.set_status(ProcessStatus::Cancelled);
          } else {
            refuse();  // too large for the memory left with nothing else of the engine running
          }
          return false;
        };
        if (!reserve(eighths)) return std::nullopt;

        Encoded out;
        auto picture = decode_and_resize(input, options, eighths, work.steps, reserve, out, result);
        if (!picture) return std::nullopt;
        out.width = picture->width;
        out.height = picture->height;
        out.quality = options.quality;
        if (options.quality_mode == "target") {
          const std::uint64_t target =
              std::max<std::uint64_t>(std::uint64_t{options.target_kb} * 1024, 1024);
          ImageEncoder encoder = encode_image;
          if (work.steps && work.steps->encode) {
            encoder = [&](const RgbaImage& image, std::string_view format, std::uint8_t quality,
                          bool lossless) {
              RgbaImage copy = image;
              return work.steps->encode(copy, format, quality, lossless);
            };
          }
          auto searched = encode_to_target(*picture, out.format, target, encoder);
          if (!searched) {
            result.message = searched.take_error();
            return std::nullopt;
          }
          out.bytes = std::move(searched->bytes);
          out.quality = searched->quality;
          out.reached = searched->reached;
        } else {
          // Nothing reads the picture after this: the encoder frees it as soon as it can.
          auto encoded =
              work.steps && work.steps->encode
                  ? work.steps->encode(*picture, out.format, options.quality, options.lossless)
                  : encode_image_releasing(*picture, out.format, options.quality, options.lossless);
          if (!encoded) {
            result.message = encoded.take_error();
            return std::nullopt;
          }
          out.bytes = std::move(encoded).value();
        }
        picture.reset();  // the pixels are done with; free them before the metadata and the write

        if (options.keep_metadata) {
          if (auto source_bytes = read_file_bytes(input)) {
            if (auto carried = carry_metadata(*source_bytes, out.bytes))
              out.bytes = std::move(*carried);
          }
        }
        return out;
      },
      [&]() -> std::optional<Encoded> {
        // As the resampler answers for the same cause.
        result.message = std::string(msg::kTooLarge);
        attempt.out_of_memory = true;
        return std::nullopt;
      });
  // A library that ran out of memory answers the same message; the picture itself passed the
  // size test when the probe read it.
  if (!attempt.encoded && probed && !not_started && result.message == msg::kTooLarge) {
    attempt.out_of_memory = true;
  }
  note_sharing();
  return attempt;
}

// The picture work of a file. A file that ran out of memory while other files held theirs may
// fail for their sake as much as its own: it is tried once more, its earlier outcome forgotten,
// with nothing else held, and that answer is final.
std::optional<Encoded> encode_file(const fs::path& input, std::uint64_t input_size,
                                   const CompressOptions& options, const FileWork& work,
                                   ProcessResult& result) {
  MemoryBudget& budget = work.budget != nullptr ? *work.budget : shared_memory_budget();
  const ProcessResult fresh = result;
  Attempt first = attempt_file(input, input_size, options, work, budget, false, result);
  if (first.encoded || !first.out_of_memory || !first.shared) return std::move(first.encoded);
  result = fresh;
  return attempt_file(input, input_size, options, work, budget, true, result).encoded;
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
                           std::uint64_t item_number, SharedReservedPaths& reserved,
                           const FileWork& work) {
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

  auto encoded = encode_file(input, input_size, options, work, result);
  if (!encoded) return stamp_duration(std::move(result), start);
  Bytes bytes = std::move(encoded->bytes);
  const std::string& format = encoded->format;
  const auto& plan = encoded->plan;
  const std::uint32_t source_width = encoded->source_width;
  const std::uint32_t source_height = encoded->source_height;
  const FormatName source_format = encoded->source_format;
  const std::uint32_t out_width = encoded->width;
  const std::uint32_t out_height = encoded->height;
  const std::uint8_t quality_used = encoded->quality;
  const bool reached = encoded->reached;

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
