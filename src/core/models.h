// The records that cross the border between the page and the core: the job's input files, the
// inspected files and the per-file results, with their JSON forms.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kestrova {

enum class ProcessStatus { Done, SizeMissed, Original, Skipped, Error, Cancelled };

// "done", "size-missed", "original", "skipped", "error", "cancelled"
std::string_view status_text(ProcessStatus status);
// True for the first four statuses.
bool status_ok(ProcessStatus status);

// The lower-case format names; None is the empty name.
enum class FormatName { None, Jpeg, Png, Gif, Webp, Tiff, Bmp, Avif, Heif, Svg };

// "jpeg", "png", ...; "" for None.
std::string_view format_text(FormatName format);

struct JobFile {
  std::string id;
  std::string path;
  std::string root_dir;
  std::uint64_t size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct InspectedFile {
  std::string id;
  std::string path;
  std::string root_dir;
  std::string name;
  std::string dir;
  std::uint64_t size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  FormatName format = FormatName::None;
  bool supported = false;
  std::string error;
  std::uint32_t pages = 1;
  bool has_alpha = false;

  // The starting record for a path and its root folder (raw path bytes).
  static InspectedFile empty(const std::filesystem::path& path, const std::filesystem::path& root);
};

struct ProcessResult {
  std::string id;
  std::string path;
  bool ok = false;
  ProcessStatus status = ProcessStatus::Error;
  std::string message;
  std::string output_path;
  std::uint64_t input_size = 0;
  std::uint64_t output_size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  FormatName format = FormatName::None;
  std::uint8_t quality = 0;
  std::uint64_t duration_ms = 0;

  // The starting result of a job file: status "error", its id, path and inspected size.
  static ProcessResult make_new(const JobFile& file);

  // Sets the status and the matching ok flag together.
  void set_status(ProcessStatus s) {
    status = s;
    ok = status_ok(s);
  }
};

// The JSON texts below are written without building a tree of values, so that a failed
// allocation while a record is written throws std::bad_alloc and ends nothing else.

// Appends the record's compact JSON object, keys in field order.
void serialize_inspected_file(const InspectedFile& file, std::string& out);
// "[" objects separated by "," "]"
std::string serialize_inspected_files(const std::vector<InspectedFile>& files);

// Appends the result's compact JSON object, keys in ascending byte order.
void append_process_result(const ProcessResult& result, std::string& out);

// Why a JSON value could not be read into a record. The text follows the usual wording:
// "invalid type: null, expected a string", "missing field `id`", ...
struct ReadError {
  enum class Kind { InvalidType, InvalidValue, MissingField, InvalidLength, Custom };
  Kind kind = Kind::Custom;
  std::string message;
};

// Describes a JSON value's type for error texts: "null", "boolean `true`", "string \"x\"", ...
std::string describe_json_value(const nlohmann::json& value);
ReadError invalid_type(const nlohmann::json& value, std::string_view expected);

// Reads one JobFile from an object or an array element.
Result<JobFile, ReadError> read_job_file(const nlohmann::json& value);
// Reads the "files" argument of job_start: fails at the first failing element.
Result<std::vector<JobFile>, ReadError> read_job_files(const nlohmann::json& value);

}  // namespace kestrova
