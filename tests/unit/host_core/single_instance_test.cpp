/*
 * Tests the single-instance hand-over. The first process to claim an id becomes primary and
 * listens on a local socket in the runtime folder it was given. A later claim sends its working
 * directory and arguments there as JSON and returns HandedOver. parseHandover is checked on its
 * own against accepted and refused shapes. The fixture tests run the primary's listener on this
 * thread's default main context, while second launches run on other threads and raw clients send
 * without blocking; they cover malformed messages, running out of descriptors, and a runtime path
 * too long for a socket address.
 */
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "host/single_instance.h"

namespace quorvo::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each refused case gives the exact reason parseHandover writes into why. Extra keys are ignored.
// The 100000-bracket case must be refused rather than parsed. The last case has a working
// directory exactly kMaxHandoverBytes long, so the whole message is over the limit.
TEST(ParseHandover, ReadsOnlyTheDeclaredShape) {
  struct Case {
    std::string message;
    const char* why;  // nullptr: accepted
  } cases[] = {
      {R"({"workingDirectory":"/home/a","arguments":["quorvo","quorvo://x"]})", nullptr},
      {R"({"workingDirectory":"/","arguments":[],"extra":{"ignored":true}})", nullptr},
      {R"({"arguments":["quorvo"],"workingDirectory":5})",
       "workingDirectory is missing or not a text"},
      {R"({"arguments":["quorvo"]})", "workingDirectory is missing or not a text"},
      {R"({"workingDirectory":"/","arguments":"quorvo"})", "arguments is missing or not a list"},
      {R"({"workingDirectory":"/"})", "arguments is missing or not a list"},
      {R"({"workingDirectory":"/","arguments":["quorvo",5]})",
       "arguments holds a value that is not a text"},
      {R"({"workingDirectory":"/","arguments":["quorvo",null]})",
       "arguments holds a value that is not a text"},
      {R"(["quorvo"])", "not a JSON object"},
      {"", "not JSON, or nested too deep"},
      {"{\"workingDirectory\":", "not JSON, or nested too deep"},
      {"not json", "not JSON, or nested too deep"},
      {R"({"workingDirectory":"/","arguments":)" + std::string(100000, '[') +
           std::string(100000, ']') + "}",
       "not JSON, or nested too deep"},
      {R"({"workingDirectory":")" + std::string(kMaxHandoverBytes, 'x') + R"(","arguments":[]})",
       "longer than 262144 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 80));
    std::string why;
    auto handover = parseHandover(c.message, why);
    if (c.why) {
      EXPECT_FALSE(handover);
      EXPECT_EQ(why, c.why);
    } else {
      EXPECT_TRUE(handover) << why;
    }
  }
  std::string why;
  auto h = parseHandover(R"({"workingDirectory":"/w","arguments":["a","b"]})", why);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->workingDirectory, "/w");
  EXPECT_EQ(h->arguments, (std::vector<std::string>{"a", "b"}));
}

// Runs the default main context until `done` or the cap.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds cap = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + cap;
  // A do-nothing source every 10 ms: the blocking iteration below wakes at least that often, so
  // done and the deadline are checked again even when no other source fires.
  guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return done();
}

// A local process that writes straight to the socket.
int sendRaw(const std::string& path, const std::string& message) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  // The listener reads on this thread's main loop: keep it turning while the
  // socket buffer is full.
  std::size_t done = 0;
  while (done < message.size()) {
    // Sends without blocking, because the listener drains the socket only while this thread turns
    // the main context. EAGAIN turns the context once; any other error or a zero write stops.
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    ssize_t n =
        ::send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EAGAIN) {
      g_main_context_iteration(nullptr, FALSE);
      continue;
    }
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  // The write side is already shut to end the message. The descriptor stays open so the reply can
  // be read, and the caller closes it.
  return fd;
}

