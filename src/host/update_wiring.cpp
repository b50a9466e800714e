#include "host/update_wiring.h"

#include <glib.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "core/logs/log.h"
#include "core/update/restart_arguments.h"
#include "core/update/updater_store.h"
#include "host/frame_wiring.h"
#include "platform/linux/file_installer.h"

namespace quorvo::host {

namespace fs = std::filesystem;
using commands::CommandResult;
using commands::CommandSpec;
using nlohmann::json;
namespace args = commands::args;

namespace {
struct RestartRequest {
  std::mutex mutex;
  bool requested = false;
  fs::path program;
  std::vector<std::string> arguments;
};

RestartRequest& restartRequest() {
  static RestartRequest request;
  return request;
}

// The arguments this process was started with, as the kernel keeps them.
std::vector<std::string> startArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A download left by a program that ended mid-way is of no use to anyone.
void removeLeftovers(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".part") fs::remove(it->path(), ec);
  }
}

// End-to-end sessions shorten the download's stall window
// (QUORVO_E2E_UPDATE_STALL_MS), as they shorten the flows' time-out, and, in a
// build with the tests, its overall deadline (QUORVO_E2E_UPDATE_DEADLINE_MS).
std::optional<std::chrono::milliseconds> testMilliseconds(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  std::uint32_t ms = 0;
  const std::string_view text(value);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size() || ms == 0) {
    logs::warn("app_lib", std::string("[app] ignoring ") + name + ": not a positive number");
    return std::nullopt;
  }
  return std::chrono::milliseconds(ms);
}

update::DownloadStall downloadStall() {
  update::DownloadStall stall;
  if (auto window = testMilliseconds("QUORVO_E2E_UPDATE_STALL_MS")) stall.window = *window;
#ifdef QUORVO_TEST_HOOKS
  if (auto deadline = testMilliseconds("QUORVO_E2E_UPDATE_DEADLINE_MS")) stall.deadline = *deadline;
#endif
  return stall;
}

// The updater's operations wait on the network for as long as a download takes;
// each runs on a thread of its own so that the shared workers stay free.
template <typename Work>
void runAside(commands::Reply reply, Work work) {
  std::thread([reply = std::move(reply), work = std::move(work)]() mutable {
    try {
      reply(CommandResult::success(work()));
    } catch (const std::exception& e) {
      reply(CommandResult::failure(e.what()));
    }
  }).detach();
}
}  // namespace

void installUpdates(Host& host) {
  const std::string identifier = host.context.identity.identifier;
  const fs::path cacheDir = fs::path(g_get_user_cache_dir()) / identifier / "updates";
  removeLeftovers(cacheDir);

  // Resolved now: after an install the old file is gone and /proc/self/exe would
  // name the unlinked image.
  auto program = platform::resolveRunningProgram();
  if (!program) logs::warn("app_lib", "[updater] cannot resolve the program's path");
  const fs::path programPath = program.value_or(fs::path());
  // A restart runs the program as it was started, without the sign-in link it
  // may have been opened with.
  auto arguments = update::restartArguments(startArguments(), host.context.deepLinkScheme);

  auto installer = std::make_shared<platform::FileInstaller>(
      programPath, [&host, programPath, arguments]() -> std::optional<std::string> {
        {
          auto& request = restartRequest();
          std::lock_guard lock(request.mutex);
          request.requested = true;
          request.program = programPath;
          request.arguments = arguments;
        }
        // The ordinary exit (window state saved, the loop ended) runs on the main
        // thread; `run` then calls restartIntoUpdateIfRequested.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
              quit(*static_cast<Host*>(data));
              return G_SOURCE_REMOVE;
            },
            &host, nullptr);
        return std::nullopt;
      });

  auto settings = frameSettings(host);
  update::UpdaterStore::Dependencies deps;
  deps.source =
      std::make_shared<update::CurlUpdateSource>(update::kMaxPackageBytes, downloadStall());
  deps.installer = installer;
  deps.autoCheck = [settings] { return !settings || settings->loadAutoCheckUpdates(); };
  deps.autoDownload = [settings] { return !settings || settings->loadAutoDownloadUpdates(); };
  deps.autoApply = [settings] { return settings && settings->loadAutoApplyUpdates(); };
  deps.schedule = [](std::chrono::milliseconds delay, std::function<void()> fire) {
    auto* job = new std::function<void()>(std::move(fire));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  };
  deps.endpoint = host.context.updaterEndpoint;
  deps.publicKey = host.context.updaterPubkey;
  deps.runningVersion = host.context.identity.version;
  deps.target = update::linuxTarget();
  deps.cacheDir = cacheDir;
  auto store = std::make_shared<update::UpdaterStore>(std::move(deps));
  publishStore(host, store);

  auto& table = host.commands;
  table.add(CommandSpec{"update_check",
                        {{"auto", args::boolean(), true}},
                        [store](const json& a, const auto&, commands::Reply reply) {
                          const bool automatic = a.value("auto", false);
                          runAside(std::move(reply), [store, automatic] {
                            store->check(automatic);
                            return json(nullptr);
                          });
                        }});
  table.add(CommandSpec{"update_download", {}, [store](const json&, const auto&, auto reply) {
                          runAside(std::move(reply), [store] { return json(store->download()); });
                        }});
  table.add(CommandSpec{"update_apply", {}, [store](const json&, const auto&, auto reply) {
                          runAside(std::move(reply), [store] {
                            store->apply();
                            return json(nullptr);
                          });
                        }});
  table.add(CommandSpec{"update_dismiss", {}, [store](const json&, const auto&, auto reply) {
                          store->dismiss();
                          reply(CommandResult::success());
                        }});
}

void restartIntoUpdateIfRequested() {
  fs::path program;
  std::vector<std::string> arguments;
  {
    auto& request = restartRequest();
    std::lock_guard lock(request.mutex);
    if (!request.requested) return;
    program = request.program;
    arguments = request.arguments;
  }
  logs::info("app_lib", "[updater] restarting into the installed update");
  std::fflush(nullptr);
  std::string failure = platform::execProgram(program, arguments);
  logs::error("app_lib", "[updater] update install failed: " + failure);
}

}  // namespace quorvo::host
