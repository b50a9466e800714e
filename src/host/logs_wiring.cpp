#include "host/logs_wiring.h"

#include <glib.h>

#include <mutex>
#include <vector>

#include "core/app/paths.h"
#include "core/logs/log_sink.h"
#include "core/logs/log_tail.h"
#include "host/windows.h"

namespace quorvo::host {

using commands::CommandResult;
using commands::CommandSpec;
using nlohmann::json;

namespace {
// Records logged in a burst would each cost a call in every window, and the
// windows share one web process whose main thread also paints and takes keys.
// Queued here, the records of up to 50 ms reach each window as one call, in
// the order written.
class LogEventBatch {
 public:
  explicit LogEventBatch(WindowManager* windows) : windows_(windows) {}

  // Any thread; must not log.
  void add(logs::Level level, const std::string& line) {
    std::lock_guard lock(mutex_);
    pending_.push_back({{"level", static_cast<int>(level)}, {"message", line}});
    if (scheduled_) return;
    scheduled_ = true;
    // Not once per main-loop turn: a steady stream keeps the turns short, and
    // every call costs the web process a message and a run in all three
    // pages. A twentieth of a second is not seen in a log, and a few calls a
    // second leave the web process free for keys and frames.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT_IDLE, kBatchMs,
        [](gpointer data) -> gboolean {
          static_cast<LogEventBatch*>(data)->deliver();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

 private:
  void deliver() {
    json batch = json::array();
    {
      std::lock_guard lock(mutex_);
      for (auto& payload : pending_) batch.push_back(std::move(payload));
      pending_.clear();
      scheduled_ = false;
    }
    const auto replace = json::error_handler_t::replace;
    windows_->dispatch("log://log", batch.dump(-1, ' ', false, replace), std::nullopt, true);
  }

  static constexpr guint kBatchMs = 50;

  WindowManager* windows_;
  std::mutex mutex_;
  std::vector<json> pending_;
  bool scheduled_ = false;
};
}  // namespace

void installLogs(Host& host) {
  if (auto sink = std::dynamic_pointer_cast<logs::FileSink>(logs::currentSink())) {
    // Lives as long as the process, like the windows it writes to.
    static LogEventBatch* batch = new LogEventBatch(host.windows.get());
    sink->setWindowEmitter(
        [](logs::Level level, const std::string& line) { batch->add(level, line); });
  }

  host.commands.add(
      CommandSpec{"logs_tail", {}, [&host](const json&, const auto&, commands::Reply reply) {
                    auto dir = appLogDir(host.context.identity.identifier);
                    host.workers->post([dir, reply] {
                      auto result = logs::readLastLogLines(dir);
                      if (auto* text = std::get_if<std::string>(&result)) {
                        reply(CommandResult::success(*text));
                      } else {
                        reply(CommandResult::failure(std::get<logs::ReadLogsError>(result).text));
                      }
                    });
                  }});
}

}  // namespace quorvo::host
