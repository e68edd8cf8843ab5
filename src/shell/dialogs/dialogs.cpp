/*
 * Reads the page's confirm argument and turns the platform's callback-based dialogs into blocking
 * calls. Each call creates a shared OneAnswer, gives the platform a callback holding a reference
 * to it, drops its own reference and waits on the future, so the result comes either from the
 * callback or, when the platform discards the callback uncalled, from the destructor's fallback
 * value. Picker entries become UTF-8 path strings; file addresses are turned into paths and other
 * addresses are dropped.
 */
#include "shell/dialogs/dialogs.h"

#include <future>
#include <memory>

#include "core/text.h"
#include "shell/app/opened_paths.h"

namespace kestrova {
namespace {

constexpr const char* kRecord = "struct ConfirmPayload";

// A null value leaves `into` empty, meaning absent; any other non-string is an error.
Result<Ok, ReadError> read_optional_string(const nlohmann::json& value,
                                           std::optional<std::string>& into) {
  if (value.is_null()) return Ok{};
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  into = value.get<std::string>();
  return Ok{};
}

// One non-string label rejects the whole list; an empty array gives an empty list, not an absent
// one.
Result<Ok, ReadError> read_optional_buttons(const nlohmann::json& value,
                                            std::optional<std::vector<std::string>>& into) {
  if (value.is_null()) return Ok{};
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<std::string> labels;
  for (const auto& label : value) {
    if (!label.is_string()) return fail(invalid_type(label, "a string"));
    labels.push_back(label.get<std::string>());
  }
  into = std::move(labels);
  return Ok{};
}

// Answers a waiting dialog command once. If the platform drops the callback without calling it,
// the dialog counts as cancelled instead of leaving the command waiting forever.
template <class T>
class OneAnswer {
 public:
  explicit OneAnswer(T if_dropped) : if_dropped_(std::move(if_dropped)) {}
  ~OneAnswer() {
    if (!answered_) promise_.set_value(std::move(if_dropped_));
  }
  void answer(T value) {
    // A second set_value would throw std::future_error, so later answers are ignored and the
    // destructor does not set the value again.
    if (answered_) return;
    answered_ = true;
    promise_.set_value(std::move(value));
  }
  std::future<T> future() { return promise_.get_future(); }

