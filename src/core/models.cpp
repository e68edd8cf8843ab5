/*
 * Maps the status and format enums to their lower-case names, builds the starting InspectedFile
 * and ProcessResult records, and writes both as compact JSON text through JsonObjectText. It also
 * reads JobFile records from nlohmann::json values. An object is matched key by key against a
 * fixed table, and an array is matched by position. Both routes fill the record through
 * read_field, so each field's type and range rule is written once. Reading stops at the first
 * failing field or element and returns a ReadError naming the value found and the one expected.
 */
#include "core/models.h"

#include <array>
#include <limits>

#include "core/json_object_text.h"
#include "core/text.h"

namespace kestrova {

using nlohmann::json;

std::string_view status_text(ProcessStatus status) {
  switch (status) {
    case ProcessStatus::Done:
      return "done";
    case ProcessStatus::SizeMissed:
      return "size-missed";
    case ProcessStatus::Original:
      return "original";
    case ProcessStatus::Skipped:
      return "skipped";
    case ProcessStatus::Error:
      return "error";
    case ProcessStatus::Cancelled:
      return "cancelled";
  }
  // Reached only for a value outside the six enumerators, which is reported as "error".
  return "error";
}

bool status_ok(ProcessStatus status) {
  // Error and Cancelled are the two statuses that are not ok; set_status keeps ProcessResult::ok
  // in step with this.
  return status == ProcessStatus::Done || status == ProcessStatus::SizeMissed ||
         status == ProcessStatus::Original || status == ProcessStatus::Skipped;
}

std::string_view format_text(FormatName format) {
  switch (format) {
    case FormatName::None:
      return "";
    case FormatName::Jpeg:
      return "jpeg";
    case FormatName::Png:
      return "png";
    case FormatName::Gif:
      return "gif";
    case FormatName::Webp:
      return "webp";
    case FormatName::Tiff:
      return "tiff";
    case FormatName::Bmp:
      return "bmp";
    case FormatName::Avif:
      return "avif";
    case FormatName::Heif:
      return "heif";
    case FormatName::Svg:
      return "svg";
  }
  // A value outside the enumerators gets the same empty name as None.
  return "";
}

InspectedFile InspectedFile::empty(const std::filesystem::path& path,
                                   const std::filesystem::path& root) {
  InspectedFile file;
  file.path = path_to_utf8(path);
  file.root_dir = path_to_utf8(root);
  // Only a normal last component is a name: not ".", "..", the root, or nothing.
  const auto filename = path.filename();
  if (!filename.empty() && filename != "." && filename != "..") file.name = path_to_utf8(filename);
  // "a.jpg" has no parent, "/a.jpg" has "/", and the root itself has none.
  if (path.has_relative_path()) file.dir = path_to_utf8(path.parent_path());
  return file;
}

// Only the id, path and source dimensions are copied; status stays at its default Error and ok at
// false until set_status is called, and every size and output field stays zero or empty.
ProcessResult ProcessResult::make_new(const JobFile& file) {
  ProcessResult result;
  result.id = file.id;
  result.path = file.path;
  result.source_width = file.width;
  result.source_height = file.height;
  return result;
}

void serialize_inspected_file(const InspectedFile& file, std::string& out) {
  // Appends to `out` without clearing it, so serialize_inspected_files can write every object into
  // one string.
  JsonObjectText(out)
      .string("id", file.id)
      .string("path", file.path)
      .string("rootDir", file.root_dir)
      .string("name", file.name)
      .string("dir", file.dir)
      .number("size", file.size)
      .number("width", file.width)
      .number("height", file.height)
      .string("format", format_text(file.format))
      .boolean("supported", file.supported)
      .string("error", file.error)
      .number("pages", file.pages)
      .boolean("hasAlpha", file.has_alpha)
      .close();
}

std::string serialize_inspected_files(const std::vector<InspectedFile>& files) {
  std::string out = "[";
  for (std::size_t i = 0; i < files.size(); ++i) {
    // A comma goes before every object but the first; an empty list gives "[]".
    if (i) out += ',';
    serialize_inspected_file(files[i], out);
  }
  out += ']';
  return out;
}

void append_process_result(const ProcessResult& r, std::string& out) {
  // The keys are listed in ascending byte order (durationMs before format, outputPath before
  // outputSize); a new key has to go at its sorted place to keep the order the header promises.
  JsonObjectText(out)
      .number("durationMs", r.duration_ms)
      .string("format", format_text(r.format))
      .number("height", r.height)
      .string("id", r.id)
      .number("inputSize", r.input_size)
      .string("message", r.message)
      .boolean("ok", r.ok)
      .string("outputPath", r.output_path)
      .number("outputSize", r.output_size)
      .string("path", r.path)
      .number("quality", r.quality)
      .number("sourceHeight", r.source_height)
      .number("sourceWidth", r.source_width)
      .string("status", status_text(r.status))
      .number("width", r.width)
      .close();
}

std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      // dump() adds the quotation marks and escapes, and the replace handler puts U+FFFD for
      // invalid UTF-8 bytes instead of throwing, so an error text can be built for any string.
      return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    // Binary and discarded values fall here.
    default:
      return "value";
  }
}

