// The native dialogs the page can ask for: a message box with two buttons and three pickers.
// The platform shows them on the main thread; these functions wait for the answer and must
// therefore run on a pool thread, never on the main thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/models.h"
#include "shell/platform.h"

namespace kestrova {

// The argument of dialog_confirm; every field optional.
struct ConfirmPayload {
  std::optional<std::string> title;
  std::optional<std::string> message;
  std::optional<std::string> detail;
  std::optional<std::string> type;
  std::optional<std::vector<std::string>> buttons;
};

// An object (each key missing or null = absent) or an array of exactly five values in field
// order. Wrong types or lengths make it unreadable; the error names "struct ConfirmPayload".
Result<ConfirmPayload, ReadError> read_confirm_payload(const nlohmann::json& value);

// The box handed to the platform: defaults "请确认", "确定", "取消"; the detail after a blank line.
MessageBoxRequest confirm_message_box(const ConfirmPayload& payload);

// 0 when the confirming (first) button was chosen, else 1. Waits for the user.
int dialog_confirm(Platform& platform, const ConfirmPayload& payload);
// The chosen paths; empty when cancelled.
std::vector<std::string> dialog_pick_images(Platform& platform);
std::vector<std::string> dialog_pick_folder(Platform& platform);
// The chosen folder; "" when cancelled.
std::string dialog_pick_output(Platform& platform);

PickRequest pick_images_request();
PickRequest pick_folder_request();
PickRequest pick_output_request();

// A local path as text (bytes that are not UTF-8 become U+FFFD), or the path a "file" address
// names; nothing for any other address.
std::optional<std::string> file_path_string(const PickedEntry& entry);
std::vector<std::string> collect_picked_paths(const std::vector<PickedEntry>& entries);

}  // namespace kestrova
