/*
 * Drives the command dispatcher through a test Harness and checks what each call leaves behind. A
 * test calls a command by name with JSON arguments and checks that it is handled, whether it is
 * accepted, and its reply body. The fake platform records dialogs, message boxes, events and
 * calls, and the shared state shows jobs, settings and page readiness. Together the tests cover
 * argument decoding (absent, null and wrongly typed values) and which callers are answered. They
 * also check which commands reply inline and which reply on a pool thread, the key order in reply
 * bodies, and how a poisoned lock is reported.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include "bridge_harness.h"
#include "shell/state/settings.h"

namespace kestrova {
namespace {

using nlohmann::json;
using testing::Harness;

// One row: a call and what must come back. `reply` is the exact JSON text of an accepted call;
// an empty `reply` with accepted == false expects a rejection naming the command and `key`.
struct Row {
  // The command name; it must be known, since check_rows expects every row to be handled.
  std::string command;
  // Any JSON value. A non-object counts as an object with every key absent.
  json args;
  bool accepted;
  // For an accepted row, the exact reply body, with the empty string skipping that comparison. For
  // a rejected row, the argument name, which must appear in backticks in the body.
  std::string reply_or_key;
};

// Runs each row against the same harness, so state changed by an earlier row is seen by later
// ones. SCOPED_TRACE labels every failure with the command and its arguments.
void check_rows(Harness& h, const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command + " " + row.args.dump());
    auto result = h.call(row.command, row.args);
    EXPECT_TRUE(result.handled);
    EXPECT_EQ(result.reply.ok, row.accepted) << result.reply.body;
    if (row.accepted) {
      if (!row.reply_or_key.empty()) EXPECT_EQ(result.reply.body, row.reply_or_key);
    } else {
      // A rejection must name both the offending key, in backticks, and the command.
      EXPECT_NE(result.reply.body.find("`" + row.reply_or_key + "`"), std::string::npos)
          << result.reply.body;
      EXPECT_NE(result.reply.body.find(row.command), std::string::npos) << result.reply.body;
    }
  }
}

TEST(Dispatch, ArgumentKindsAndTheirAbsentAndNullRules) {
  Harness h;
  const std::string folder = h.dir.path().string();
  const std::string file = h.dir.write("a.txt", "x").string();
  // The link points at a path that does not exist, so a check that follows links reports it as
  // missing.
  std::filesystem::create_symlink(h.dir / "gone", h.dir / "dangling");
  const std::string dangling = (h.dir / "dangling").string();

  // The integer rules are strict. 128.0 is rejected though its value is whole, and 4294967296
  // (2^32) is one past the largest accepted value. A null value for an optional key is read as
  // absent, while a required string, list or boolean rejects null. clipboard_copy_image accepts a
  // folder, a text file or a missing path and simply replies false.
  check_rows(
      h,
      {
          // string: absent, null and other types are unreadable
          {"file_exists", json::object(), false, "path"},
          {"file_exists", {{"path", nullptr}}, false, "path"},
          {"file_exists", {{"path", 5}}, false, "path"},
          {"file_exists", {{"path", json::array({"a"})}}, false, "path"},
          {"file_exists", {{"Path", folder}}, false, "path"},     // keys are case-sensitive
          {"file_exists", json::array({folder}), false, "path"},  // not an object: all absent
          {"file_exists", "x", false, "path"},
          {"file_exists", {{"path", ""}}, true, "false"},
          {"file_exists", {{"path", folder}}, true, "true"},
          {"file_exists", {{"path", file}, {"unused", 1}}, true, "true"},
          {"file_exists", {{"path", dangling}}, true, "false"},
          {"file_exists", {{"path", folder + "/missing"}}, true, "false"},
          // optional unsigned 32-bit integer
          {"files_preview", {{"path", file}, {"maxSize", 128.0}}, false, "maxSize"},
          {"files_preview", {{"path", file}, {"maxSize", -1}}, false, "maxSize"},
          {"files_preview", {{"path", file}, {"maxSize", "128"}}, false, "maxSize"},
          {"files_preview", {{"path", file}, {"maxSize", 4294967296ull}}, false, "maxSize"},
          {"files_preview", {{"path", file}, {"maxSize", true}}, false, "maxSize"},
          {"files_preview", {{"maxSize", 128}}, false, "path"},  // the first unreadable key decides
          {"files_preview", {{"path", file}, {"maxSize", 128}}, true, "\"\""},
          {"files_preview", {{"path", file}, {"maxSize", 4294967295ull}}, true, "\"\""},
          {"files_preview", {{"path", file}, {"maxSize", nullptr}}, true, "\"\""},
          {"files_preview", {{"path", file}}, true, "\"\""},
          // list of strings, optional boolean
          {"files_inspect", json::object(), false, "paths"},
          {"files_inspect", {{"paths", nullptr}}, false, "paths"},
          {"files_inspect", {{"paths", "a"}}, false, "paths"},
          {"files_inspect", {{"paths", {"a", 5}}}, false, "paths"},
          {"files_inspect", {{"paths", json::array()}, {"recursive", "yes"}}, false, "recursive"},
          {"files_inspect", {{"paths", json::array()}, {"recursive", 1}}, false, "recursive"},
          {"files_inspect", {{"paths", json::array()}, {"recursive", nullptr}}, true, "[]"},
          {"files_inspect", {{"paths", json::array()}}, true, "[]"},
          {"files_inspect", {{"paths", json::array()}, {"recursive", false}}, true, "[]"},
          // any JSON value: absent is unreadable, null is a value
          {"settings_set", json::object(), false, "patch"},
          {"settings_set", {{"patch", nullptr}}, true, "true"},
          {"settings_set", {{"patch", json::array({1})}}, true, "true"},
          // boolean
          {"context_menu_set", json::object(), false, "enabled"},
          {"context_menu_set", {{"enabled", nullptr}}, false, "enabled"},
          {"context_menu_set", {{"enabled", "true"}}, false, "enabled"},
          {"context_menu_set", {{"enabled", 1}}, false, "enabled"},
          // the string arguments of the system commands
          {"shell_open_path", {{"path", 1}}, false, "path"},
          {"shell_show_item", json::object(), false, "path"},
          {"shell_open_external", {{"url", nullptr}}, false, "url"},
          {"clipboard_copy_image", {{"path", false}}, false, "path"},
          {"clipboard_copy_image", {{"path", folder}}, true, "false"},
          {"clipboard_copy_image", {{"path", file}}, true, "false"},
          {"clipboard_copy_image", {{"path", folder + "/missing.png"}}, true, "false"},
      });
}

// job_start must check every argument before anything runs. A file entry needs a string id, a path
// and a rootDir. options must be present but may be null, and jobId must be a string or null.
TEST(Dispatch, JobStartArguments) {
  Harness h;
  // Rejected calls run nothing: no job is registered and the counter stays.
  check_rows(h,
             {
                 {"job_start", {{"options", nullptr}}, false, "files"},
                 {"job_start", {{"files", nullptr}, {"options", nullptr}}, false, "files"},
                 {"job_start", {{"files", {{{"id", "a"}}}}, {"options", nullptr}}, false, "files"},
                 {"job_start",
                  {{"files", {{{"id", 1}, {"path", "/p"}, {"rootDir", "/"}}}}, {"options", {}}},
                  false,
                  "files"},
                 {"job_start", {{"files", json::array()}}, false, "options"},
                 {"job_start",
                  {{"files", json::array()}, {"options", nullptr}, {"jobId", 5}},
                  false,
                  "jobId"},
             });
  // The job slot is behind a lock; an empty optional means no job was registered.
  EXPECT_FALSE(h.state->job.lock()->has_value());
  EXPECT_EQ(h.state->job_counter.load(), 0u);
  // No events either, so a rejected start cannot reach the page.
  EXPECT_TRUE(h.platform->events().empty());

  // An empty list is a reply, not a rejection; null options and a null id are accepted.
  check_rows(h, {
                    {"job_start",
                     {{"files", json::array()}, {"options", nullptr}, {"jobId", nullptr}},
                     true,
                     R"({"message":"没有可处理的图片","ok":false})"},
                });
}

// The payload may be absent, null or an object whose fields have the right types. As an array it
// must have exactly five elements: four or six are rejected. Each accepted call shows one message
// box and replies 1.
TEST(Dispatch, DialogConfirmPayloadRules) {
  Harness h;
  check_rows(h, {
                    {"dialog_confirm",
                     {{"payload", json::array({"t", nullptr, nullptr, nullptr})}},
                     false,
                     "payload"},
                    {"dialog_confirm",
                     {{"payload", json::array({"t", nullptr, nullptr, nullptr, nullptr, 1})}},
                     false,
                     "payload"},
                    {"dialog_confirm", {{"payload", {{"buttons", "ok"}}}}, false, "payload"},
                    {"dialog_confirm", {{"payload", {{"title", 5}}}}, false, "payload"},
                    {"dialog_confirm", {{"payload", 5}}, false, "payload"},
                    {"dialog_confirm", json::object(), true, "1"},
                    {"dialog_confirm", {{"payload", nullptr}}, true, "1"},
                    {"dialog_confirm",
                     {{"payload", json::array({"t", nullptr, nullptr, nullptr, nullptr})}},
                     true,
                     "1"},
                });
  // Rejected payloads show nothing.
  ASSERT_EQ(h.platform->message_boxes().size(), 3u);
  // The third box comes from the five-element array, whose first element became the title.
  EXPECT_EQ(h.platform->message_boxes()[2].title, "t");
}

// Names must match exactly: case, prefixes, suffixes and surrounding whitespace all count. An
// unknown name is reported as not handled, and its rejection body quotes the name.
TEST(Dispatch, UnknownNamesAreRejectedAndChangeNothing) {
  Harness h;
  for (const std::string name : {"App_info", "app_inf", "job_starts", "JOB_CANCEL", "", " app_info",
                                 "take_pending_paths\n"}) {
    SCOPED_TRACE(name);
    auto result = h.call(name, json::object());
    EXPECT_FALSE(result.handled);
    EXPECT_FALSE(result.reply.ok);
    EXPECT_NE(result.reply.body.find(name), std::string::npos);
  }
  // take_pending_paths with a trailing newline did not run, so the page was never marked ready.
  EXPECT_FALSE(*h.state->frontend_ready.lock());
  EXPECT_TRUE(h.platform->calls().empty());
}

// Only the main frame of the application's own page is answered. Its URL has the exact lowercase
// scheme and host, with nothing after the host but an optional path, query or fragment. Another
// host, host suffix, port, user part, scheme or a sub-frame is refused.
TEST(Dispatch, AnswersOnlyTheApplicationsOwnPage) {
  struct Case {
    CallerOrigin origin;
    bool answered;
  };
  const std::vector<Case> cases = {
      {{"kestrova://localhost/index.html", true}, true},
      {{"kestrova://localhost/", true}, true},
      {{"kestrova://localhost", true}, true},
      {{"kestrova://localhost?x=1", true}, true},
      {{"kestrova://localhost#top", true}, true},
      {{"kestrova://localhost/index.html", false}, false},  // a sub-frame
      {{"kestrova://localhost.example.com/", true}, false},
      {{"kestrova://localhost:8080/", true}, false},
      {{"kestrova://localhost@example.com/", true}, false},
      {{"kestrova://user@localhost/", true}, false},
      {{"KESTROVA://localhost/", true}, false},
      {{"https://localhost/", true}, false},
      {{"https://velmaro.cn/", true}, false},
      {{"about:blank", true}, false},
      {{"", true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin.url + (c.origin.main_frame ? " main" : " sub"));
    // A fresh harness for each case, so frontend_ready starts false and shows whether this one
    // call got through.
    Harness h;
    // take_pending_paths is used because answering it marks the page ready.
    auto result = h.call("take_pending_paths", json::object(), c.origin);
    EXPECT_EQ(result.reply.ok, c.answered) << result.reply.body;
    // A refused caller reaches nothing: the page is not marked ready.
    EXPECT_EQ(*h.state->frontend_ready.lock(), c.answered);
  }
}

TEST(Dispatch, SyncCommandsAnswerInlineAndTasksOnAPoolThread) {
  Harness h;
  const std::set<std::string> tasks = {
      "check_update",       "files_inspect",      "files_preview",     "dialog_confirm",
      "dialog_pick_images", "dialog_pick_folder", "dialog_pick_output"};
  // command_names must list 21 commands, of which exactly the seven in the set are tasks.
  std::size_t count = 0;
  for (auto name : command_names()) {
    ++count;
    EXPECT_EQ(is_task_command(name), tasks.count(std::string(name)) == 1) << name;
  }
  EXPECT_EQ(count, 21u);

  // Ten of the fourteen non-task commands; arguments are picked so each call is accepted or
  // refused quickly.
  const std::vector<std::pair<std::string, json>> sync_calls = {
      {"app_info", json::object()},
      {"job_cancel", json::object()},
      {"file_exists", {{"path", ""}}},
      {"settings_get", json::object()},
      {"settings_set", {{"patch", nullptr}}},
      {"shell_show_item", {{"path", ""}}},
      {"shell_open_path", {{"path", ""}}},
      {"take_pending_paths", json::object()},
      {"shell_open_external", {{"url", "ftp://x/"}}},
      {"clipboard_copy_image", {{"path", ""}}},
  };
  for (const auto& [name, args] : sync_calls) {
    auto result = h.call(name, args);
    EXPECT_TRUE(result.answered_inline) << name;
    EXPECT_EQ(result.reply_thread, std::this_thread::get_id()) << name;
  }

  // A dialog command waits on its pool thread until the main thread's dialog is answered;
  // dispatch_command itself returns at once.
  h.platform->hold_dialogs = true;
  h.platform->picker_answer = {{PickedEntry::Kind::Path, "/p/out"}};
  // The callback runs on a pool thread, possibly after this scope has moved on. The shared pointer
  // keeps the promise alive for as long as the callback exists.
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto future = promise->get_future();
  std::thread::id replier;
  // dispatch_command returns true here, before the dialog is answered, while the pool thread waits
  // for the dialog.
  EXPECT_TRUE(dispatch_command(h.app, {"dialog_pick_output", json::object(), testing::own_page()},
                               [promise, &replier](CommandReply reply) {
                                 replier = std::this_thread::get_id();
                                 promise->set_value(std::move(reply));
                               }));
  // No reply within 50 ms shows that the reply waits on the held dialog.
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  ASSERT_TRUE(h.platform->answer_dialogs(1));
  auto reply = future.get();
  // The picked path comes back as a JSON string.
  EXPECT_EQ(reply.body, "\"/p/out\"");
  EXPECT_NE(replier, std::this_thread::get_id());
}

TEST(Dispatch, TaskRepliesArriveInAnyOrder) {
  Harness h;
  h.platform->hold_dialogs = true;
  std::promise<CommandReply> confirm;
  std::promise<CommandReply> inspect;
  // The first request waits for its dialog while the second, started later, answers first.
  dispatch_command(h.app, {"dialog_confirm", json::object(), testing::own_page()},
                   [&](CommandReply r) { confirm.set_value(std::move(r)); });
  // Waiting until the confirm dialog is held makes the order of the two calls certain before the
  // second starts.
  ASSERT_TRUE(h.platform->wait_for_held(1));
  dispatch_command(h.app, {"files_inspect", {{"paths", json::array()}}, testing::own_page()},
                   [&](CommandReply r) { inspect.set_value(std::move(r)); });
  auto confirm_future = confirm.get_future();
  // The inspection replies while the confirm call is still blocked on its dialog.
  EXPECT_EQ(inspect.get_future().get().body, "[]");
  // A zero wait checks the confirm reply is still pending without blocking.
  EXPECT_EQ(confirm_future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  ASSERT_TRUE(h.platform->answer_dialogs(1));
  EXPECT_EQ(confirm_future.get().body, "1");
}

TEST(Dispatch, RecordRepliesKeepFieldOrderAndMapsAreSorted) {
  Harness h;
  auto info = h.call("app_info").reply.body;
  const std::vector<std::string> keys = {
      "\"version\":", "\"platform\":", "\"arch\":", "\"pictures\":", "\"documents\":", "\"cpus\":"};
  // Each search starts where the previous key was found, so the keys must appear in this order.
  std::size_t at = 0;
  for (const auto& key : keys) {
    auto found = info.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " in " << info;
    at = found;
  }
  EXPECT_TRUE(h.call("app_info").value()["cpus"].is_number_unsigned());

  // The patch's keys are given out of order at both levels.
  h.call("settings_set", {{"patch", {{"zeta", 1}, {"Alpha", {{"b", 2}, {"a", 1}}}}}});
  auto settings = h.call("settings_get").reply.body;
  // The body is compact JSON with no spaces.
  EXPECT_EQ(settings.find(" "), std::string::npos) << "compact";
  // Keys are sorted by byte value at every level: "Alpha" comes before "options" because uppercase
  // letters sort first, and "a" comes before "b" inside it.
  EXPECT_LT(settings.find("\"Alpha\":{\"a\":1,\"b\":2}"), settings.find("\"options\""));
  EXPECT_LT(settings.find("\"options\""), settings.find("\"zeta\""));
}

TEST(Dispatch, CommandsNeedingTheStateAreRefusedBeforeItIsRegistered) {
  // No shared state is registered. Commands that use it are still handled but refused, while
  // file_exists works without it.
  Harness h(/*register_state=*/false);
  for (const std::string name : {"job_cancel", "settings_get", "take_pending_paths"}) {
    auto result = h.call(name);
    EXPECT_TRUE(result.handled);
    EXPECT_FALSE(result.reply.ok) << name;
  }
  EXPECT_TRUE(h.call("file_exists", {{"path", ""}}).reply.ok);
}

