/*
 * Builds the model-access environment and the credit-balance store, keeps both in a function-local
 * static and registers the credits commands. installLlm must run before llmAccess or llmCredits
 * answer anything filled in. The API key and the preferOwnKey setting are read at each call, not
 * copied at install. The credits store's change hook reaches CreditsMirror, whose snapshot always
 * comes from the credits store's own toJson, and a new account epoch resets the balance.
 */
#include "host/llm_wiring.h"

#include <gio/gio.h>

#include "core/app/link_policy.h"
#include "core/llm/http/curl_transport.h"
#include "core/logs/log.h"
#include "host/account_wiring.h"
#include "host/credential_commands.h"
#include "host/frame_wiring.h"
#include "host/web_process_env.h"
#include "host/worker_reply.h"

namespace quorvo::host {

using commands::CommandSpec;
using nlohmann::json;
namespace args = commands::args;

namespace {
struct LlmServices {
  llm::AccessEnvironment access;
  std::shared_ptr<llm::CreditsStore> credits;
};

LlmServices& services() {
  static LlmServices s;
  return s;
}

// Mirrors a store that keeps its own versions into the pages' store protocol.
class CreditsMirror : public PublishedStore {
 public:
  explicit CreditsMirror(std::shared_ptr<llm::CreditsStore> credits)
      : PublishedStore("creditsStore"), credits_(std::move(credits)) {}
  // An empty mutation: the state lives in the credits store, so there is nothing to change here,
  // only the mirror's publishing to start.
  void changed() {
    mutate([] {});
  }

 protected:
  json snapshotLocked() const override { return credits_->toJson(); }

 private:
  std::shared_ptr<llm::CreditsStore> credits_;
};

void openInBrowser(const std::string& url) {
  // Anything that is not externally openable is logged and dropped; an accepted link is opened on
  // the main thread.
  if (!isExternallyOpenable(url)) {
    logs::warn("app_lib", "[app] refused to open a link that is not a web address");
    return;
  }
  onMainThread([url] { openWithDefaultApp(url); });
}
}  // namespace

const llm::AccessEnvironment& llmAccess(const Host&) {
  return services().access;
}
std::shared_ptr<llm::CreditsStore> llmCredits(const Host&) {
  return services().credits;
}

void installLlm(Host& host) {
  auto& s = services();
  // The credential store is installed by `setup`, after this: read it at call time.
  s.access.readApiKey = [&host] { return apiKeyReader(host)(); };
  s.access.session = accountSession(host);
  auto settings = frameSettings(host);
  // A missing settings object reads as not preferring the own key.
  s.access.preferOwnKey = [settings] { return settings && settings->loadPreferOwnKey(); };
  s.access.endpoints = llm::llmEndpointsFromEnvironment();

  llm::CreditsStoreOptions options;
  options.session = s.access.session;
  options.proxy = std::make_shared<llm::ProxyClient>(llm::makeCurlHttpTransport(), s.access.session,
                                                     s.access.endpoints.proxyOrigin);
  options.openUrl = openInBrowser;
  s.credits = std::make_shared<llm::CreditsStore>(std::move(options));
  auto mirror = std::make_shared<CreditsMirror>(s.credits);
  // The version and json the hook passes are ignored; the mirror takes its snapshot from the
  // store.
  s.credits->setOnChange([mirror](std::uint64_t, const json&) { mirror->changed(); });
  publishStore(host, mirror);

  auto credits = s.credits;
  // The balance belongs to one account: another one (or none) starts from nothing,
  // whether or not its own balance can be fetched.
  accountEpoch(host).follow([credits](const account::AccountEpoch::Snapshot& now) {
    // Only an epoch above zero resets the balance.
    if (now.accountEpoch > 0) credits->reset();
  });
  host.commands.add(CommandSpec{"credits_refresh",
                                {{"force", args::boolean(), true}},
                                [&host, credits](const json& a, const auto&, auto reply) {
                                  // A request without force reads as false.
                                  const bool force = a.value("force", false);
                                  replyFromWorker(host, std::move(reply), [credits, force] {
                                    credits->refresh(force);
                                    return json(nullptr);
                                  });
                                }});
  host.commands.add(CommandSpec{
      "credits_open_checkout", {}, [&host, credits](const json&, const auto&, auto reply) {
        replyFromWorker(host, std::move(reply), [credits] {
          credits->openCheckout();
          return json(nullptr);
        });
      }});
}

}  // namespace quorvo::host