std::string answerOf(int fd) {
  std::string text;
  char chunk[64];
  ssize_t n;
  // Returns only what is readable right now, so an empty answer means no reply yet or a closed
  // peer; callers poll it through spinUntil.
  while ((n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named by process id and test name, so runs and tests never share a folder; leftovers are
    // removed and the folder is made owner-only.
    runtime = fs::temp_directory_path() /
              ("quorvo-instance-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(runtime);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(runtime); }

  // A second launch, in a thread of its own: the main context stays with the test.
  std::future<SingleInstance::Role> launchSecond(const fs::path& dir,
                                                 std::vector<std::string> args) {
    // A second instance's claim waits for the primary's answer, and the primary answers only while
    // this thread turns the main context, so the claim must run elsewhere. dir and args are
    // captured by value.
    return std::async(std::launch::async, [dir, args] {
      SingleInstance second(kId, dir.string());
      return second.claim({"/work", args});
    });
  }

  static constexpr const char* kId = "dev.quorvo.test";
  fs::path runtime;
};

TEST_F(SingleInstanceTest, ThePrimarySurvivesMalformedHandOversAndTakesTheNextGoodOne) {
  SingleInstance primary(kId, runtime.string());
  ASSERT_EQ(primary.claim({"/", {"quorvo"}}), SingleInstance::Role::Primary) << primary.error();
  std::vector<Handover> received;
  primary.listen([&](Handover h) { received.push_back(std::move(h)); });

  // A wrong type, an unterminated 200000-deep array, and blanks past kMaxHandoverBytes. Each must
  // be answered "refused" and deliver nothing to the handler.
  const std::string bad[] = {
      R"({"arguments":["quorvo"],"workingDirectory":5})",
      "{\"workingDirectory\":\"/\",\"arguments\":" + std::string(200000, '['),
      std::string(kMaxHandoverBytes + 10, ' '),
  };
  for (const auto& message : bad) {
    int fd = sendRaw(primary.socketPath(), message);
    std::string reply;
    ASSERT_TRUE(spinUntil([&] {
      reply += answerOf(fd);
      return !reply.empty();
    }));
    EXPECT_EQ(reply, "refused\n");
    ::close(fd);
  }
  EXPECT_TRUE(received.empty());

  auto second = launchSecond(runtime, {"quorvo", "quorvo://auth/callback?code=1"});
  ASSERT_TRUE(spinUntil([&] { return !received.empty(); }));
  EXPECT_EQ(second.get(), SingleInstance::Role::HandedOver);
  EXPECT_EQ(received[0].arguments.back(), "quorvo://auth/callback?code=1");
}

TEST_F(SingleInstanceTest, OutOfDescriptorsTheListenerBacksOffAndRecovers) {
  SingleInstance primary(kId, runtime.string());
  ASSERT_EQ(primary.claim({"/", {"quorvo"}}), SingleInstance::Role::Primary) << primary.error();
  std::vector<Handover> received;
  primary.listen([&](Handover h) { received.push_back(std::move(h)); });
  int client = sendRaw(primary.socketPath(), R"({"workingDirectory":"/","arguments":["q"]})");

  // As under a low `ulimit -n`: the lowest free descriptor is over the limit.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // dup yields the lowest free descriptor. With the soft limit set to that number, accepting the
  // already connected client needs a descriptor at the limit and fails.
  int probe = ::dup(0);
  ::close(probe);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(probe);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  // Count the main loop's wake-ups over a short span: a listener that retries
  // accept at once wakes it thousands of times.
  bool over = false;
  g_timeout_add(
      300,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &over);
  // The 300 ms source is itself one wake-up. Fewer than 20 means the listener waits between accept
  // attempts, and the 100000 cap stops a spinning listener from hanging the test.
  int wakeups = 0;
  while (!over && wakeups < 100000) {
    g_main_context_iteration(nullptr, TRUE);
    ++wakeups;
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LT(wakeups, 20);
  EXPECT_TRUE(received.empty());

  // With descriptors back, the waiting launch is served.
  std::string reply;
  ASSERT_TRUE(spinUntil([&] {
    reply += answerOf(client);
    return !received.empty() && !reply.empty();
  }));
  EXPECT_EQ(reply, "ok\n");
  ::close(client);
}

TEST_F(SingleInstanceTest, ALongRuntimeFolderGetsAShortPrivateSocketPathNeverACutOne) {
  // A 120-character folder name alone is longer than sun_path, so the socket cannot sit in this
  // folder under its full path.
  const fs::path longRuntime = runtime / std::string(120, 'r');
  fs::create_directories(longRuntime);
  fs::permissions(longRuntime, fs::perms::owner_all);
  std::string firstPath;
  {
    SingleInstance first(kId, longRuntime.string());
    ASSERT_EQ(first.claim({"/", {"quorvo"}}), SingleInstance::Role::Primary) << first.error();
    firstPath = first.socketPath();
    EXPECT_LT(firstPath.size(), sizeof(sockaddr_un::sun_path));
    struct stat st {};
    ASSERT_EQ(::stat(firstPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    ASSERT_EQ(::stat(fs::path(firstPath).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 0077, 0u);

    std::vector<Handover> received;
    first.listen([&](Handover h) { received.push_back(std::move(h)); });
    auto second = launchSecond(longRuntime, {"quorvo", "again"});
    ASSERT_TRUE(spinUntil([&] { return !received.empty(); }));
    EXPECT_EQ(second.get(), SingleInstance::Role::HandedOver);
  }
  // Destroying the primary at the end of the scope removed its socket. A new instance with the
  // same id and folder derives the same short path and can claim it again.
  EXPECT_FALSE(fs::exists(firstPath));
  // Every later start finds the same path free again.
  SingleInstance later(kId, longRuntime.string());
  EXPECT_EQ(later.claim({"/", {"quorvo"}}), SingleInstance::Role::Primary) << later.error();
  EXPECT_EQ(later.socketPath(), firstPath);
}

}  // namespace
}  // namespace quorvo::host
