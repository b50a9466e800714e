/*
 * Wires profile switching, the look-up flow and the compose path around one function-local
 * LookupServices. installProfileSwitch builds the switch guard over the learning profile store, so
 * it needs installLearning first, and registers the request, cancel and confirm commands, each run
 * on a worker through guardCommand. The chat state lives under a mutex; setLookupChatState
 * replaces it, and the look-up flow reads it afresh at every call, so a state set after
 * installLookupFlow is still used. startLookup runs the flow on its own two-thread pool and does
 * nothing until installLookupFlow has created it.
 */
#include "host/lookup_wiring.h"

#include <mutex>

#include "core/compose/compose_path.h"
#include "core/data/database.h"
#include "core/data/vocabulary.h"
#include "core/logs/log.h"
#include "host/chat_wiring.h"
#include "host/learning_wiring.h"
#include "host/worker_reply.h"

namespace quorvo::host {

using commands::CommandResult;
using commands::CommandSpec;
using nlohmann::json;
namespace args = commands::args;

namespace {

struct LookupServices {
  std::shared_ptr<switching::ProfileSwitchGuard> guard;
  std::shared_ptr<lookup::LookupFlow> flow;
  std::unique_ptr<WorkerPool> flowThreads;
  std::mutex chatMutex;
  lookup::LookupChatState chat;
};

LookupServices& services() {
  static LookupServices s;
  return s;
}

// Answers a copy taken under the lock, so callers run its functions without holding the mutex.
lookup::LookupChatState chatState() {
  std::lock_guard lock(services().chatMutex);
  return services().chat;
}

// The chat thread store's state: a look-up belongs to the thread it began in.
lookup::LookupChatState chatStoreState() {
  auto store = chatThreadStore();
  lookup::LookupChatState state;
  state.origin = [store](const data::LlmProfile& profile) -> std::optional<lookup::LookupOrigin> {
    auto origin = store->origin(profile);
    // A profile with no chat origin yields no look-up origin.
    if (!origin) return std::nullopt;
    return lookup::LookupOrigin{origin->profileId, chat::toJson(*origin)};
  };
  state.isCurrent = [store](const lookup::LookupOrigin& origin) {
    // An origin value that does not parse as a chat origin is never current.
    auto value = chat::chatOriginFrom(origin.value);
    return value && store->isCurrent(*value);
  };
  state.canSave = [store](const lookup::LookupOrigin& origin,
                          const std::vector<std::int64_t>& ids) {
    auto value = chat::chatOriginFrom(origin.value);
    return value && store->canSave(*value, ids);
  };
  return state;
}

template <typename Work>
void guardCommand(Host& host, commands::Reply reply, Work work) {
  // The guard pointer is copied now, so the worker uses the guard present when the command
  // arrived.
  auto guard = services().guard;
  replyFromWorker(host, std::move(reply), [guard, work = std::move(work)] { return work(*guard); });
}

const char* requestName(switching::SwitchRequest result) {
  switch (result) {
    case switching::SwitchRequest::Switched:
      return "switched";
    case switching::SwitchRequest::Pending:
      return "pending";
    case switching::SwitchRequest::Ignored:
      return "ignored";
  }
  // Reached only for a value outside the three named ones.
  return "ignored";
}

}  // namespace

void installProfileSwitch(Host& host) {
  // The store may be null; then the current id is empty, the id list is empty and a switch throws.
  auto profiles = learningProfiles(host);
  switching::ProfileSwitchGuard::Dependencies deps;
  deps.currentProfileId = [profiles] {
    return profiles ? profiles->id() : std::optional<std::int64_t>();
  };
  deps.profileIds = [profiles] {
    std::vector<std::int64_t> ids;
    if (profiles) {
      for (const auto& row : profiles->profiles()) ids.push_back(row.id);
    }
    return ids;
  };
  deps.switchProfile = [profiles](std::int64_t id) {
    if (!profiles) throw std::runtime_error("no profile store");
    profiles->switchProfile(id);
  };
  auto guard = std::make_shared<switching::ProfileSwitchGuard>(std::move(deps));
  services().guard = guard;
  publishStore(host, guard);
  // Ties the look-up flow's chat state to the chat thread store.
  setLookupChatState(chatStoreState());

  auto& table = host.commands;
  table.add(CommandSpec{"profiles_request_switch",
                        {{"id", args::i64()}},
                        [&host](const json& a, const auto&, auto reply) {
                          const auto id = a["id"].get<std::int64_t>();
                          // A request the guard answers with Pending replies "pending" to the
                          // page.
                          guardCommand(host, std::move(reply),
                                       [id](auto& g) { return json(requestName(g.request(id))); });
                        }});
  table.add(
      CommandSpec{"profiles_switch_cancel", {}, [&host](const json&, const auto&, auto reply) {
                    guardCommand(host, std::move(reply), [](auto& g) {
                      g.cancel();
                      return json(nullptr);
                    });
                  }});
  table.add(
      CommandSpec{"profiles_switch_confirm", {}, [&host](const json&, const auto&, auto reply) {
                    guardCommand(host, std::move(reply), [](auto& g) {
                      g.confirm();
                      return json(nullptr);
                    });
                  }});
}

std::shared_ptr<switching::ProfileSwitchGuard> switchGuardStore(const Host&) {
  return services().guard;
}

void setLookupChatState(lookup::LookupChatState state) {
  std::lock_guard lock(services().chatMutex);
  services().chat = std::move(state);
}

std::function<void(const correction::ComposeHandOver&)> composePathFor(
    Host&, const correction::CorrectionFlowDependencies& flow) {
  compose::ComposeDependencies deps;
  deps.flow = flow;
  deps.composeGaps = [](const compose::ComposeGapsRequest& request) {
    return compose::composeGaps(request);
  };
  deps.saveVocabularyGap = [](const std::string& queryText, const std::string& queryLang,
                              const data::VocabularyGapInput& input, std::int64_t profileId,
                              const std::string& targetLang, const data::BoundaryToken& token) {
    auto db = data::getDatabase();
    return data::saveVocabularyGap(*db, queryText, queryLang, input, profileId, targetLang, token);
  };
  auto path = std::make_shared<compose::ComposePath>(std::move(deps));
  // The returned function holds the only reference to the path, keeping it alive.
  return [path](const correction::ComposeHandOver& handOver) { path->composeSelection(handOver); };
}

void installLookupFlow(Host& host, const correction::CorrectionFlowDependencies& flow) {
  lookup::LookupFlowDependencies d;
  d.capture = flow.capture;
  d.requests = flow.requests;
  d.notifier = flow.notifier;
  d.events = flow.events;
  d.texts = flow.texts;
  d.switchGuard = flow.switchGuard;
  // The chat thread store may be installed later: read the state at each call.
  d.chat.origin = [](const data::LlmProfile& profile) { return chatState().origin(profile); };
  d.chat.isCurrent = [](const lookup::LookupOrigin& origin) {
    return chatState().isCurrent(origin);
  };
  d.chat.canSave = [](const lookup::LookupOrigin& origin, const std::vector<std::int64_t>& ids) {
    return chatState().canSave(origin, ids);
  };
  d.setTrayStatus = flow.setTrayStatus;
  d.showTrayNotice = flow.showTrayNotice;
  d.showPopup = flow.showPopup;
  d.loadModel = flow.loadModel;
  d.interfaceLanguage = flow.interfaceLanguage;
  d.profiles = flow.profiles;
  d.switchProfile = flow.switchProfile;
  d.resolveAccess = flow.resolveAccess;
  d.askQuestion = [](const llm::AskQuestionRequest& request) { return llm::askQuestion(request); };
  d.saveLlmRequest = flow.saveLlmRequest;
  d.writeToken = flow.writeToken;
  d.refreshCredits = flow.refreshCredits;
  d.startKeepalive = flow.startKeepalive;
  d.stopKeepalive = flow.stopKeepalive;
  d.openSettingsPage = flow.openSettingsPage;
  // Background jobs of the flow go to the host's workers, not to flowThreads.
  d.runInBackground = [&host](std::function<void()> job) { host.workers->post(std::move(job)); };
  services().flow = std::make_shared<lookup::LookupFlow>(std::move(d));
  // A pool of two threads used only by startLookup.
  services().flowThreads = std::make_unique<WorkerPool>(2);
}

void startLookup(Host& host) {
  auto& s = services();
  auto profiles = learningProfiles(host);
  // No profile store: returns without a log; no flow: logs a warning.
  if (!profiles) return;
  if (!s.flow) {
    logs::warn("app_lib", "[app] cannot look up the selection: no desktop clipboard");
    return;
  }
  s.flowThreads->post([flow = s.flow, profiles] {
    // The profile is read on the pool thread when the job runs; a missing id or model profile ends
    // it quietly.
    auto id = profiles->id();
    auto profile = profiles->llmProfile();
    if (!id || !profile) return;
    try {
      flow->lookupSelection(*id, *profile);
    } catch (const std::exception& e) {
      logs::error("app_lib", std::string("[app] look-up flow failed: ") + e.what());
    }
  });
}

}  // namespace quorvo::host