ReadError invalid_type(const json& value, std::string_view expected) {
  return {ReadError::Kind::InvalidType,
          "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected)};
}

namespace {

// Used where the JSON type is right but the number is out of range, such as -1 or 4294967296 for a
// u32.
ReadError invalid_value(const json& value, std::string_view expected) {
  return {ReadError::Kind::InvalidValue,
          "invalid value: " + describe_json_value(value) + ", expected " + std::string(expected)};
}

ReadError invalid_length(std::size_t length, std::string_view expected) {
  return {ReadError::Kind::InvalidLength,
          "invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}

ReadError missing_field(std::string_view key) {
  return {ReadError::Kind::MissingField, "missing field `" + std::string(key) + "`"};
}

Result<std::string, ReadError> read_string(const json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

// Integers only: a number written with a fraction or an exponent is a float and so of the wrong
// type, even when its value is whole.
template <class T>
Result<T, ReadError> read_unsigned(const json& value, std::string_view expected) {
  // A non-negative integer is stored as unsigned, so the range check is here: 4294967296 read as
  // u32 gives "invalid value: integer `4294967296`, expected u32".
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > std::numeric_limits<T>::max()) return fail(invalid_value(value, expected));
    return static_cast<T>(n);
  }
  // Only negative integers reach this line, since is_number_integer also holds for unsigned ones:
  // -1 is an invalid value, while 1.0 or "1" fall through to an invalid type.
  if (value.is_number_integer()) return fail(invalid_value(value, expected));
  return fail(invalid_type(value, expected));
}

// Both visitors list the fields in this order and treat the first three (Id, Path, RootDir) as
// required.
enum class Field { Id, Path, RootDir, Size, Width, Height };

Result<Ok, ReadError> read_field(JobFile& file, Field field, const json& value) {
  // The lambdas capture `value` by reference and write the target field only after its read
  // succeeds, so a failed read leaves the record as it was.
  auto take_string = [&](std::string& into) -> Result<Ok, ReadError> {
    auto s = read_string(value);
    if (!s) return fail(s.take_error());
    into = std::move(s).value();
    return Ok{};
  };
  auto take_u32 = [&](std::uint32_t& into) -> Result<Ok, ReadError> {
    auto n = read_unsigned<std::uint32_t>(value, "u32");
    if (!n) return fail(n.take_error());
    into = *n;
    return Ok{};
  };
  switch (field) {
    case Field::Id:
      return take_string(file.id);
    case Field::Path:
      return take_string(file.path);
    case Field::RootDir:
      return take_string(file.root_dir);
    // Size is the one 64-bit field, so it gets its own range check instead of take_u32.
    case Field::Size: {
      auto n = read_unsigned<std::uint64_t>(value, "u64");
      if (!n) return fail(n.take_error());
      file.size = *n;
      return Ok{};
    }
    case Field::Width:
      return take_u32(file.width);
    case Field::Height:
      return take_u32(file.height);
  }
  // Reached only for a Field value outside the six enumerators, which leaves the record unchanged.
  return Ok{};
}

Result<JobFile, ReadError> visit_job_file(const json& object) {
  // Index i here also indexes `seen`, and entries 0 to 2 are the required ones.
  static constexpr std::array<std::pair<std::string_view, Field>, 6> kFields{{
      {"id", Field::Id},
      {"path", Field::Path},
      {"rootDir", Field::RootDir},
      {"size", Field::Size},
      {"width", Field::Width},
      {"height", Field::Height},
  }};
  JobFile file;
  bool seen[6] = {};
  // The object's keys come in ascending byte order; unknown keys are passed over unread.
  for (const auto& [key, value] : object.items()) {
    // Each key is compared against all six names; object keys are unique and the names distinct,
    // so at most one entry matches.
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (key != kFields[i].first) continue;
      auto read = read_field(file, kFields[i].second, value);
      // A bad field is reported before any missing one, in key order: {"width":-1,"id":5} fails on
      // id's type, not on width or the missing path.
      if (!read) return fail(read.take_error());
      seen[i] = true;
    }
  }
  // Only id, path and rootDir must be present; an absent size, width or height stays 0.
  for (std::size_t i = 0; i < 3; ++i) {
    if (!seen[i]) return fail(missing_field(kFields[i].first));
  }
  return file;
}

Result<JobFile, ReadError> visit_job_file_seq(const json& array) {
  static constexpr std::array<Field, 6> kOrder{Field::Id,   Field::Path,  Field::RootDir,
                                               Field::Size, Field::Width, Field::Height};
  JobFile file;
  const std::size_t length = array.size();
  // Elements are read in position order before the overall length is checked, so an over-long
  // array with a bad element reports that element rather than its length.
  for (std::size_t i = 0; i < kOrder.size(); ++i) {
    if (i >= length) {
      // Fewer than three elements fails with the count found, as in "invalid length 2, expected
      // struct JobFile with 6 elements"; with three to five elements the remaining fields stay 0.
      if (i < 3) return fail(invalid_length(i, "struct JobFile with 6 elements"));
      break;
    }
    auto read = read_field(file, kOrder[i], array[i]);
    if (!read) return fail(read.take_error());
  }
  // Seven or more elements fail only after all six fields have been read successfully.
  if (length > kOrder.size()) return fail(invalid_length(length, "fewer elements in array"));
  return file;
}

}  // namespace

Result<JobFile, ReadError> read_job_file(const json& value) {
  if (value.is_object()) return visit_job_file(value);
  if (value.is_array()) return visit_job_file_seq(value);
  return fail(invalid_type(value, "struct JobFile"));
}

Result<std::vector<JobFile>, ReadError> read_job_files(const json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<JobFile> files;
  // An error in any element discards those already read, and the message does not say which
  // element failed.
  files.reserve(value.size());
  for (const auto& element : value) {
    auto file = read_job_file(element);
    if (!file) return fail(file.take_error());
    files.push_back(std::move(file).value());
  }
  return files;
}

}  // namespace kestrova
