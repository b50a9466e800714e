/*
 * Wires the account feature into the host through one process-wide AccountServices holding the
 * session, auth store, sign-in modal, held-wipe store, link dispatcher, refresh timer, switch
 * guard, sync hooks and listeners. installAccount builds and publishes the stores, sends deep-link
 * events through the dispatcher and registers the auth and sync commands; then, on a worker, it
 * initialises the auth store, subscribes to session changes (each pokes the refresh timer and
 * notifies listeners), settles the ready signal and starts the timer. The session is made once on
 * first request and the switch guard lazily once the auth store exists.
 */
#include "host/account_wiring.h"

#include <condition_variable>
#include <stop_token>
#include <thread>

#include "core/account/auth_errors.h"
#include "core/account/auth_link.h"
#include "core/account/auth_log.h"
#include "core/account/auth_modal.h"
#include "core/account/link_dispatcher.h"
#include "core/app/deep_link.h"
#include "core/data/database.h"
#include "core/llm/http/curl_transport.h"
#include "core/logs/log.h"
#include "host/credential_commands.h"
#include "host/host_events.h"
#include "host/windows.h"
#include "host/worker_reply.h"

namespace quorvo::host {

using commands::CommandSpec;
using nlohmann::json;
namespace args = commands::args;

namespace {

// A wipe held back because the former account still has unsent rows: "main"
// asks whether to delete them. {pendingRows} or null.
class HeldWipeStore : public PublishedStore {
 public:
  HeldWipeStore() : PublishedStore("accountWipe") {}
  // A value publishes that many pending rows; none clears the question.
  void set(std::optional<std::int64_t> rows) {
    mutate([&] { rows_ = rows; });
  }

 protected:
  json snapshotLocked() const override {
    return {{"pendingRows", rows_ ? json(*rows_) : json(nullptr)}};
  }

 private:
  std::optional<std::int64_t> rows_;
};

// Refreshes the session before its access token expires. Waits on the steady
// clock and wakes early when the session changes; a failed refresh keeps the
// session and is tried again after a pause.
class RefreshTimer {
 public:
  // The pause before another try after a refresh that failed or left the session still due.
  static constexpr std::chrono::seconds kRetryPause{30};
  // With no refresh scheduled the loop still looks again after this long.
  static constexpr std::chrono::minutes kIdleCheck{10};

  explicit RefreshTimer(std::shared_ptr<account::AccountSession> session)
      : session_(std::move(session)) {}

  void start() {
    // The jthread requests stop and joins when the timer is destroyed, which ends the loop through
    // its stop token.
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  // Bumps the generation so the waiting loop wakes and reads the new session's refresh time.
  void poke() {
    {
      std::lock_guard lock(mutex_);
      ++generation_;
    }
    changed_.notify_all();
  }

 private:
  void run(std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::optional<std::chrono::steady_clock::time_point> next;
      try {
        next = session_->nextRefreshAt();
        // Refreshes only when the time has come; otherwise it just waits until then.
        if (next && *next <= std::chrono::steady_clock::now()) {
          session_->refreshIfDue();
          next = session_->nextRefreshAt();
          // Still due: the backend could not be reached. Try again later.
          if (next && *next <= std::chrono::steady_clock::now()) {
            // E.g. a refresh due at 12:00:00 that is still due afterwards is tried again at now
            // plus 30 s.
            next = std::chrono::steady_clock::now() + kRetryPause;
          }
        }
      } catch (const std::exception& error) {
        account::authLog(logs::Level::Warn, "session refresh failed", {{"error", error.what()}});
        next = std::chrono::steady_clock::now() + kRetryPause;
      }
      // No scheduled refresh (e.g. signed out) means a look again in 10 minutes.
      const auto until = next.value_or(std::chrono::steady_clock::now() + kIdleCheck);
      std::unique_lock lock(mutex_);
      const auto seen = generation_;
      // Wakes at the deadline, on a stop request, or when poke changed the generation.
      changed_.wait_until(lock, stop, until, [&] { return generation_ != seen; });
    }
  }

  std::shared_ptr<account::AccountSession> session_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::uint64_t generation_ = 0;
  std::jthread thread_;
};

// One instance for the process; installAccount fills the stores, call_once the session, guardFor
// the guard.
struct AccountServices {
  std::once_flag sessionMade;
  std::shared_ptr<account::AccountSession> session;
  account::AccountEpoch epoch;
  std::shared_ptr<account::AuthStore> auth;
  std::shared_ptr<account::AuthModal> modal;
  std::shared_ptr<HeldWipeStore> heldWipe;
  std::shared_ptr<account::ReadySignal> ready;
  std::unique_ptr<account::AuthCallbackDispatcher> dispatcher;
  std::unique_ptr<RefreshTimer> refresh;

