#include "shell/service/linux_entries.h"

#include <algorithm>

#include "core/naming/extension.h"
#include "shell/context/app_identity.h"
#include "shell/service/finder_service.h"
#include "shell/service/quoting.h"

namespace kestrova {
namespace fs = std::filesystem;

namespace {

std::string quoted_words(const std::vector<std::string>& words,
                         std::string (*quote)(std::string_view)) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ' ';
    out += quote(word);
  }
  return out;
}

}  // namespace

std::string nautilus_script(const std::vector<std::string>& command) {
  // Nautilus names the selected items relative to the shown folder, its working folder. Each is
  // handed on as an absolute path, as it stands: a name that begins with "-" cannot read as an
  // option, and one that begins with a blank is not taken for the name without it.
  return "#!/bin/sh\n"
         "for item do\n"
         "  shift\n"
         "  case $item in /*) ;; *) item=$PWD/$item ;; esac\n"
         "  set -- \"$@\" \"$item\"\n"
         "done\n"
         "exec " +
         quoted_words(command, shell_quote) + " \"$@\"\n";
}

std::string nemo_action(const std::vector<std::string>& command) {
  std::string extensions;
  for (std::string_view ext : accepted_image_extensions()) {
    if (std::find(kUndecodedExtensions.begin(), kUndecodedExtensions.end(), ext) !=
        kUndecodedExtensions.end()) {
      continue;
    }
    extensions += ext;
    extensions += ';';
  }
  // Quote=double puts each selected path in double quotes, so names with spaces or apostrophes
  // stay one argument.
  return "[Nemo Action]\n"
         "Name=" +
         std::string(kServiceTitle) +
         "\n"
         "Comment=用 Kestrova 云舟压缩选中的图片和文件夹\n"
         "Exec=" +
         quoted_words(command, desktop_exec_quote) +
         " %F\n"
         "Icon-Name=" +
         std::string(kAppIdentifier) +
         "\n"
         "Selection=notnone\n"
         "Extensions=" +
         extensions +
         "dir;\n"
         "Quote=double\n";
}

std::string dolphin_service_menu(const std::vector<std::string>& command) {
  std::string mime_types;
  for (std::string_view type : kEntryMimeTypes) {
    mime_types += type;
    mime_types += ';';
  }
  return "[Desktop Entry]\n"
         "Type=Service\n"
         "MimeType=" +
         mime_types +
         "\n"
         "Actions=compress;\n"
         "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
         "X-KDE-Priority=TopLevel\n"
         "\n"
         "[Desktop Action compress]\n"
         "Name=" +
         std::string(kServiceTitle) +
         "\n"
         "Icon=" +
         std::string(kAppIdentifier) +
         "\n"
         "Exec=" +
         quoted_words(command, desktop_exec_quote) + " %F\n";
}

ServiceForm linux_service_form(const std::optional<fs::path>& data_home,
                               const std::vector<std::string>& command) {
  ServiceForm form;
  if (!data_home) {
    form.unavailable = "找不到用户目录";
    return form;
  }
  const std::string id(kAppIdentifier);
  form.files = {
      {*data_home / "nautilus/scripts" / kServiceTitle, nautilus_script(command), true},
      {*data_home / "nemo/actions" / (id + ".nemo_action"), nemo_action(command), false},
      {*data_home / "kio/servicemenus" / (id + ".desktop"), dolphin_service_menu(command), true},
  };
  for (const ServiceFile& file : form.files) form.places.push_back({file.path, false});
  return form;
}

}  // namespace kestrova
