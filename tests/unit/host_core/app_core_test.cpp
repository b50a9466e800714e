/*
 * Checks four pieces of the host core on their own: which links may be handed out to be opened,
 * which command lines carry an accepted deep link and how its query is stripped, how saved window
 * geometry round-trips through a file and which entries are refused, and how the keepalive loop
 * starts and stops its pings. The window-state test works in a scratch folder under the temp
 * directory, and the keepalive test watches pings through a recording event sink.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/app/deep_link.h"
#include "core/app/keepalive.h"
#include "core/app/link_policy.h"
#include "core/app/window_state.h"

namespace quorvo {
namespace {

namespace fs = std::filesystem;

TEST(LinkPolicyTest, OnlyWebMailAndPhoneLinksLeaveTheProgram) {
  struct Case {
    const char* uri;
    bool external;
  };
  // Only http, https, mailto and tel count as external, with the scheme matched without case; the
  // file, script, app-scheme, ftp, data, empty and relative cases all stay inside.
  const Case cases[] = {
      {"https://quorvo.app/help", true}, {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM", true},     {"mailto:help@quorvo.app", true},
      {"tel:+3100000000", true},         {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},    {"quorvo-app://localhost/x", false},
      {"ftp://example.com", false},      {"", false},
      {"/relative/path", false},         {"data:text/html,hi", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isExternallyOpenable(c.uri), c.external) << c.uri;
}

TEST(DeepLinkTest, AcceptsOnlyTheProgramPathAndOneLinkOfTheScheme) {
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    std::optional<std::string> link;
  };
  // A link is accepted only when the arguments are exactly the program path plus one link whose
  // scheme matches the one passed in, compared without case and returned as given; a bare scheme
  // with nothing after the colon, a third argument or another scheme gives nothing.
  const Case cases[] = {
      {{"quorvo", "quorvo://auth/callback?code=abc"}, "quorvo://auth/callback?code=abc"},
      {{"quorvo", "QUORVO://auth/callback?code=abc"}, "QUORVO://auth/callback?code=abc"},
      {{"quorvo"}, std::nullopt},
      {{"quorvo", "quorvo://auth/callback?code=abc", "--extra"}, std::nullopt},
      {{"quorvo", "https://quorvo.app/callback"}, std::nullopt},
      {{"quorvo", "not a url"}, std::nullopt},
      {{"quorvo", "quorvo:"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acceptedDeepLink(c.args, "quorvo"), c.link) << (c.args.size() > 1 ? c.args[1] : "");
  }
  // Both the query and the fragment are dropped, so neither the code nor the token in these inputs
  // survives.
  EXPECT_EQ(linkWithoutQuery("quorvo://auth/callback?code=secret#x"), "quorvo://auth/callback");
  EXPECT_EQ(linkWithoutQuery("quorvo://auth/callback#access_token=t"), "quorvo://auth/callback");
}

TEST(WindowStateTest, RoundTripsAndSkipsWhatItCannotTrust) {
  auto dir = fs::temp_directory_path() / "quorvo-window-state-test";
  fs::remove_all(dir);
  WindowStateFile file(dir / ".window-state.json");
  EXPECT_TRUE(file.load().empty());  // missing file

  std::map<std::string, WindowGeometry> saved{{"main", {10, 20, 800, 600}},
                                              {"logs", {-5, 0, 720, 520}}};
  ASSERT_TRUE(file.save(saved));
  EXPECT_EQ(file.load(), saved);
  // A successful save leaves no temporary file beside the target.
  EXPECT_FALSE(fs::exists(dir / ".window-state.json.tmp"));

  std::ofstream(dir / ".window-state.json")
      << R"({"main":{"x":1,"y":2,"width":0,"height":5},"logs":{"x":"a"},)"
      << R"("extra":{"x":1,"y":2,"width":3,"height":4}})";
  // Only the complete entry with positive sizes survives: zero width drops "main", and a text x
  // with missing fields drops "logs".
  auto loaded = file.load();
  EXPECT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded["extra"], (WindowGeometry{1, 2, 3, 4}));

  std::ofstream(dir / ".window-state.json") << "{not json";
  EXPECT_TRUE(file.load().empty());
  std::ofstream(dir / ".window-state.json")
      << R"({"main":{"x":1,"y":2,"width":3,"height":4},"deep":)" << std::string(100000, '[')
      << std::string(100000, ']') << "}";
  // A file nested past the bound is refused whole, its valid "main" entry included.
  EXPECT_TRUE(file.load().empty());
  fs::remove_all(dir);
}

class RecordingEvents : public EventSink {
 public:
  void emit(std::string_view event, const nlohmann::json& payload,
            std::optional<std::string>) override {
    std::lock_guard lock(mutex);
    // Only pings with a null payload are counted; any other event still wakes waiters, which then
    // recheck the count.
    if (event == "keepalive-ping" && payload.is_null()) ++pings;
    cv.notify_all();
  }
  int count() {
    std::lock_guard lock(mutex);
    return pings;
  }
  bool waitFor(int n) {
    std::unique_lock lock(mutex);
    // Gives false if the count has not reached n within five seconds, so a stalled loop fails the
    // test instead of hanging it.
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return pings >= n; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  int pings = 0;
};

TEST(KeepaliveTest, StartTwiceStopOnceEndsThePings) {
  auto events = std::make_shared<RecordingEvents>();
  Keepalive keepalive(events, std::chrono::milliseconds(5));
  keepalive.stop();  // without a start: nothing happens
  EXPECT_EQ(events->count(), 0);

  keepalive.start();
  keepalive.start();
  ASSERT_TRUE(events->waitFor(3));
  keepalive.stop();
  EXPECT_FALSE(keepalive.running());
  // Give a straggling ping time to land, then nothing more may come.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const int settled = events->count();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(events->count(), settled);

  // A stop then a start within one interval keeps one loop going.
  keepalive.start();
  keepalive.stop();
  keepalive.start();
  ASSERT_TRUE(events->waitFor(settled + 3));
  keepalive.stop();
}

}  // namespace
}  // namespace quorvo