TEST(Dispatch, AnAbandonedLockRejectsTheCallInsteadOfStoppingTheProcess) {
  Harness h;
  try {
    // The guard is destroyed while the exception unwinds, which leaves the settings lock
    // abandoned. The next call must report this rather than stop the process.
    auto guard = h.state->settings.lock();
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  auto result = h.call("settings_get");
  EXPECT_FALSE(result.reply.ok);
  // The rejection names the lock that failed.
  EXPECT_NE(result.reply.body.find("settings lock"), std::string::npos) << result.reply.body;
}

TEST(Dispatch, ContextMenuCommandsStoreThePreference) {
  Harness h;
  const char* old_home = std::getenv("HOME");
  // HOME is copied before it is changed, because the pointer getenv returns may not stay valid
  // after setenv.
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", h.dir.path().c_str(), 1);
  auto set = h.call("context_menu_set", {{"enabled", true}});
  auto status = h.call("context_menu_status");
  // HOME is restored before any ASSERT can return early, so later tests see the original value.
  if (old_home) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  ASSERT_TRUE(set.reply.ok) << set.reply.body;
  EXPECT_EQ(set.value()["installed"], true) << set.reply.body;
  EXPECT_EQ(status.value()["installed"], true) << status.reply.body;
  EXPECT_TRUE(
      std::filesystem::is_regular_file(h.dir / ".local/share/nautilus/scripts/用云舟压缩图片"));
  // The preference must be kept both in memory and in the harness folder's settings file.
  EXPECT_EQ(settings_get(*h.state)["preferences"]["contextMenu"], true);
  EXPECT_EQ(json::parse(testing::read_file(h.dir / "settings.json"))["preferences"]["contextMenu"],
            true);
}

}  // namespace
}  // namespace kestrova
