// The options of a job, their defaults, and the normalisation that every consumer reads them
// through: any JSON value becomes a complete, clamped record.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrova {

struct ResizeOptions {
  bool enabled = false;
  std::string mode = "longest";  // "longest", "width", "height", "exact", "percent"
  double percent = 100.0;        // 1.0 to 400.0
  std::uint32_t longest = 1920;  // 16 to 20000
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  bool lock_aspect = true;
  bool no_upscale = true;
};

struct OutputOptions {
  std::string mode = "custom";  // "custom" (write into dir), "same" (beside each source)
  std::string dir;
  std::string suffix = "_min";                   // at most 40 characters
  std::string name_template = "{name}{suffix}";  // 1 to 120 characters; JSON key "template"
  std::string conflict = "rename";               // "rename", "overwrite", "skip"
  bool keep_structure = true;
};

struct CompressOptions {
  std::string output_format = "auto";    // "auto", "jpeg", "png", "webp", "avif", "tiff"
  std::string quality_mode = "quality";  // "quality", "target"
  std::uint8_t quality = 78;             // 1 to 100
  std::uint32_t target_kb = 200;         // 5 to 200000
  bool lossless = false;
  ResizeOptions resize;
  bool keep_metadata = false;
  OutputOptions output;
  bool only_if_smaller = true;
  std::uint32_t concurrency = 0;  // 0 to kMaxConcurrency; 0 = automatic
};

// The most worker threads a job may ask for.
inline constexpr std::uint32_t kMaxConcurrency = 16;

CompressOptions default_options();
// Never fails: every missing, mistyped or out-of-range value takes its default or is clamped.
CompressOptions normalize_options(const nlohmann::json& value);

nlohmann::json resize_options_to_value(const ResizeOptions& resize);
nlohmann::json output_options_to_value(const OutputOptions& output);
nlohmann::json options_to_value(const CompressOptions& options);
nlohmann::json default_options_value();

// Nearest integer, halves away from zero, in double precision.
double round_half_away(double value);

}  // namespace kestrova
