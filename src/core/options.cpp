/*
 * Reads a job's options from any JSON value and writes them back. normalize_options starts from
 * the defaults, and each reader overwrites one field only when the key exists with the right JSON
 * type; for choices the value must also be one of the allowed strings. Numbers are clamped to
 * their range and integers are rounded. The nested objects "resize" and "output" are read through
 * sub_object, so a missing or non-object value leaves their defaults. The *_to_value functions
 * write every field under the keys normalize_options reads.
 */
#include "core/options.h"

#include <array>
#include <cmath>
#include <string_view>

#include "core/text.h"

namespace kestrova {

using nlohmann::json;

namespace {

const json& empty_object() {
  // One shared empty object, so sub_object can hand back a reference without a temporary.
  static const json kEmpty = json::object();
  return kEmpty;
}

const json* find_key(const json& object, std::string_view key) {
  const auto it = object.find(key);
  // Null for an absent key; otherwise a pointer into `object`, valid as long as the object is.
  return it == object.end() ? nullptr : &*it;
}

const json& sub_object(const json& object, std::string_view key) {
  const json* v = find_key(object, key);
  return v && v->is_object() ? *v : empty_object();
}

template <std::size_t N>
void read_choice(const json& object, std::string_view key,
                 const std::array<std::string_view, N>& allowed, std::string& into) {
  const json* v = find_key(object, key);
  if (!v || !v->is_string()) return;
  const auto& s = v->get_ref<const std::string&>();
  for (const auto a : allowed) {
    // The match is exact and case-sensitive: "JPEG" is not in the list and leaves the default.
    if (s == a) {
      into = s;
      return;
    }
  }
}

void read_bool(const json& object, std::string_view key, bool& into) {
  const json* v = find_key(object, key);
  if (v && v->is_boolean()) into = v->get<bool>();
}

// The clamped float under the key, or the default when it is absent, not a number or not finite.
double read_number(const json& object, std::string_view key, double lo, double hi,
                   double fallback) {
  const json* v = find_key(object, key);
  if (!v || !v->is_number()) return fallback;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return fallback;
  // Clamps after the finiteness check: quality 150 gives 100, and NaN or infinity gives the
  // fallback.
  return d < lo ? lo : d > hi ? hi : d;
}

template <class T>
void read_integer(const json& object, std::string_view key, double lo, double hi, T& into) {
  // The field's current value is the fallback, so an absent key keeps it. Clamping comes before
  // rounding, so integral bounds keep the result in range: quality 77.5 gives 78, and targetKB 4.6
  // clamps to 5.
  into =
      static_cast<T>(round_half_away(read_number(object, key, lo, hi, static_cast<double>(into))));
}

std::string read_text(const json& object, std::string_view key, std::string fallback) {
  const json* v = find_key(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::move(fallback);
}

}  // namespace

double round_half_away(double value) {
  // std::round rounds halves away from zero: 2.5 gives 3, and -2.5 gives -3.
  return std::round(value);
}

CompressOptions default_options() {
  return CompressOptions{};
}

CompressOptions normalize_options(const json& value) {
  CompressOptions o = default_options();
  if (!value.is_object()) return o;

  read_choice(value, "outputFormat",
              std::array<std::string_view, 6>{"auto", "jpeg", "png", "webp", "avif", "tiff"},
              o.output_format);
  read_choice(value, "qualityMode", std::array<std::string_view, 2>{"quality", "target"},
              o.quality_mode);
  read_integer(value, "quality", 1, 100, o.quality);
  read_integer(value, "targetKB", 5, 200000, o.target_kb);
  read_bool(value, "lossless", o.lossless);
  read_bool(value, "keepMetadata", o.keep_metadata);
  read_bool(value, "onlyIfSmaller", o.only_if_smaller);
  read_integer(value, "concurrency", 0, kMaxConcurrency, o.concurrency);

  const json& resize = sub_object(value, "resize");
  read_bool(resize, "enabled", o.resize.enabled);
  read_choice(resize, "mode",
              std::array<std::string_view, 5>{"longest", "width", "height", "exact", "percent"},
              o.resize.mode);
  // Percent is only clamped and stays fractional.
  o.resize.percent = read_number(resize, "percent", 1.0, 400.0, o.resize.percent);
  read_integer(resize, "longest", 16, 20000, o.resize.longest);
  read_integer(resize, "width", 16, 20000, o.resize.width);
  read_integer(resize, "height", 16, 20000, o.resize.height);
  read_bool(resize, "lockAspect", o.resize.lock_aspect);
  read_bool(resize, "noUpscale", o.resize.no_upscale);

  const json& output = sub_object(value, "output");
  read_choice(output, "mode", std::array<std::string_view, 2>{"custom", "same"}, o.output.mode);
  // Unlike the other fields, an absent or non-string dir gives an empty text rather than the
  // current value.
  o.output.dir = read_text(output, "dir", "");
  o.output.suffix = std::string(cut_scalars(read_text(output, "suffix", o.output.suffix), 40));
  o.output.name_template =
      std::string(cut_scalars(read_text(output, "template", o.output.name_template), 120));
  // A template given as "" is replaced, so the name template is never empty.
  if (o.output.name_template.empty()) o.output.name_template = "{name}{suffix}";
  read_choice(output, "conflict", std::array<std::string_view, 3>{"rename", "overwrite", "skip"},
              o.output.conflict);
  read_bool(output, "keepStructure", o.output.keep_structure);
  return o;
}

json resize_options_to_value(const ResizeOptions& r) {
  // The keys match those read under "resize" in normalize_options.
  json v = json::object();
  v["enabled"] = r.enabled;
  v["mode"] = r.mode;
  v["percent"] = r.percent;
  v["longest"] = r.longest;
  v["width"] = r.width;
  v["height"] = r.height;
  v["lockAspect"] = r.lock_aspect;
  v["noUpscale"] = r.no_upscale;
  return v;
}

json output_options_to_value(const OutputOptions& o) {
  json v = json::object();
  v["mode"] = o.mode;
  v["dir"] = o.dir;
  v["suffix"] = o.suffix;
  v["template"] = o.name_template;
  v["conflict"] = o.conflict;
  v["keepStructure"] = o.keep_structure;
  return v;
}

json options_to_value(const CompressOptions& o) {
  json v = json::object();
  v["outputFormat"] = o.output_format;
  v["qualityMode"] = o.quality_mode;
  v["quality"] = o.quality;
  v["targetKB"] = o.target_kb;
  v["lossless"] = o.lossless;
  v["resize"] = resize_options_to_value(o.resize);
  v["keepMetadata"] = o.keep_metadata;
  v["output"] = output_options_to_value(o.output);
  v["onlyIfSmaller"] = o.only_if_smaller;
  v["concurrency"] = o.concurrency;
  return v;
}

json default_options_value() {
  return options_to_value(default_options());
}

}  // namespace kestrova
