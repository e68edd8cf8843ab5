/*
 * Tests how the confirm dialog's payload is read and mapped onto a platform message box, and how
 * the confirm and picker calls behave against FakePlatform. Payloads arrive as JSON objects or
 * five-element arrays. read_confirm_payload turns them into ConfirmPayload, and
 * confirm_message_box fills in defaults. The dialog_* functions hand requests to the platform and
 * turn its callback answers into return values. DroppingPlatform covers the answers given when the
 * platform never calls back.
 */
#include "shell/dialogs/dialogs.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace kestrova {
namespace {

using nlohmann::json;
using testing::FakePlatform;

TEST(ConfirmPayload, ReadsObjectsAndFiveElementArrays) {
  struct Case {
    json value;
    bool readable;
    ConfirmPayload expected;
  };
  // Null counts as absent and unknown keys are ignored, but an empty title or an empty button list
  // is kept as present. Arrays need exactly five elements, in the order title, message, detail,
  // type, buttons. Wrongly typed fields, bare strings and numbers are rejected.
  const std::vector<Case> cases = {
      {json::object(), true, {}},
      {{{"title", nullptr}, {"buttons", nullptr}, {"other", 5}}, true, {}},
      {{{"title", "T"},
        {"message", "M"},
        {"detail", "D"},
        {"type", "warning"},
        {"buttons", {"a", "b"}}},
       true,
       {"T", "M", "D", "warning", std::vector<std::string>{"a", "b"}}},
      {{{"title", ""}, {"buttons", json::array()}},
       true,
       {"", {}, {}, {}, std::vector<std::string>{}}},
      {json::array({"T", nullptr, nullptr, nullptr, nullptr}), true, {"T"}},
      {json::array({nullptr, "M", "D", "error", {"x"}}),
       true,
       {{}, "M", "D", "error", std::vector<std::string>{"x"}}},
      {json::array({"T", nullptr, nullptr, nullptr}), false, {}},
      {json::array({"T", nullptr, nullptr, nullptr, nullptr, nullptr}), false, {}},
      {json::array({5, nullptr, nullptr, nullptr, nullptr}), false, {}},
      {{{"buttons", "ok"}}, false, {}},
      {{{"buttons", {"ok", 1}}}, false, {}},
      {{{"type", false}}, false, {}},
      {"T", false, {}},
      {5, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto read = read_confirm_payload(c.value);
    ASSERT_EQ(read.ok(), c.readable);
    if (!read) continue;
    EXPECT_EQ(read->title, c.expected.title);
    EXPECT_EQ(read->message, c.expected.message);
    EXPECT_EQ(read->detail, c.expected.detail);
    EXPECT_EQ(read->type, c.expected.type);
    EXPECT_EQ(read->buttons, c.expected.buttons);
  }
  // The error text names the target type both for a non-object and for an array of the wrong
  // length.
  EXPECT_NE(read_confirm_payload(5).error().message.find("struct ConfirmPayload"),
            std::string::npos);
  EXPECT_NE(read_confirm_payload(json::array({1})).error().message.find("struct ConfirmPayload"),
            std::string::npos);
}

TEST(ConfirmPayload, TheBoxHandedToThePlatform) {
  struct Case {
    ConfirmPayload payload;
    std::string title, text;
    MessageKind kind;
    std::string confirm, cancel;
  };
  using Buttons = std::vector<std::string>;
  // A missing title becomes 请确认, but an empty one stays empty. A non-empty detail is appended
  // after a blank line, even to an empty message. Only lower-case warning and error change the
  // kind, so question and Warning give Info. The first two buttons become confirm and cancel, 确定
  // and 取消 fill in for missing ones, and an empty label is kept as is.
  const std::vector<Case> cases = {
      {{}, "请确认", "", MessageKind::Info, "确定", "取消"},
      {{"清空列表", "M", {}, "question", Buttons{"清空列表", "取消"}},
       "清空列表",
       "M",
       MessageKind::Info,
       "清空列表",
       "取消"},
      {{"", "M", "D", "warning", Buttons{"一"}}, "", "M\n\nD", MessageKind::Warning, "一", "取消"},
      {{{}, "M", "", "error", Buttons{}}, "请确认", "M", MessageKind::Error, "确定", "取消"},
      {{{}, {}, "D", "Warning", Buttons{"", "b", "c"}},
       "请确认",
       "\n\nD",
       MessageKind::Info,
       "",
       "b"},
  };
  for (const auto& c : cases) {
    auto box = confirm_message_box(c.payload);
    EXPECT_EQ(box.title, c.title);
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.kind, c.kind);
    EXPECT_EQ(box.confirm_label, c.confirm);
    EXPECT_EQ(box.cancel_label, c.cancel);
  }
}

// A platform that loses the dialog's callback without calling it (a window torn down mid-dialog).
class DroppingPlatform : public FakePlatform {
 public:
  void show_message_box(MessageBoxRequest, std::function<void(bool)>) override {}
  void show_picker(PickRequest, std::function<void(std::vector<PickedEntry>)>) override {}
};

TEST(Dialogs, AnswersFollowTheUsersChoice) {
  FakePlatform platform;
  platform.confirm_answer = true;
  // A confirmed box answers 0 and a declined one 1.
  EXPECT_EQ(dialog_confirm(platform, {}), 0);
  platform.confirm_answer = false;
  EXPECT_EQ(dialog_confirm(platform, {}), 1);

  DroppingPlatform dropping;
  // When the platform never calls back, confirm counts as declined and the pickers return empty
  // results instead of hanging the test.
  EXPECT_EQ(dialog_confirm(dropping, {}), 1);
  EXPECT_TRUE(dialog_pick_images(dropping).empty());
  EXPECT_EQ(dialog_pick_output(dropping), "");
}

TEST(Dialogs, PickersAskWithTheirTitlesAndFilters) {
  FakePlatform platform;
  dialog_pick_images(platform);
  dialog_pick_folder(platform);
  EXPECT_EQ(dialog_pick_output(platform), "");  // cancelled: "", never null
  const auto pickers = platform.pickers();
  // Each call records one picker request, in call order.
  ASSERT_EQ(pickers.size(), 3u);

  EXPECT_EQ(pickers[0].title, "选择图片");
  EXPECT_EQ(pickers[0].mode, PickMode::Files);
  ASSERT_EQ(pickers[0].filters.size(), 2u);
  EXPECT_EQ(pickers[0].filters[0].name, "图片");
  EXPECT_EQ(pickers[0].filters[0].extensions,
            (std::vector<std::string>{"jpg", "jpeg", "jpe", "jfif", "png", "webp", "avif", "tif",
                                      "tiff", "gif", "bmp", "heic", "heif", "svg"}));
  EXPECT_EQ(pickers[0].filters[1].name, "所有文件");
  EXPECT_EQ(pickers[0].filters[1].extensions, std::vector<std::string>{"*"});

  EXPECT_EQ(pickers[1].title, "选择图片文件夹");
  EXPECT_EQ(pickers[1].mode, PickMode::Folders);
  EXPECT_TRUE(pickers[1].filters.empty());
  EXPECT_EQ(pickers[2].title, "选择输出文件夹");
  EXPECT_EQ(pickers[2].mode, PickMode::Folder);
  EXPECT_TRUE(pickers[2].filters.empty());
}

TEST(Dialogs, PickedEntriesBecomePathStrings) {
  using K = PickedEntry::Kind;
  FakePlatform platform;
  platform.picker_answer = {{K::Path, "/p/a.png"},
                            {K::Url, "file:///p/b%20c.jpg"},
                            {K::Url, "https://example.com/x.png"},
                            {K::Url, "file://server/share/d.png"},
                            {K::Path, "/p/\xFF.png"}};
  // Plain paths pass through and file URLs with an empty host are percent-decoded. Non-file URLs
  // and file URLs naming a host are dropped. An invalid UTF-8 byte becomes U+FFFD (EF BF BD).
  EXPECT_EQ(dialog_pick_images(platform),
            (std::vector<std::string>{"/p/a.png", "/p/b c.jpg", "/p/\xEF\xBF\xBD.png"}));

  platform.picker_answer = {{K::Url, "https://example.com/"}};
  // An output pick with no usable local path gives an empty string.
  EXPECT_EQ(dialog_pick_output(platform), "");
  platform.picker_answer = {{K::Url, "file:///out/dir"}};
  EXPECT_EQ(dialog_pick_output(platform), "/out/dir");
}

}  // namespace
}  // namespace kestrova
