/*
 * Registers the feedback_send and feedback_cancel page commands, which share one RunningReport
 * holding the cancellation token of the latest report. feedback_send builds the FeedbackServices
 * once, from the frame's settings and language, the log folder and the app version, then sends the
 * report on a worker through replyFromWorker and answers the page with the JSON of the result.
 * Starting a new report cancels the token of the one before, and feedback_cancel cancels the
 * current token without waiting for the worker.
 */
#include "host/settings_wiring.h"

#include <mutex>

#include "core/app/paths.h"
#include "core/feedback/feedback_report.h"
#include "core/llm/access/proxy_client.h"
#include "core/llm/call/llm_log.h"
#include "core/llm/http/curl_transport.h"
#include "core/logs/read_logs.h"
#include "host/frame_wiring.h"
#include "host/llm_wiring.h"
#include "host/worker_reply.h"

namespace quorvo::host {

using commands::CommandSpec;
using nlohmann::json;
namespace args = commands::args;

namespace {

// The report being sent; Close abandons it, and a new one replaces it.
struct RunningReport {
  // Guards `token`: start and cancel come from the command handlers, while finished runs inside
  // the worker closure.
  std::mutex mutex;
  CancellationTokenPtr token;

  // The new token is made outside the lock; any earlier token is cancelled, so a second send
  // abandons the first.
  CancellationTokenPtr start() {
    auto next = CancellationToken::create();
    std::lock_guard lock(mutex);
    if (token) token->cancel(kReasonCancelled);
    token = next;
    return next;
  }
  void cancel() {
    std::lock_guard lock(mutex);
    if (token) token->cancel(kReasonCancelled);
    token.reset();
  }
  // Clears only when `done` is still the current token. Example: report A starts (token a), B
  // starts (token b, a is cancelled), A finishes: token is b, not a, so b is kept.
  void finished(const CancellationTokenPtr& done) {
    std::lock_guard lock(mutex);
    if (token == done) token.reset();
  }
};

}  // namespace

void installSettings(Host& host) {
  auto settings = frameSettings(host);
  auto language = frameLanguage(host);
  const auto logDir = appLogDir(host.context.identity.identifier);
  const auto version = host.context.identity.version;
  auto running = std::make_shared<RunningReport>();

  feedback::FeedbackServices services;
  // A ReadLogsError from the variant is turned into a runtime_error carrying its text.
  services.readLogs = [logDir] {
    auto result = logs::readLogs(logDir);
    if (auto* failure = std::get_if<logs::ReadLogsError>(&result)) {
      throw std::runtime_error(failure->text);
    }
    return std::get<std::string>(std::move(result));
  };
  services.probes.appVersion = [version] { return version; };
  services.probes.os = [] { return std::string("linux"); };
  services.probes.osVersion = [] { return feedback::osReleaseVersion(); };
  services.probes.deviceModel = [] { return feedback::machineName(); };
  // Without a language frame the locale is "en".
  services.probes.locale = [language] { return language ? language->value() : std::string("en"); };
  // Without a settings frame this probe throws instead of answering a model.
  services.probes.activeModel = [settings] {
    if (!settings) throw std::runtime_error("settings unavailable");
    return settings->loadModel();
  };
  // The session and proxy are read at each send: sign-in may change them.
  services.send = [&host](const nlohmann::ordered_json& payload,
                          const CancellationTokenPtr& token) {
    const auto& access = llmAccess(host);
    llm::ProxyClient client(llm::makeCurlHttpTransport(), access.session,
                            access.endpoints.proxyOrigin);
    // The ordered payload goes through a dump and parse to become the plain json the client takes.
    client.sendFeedback(json::parse(payload.dump()), token);
  };

  host.commands.add(CommandSpec{
      "feedback_send",
      {{"message", args::text()}, {"email", args::text(), true}, {"attach", args::boolean()}},
      [&host, services, running](const json& a, const auto&, auto reply) {
        // Only "email" is optional (the third field of its spec), so it reads as "" when absent.
        feedback::FeedbackRequest request{a["message"].get<std::string>(), a.value("email", ""),
                                          a["attach"].get<bool>()};
        // The token is taken before the worker runs, so a feedback_cancel that arrives before the
        // worker starts still reaches it.
        auto token = running->start();
        replyFromWorker(host, std::move(reply), [services, running, request, token] {
          auto answer = feedback::sendFeedbackReport(request, services, token);
          running->finished(token);
          // Only a failure that carries an error text is logged.
          if (answer.status == feedback::FeedbackStatus::Failed && !answer.error.empty()) {
            llm::scopedLog(logs::Level::Warn, "feedback", "feedback send failed", answer.error);
          }
          return feedback::toJson(answer);
        });
      }});

  host.commands.add(
      CommandSpec{"feedback_cancel", {}, [running](const json&, const auto&, auto reply) {
                    // Answers success even when no report is running.
                    running->cancel();
                    reply(commands::CommandResult::success());
                  }});
}

}  // namespace quorvo::host
