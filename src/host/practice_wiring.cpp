/*
 * Builds the process-wide practice session and exposes one command per Practice view intent.
 * installPractice first creates the session's thread pools. It then assembles model services and
 * session dependencies as callbacks over the learning profiles, settings, interface language,
 * credits, database and sync, and constructs the session from them. Finally it ties the session to
 * the profile observers and the profile switch guard, then registers the commands, each of which
 * hands its session call to replyFromWorker. The session and pools live in a static that
 * practiceSession and setPracticeSyncRun also reach.
 */
#include "host/practice_wiring.h"

#include "core/correction/flow_requests.h"
#include "core/correction/flow_texts.h"
#include "core/data/corrections.h"
#include "core/data/database.h"
#include "core/data/llm_requests.h"
#include "core/data/uuid.h"
#include "core/i18n/translator.h"
#include "core/logs/log.h"
#include "core/practice/material_generation.h"
#include "core/practice/material_sources.h"
#include "core/settings/settings.h"
#include "host/account_wiring.h"
#include "host/frame_wiring.h"
#include "host/host_events.h"
#include "host/learning_wiring.h"
#include "host/llm_wiring.h"
#include "host/lookup_wiring.h"
#include "host/sync_wiring.h"
#include "host/worker_reply.h"

#include <gio/gio.h>

#include <chrono>
#include <random>

