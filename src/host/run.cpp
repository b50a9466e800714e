#include "host/run.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/app/paths.h"
#include "core/logs/log.h"
#include "core/logs/log_sink.h"
#include "host/asset_scheme.h"
#include "host/bridge.h"
#include "host/correction_wiring.h"
#include "host/desktop_wiring.h"
#include "host/exit_watch.h"
#include "host/host.h"
#include "host/host_events.h"
#include "host/main_thread.h"
#include "host/setup.h"
#include "host/single_instance.h"
#include "host/subsystems.h"
#include "host/update_wiring.h"
#include "host/web_process_env.h"
#include "host/windows.h"
#include "platform/linux/libsecret_store.h"

// Last: its macros (None, Status, Bool) must not reach the headers above.
#include <X11/Xlib.h>

namespace quorvo::host {

namespace {
constexpr const char* kIdentifier = "dev.quorvo.app";
constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

struct ConfigJob {
  std::vector<std::string> assets;
  std::optional<config::AppContext> result;
  std::string error;
};

// The compiled configuration is built on a thread of its own with a large stack.
config::AppContext buildContextOnThread(std::vector<std::string> assets) {
  ConfigJob job{std::move(assets), std::nullopt, {}};
  pthread_attr_t attr;
  pthread_t thread;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* j = static_cast<ConfigJob*>(data);
        try {
          j->result = config::build_app_context(j->assets);
        } catch (const std::exception& e) {
          j->error = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::abort();
  }
  pthread_setname_np(thread, "config-build");
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "failed to build the application context: %s\n", job.error.c_str());
    std::exit(101);
  }
  return std::move(*job.result);
}

std::string workingDirectory() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// Test sessions may inject a script into every page (QUORVO_E2E_SCRIPT names the file).
std::string extraScript() {
  const char* path = std::getenv("QUORVO_E2E_SCRIPT");
  if (!path || !*path) return {};
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The end after the X server went away (the session ended without a signal, or the
// server crashed): the running capture ends through its close, as at a quit, so that a
// correction that has its answer stores it. No put-back is possible and nothing is handed
// over: the clipboard went with the server. The windows are not shut down, as that needs
// the server too.
[[noreturn]] void endAfterDisplayLost(Host& host) {
  // The pages cannot be reached any more; the line goes to the log file alone.
  if (host.events) host.events->close();
  logs::warn("app_lib", "[app] the X display is gone; the program ends");
  endCaptureAfterDisplayLost(host);
  std::fflush(nullptr);
  std::_Exit(1);
}

// Test sessions may hold the exit where the program could be held for real
// (QUORVO_E2E_HOLD_EXIT, "main-loop" or "windows"), to see the exit end all the same.
void holdExitForTest(const char* where) {
#ifdef QUORVO_TEST_HOOKS
  const char* hold = std::getenv("QUORVO_E2E_HOLD_EXIT");
  if (!std::getenv("QUORVO_E2E_SCRIPT") || !hold || std::strcmp(hold, where) != 0) return;
  for (;;) pause();
#else
  (void)where;
#endif
}

const char* signalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return "SIGHUP";
  }
}

int exitSignalPipe = -1;

// The signals that end the program reach a thread of their own, which begins the exit
// watch and then asks the main loop to quit: a main thread held somewhere (a page's
// process, the engine) cannot keep the exit from beginning, and the watch bounds it.
void listenForExitSignals(Host& host) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    logs::error("app_lib", "[app] cannot listen for the signals that end the program");
    return;
  }
  // A burst of signals must never block the handler.
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  exitSignalPipe = fds[1];
  std::thread([&host, in = fds[0]] {
    pthread_setname_np(pthread_self(), "exit-signals");
    unsigned char signal = 0;
    while (::read(in, &signal, 1) < 0 && errno == EINTR) {
    }
    host.exitWatch->begin(signalName(signal));
    invokeOnMainThread(
        [](gpointer data) -> gboolean {
          holdExitForTest("main-loop");
          quit(*static_cast<Host*>(data));
          return G_SOURCE_REMOVE;
        },
        &host, nullptr);
  }).detach();
  struct sigaction action {};
  action.sa_handler = [](int signal) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] auto written = ::write(exitSignalPipe, &byte, 1);
    errno = saved;
  };
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

[[noreturn]] void endHeldExit(Host& host, const std::string& line) {
  logs::warn("app_lib", line);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(nullptr);
  std::_Exit(host.exitCode);
}

// Test sessions may make one page's first load hang or fail (QUORVO_E2E_FIRST_LOAD,
// "hold:LABEL" or "fail:LABEL"), to see the program bring it back.
std::string firstLoadFault() {
#ifdef QUORVO_TEST_HOOKS
  const char* fault = std::getenv("QUORVO_E2E_FIRST_LOAD");
  if (!std::getenv("QUORVO_E2E_SCRIPT") || !fault) return {};
  return fault;
#else
  return {};
#endif
}

}  // namespace

