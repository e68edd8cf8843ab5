/*
 * Builds the macOS Services workflow bundle as text: a launcher script that passes the selected
 * items to the program, an Info.plist that registers one Finder menu item for the accepted file
 * types, and a document.wflow that runs the script in a single Run Shell Script action.
 * PlistWriter writes both property lists line by line, but escapes nothing, so every value that
 * may hold markup characters goes through xml_escape first. finder_service_form puts the two files
 * under the workflow folder in the home folder and names the system services tool as the refresh
 * command.
 */
#include "shell/service/finder_workflow.h"

#include <optional>

#include "core/text.h"
#include "shell/service/finder_service.h"
#include "shell/service/quoting.h"

namespace kestrova {
namespace fs = std::filesystem;

fs::path service_workflow_path(const fs::path& home) {
  return home / "Library/Services" / (std::string(kServiceTitle) + ".workflow");
}

namespace {

// True only when to_utf8_lossy returns the text unchanged, meaning nothing in it had to be
// replaced.
bool is_valid_utf8(std::string_view text) {
  return to_utf8_lossy(text) == text;
}

// The folder of an application bundle when `executable` is X.app/Contents/MacOS/name.
std::optional<fs::path> application_bundle_of(const fs::path& executable) {
  // Example: /Applications/K.app/Contents/MacOS/k gives macos /Applications/K.app/Contents/MacOS,
  // contents /Applications/K.app/Contents and bundle /Applications/K.app.
  const fs::path macos = executable.parent_path();
  const fs::path contents = macos.parent_path();
  const fs::path bundle = contents.parent_path();
  // A path with too few levels stops changing under parent_path (a bare name k goes to an empty
  // path, whose parent is empty again), so an equal pair means there are not three folders above
  // the executable.
  if (macos == executable || contents == macos || bundle == contents) return std::nullopt;
  // Each of the three names must be valid UTF-8 before it is compared, since the bundle path is
  // later written into the script as text.
  for (const fs::path& part : {macos.filename(), contents.filename(), bundle.filename()}) {
    if (!is_valid_utf8(part.native())) return std::nullopt;
  }
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  // A folder named only ".app" is not taken as a bundle.
  if (bundle.extension() != ".app" || bundle.filename() == ".app") return std::nullopt;
  return bundle;
}

std::string plist_head() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n";
}

// A small writer for the property-list layout: one tab per nesting level below the top dict.
class PlistWriter {
 public:
  PlistWriter() : out_(plist_head()) {}
  // depth_ rises after the opening tag and falls before the closing tag, so both tags sit at the
  // parent's indentation and the children one tab deeper; unpaired open and close calls misindent
  // every later line.
  void open(std::string_view tag) {
    line("<" + std::string(tag) + ">");
    ++depth_;
  }
  void close(std::string_view tag) {
    --depth_;
    line("</" + std::string(tag) + ">");
  }
  void key(std::string_view k) { line("<key>" + std::string(k) + "</key>"); }
  // The text is written exactly as given; callers escape it.
  void string(std::string_view s) { line("<string>" + std::string(s) + "</string>"); }
  void integer(long v) { line("<integer>" + std::to_string(v) + "</integer>"); }
  void boolean(bool v) { line(v ? "<true/>" : "<false/>"); }
  void empty_dict() { line("<dict/>"); }
  void key_string(std::string_view k, std::string_view s) {
    key(k);
    string(s);
  }
  void string_array(std::string_view k, std::initializer_list<std::string_view> items) {
    key(k);
    open("array");
    for (auto item : items) string(item);
    close("array");
  }
  std::string finish() { return out_ + "</plist>\n"; }

 private:
  void line(const std::string& text) {
    out_.append(static_cast<std::size_t>(depth_), '\t');
    out_ += text;
    out_ += '\n';
  }
  std::string out_;
  int depth_ = 0;
};

}  // namespace

std::string service_launcher_script(const fs::path& executable) {
  // Both paths become single-quoted shell words, and "$@" passes each selected item on as its own
  // argument.
  const std::string exe = shell_quote(path_to_utf8(executable));
  const std::string args = "\"$@\"";
  // Inside an application bundle, the script launches the bundle with open -a while the bundle
  // folder exists, and otherwise execs the binary directly; outside a bundle, only the exec line
  // is written.
  if (auto bundle = application_bundle_of(executable)) {
    const std::string app = shell_quote(path_to_utf8(*bundle));
    return "#!/bin/zsh\n"
           "if [ -d " +
           app +
           " ]; then\n"
           "  open -a " +
           app + " " + args +
           "\n"
           "else\n"
           "  exec " +
           exe + " " + args +
           "\n"
           "fi\n";
  }
  return "#!/bin/zsh\nexec " + exe + " " + args + "\n";
}