namespace quorvo::host {

using commands::CommandSpec;
using nlohmann::json;
namespace args = commands::args;

namespace {

// Holds the one session and its pools for the process. installPractice fills it, and the pools
// must exist before any session job is posted, since the post callbacks reach them through
// services().
struct PracticeServices {
  std::shared_ptr<practice::PracticeSession> session;
  // Judge and teaching calls wait for the model: they have threads of their own, so
  // the shared workers stay free for the view's other commands meanwhile.
  std::unique_ptr<WorkerPool> answers;
  std::unique_ptr<WorkerPool> writing;
  // Answers judged again behind the learner, one pass at a time.
  std::unique_ptr<WorkerPool> rechecking;
  // The pools finish their jobs before they stop: a model call behind a session ends first.
  ~PracticeServices() {
    if (session) {
      session->stopBackgroundGeneration();
      session->stopRecheck();
    }
  }
  // Guards syncRun, which setPracticeSyncRun writes and runSync reads from a worker.
  std::mutex syncMutex;
  std::function<void()> syncRun;
};

PracticeServices& services() {
  // A function-local static, created on first use and destroyed at process exit.
  static PracticeServices s;
  return s;
}

// A null store or no active profile gives none. Otherwise it returns the active profile's
// language, level and explanation language.
std::optional<llm::LlmProfile> modelProfile(const std::shared_ptr<data::ProfileStore>& profiles) {
  if (!profiles) return std::nullopt;
  const auto p = profiles->llmProfile();
  if (!p) return std::nullopt;
  return llm::LlmProfile{p->langCode, p->level, p->explanationLang};
}

// The profile a run writes for, which need not be the active one by the time it asks the model.
llm::LlmProfile modelProfileOf(const std::shared_ptr<data::ProfileStore>& profiles,
                               std::int64_t profileId) {
  // Example: a run for profile 7 after the learner switched to profile 9 gets profile 7's language
  // and level but profile 9's explanation language. An id that is not listed falls back to the
  // active profile, then to a default-constructed one.
  if (profiles) {
    const auto active = profiles->llmProfile();
    for (const auto& row : profiles->profiles()) {
      if (row.id != profileId) continue;
      return llm::LlmProfile{row.langCode, row.level,
                             active ? active->explanationLang : row.explanationLang};
    }
  }
  return modelProfile(profiles).value_or(llm::LlmProfile{});
}

std::optional<practice::LaunchOptions> readLaunch(const json& a) {
  // An absent or null launch means none; anything else goes through normalizeLaunchOptions.
  if (!a.contains("launch") || a["launch"].is_null()) return std::nullopt;
  return practice::normalizeLaunchOptions(a["launch"]);
}

practice::MaterialEnvironment materialEnvironment(std::shared_ptr<data::Connection> db) {
  practice::MaterialEnvironment env;
  // Only a raw pointer is kept, so the caller must hold the shared_ptr for as long as the
  // environment is used, as the generation callbacks below do.
  env.db = db.get();
  return env;
}

}  // namespace

std::shared_ptr<practice::PracticeSession> practiceSession(const Host&) {
  return services().session;
}

void setPracticeSyncRun(const Host&, std::function<void()> run) {
  std::lock_guard lock(services().syncMutex);
  services().syncRun = std::move(run);
}

void installPractice(Host& host) {
  auto& s = services();
  // Two threads let two answers be judged at once; writing and rechecking each run one job at a
  // time.
  s.answers = std::make_unique<WorkerPool>(2);
  s.writing = std::make_unique<WorkerPool>(1);
  s.rechecking = std::make_unique<WorkerPool>(1);
  auto profiles = learningProfiles(host);
  auto settings = frameSettings(host);
  auto language = frameLanguage(host);
  auto credits = llmCredits(host);
  // The language is asked for on each use, so a later change of interface language reaches the
  // texts. Without a language store they are English.
  auto texts = std::make_shared<correction::FlowTexts>(
      std::make_shared<i18n::Translator>(),
      [language] { return language ? language->value() : std::string("en"); });
  // The model callbacks are built before the session exists, yet the session will hold them
  // through its runners. A weak slot, filled once the session is made, avoids an ownership cycle.
  // Until then, reading the credit notice gives none and setting it does nothing.
  auto sessionSlot = std::make_shared<std::weak_ptr<practice::PracticeSession>>();

  // Without settings the model id is empty.
  auto modelId = [settings] { return settings ? settings->loadModel() : std::string(); };
  auto resolve = [&host, modelId] { return llm::resolveLlmAccess(llmAccess(host), modelId()); };
  auto refreshBalance = [credits] {
    // Without a credits store the balance answers signed out instead of refreshing.
    return credits ? credits->refresh(true) : llm::BalanceResult::signedOut();
  };

  practice::PracticeModelServices model;
  model.currentProfile = [profiles] { return modelProfile(profiles); };
  // The profile id may be none; the account comes from the current boundary token at call time.
  model.owner = [profiles, language] {
    return practice::PracticeOwner{profiles ? profiles->id() : std::nullopt,
                                   data::currentBoundaryToken().accountId,
                                   language ? language->value() : std::string("en")};
  };
  model.modelId = modelId;
  model.resolveAccess = [&host](const std::string& id) {
    return llm::resolveLlmAccess(llmAccess(host), id);
  };
  model.refreshBalance = refreshBalance;
  model.getCreditNotice = [sessionSlot] {
    auto session = sessionSlot->lock();
    return session ? session->creditNotice() : std::nullopt;
  };
  model.setCreditNotice = [sessionSlot](std::optional<std::string> notice) {
    if (auto session = sessionSlot->lock()) session->setCreditNotice(std::move(notice));
  };
  // Each usage record is stored with status "success" under the given profile id.
  model.recordUsage = [](const std::string& id, const llm::LlmUsage& usage,
                         std::int64_t profileId) {
    auto db = data::getDatabase();
    data::saveLlmRequest(*db, id, usage, "success", profileId);
  };
  model.timer = std::make_shared<correction::ThreadFlowTimer>();

  practice::SessionDependencies d;
  d.database = [] { return data::getDatabase(); };
  // Steady-clock milliseconds measure durations between calls, not a calendar time.
  d.nowMs = [] {
    using namespace std::chrono;
    return double(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  };
  // One generator is shared across threads, so each draw takes the mutex; draws fall in [0, 1).
  auto rng = std::make_shared<std::pair<std::mutex, std::mt19937_64>>();
  rng->second.seed(std::random_device{}());
  d.random = [rng] {
    std::lock_guard lock(rng->first);
    return std::uniform_real_distribution<double>(0, 1)(rng->second);
  };
  d.newId = [] { return data::newUuid(); };
  // Checks and explanations go to the two-thread pool; material writing goes to its own single
  // thread below.
  d.post = [](std::function<void()> job) { services().answers->post(std::move(job)); };
  // Material written behind a session may take the model a minute: a thread of its own keeps
  // the checks and explanations free meanwhile.
  d.background = [](std::function<void()> job) { services().writing->post(std::move(job)); };
  d.currentProfileId = [profiles] {
    return profiles ? profiles->id() : std::optional<std::int64_t>();
  };
  d.currentLlmProfile = [profiles] { return modelProfile(profiles); };
  d.profileLangCode = [profiles] {
    const auto p = modelProfile(profiles);
    return p ? std::optional<std::string>(p->langCode) : std::nullopt;
  };
  d.explanationLang = [language] { return language ? language->value() : std::string("en"); };
  d.resolveAccess = resolve;
  d.refreshBalance = refreshBalance;
  // The three generation callbacks open the database per call and build the model profile for the
  // run's profile id rather than the active one. They hand back only the model error of the
  // result.
  d.generateForUncoveredSources = [profiles](const llm::ModelHandle& handle, std::int64_t profileId,
                                             CancellationTokenPtr abort) {
    auto db = data::getDatabase();
    const auto p = modelProfileOf(profiles, profileId);
    return practice::generateForUncoveredSources(materialEnvironment(db), profileId, handle, p,
                                                 std::move(abort))
        .llmError;
  };
  d.generateForChatSources = [profiles](const llm::ModelHandle& handle, std::int64_t profileId,
                                        const std::vector<practice::SourceRef>& sources,
                                        CancellationTokenPtr abort) {
    auto db = data::getDatabase();
    const auto p = modelProfileOf(profiles, profileId);
    return practice::generateForChatSources(materialEnvironment(db), profileId, sources, handle, p,
                                            std::move(abort))
        .llmError;
  };
  d.regenerateMaterials = [profiles](const llm::ModelHandle& handle, std::int64_t profileId,
                                     CancellationTokenPtr abort) {
    auto db = data::getDatabase();
    const auto p = modelProfileOf(profiles, profileId);
    return practice::regenerateMaterials(materialEnvironment(db), profileId, handle, p,
                                         std::move(abort))
        .llmError;
  };
  d.hasUncoveredSources = [](std::int64_t profileId) {
    auto db = data::getDatabase();
    // Passes the current wall-clock time, formatted for SQL.
    return practice::hasUncoveredSources(*db, profileId,
                                         practice::sqlDateTime(std::chrono::system_clock::now()));
  };
  d.offline = [] {
    // Offline only when GIO's default network monitor reports no network available.
    return g_network_monitor_get_network_available(g_network_monitor_get_default()) == FALSE;
  };
  d.countChatSourcesWithoutMaterial = [](std::int64_t profileId,
                                         const std::vector<practice::SourceRef>& sources) {
    // Only vocabulary-gap sources are counted. Example: of three sources with two gaps, ids 4 and
    // 8 are looked up and the number of listed sources is returned. With no gap, the database is
    // not opened and the answer is 0.
    std::vector<std::int64_t> ids;
    for (const auto& source : sources) {
      if (source.sourceType == practice::kSourceVocabularyGap) ids.push_back(source.sourceId);
    }
    if (ids.empty()) return std::size_t(0);
    auto db = data::getDatabase();
    return practice::listChatVocabularySources(
               *db, profileId, ids, practice::sqlDateTime(std::chrono::system_clock::now()))
        .size();
  };
  // Live judging and rechecking get separate runners over the same model services.
  d.judge = std::make_shared<practice::JudgeRunner>(model);
  d.recheckJudge = std::make_shared<practice::JudgeRunner>(model);
  d.recheck = [](std::function<void()> job) { services().rechecking->post(std::move(job)); };
  d.teaching = std::make_shared<practice::TeachingRunner>(model);
  d.saveCorrection = [](const std::string& attemptId, const practice::CaptureIntent& intent,
                        std::int64_t profileId, const data::BoundaryToken& token) {
    auto db = data::getDatabase();
    data::SaveCorrectionOptions options;
    options.sourceApp = intent.sourceApp;
    // The attempt id becomes the correction's source event id, and the boundary token guards the
    // write.
    options.sourceEventId = attemptId;
    options.writeToken = token;
    return data::saveCorrection(*db, intent.original, intent.result, profileId, options);
  };
  d.texts.noApiKey = [texts] { return texts->noApiKeyText(); };
  d.texts.noSession = [texts] { return texts->noSessionText(); };
  d.texts.keyringUnavailable = [texts] { return texts->keyringUnavailableText(); };
  // A fresh translator on each call, with no values, in the interface language or English.
  d.texts.noProfile = [language] {
    return i18n::Translator().translate(language ? language->value() : std::string("en"),
                                        "practice.noProfile", nlohmann::json::object());
  };
  d.texts.generationError = [texts](const std::string& kind) {
    return texts->generationErrorText(kind);
  };
  d.isCredentialErrorText = [texts](const std::string& text) {
    return texts->isCredentialErrorText(text);
  };
  auto events = host.events;
  d.emit = [events](const std::string& event, const json& payload) {
    events->emit(event, payload);
  };
  d.openCheckout = [credits] {
    if (credits) credits->openCheckout();
  };
  // Without a guard, local data counts as ready to access.
  d.prepareLocalDataAccess = [&host] {
    auto guard = accountSwitchGuard(host);
    return guard ? guard->prepareLocalDataAccess() : true;
  };
  // The run is copied under the lock and called outside it, so a slow run never blocks
  // setPracticeSyncRun.
  d.runSync = [&host] {
    std::function<void()> run;
    {
      std::lock_guard lock(services().syncMutex);
      run = services().syncRun;
    }
    // A run set through setPracticeSyncRun takes precedence over the sync store; with neither,
    // nothing runs.
    if (run) {
      run();
    } else if (auto store = syncStore(host)) {
      store->runSync();  // not waited for
    }
  };
  auto guard = switchGuardStore(host);
  d.onChanged = [guard] {
    if (guard) guard->practiceChanged();
  };

  // d is moved in, so each dependency above belongs to the session from here on.
  s.session = std::make_shared<practice::PracticeSession>(std::move(d));
  *sessionSlot = s.session;
  // The observers hold weak pointers, so they neither keep the session alive nor call it once it
  // is gone.
  if (profiles) {
    std::weak_ptr<practice::PracticeSession> weak = s.session;
    profiles->observeActive([weak](std::optional<std::int64_t> active) {
      if (auto session = weak.lock()) session->activeProfileChanged(active);
    });
    // The removal waits this long for a run to stop; one that has not stopped by then fails its
    // next write on the removed rows, which is logged and loses nothing of another profile.
    profiles->observeRemoval([weak](std::int64_t id) {
      if (auto session = weak.lock()) session->releaseProfile(id, std::chrono::seconds(5));
    });
  }
  // The guard may be null, in which case the session is only published.
  publishStore(host, s.session);
  if (guard) guard->setPracticeGate(s.session);

  auto session = s.session;
  auto& table = host.commands;
  // An intent without arguments that the session carries out on a worker.
  auto simple = [&table, &host, session](const std::string& name,
                                         std::function<void(practice::PracticeSession&)> act) {
    table.add(CommandSpec{name, {}, [&host, session, act](const json&, const auto&, auto reply) {
                            replyFromWorker(host, std::move(reply), [session, act] {
                              act(*session);
                              return json(nullptr);
                            });
                          }});
  };
  table.add(CommandSpec{"practice_open",
                        {{"launch", args::any(), true}},
                        [&host, session](const json& a, const auto&, auto reply) {
                          // The arguments are copied into the job, since the job runs after the
                          // handler has returned.
                          replyFromWorker(host, std::move(reply), [session, a] {
                            // An invalid launch is refused before anything changes.
                            const auto launch = readLaunch(a);
                            session->mount(launch);
                            return json(nullptr);
                          });
                        }});
  simple("practice_close", [](auto& p) { p.unmount(); });
  simple("practice_profile_changed", [](auto& p) { p.profileChanged(); });
  table.add(CommandSpec{"practice_set_answer",
                        {{"answer", args::text()}},
                        [&host, session](const json& a, const auto&, auto reply) {
                          auto answer = a["answer"].get<std::string>();
                          replyFromWorker(host, std::move(reply), [session, answer] {
                            session->setUserAnswer(answer);
                            return json(nullptr);
                          });
                        }});
  table.add(CommandSpec{"practice_submit",
                        {{"answer", args::text()}},
                        [&host, session](const json& a, const auto&, auto reply) {
                          auto answer = a["answer"].get<std::string>();
                          replyFromWorker(host, std::move(reply), [session, answer] {
                            session->handleSubmit(answer);
                            return json(nullptr);
                          });
                        }});
  table.add(CommandSpec{"practice_next",
                        {{"index", args::u32(), true}},
                        [&host, session](const json& a, const auto&, auto reply) {
                          std::optional<std::size_t> index;
                          // An absent or null index means none, which handleNext receives as an
                          // empty optional.
                          if (a.contains("index") && !a["index"].is_null()) {
                            index = a["index"].get<std::size_t>();
                          }
                          replyFromWorker(host, std::move(reply), [session, index] {
                            session->handleNext(index);
                            return json(nullptr);
                          });
                        }});
  simple("practice_skip_failed_check", [](auto& p) { p.skipFailedCheck(); });
  table.add(CommandSpec{
      "practice_end_early", {}, [&host, session](const json&, const auto&, auto reply) {
        // Unlike the other intents, this one replies with endEarly's result converted to JSON.
        replyFromWorker(host, std::move(reply), [session] { return json(session->endEarly()); });
      }});
  simple("practice_again", [](auto& p) { p.handlePracticeAgain(); });
  simple("practice_generate_more", [](auto& p) { p.handleGenerateMore(); });
  simple("practice_retry_init", [](auto& p) { p.retryInit(); });
  simple("practice_return_from_preparation", [](auto& p) { p.returnFromPreparation(); });
  simple("practice_open_ask", [](auto& p) { p.openAsk(); });
  simple("practice_open_checkout", [](auto& p) { p.openCreditCheckout(); });
  simple("practice_retry_grade_write", [](auto& p) { p.retryConfirmedGradeWrite(); });
  simple("practice_dont_know", [](auto& p) { p.handleDontKnow(); });
  simple("practice_suspend", [](auto& p) { p.handleSuspend(); });
  simple("practice_reveal_card", [](auto& p) { p.revealCardAnswer(); });
  table.add(CommandSpec{"practice_grade_card",
                        {{"remembered", args::boolean()}},
                        [&host, session](const json& a, const auto&, auto reply) {
                          const bool remembered = a["remembered"].get<bool>();
                          replyFromWorker(host, std::move(reply), [session, remembered] {
                            session->gradeCard(remembered);
                            return json(nullptr);
                          });
                        }});
  table.add(CommandSpec{"practice_toggle_word",
                        {{"word", args::text()}, {"index", args::u32()}},
                        [&host, session](const json& a, const auto&, auto reply) {
                          auto word = a["word"].get<std::string>();
                          const auto index = a["index"].get<std::size_t>();
                          replyFromWorker(host, std::move(reply), [session, word, index] {
                            session->toggleWord(word, index);
                            return json(nullptr);
                          });
                        }});
  table.add(CommandSpec{"practice_retry_mistake",
                        {{"key", args::text()}},
                        [&host, session](const json& a, const auto&, auto reply) {
                          auto key = a["key"].get<std::string>();
                          replyFromWorker(host, std::move(reply), [session, key] {
                            session->retryMistakeCandidate(key);
                            return json(nullptr);
                          });
                        }});
  simple("practice_cancel_teaching", [](auto& p) { p.cancelTeaching(); });
}

}  // namespace quorvo::host