  // The guard and the hooks with listeners have separate locks, so building the guard never waits
  // on listener registration.
  std::mutex guardMutex;
  std::shared_ptr<account::AccountSwitchGuard> guard;

  std::mutex hooksMutex;
  AccountSyncHooks hooks;
  std::vector<AccountChangeListener> listeners;
};

AccountServices& services() {
  // Constructed on first call.
  static AccountServices s;
  return s;
}

// A copy, so callers run the hooks without holding hooksMutex.
AccountSyncHooks currentHooks() {
  auto& s = services();
  std::lock_guard lock(s.hooksMutex);
  return s.hooks;
}

void showMain(Host& host) {
  // Does nothing when the host has no windows or no "main"; host must outlive the queued call.
  onMainThread([&host] {
    if (!host.windows || !host.windows->find("main")) return;
    host.windows->show("main");
    host.windows->focus("main");
  });
}

// Exchanges the code of an accepted sign-in link; the session change that
// follows signs the user in.
void handleAuthCallback(const std::string& url) {
  auto& s = services();
  auto code = account::readAuthParam(url, "code");
  // A missing or empty code records an incomplete-link error and throws; the logged link has its
  // query removed.
  if (!code || code->empty()) {
    s.auth->setCallbackError(account::callback_error::kIncomplete);
    account::authLog(logs::Level::Warn, "auth callback without code",
                     {{"url", linkWithoutQuery(url)}});
    throw std::runtime_error("Auth callback is missing a code");
  }
  try {
    s.session->exchangeCode(*code);
  } catch (const account::AuthError& error) {
    const auto kind = account::classifyAuthError(error);
    s.auth->setCallbackError(kind);
    account::authLog(logs::Level::Warn, "auth callback exchange failed", {{"kind", kind}});
    // The kind is recorded first, then the same error goes on to the caller.
    throw;
  } catch (const llm::HttpConnectionError& error) {
    // The link is still good: the learner needs the network, not a new e-mail.
    const std::string kind = account::callback_error::kNetwork;
    s.auth->setCallbackError(kind);
    account::authLog(logs::Level::Warn, "auth callback exchange failed", {{"kind", kind}});
    throw account::AuthLinkFailure(error.what(), kind);
  } catch (...) {
    // Any other failure is classified with no error details.
    const auto kind = account::classifyAuthError(std::nullopt, std::nullopt);
    s.auth->setCallbackError(kind);
    account::authLog(logs::Level::Warn, "auth callback exchange failed", {{"kind", kind}});
    throw;
  }
}

// Without a language profile "main" shows onboarding, whose own sign-in screen
// shows the failure while nobody is signed in: a dialog over it would be a
// second, empty sign-in box.
bool onboardingShown() {
  try {
    // Onboarding is taken as shown when no language profile exists; a failed query counts as not
    // shown, so the modal appears.
    auto rows = data::getDatabase()->select("SELECT COUNT(*) AS n FROM language_profiles");
    return !rows.empty() && rows.front().integer("n") == 0;
  } catch (const std::exception&) {
    return false;
  }
}

void reportAuthCallbackError(const std::string& kind) {
  auto& s = services();
  s.auth->setCallbackError(kind);
  // The modal shows for a signed-in user, or for a signed-out one when "main" is not in
  // onboarding.
  if (s.auth->isAuthenticated() || !onboardingShown()) s.modal->show();
}

void appWarn(const std::string& message, const json& extra) {
  logs::warn("app_lib", "[app] " + message + " " + extra.dump());
}

std::shared_ptr<account::AccountSwitchGuard> guardFor() {
  auto& s = services();
  std::lock_guard lock(s.guardMutex);
  // Created once; stays null until installAccount has made the auth store.
  if (s.guard || !s.auth) return s.guard;
  account::AccountSwitchGuard::Options options;
  options.db = data::getDatabase();
  options.holder = &s.epoch;
  auto session = s.session;
  // Holds the session pointer, so the guard can read the current user for as long as it lives.
  options.getCurrentUserId = [session]() -> std::optional<std::string> {
    auto user = session->getSession().user;
    if (!user) return std::nullopt;
    return user->id;
  };
  auto held = s.heldWipe;
  // The guard reports held rows into the published store for "main" to ask about.
  options.onWipeHeld = [held](std::int64_t rows) { held->set(rows); };
  s.guard = std::make_shared<account::AccountSwitchGuard>(std::move(options));
  return s.guard;
}

void notifyListeners(const std::string& event, const std::optional<account::SessionUser>& user) {
  auto& s = services();
  std::vector<AccountChangeListener> listeners;
  {
    std::lock_guard lock(s.hooksMutex);
    // Listeners are copied so they run without the lock; one may register another without
    // deadlock.
    listeners = s.listeners;
  }
  for (auto& listener : listeners) {
    // A listener's std::exception is logged and the rest still run.
    try {
      listener(event, user);
    } catch (const std::exception& error) {
      account::authLog(logs::Level::Error, "session change listener failed",
                       {{"error", error.what()}});
    }
  }
}

std::vector<std::string> linksOf(const json& payload) {
  std::vector<std::string> urls;
  // A payload that is not an array yields no links; non-string items are skipped.
  if (!payload.is_array()) return urls;
  for (const auto& item : payload) {
    if (item.is_string()) urls.push_back(item.get<std::string>());
  }
  return urls;
}

void registerCommands(Host& host) {
  // Each command captures shared pointers to the stores and does its work on a worker via
  // replyFromWorker.
  auto& s = services();
  auto auth = s.auth;
  auto modal = s.modal;
  auto& table = host.commands;

  table.add(CommandSpec{"auth_send_magic_link",
                        {{"email", args::text()}},
                        [&host, auth](const json& a, const auto&, auto reply) {
                          auto email = a["email"].get<std::string>();
                          replyFromWorker(host, std::move(reply), [auth, email] {
                            auth->signInWithMagicLink(email);
                            return json(nullptr);
                          });
                        }});
  table.add(CommandSpec{"auth_verify_otp",
                        {{"code", args::text()}},
                        [&host, auth](const json& a, const auto&, auto reply) {
                          auto code = a["code"].get<std::string>();
                          replyFromWorker(host, std::move(reply), [auth, code] {
                            auth->verifyOtp(code);
                            return json(nullptr);
                          });
                        }});
  table.add(CommandSpec{
      "auth_clear_pending_email", {}, [&host, auth](const json&, const auto&, auto reply) {
        replyFromWorker(host, std::move(reply), [auth] {
          auth->clearPendingEmail();
          return json(nullptr);
        });
      }});
  table.add(CommandSpec{
      "auth_clear_callback_error", {}, [&host, auth](const json&, const auto&, auto reply) {
        replyFromWorker(host, std::move(reply), [auth] {
          auth->clearAuthCallbackError();
          return json(nullptr);
        });
      }});
  table.add(CommandSpec{"auth_retry_at",
                        {{"email", args::text()}},
                        [&host, auth](const json& a, const auto&, auto reply) {
                          auto email = a["email"].get<std::string>();
                          replyFromWorker(host, std::move(reply), [auth, email] {
                            // Replies with the retry time the auth store gives for that e-mail.
                            return json(auth->passwordlessRetryAtFor(email));
                          });
                        }});
  table.add(CommandSpec{"auth_sign_out", {}, [&host, auth](const json&, const auto&, auto reply) {
                          replyFromWorker(host, std::move(reply), [auth] {
                            auth->signOut();
                            return json(nullptr);
                          });
                        }});
  table.add(
      CommandSpec{"auth_modal_show", {}, [&host, modal](const json&, const auto&, auto reply) {
                    replyFromWorker(host, std::move(reply), [modal] {
                      modal->show();
                      return json(nullptr);
                    });
                  }});
  table.add(
      CommandSpec{"auth_modal_hide", {}, [&host, modal](const json&, const auto&, auto reply) {
                    replyFromWorker(host, std::move(reply), [modal] {
                      modal->hide();
                      return json(nullptr);
                    });
                  }});
  table.add(CommandSpec{
      "sync_prepare_local_data_access", {}, [&host](const json&, const auto&, auto reply) {
        replyFromWorker(host, std::move(reply), [] {
          auto guard = guardFor();
          // Refused until installAccount has created the auth store.
          if (!guard) throw std::runtime_error("the account is not ready");
          return json(guard->prepareLocalDataAccess());
        });
      }});
  table.add(CommandSpec{"sync_confirm_wipe", {}, [&host](const json&, const auto&, auto reply) {
                          replyFromWorker(host, std::move(reply), [] {
                            auto guard = guardFor();
                            if (!guard) throw std::runtime_error("the account is not ready");
                            const bool wiped = guard->confirmWipe();
                            // Publishes whatever the guard still holds after the confirm, or
                            // clears it.
                            services().heldWipe->set(guard->heldWipe());
                            // The emptied database fills again from the account's own data.
                            if (wiped) {
                              // Started with no completion callback.
                              if (auto start = currentHooks().startSync) start({});
                            }
                            return json(wiped);
                          });
                        }});
}

}  // namespace

std::shared_ptr<account::AccountSession> accountSession(const Host&) {
  auto& s = services();
  // Made once per process whatever host asks; later calls return the same session.
  std::call_once(s.sessionMade, [&s] {
    account::AccountSessionOptions options;
    options.client = std::make_shared<account::BackendClient>(
        account::backendConfigFromEnvironment(), llm::makeCurlHttpTransport());
    // Connected on first use, which is the session's restore on a worker;
    // without a Secret Service the session warns once and lives in memory for
    // this run.
    options.secrets = secretServiceStore("no credential store");
    s.session = std::make_shared<account::AccountSession>(std::move(options));
  });
  return s.session;
}

std::shared_ptr<account::AccountSwitchGuard> accountSwitchGuard(const Host&) {
  return guardFor();
}

account::AccountEpoch& accountEpoch(const Host&) {
  return services().epoch;
}

std::shared_ptr<account::AuthStore> accountAuthStore(const Host&) {
  return services().auth;
}

void onAccountChange(const Host&, AccountChangeListener listener) {
  auto& s = services();
  std::lock_guard lock(s.hooksMutex);
  s.listeners.push_back(std::move(listener));
}

void setAccountSyncHooks(const Host&, AccountSyncHooks hooks) {
  auto& s = services();
  std::lock_guard lock(s.hooksMutex);
  s.hooks = std::move(hooks);
}

void installAccount(Host& host) {
  auto& s = services();
  // The session comes first: the auth store options and the refresh timer take it.
  auto session = accountSession(host);
  const auto siteHost = account::backendConfigFromEnvironment().siteHost;

  account::AuthStoreOptions options;
  options.session = session;
  auto events = host.events;
  // Called with the signed-in user id, or none, to move the account epoch and notify through host
  // events.
  options.accountBoundary = [events](const std::optional<std::string>& userId) {
    account::syncAccountBoundary(services().epoch, userId, events.get());
  };
  // A held wipe belongs to the session it was held for: the next run (its
  // guard call) holds it again when it still stands.
  options.resetSync = [] {
    services().heldWipe->set(std::nullopt);
    if (auto reset = currentHooks().resetSync) reset();
  };
  // Without a startSync hook, done is called at once so the caller's completion is not left
  // waiting.
  options.startSync = [](std::function<void()> done) {
    services().heldWipe->set(std::nullopt);
    if (auto start = currentHooks().startSync) {
      start(std::move(done));
    } else if (done) {
      done();
    }
  };
  s.auth = account::AuthStore::create(std::move(options));
  s.modal = std::make_shared<account::AuthModal>();
  s.heldWipe = std::make_shared<HeldWipeStore>();
  s.ready = std::make_shared<account::ReadySignal>();
  publishStore(host, s.auth);
  publishStore(host, s.modal);
  publishStore(host, s.heldWipe);

  account::AuthCallbackDispatcher::Options dispatch;
  dispatch.ready = s.ready;
  dispatch.siteHost = siteHost;
  dispatch.onCallback = [&host](const std::string& url) {
    // A throw from the exchange ends the lambda, so main is shown only after success.
    handleAuthCallback(url);
    showMain(host);
  };
  dispatch.onError = [&host](const std::string& kind) {
    reportAuthCallbackError(kind);
    showMain(host);
    appWarn("auth callback could not be completed", {{"kind", kind}});
  };
  s.dispatcher = std::make_unique<account::AuthCallbackDispatcher>(std::move(dispatch));
  // Every accepted link, handed over by a second launch or given at this
  // launch, reaches the exchange through one dispatcher, after the restore.
  host.events->observe("deep-link://new-url", [](std::string_view, const json& payload) {
    auto urls = linksOf(payload);
    if (!urls.empty()) services().dispatcher->dispatch(std::move(urls));
  });

  registerCommands(host);

  // Created here, before the worker can run the subscription that pokes it.
  s.refresh = std::make_unique<RefreshTimer>(session);
  auto auth = s.auth;
  auto ready = s.ready;
  host.workers->post([auth, session, ready] {
    auth->init();
    // A failed subscription is logged; the ready signal still settles and the timer still starts.
    try {
      session->subscribe(
          [](const std::string& event, const std::optional<account::SessionUser>& user) {
            services().refresh->poke();
            notifyListeners(event, user);
          });
    } catch (const std::exception& error) {
      account::authLog(logs::Level::Error, "session subscription failed",
                       {{"error", error.what()}});
    }
    // Settled after init, so dispatched links wait for the session restore.
    ready->settle();
    // Started last, once init has restored the session it refreshes.
    services().refresh->start();
  });
}

}  // namespace quorvo::host
