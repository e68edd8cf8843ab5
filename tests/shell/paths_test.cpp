#include "shell/paths/open_paths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "bridge_harness.h"

namespace kestrova {
namespace {

using nlohmann::json;
using testing::Harness;

std::vector<std::string> open_path_events(testing::FakePlatform& platform) {
  std::vector<std::string> paths;
  for (const auto& event : platform.events()) {
    EXPECT_EQ(event.name, "app:open-paths");
    for (const auto& path : json::parse(event.payload)) paths.push_back(path.get<std::string>());
  }
  return paths;
}

const std::vector<std::string> kForward = {"unminimize", "show", "focus"};

TEST(OpenPaths, EarlyPathsWaitAndComeFirst) {
  Harness h(/*register_state=*/false);
  const auto a = h.dir.write("a.png", "x").string();
  const auto b = h.dir.write("b.jpg", "x").string();
  const auto folder = (h.dir / "folder").string();
  std::filesystem::create_directories(folder);

  // An Opened event before the state exists: kept, nothing shown.
  handle_open_paths(h.app, {b});
  EXPECT_TRUE(h.platform->calls().empty());
  EXPECT_EQ(*h.app.early_paths().lock(), std::vector<std::string>{b});

  // Start-up: register, then the launch arguments (program path dropped by the caller), then the
  // empty hand-over.
  h.app.register_state(h.state);
  const auto notes = h.dir.write("notes.txt", "x").string();
  handle_open_paths(h.app, {a, "-psn_0_1", folder, notes, a});
  handle_open_paths(h.app, {});
  EXPECT_TRUE(h.app.early_paths().lock()->empty());
  EXPECT_TRUE(h.platform->events().empty()) << "the page has not taken the queue yet";
  EXPECT_EQ(h.platform->calls(), kForward);

  // The text file travels too: the page names it as left out rather than dropping it unseen.
  EXPECT_EQ(h.call("take_pending_paths").value(), json({b, a, folder, notes}));
  EXPECT_EQ(h.call("take_pending_paths").value(), json::array());

  // Once the page is ready, later batches come as events at once.
  handle_open_paths(h.app, {b});
  EXPECT_EQ(open_path_events(*h.platform), std::vector<std::string>{b});
  EXPECT_TRUE(h.state->pending_paths.lock()->empty());
}

TEST(OpenPaths, ABatchLeftEmptyCausesNothing) {
  Harness h;
  handle_open_paths(h.app, {"", "-x", "  ", "\"\""});
  EXPECT_TRUE(h.platform->calls().empty());
  EXPECT_TRUE(h.state->pending_paths.lock()->empty());
}

// `kestrova phot0.jpg`: a path that names nothing brings the window forward and reaches the page,
// which names it as left out, instead of being dropped without a word.
TEST(OpenPaths, APathNamingNothingReachesThePage) {
  Harness h;
  const auto missing = (h.dir / "phot0.jpg").string();
  const auto gone = h.dir.path().string() + "/moved/away.png";
  handle_open_paths(h.app, {missing, gone});
  EXPECT_EQ(h.platform->calls(), kForward);
  EXPECT_EQ(h.call("take_pending_paths").value(), json({missing, gone}));
}

TEST(SecondInstance, BringsTheWindowForwardAndResolvesAgainstItsOwnFolder) {
  Harness h;
  h.call("take_pending_paths");  // the page is ready
  testing::TempDir elsewhere;
  const auto image = elsewhere.write("photo.png", "x");
  std::filesystem::create_directories(elsewhere / "kestrova");

  // No arguments: forward only.
  handle_second_instance(h.app, {"/usr/bin/kestrova"}, elsewhere.path());
  EXPECT_EQ(h.platform->calls(), kForward);
  EXPECT_TRUE(h.platform->events().empty());

  // A relative path, twice, and quoted: resolved against the second launch's folder, once. The
  // program path started through PATH does not pick up a folder of the same name.
  h.platform->clear_calls();
  handle_second_instance(h.app, {"kestrova", "photo.png", " \"photo.png\" ", "./photo.png"},
                         elsewhere.path());
  ASSERT_EQ(open_path_events(*h.platform),
            std::vector<std::string>{(elsewhere.path() / "photo.png").string()});
  EXPECT_EQ(std::filesystem::canonical(open_path_events(*h.platform)[0]),
            std::filesystem::canonical(image));

  // A relative name that exists only in the running instance's folder is not found: it reaches
  // the page as the second launch's path, which names nothing.
  h.platform->clear_calls();
  testing::TempDir empty;
  handle_second_instance(h.app, {"/usr/bin/kestrova", "photo.png"}, empty.path());
  EXPECT_EQ(open_path_events(*h.platform),
            (std::vector<std::string>{(elsewhere.path() / "photo.png").string(),
                                      (empty.path() / "photo.png").string()}));
}

// A second launch's arguments through the whole filter, as the page then receives them: a name is
// taken as written when it exists so, trimmed only when it names nothing; letter case tells files
// apart; a file that is not an image, or a path that names nothing, arrives to be named as left
// out.
TEST(SecondInstance, ArgumentsReachThePageAsTheFilesTheyName) {
  Harness h;
  h.call("take_pending_paths");  // the page is ready
  testing::TempDir dir;
  const std::string d = dir.path().string();
  for (const char* name : {" lead.png", "lead.png", "trail.png ", "Photo.jpg", "photo.jpg",
                           "\"q\".png", "plain.png", "shot.dib", "sub/inner.png", "-x.png", "-"}) {
    dir.write(name, "x");
  }
  struct Case {
    std::string label;
    std::vector<std::string> args;  // after the program path
    std::vector<std::string> arrived;
  };
  const std::vector<Case> cases = {
      {"relative name with a leading blank", {" lead.png"}, {d + "/ lead.png"}},
      {"absolute name with a leading blank", {d + "/ lead.png"}, {d + "/ lead.png"}},
      {"the name without the blank", {"lead.png"}, {d + "/lead.png"}},
      {"a trailing blank", {"trail.png "}, {d + "/trail.png "}},
      {"quotation marks that belong to the name", {"\"q\".png"}, {d + "/\"q\".png"}},
      {"quotes and blanks put around a name", {" \"plain.png\" "}, {d + "/plain.png"}},
      {"a blank before a name that exists only without it", {" plain.png"}, {d + "/plain.png"}},
      {"case twins", {"Photo.jpg", "photo.jpg"}, {d + "/Photo.jpg", d + "/photo.jpg"}},
      {"one file under two spellings",
       {"photo.jpg", "./photo.jpg", d + "//photo.jpg"},
       {d + "/photo.jpg"}},
      {"relative and absolute forms of one file",
       {"sub/inner.png", d + "/sub/../sub/inner.png"},
       {d + "/sub/inner.png"}},
      {"a file that is not an image",
       {"shot.dib", "plain.png"},
       {d + "/shot.dib", d + "/plain.png"}},
      {"options and blanks are dropped; a missing file arrives to be named",
       {"-psn_0_1", "missing.png", "  "},
       {d + "/missing.png"}},
      {"after the end of the options a leading dash is part of a name",
       {"-x.png", "--", "-x.png", "plain.png"},
       {d + "/-x.png", d + "/plain.png"}},
      {"after the end of the options an option's name or a second end is a path",
       {"--", "--help", "--"},
       {d + "/--help", d + "/--"}},
      {"a lone dash is a name before the end of the options too", {"-"}, {d + "/-"}},
      {"a lone dash after the end of the options", {"--", "-"}, {d + "/-"}},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"kestrova"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    handle_second_instance(h.app, args, dir.path());
    std::vector<std::string> arrived = open_path_events(*h.platform);
    arrived.erase(arrived.begin(), arrived.begin() + static_cast<std::ptrdiff_t>(seen));
    seen += arrived.size();
    EXPECT_EQ(arrived, c.arrived) << c.label;
  }
}

// Every path reaches the page absolute and in its plain form, so that the page, which knows a
// path by its text, recognises one it lists already.
TEST(ResolveArgument, PathsBecomeAbsoluteAndNormal) {
  const std::filesystem::path cwd = "/home/u/pics/sub";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.png", "/home/u/pics/sub/a.png"},
      {"../a.png", "/home/u/pics/a.png"},
      {"./a.png", "/home/u/pics/sub/a.png"},
      {"x/./y/../../b.png", "/home/u/pics/sub/b.png"},
      {"../../../../../c.png", "/c.png"},
      {"..", "/home/u/pics"},
      {".", "/home/u/pics/sub"},
      {"more//deep/", "/home/u/pics/sub/more/deep"},
      {" \"../a b.png\" ", "/home/u/pics/a b.png"},
      {"/abs/./x/../a.png", "/abs/a.png"},
      {"//abs//a.png", "/abs/a.png"},
      {"/", "/"},
      {"-psn_0_1", "-psn_0_1"},
      {"  ", "  "},
      {"\"\"", "\"\""},
      {"file:///home/u/a%20b.png", "/home/u/a b.png"},
      {"FILE://localhost/home/u/x/../%E4%BA%91.png", "/home/u/云.png"},
      {"file://otherhost/home/u/a.png", ""},
  };
  for (const auto& [arg, expected] : cases) EXPECT_EQ(resolve_argument(arg, cwd), expected) << arg;
  // Without a working folder a relative path stays as it is; an absolute one is still normalised.
  EXPECT_EQ(resolve_argument("../a.png", {}), "../a.png");
  EXPECT_EQ(resolve_argument("/p/q/../a.png", {}), "/p/a.png");
}

// `cd pics/sub && kestrova ../a.png` names pics/a.png, which the page may list already. Links are
// not resolved: "link/.." is the folder the link sits in, as the user's shell sees it.
TEST(SecondInstance, RelativeFormsArriveNormalised) {
  Harness h;
  h.call("take_pending_paths");  // the page is ready
  const auto a = h.dir.write("pics/a.png", "x");
  h.dir.write("pics/sub/b.png", "x");
  h.dir.write("elsewhere/c.png", "x");
  std::filesystem::create_directory_symlink(h.dir / "elsewhere", h.dir / "pics" / "sub" / "link");

  handle_second_instance(
      h.app, {"kestrova", "../a.png", "./b.png", "link/../b.png", "link/c.png", "../sub/"},
      h.dir / "pics" / "sub");
  const std::string base = (h.dir / "pics").string();
  EXPECT_EQ(open_path_events(*h.platform),
            (std::vector<std::string>{base + "/a.png", base + "/sub/b.png",
                                      base + "/sub/link/c.png", base + "/sub"}));
}

// A second launch racing the page's first take: every path arrives exactly once, either in the
// answer or as an event.
TEST(OpenPaths, NoPathLostOrDeliveredTwiceUnderRaces) {
  for (int round = 0; round < 20; ++round) {
    Harness h(/*register_state=*/false);
    std::vector<std::string> files;
    for (int i = 0; i < 60; ++i)
      files.push_back(h.dir.write("f" + std::to_string(i) + ".png", "x"));

    std::atomic<bool> go{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t) {
      senders.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        for (int i = t; i < 60; i += 3) {
          handle_second_instance(h.app, {"/usr/bin/kestrova", files[i]}, "/");
        }
      });
    }
    go.store(true);
    // Start-up registers the state and hands over the early list while the senders run.
    std::this_thread::sleep_for(std::chrono::microseconds(round * 50));
    h.app.register_state(h.state);
    handle_open_paths(h.app, {});
    std::vector<std::string> taken;
    for (const auto& path : take_pending_paths(*h.state)) taken.push_back(path);
    for (auto& sender : senders) sender.join();
    // Once the page has taken the queue nothing may stay behind in it: every later batch must
    // have gone out as an event.
    EXPECT_TRUE(take_pending_paths(*h.state).empty()) << "round " << round;

    std::vector<std::string> all = taken;
    for (const auto& path : open_path_events(*h.platform)) all.push_back(path);
    EXPECT_TRUE(h.app.early_paths().lock()->empty());
    std::multiset<std::string> seen(all.begin(), all.end());
    ASSERT_EQ(seen.size(), files.size()) << "round " << round;
    for (const auto& file : files) EXPECT_EQ(seen.count(file), 1u) << file;
  }
}

}  // namespace
}  // namespace kestrova