 private:
  T if_dropped_;
  bool answered_ = false;
  std::promise<T> promise_;
};

std::vector<PickedEntry> run_picker(Platform& platform, PickRequest request) {
  auto answer = std::make_shared<OneAnswer<std::vector<PickedEntry>>>(std::vector<PickedEntry>{});
  auto future = answer->future();
  platform.show_picker(std::move(request), [answer](std::vector<PickedEntry> entries) {
    answer->answer(std::move(entries));
  });
  // Dropping this reference before waiting leaves the callback's references as the only owners; if
  // this function kept it, a discarded callback could never run the destructor and future.get
  // would wait forever.
  answer.reset();
  return future.get();
}

}  // namespace

Result<ConfirmPayload, ReadError> read_confirm_payload(const nlohmann::json& value) {
  ConfirmPayload payload;
  const nlohmann::json* fields[5] = {};
  if (value.is_object()) {
    // Keys other than these five are ignored.
    static constexpr const char* kKeys[5] = {"title", "message", "detail", "type", "buttons"};
    for (int i = 0; i < 5; ++i) {
      auto it = value.find(kKeys[i]);
      if (it != value.end()) fields[i] = &*it;
    }
  } else if (value.is_array()) {
    // Three elements, for example, give "invalid length 3, expected struct ConfirmPayload with 5
    // elements".
    if (value.size() != 5) {
      return fail(ReadError{ReadError::Kind::InvalidLength,
                            "invalid length " + std::to_string(value.size()) + ", expected " +
                                kRecord + " with 5 elements"});
    }
    // Array elements may be null to leave a field absent, as in the object form.
    for (int i = 0; i < 5; ++i) fields[i] = &value[i];
  } else {
    return fail(invalid_type(value, kRecord));
  }
  std::optional<std::string>* strings[4] = {&payload.title, &payload.message, &payload.detail,
                                            &payload.type};
  for (int i = 0; i < 4; ++i) {
    if (fields[i] == nullptr) continue;
    if (auto read = read_optional_string(*fields[i], *strings[i]); !read) {
      return fail(read.take_error());
    }
  }
  if (fields[4] != nullptr) {
    if (auto read = read_optional_buttons(*fields[4], payload.buttons); !read) {
      return fail(read.take_error());
    }
  }
  return payload;
}

MessageBoxRequest confirm_message_box(const ConfirmPayload& payload) {
  MessageBoxRequest box;
  box.title = payload.title.value_or("请确认");
  box.text = payload.message.value_or("");
  // Message "A" and detail "B" give "A\n\nB"; an empty detail adds nothing.
  if (payload.detail && !payload.detail->empty()) box.text += "\n\n" + *payload.detail;
  const std::string type = payload.type.value_or("");
  // Compared exactly: only "warning" and "error" pick those kinds, while "Warning", any other text
  // or no type gives Info.
  box.kind = type == "warning" ? MessageKind::Warning
             : type == "error" ? MessageKind::Error
                               : MessageKind::Info;
  const std::vector<std::string> none;
  const auto& buttons = payload.buttons ? *payload.buttons : none;
  // Buttons ["Yes"] give the confirm label "Yes" and the default cancel label; labels after the
  // second are ignored.
  box.confirm_label = buttons.size() > 0 ? buttons[0] : "确定";
  box.cancel_label = buttons.size() > 1 ? buttons[1] : "取消";
  return box;
}

int dialog_confirm(Platform& platform, const ConfirmPayload& payload) {
  auto answer = std::make_shared<OneAnswer<bool>>(false);
  auto future = answer->future();
  platform.show_message_box(confirm_message_box(payload),
                            [answer](bool confirmed) { answer->answer(confirmed); });
  answer.reset();
  // A callback discarded uncalled answers false, so it counts as the second button: 1.
  return future.get() ? 0 : 1;
}

PickRequest pick_images_request() {
  return {"选择图片",
          {{"图片",
            {"jpg", "jpeg", "jpe", "jfif", "png", "webp", "avif", "tif", "tiff", "gif", "bmp",
             "heic", "heif", "svg"}},
           {"所有文件", {"*"}}},
          PickMode::Files};
}

PickRequest pick_folder_request() {
  return {"选择图片文件夹", {}, PickMode::Folders};
}

PickRequest pick_output_request() {
  return {"选择输出文件夹", {}, PickMode::Folder};
}

std::vector<std::string> dialog_pick_images(Platform& platform) {
  return collect_picked_paths(run_picker(platform, pick_images_request()));
}

std::vector<std::string> dialog_pick_folder(Platform& platform) {
  return collect_picked_paths(run_picker(platform, pick_folder_request()));
}

std::string dialog_pick_output(Platform& platform) {
  auto entries = run_picker(platform, pick_output_request());
  // Only the first entry is used, and one that is not a file address also yields "".
  if (entries.empty()) return "";
  return file_path_string(entries.front()).value_or("");
}

std::optional<std::string> file_path_string(const PickedEntry& entry) {
  if (entry.kind == PickedEntry::Kind::Path) return to_utf8_lossy(entry.value);
  auto path = file_url_to_path(entry.value);
  if (!path) return std::nullopt;
  return to_utf8_lossy(*path);
}

std::vector<std::string> collect_picked_paths(const std::vector<PickedEntry>& entries) {
  std::vector<std::string> paths;
  for (const auto& entry : entries) {
    // Entries that are not file addresses are skipped, so the list can be shorter than the
    // selection.
    if (auto path = file_path_string(entry)) paths.push_back(std::move(*path));
  }
  return paths;
}

}  // namespace kestrova