std::string service_info_plist() {
  PlistWriter w;
  w.open("dict");
  w.key("NSServices");
  w.open("array");
  w.open("dict");
  w.key("NSMenuItem");
  w.open("dict");
  // The title is escaped because it is written as XML character data; the item is limited to the
  // Finder and accepts the listed image types plus folders.
  w.key_string("default", xml_escape(kServiceTitle));
  w.close("dict");
  w.key_string("NSMessage", "runWorkflowAsService");
  w.key("NSRequiredContext");
  w.open("dict");
  w.key_string("NSApplicationIdentifier", "com.apple.finder");
  w.close("dict");
  w.string_array("NSSendFileTypes",
                 {"public.image", "public.jpeg", "public.png", "public.tiff", "com.compuserve.gif",
                  "com.microsoft.bmp", "public.heic", "public.heif", "org.webmproject.webp",
                  "public.avif", "public.svg-image", "public.folder"});
  w.close("dict");
  w.close("array");
  w.close("dict");
  return w.finish();
}

std::string service_document_wflow(std::string_view launcher_script) {
  PlistWriter w;
  w.open("dict");
  w.key_string("AMApplicationBuild", "523");
  w.key_string("AMApplicationVersion", "2.10");
  w.key_string("AMDocumentVersion", "2");
  w.key("actions");
  w.open("array");
  w.open("dict");
  w.key("action");
  w.open("dict");
  w.key("AMAccepts");
  w.open("dict");
  w.key_string("Container", "List");
  w.key("Optional");
  w.boolean(true);
  w.string_array("Types", {"com.apple.cocoa.string"});
  w.close("dict");
  w.key_string("AMActionVersion", "2.0.3");
  w.string_array("AMApplication", {"Automator"});
  w.key("AMParameterProperties");
  w.open("dict");
  // Each of these parameter keys gets an empty dict as its properties.
  for (auto k :
       {"COMMAND_STRING", "CheckedForUserDefaultShell", "inputMethod", "shell", "source"}) {
    w.key(k);
    w.empty_dict();
  }
  w.close("dict");
  w.key("AMProvides");
  w.open("dict");
  w.key_string("Container", "List");
  w.string_array("Types", {"com.apple.cocoa.string"});
  w.close("dict");
  w.key_string("ActionBundlePath", "/System/Library/Automator/Run Shell Script.action");
  w.key_string("ActionName", "Run Shell Script");
  w.key("ActionParameters");
  w.open("dict");
  // The launcher script holds double quotes and may hold ampersands or angle brackets, so it is
  // escaped before it becomes a plist string.
  w.key_string("COMMAND_STRING", xml_escape(launcher_script));
  w.key("CheckedForUserDefaultShell");
  w.boolean(true);
  w.key("inputMethod");
  w.integer(1);
  w.key_string("shell", "/bin/zsh");
  w.key_string("source", "");
  w.close("dict");
  w.key_string("BundleIdentifier", "com.apple.RunShellScript");
  w.key_string("CFBundleVersion", "2.0.3");
  w.key("CanShowSelectedItemsWhenRun");
  w.boolean(false);
  w.key("CanShowWhenRun");
  w.boolean(true);
  w.string_array("Category", {"AMCategoryUtilities"});
  w.key_string("Class Name", "RunShellScriptAction");
  w.key_string("InputUUID", "4ED560FB-0590-480E-A009-22BA5099467D");
  w.key_string("OutputUUID", "2DCDC20F-3012-4AFA-BDD6-CDE68618CD17");
  w.key_string("UUID", "582448EB-52B3-4097-AD51-A0018037FABF");
  w.key("isViewVisible");
  w.integer(1);
  w.close("dict");
  w.key("isViewVisible");
  w.integer(1);
  w.close("dict");
  w.close("array");
  w.key("connectors");
  w.empty_dict();
  w.key("workflowMetaData");
  w.open("dict");
  w.key_string("serviceApplicationBundleID", "com.apple.finder");
  w.key_string("serviceInputTypeIdentifier", "com.apple.Automator.fileSystemObject");
  w.key_string("serviceOutputTypeIdentifier", "com.apple.Automator.nothing");
  w.key("serviceProcessesInput");
  w.integer(0);
  w.key_string("workflowTypeIdentifier", "com.apple.Automator.servicesMenu");
  w.close("dict");
  w.close("dict");
  return w.finish();
}

ServiceForm finder_service_form(const Result<fs::path>& home, const fs::path& executable) {
  ServiceForm form;
  // The refresh command is set before the home check, so an unavailable form still carries it.
  form.refresh = {std::string(kRefreshTool), "-update"};
  // Without a home folder, the form has no places or files, and its reason is the home folder's
  // error.
  if (!home) {
    form.unavailable = home.error();
    return form;
  }
  const fs::path bundle = service_workflow_path(*home);
  // The bundle folder is the only place, so detection and removal treat the two files as one unit.
  form.places = {{bundle, true}};
  form.files = {
      {bundle / "Contents/Info.plist", service_info_plist(), false},
      {bundle / "Contents/document.wflow",
       service_document_wflow(service_launcher_script(executable)), false},
  };
  return form;
}

}  // namespace kestrova