int run(int argc, char** argv) {
  prepareWebProcessEnvironment();
  std::vector<std::string> arguments(argv, argv + argc);
  if (auto problem = dataDirProblem()) {
    std::fprintf(stderr, "Quorvo cannot start: %s\n", problem->c_str());
    return 1;
  }

  SingleInstance instance(kIdentifier);
  switch (instance.claim({workingDirectory(), arguments})) {
    case SingleInstance::Role::HandedOver:
      return 0;
    case SingleInstance::Role::Failed:
      std::fprintf(stderr, "Quorvo cannot start: %s\n", instance.error().c_str());
      return 1;
    case SingleInstance::Role::Primary:
      break;
  }

  registerPageResources();
  static Host host(buildContextOnThread(listPageAssets()));

  // The windows draw without GL (the views have acceleration off), so GDK need
  // not probe GLX at start, which costs more than a tenth of a second under
  // software rendering. A value the user set is kept.
  g_setenv("GDK_GL", "disable", FALSE);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "error while running the application: cannot open the display\n");
    return 1;
  }

  // A lost X connection, on whichever thread notices it first (GTK's, the clipboard's, the
  // keys'), ends the program through endAfterDisplayLost rather than GTK's own handler,
  // which ends it at once, before a correction that has its answer stores it. Xlib must
  // not go on with a lost connection: every thread that notices waits here for the end.
  XSetIOErrorHandler([](Display*) -> int {
    static std::atomic_flag ending = ATOMIC_FLAG_INIT;
    if (!ending.test_and_set()) std::thread([] { endAfterDisplayLost(host); }).detach();
    for (;;) pause();
  });

  // Before the first worker: the credential store's classes are then set up here.
  platform::LibsecretStore::prepareTypes();
  host.workers = std::make_unique<WorkerPool>(4);

  const auto dataDir = appDataDir(host.context.identity.identifier);
  const auto cacheDir =
      std::filesystem::path(g_get_user_cache_dir()) / host.context.identity.identifier;
  host.windows = std::make_unique<WindowManager>(
      host.context, WindowManager::Options{host.context.pageScheme, dataDir.string(),
                                           cacheDir.string(), extraScript(), firstLoadFault()});
  host.events = std::make_shared<HostEvents>(host.windows.get());
  host.keepalive = std::make_unique<Keepalive>(host.events);

  // The log sink comes last among the services, as the log is the last plugin.
  auto sink = std::make_shared<logs::FileSink>(
      std::make_unique<logs::LogFile>(appLogDir(host.context.identity.identifier),
                                      host.context.identity.productName, systemWallClock()),
      systemWallClock());
  sink->setWindowEmitter([](logs::Level level, const std::string& line) {
    host.events->emit("log://log", {{"level", static_cast<int>(level)}, {"message", line}});
  });
  logs::installSink(sink);

  host.exitWatch =
      std::make_unique<ExitWatch>([] { handOverClipboardAtExit(host); },
                                  [](const std::string& line) { endHeldExit(host, line); });
  installSubsystems(host);
  // From here a signal's exit hands the clipboard over; before, it had nothing to give.
  listenForExitSignals(host);
  host.windows->onCloseRequested = [](AppWindow& w) { on_window_event(host, w.label); };
  host.windows->setExternalOpener([](const std::string& uri) { openWithDefaultApp(uri); });
  connectBridge(*host.windows, host.commands);
  host.windows->createAll();

  if (auto failure = setup(host)) {
    std::fprintf(stderr, "Failed to setup app: %s\n", failure->c_str());
    return 1;
  }
  startDesktop(host);

  handleDeepLinkArguments(host, arguments);
  instance.listen([](Handover handover) {
    on_second_instance(host, handover.arguments, handover.workingDirectory);
  });

  gtk_main();
  host.exitWatch->begin({});
  host.exitWatch->handOver();
  host.exitWatch->stage("closing the windows");
  host.events->close();
  holdExitForTest("windows");
  host.windows->shutDown();
  host.exitWatch->stage("restarting into the update");
  restartIntoUpdateIfRequested();
  host.exitWatch->stage("closing the log");
  logs::installSink(nullptr);
  // Everything worth keeping is on disk by now (settings at each change, the
  // window state in `quit`, each database write in its own statement). Leaving
  // without running destructors means a worker still waiting on the network
  // cannot hold the exit up.
  std::fflush(nullptr);
  std::_Exit(host.exitCode);
}

}  // namespace quorvo::host
