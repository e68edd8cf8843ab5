#include "core/naming/output_path.h"

#include <system_error>
#include <vector>

#include "core/naming/extension.h"
#include "core/naming/name_template.h"
#include "core/naming/path_key.h"
#include "core/naming/sanitize.h"
#include "core/text.h"

namespace kestrova {

namespace {

constexpr unsigned kMaxNumberedName = 9999;

bool ends_with_ext(std::string_view name, std::string_view ext) {
  const std::string lower = ascii_lower(name);
  return lower.size() > ext.size() && lower.ends_with(ext) &&
         lower[lower.size() - ext.size() - 1] == '.';
}

// Any directory entry counts as present, a dangling symbolic link included: writing "beside" such
// a link would either create its target somewhere else or replace the link itself.
bool entry_exists(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  return !error && status.type() != std::filesystem::file_type::not_found;
}

// The part of `parent` below `root`, compared component by component, byte for byte. Empty when
// `root` is not a leading part of `parent`, when nothing is below it, or when the rest would lead
// out of the output folder: a ".." anywhere in it, or a root (an empty `root` before an absolute
// parent).
std::filesystem::path structure_below_root(const std::filesystem::path& parent,
                                           const std::filesystem::path& root) {
  const std::vector<std::string> parts = path_components(parent.native());
  const std::vector<std::string> root_parts = path_components(root.native());
  if (root_parts.size() >= parts.size()) return {};
  for (std::size_t i = 0; i < root_parts.size(); ++i) {
    if (parts[i] != root_parts[i]) return {};
  }
  std::filesystem::path rest;
  for (std::size_t i = root_parts.size(); i < parts.size(); ++i) {
    if (parts[i] == ".." || parts[i] == "/") return {};
    rest /= parts[i];
  }
  return rest;
}

}  // namespace

std::filesystem::path output_folder(const std::filesystem::path& input_path,
                                    const std::filesystem::path& root_dir,
                                    const OutputOptions& output) {
  const std::filesystem::path parent = input_path.parent_path();
  if (output.mode == "custom" && !output.dir.empty()) {
    std::filesystem::path folder = output.dir;
    if (output.keep_structure) {
      const std::filesystem::path rest = structure_below_root(parent, root_dir);
      if (!rest.empty()) folder /= rest;
    }
    return folder;
  }
  return parent.empty() ? std::filesystem::path(".") : parent;
}

OutputName output_file_name(std::string_view expansion, std::string_view output_ext) {
  std::string cleaned = sanitize_name(expansion);
  if (ends_with_ext(cleaned, output_ext)) cleaned.resize(cleaned.size() - output_ext.size() - 1);
  OutputName name;
  name.base = sanitize_name(cleaned);
  name.file =
      ends_with_ext(name.base, output_ext) ? name.base : name.base + "." + std::string(output_ext);
  return name;
}

std::optional<std::filesystem::path> resolve_output_path(const OutputRequest& request) {
  const OutputOptions& output = request.options.output;
  const std::filesystem::path folder = output_folder(request.input_path, request.root_dir, output);

  TemplateValues values;
  values.name = file_stem_text(request.input_path);
  if (values.name.empty()) values.name = "image";
  values.suffix = output.suffix;
  values.index = request.index;
  values.date = local_date_digits();
  values.width = request.width;
  values.height = request.height;
  values.format = request.output_ext;
  values.ext = extension(request.input_path);
  const OutputName name =
      output_file_name(expand_template(output.name_template, values), request.output_ext);

  ReservedPaths& reserved = request.reserved;
  const auto reserve = [&](std::filesystem::path path, std::string key) {
    reserved.keys.insert(std::move(key));
    return std::optional<std::filesystem::path>(std::move(path));
  };

  std::filesystem::path candidate = folder / name.file;
  std::string key = path_key(candidate);
  const bool is_input = key == path_key(request.input_path);
  if (!is_input) {
    const bool exists = entry_exists(candidate);
    if (!exists && !reserved.contains(key)) return reserve(std::move(candidate), std::move(key));
    if (output.conflict == "skip" && exists) return std::nullopt;
    if (output.conflict == "overwrite") return reserve(std::move(candidate), std::move(key));
  }

  for (unsigned n = 1; n <= kMaxNumberedName; ++n) {
    std::filesystem::path numbered =
        folder / (name.base + " (" + std::to_string(n) + ")." + request.output_ext);
    std::string numbered_key = path_key(numbered);
    if (!entry_exists(numbered) && !reserved.contains(numbered_key)) {
      return reserve(std::move(numbered), std::move(numbered_key));
    }
  }
  // Every numbered name is taken: writing nothing is the only answer that neither replaces an
  // existing file nor gives one path to two files of the job.
  return std::nullopt;
}

}  // namespace kestrova
