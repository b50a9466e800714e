#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app/clock.h"
#include "core/app/events.h"
#include "core/correction/clipboard_capture.h"
#include "core/correction/correction_flow.h"
#include "core/correction/flow_log.h"
#include "core/correction/flow_requests.h"
#include "core/correction/flow_texts.h"
#include "core/data/boundary.h"
#include "core/data/profile_store.h"
#include "core/llm/access/llm_access.h"
#include "core/llm/ops/check_ask.h"
#include "platform/ports/notifier_port.h"

namespace quorvo::lookup {

// The chat state a look-up was made for, as the chat thread store hands it out: the
// profile it names and the whole origin as the payload carries it.
struct LookupOrigin {
  std::int64_t profileId = 0;
  nlohmann::json value;
};

// The chat thread store as the look-up sees it.
struct LookupChatState {
  // Nothing without an active profile.
  std::function<std::optional<LookupOrigin>(const data::LlmProfile&)> origin;
  // The account, the profile and the chat generation are still those of `origin`.
  std::function<bool(const LookupOrigin&)> isCurrent;
  // Answers of `origin` may still be saved for these profiles.
  std::function<bool(const LookupOrigin&, const std::vector<std::int64_t>& profileIds)> canSave;
};

// Everything the look-up reaches outside itself; each member is called from the
// flow's thread. Shared with the correction flow: the request controller, the
// capture, the notifier, the texts and the tray call.
struct LookupFlowDependencies {
  std::shared_ptr<correction::ClipboardCapture> capture;
  std::shared_ptr<correction::FlowRequests> requests;
  std::shared_ptr<platform::NotifierPort> notifier;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<const correction::FlowTexts> texts;
  std::shared_ptr<const correction::ProfileSwitchGuard> switchGuard =
      std::make_shared<correction::NoPracticeGuard>();
  LookupChatState chat;

  // The correction flow's tray call; may throw (logged and swallowed here).
  std::function<void(const std::string& status)> setTrayStatus;
  // A reason no notification could show, put on the tray (as the correction flow's).
  std::function<void(const std::string& reason)> showTrayNotice;
  std::function<void()> showPopup;  // show_popup; may throw
  std::function<std::string()> loadModel;
  std::function<std::string()> interfaceLanguage;
  std::function<std::vector<data::ProfileRow>()> profiles;
  std::function<void(std::int64_t profileId)> switchProfile;
  std::function<llm::LlmAccess(const std::string& modelId)> resolveAccess;
  // askQuestion; throws OperationAborted when the request's signal fires.
  std::function<llm::LlmOperationResult<nlohmann::json>(const llm::AskQuestionRequest&)>
      askQuestion;
  std::function<void(const std::string& model, const llm::LlmUsage& usage,
                     const std::string& status, std::int64_t profileId,
                     const data::BoundaryToken& writeToken)>
      saveLlmRequest;
  std::function<data::BoundaryToken()> writeToken = [] { return data::writeTokenOrCurrent(); };
  std::function<void()> refreshCredits;
  std::function<void()> startKeepalive;
  std::function<void()> stopKeepalive;
  std::function<void()> openSettingsPage;
  std::function<void(std::function<void()>)> runInBackground = [](std::function<void()> job) {
    job();
  };
  WallClock wallClock = systemWallClock();
};

// The look-up hotkey's flow: captures the selection as the correction flow does,
// asks the model what it means and shows the answer as the look-up card. Nothing is
// pasted or stored; an answer whose chat state changed meanwhile is dropped.
class LookupFlow {
 public:
  explicit LookupFlow(LookupFlowDependencies deps);

  // Runs the whole flow on the calling thread (a worker) and reports its own failures.
  void lookupSelection(std::int64_t profileId, const data::LlmProfile& profile);

 private:
  struct Run;
  void runFlow(Run& run);
  void setTrayStatus(const correction::FlowLogger& logger, const std::string& status) const;
  void notifyUser(const correction::FlowLogger& logger, const std::string& body) const;
  void resetStaleLookupStatus(const Run& run) const;
  void setStatusIfCurrent(const Run& run, const std::string& status) const;
  void notifyIfCurrent(const Run& run, const std::string& text) const;
  // Notifies and sets the tray, or puts the text on the tray when no notification
  // can be shown; only while the flow is current.
  void reportIfCurrent(const Run& run, const std::string& text, const std::string& status) const;

  LookupFlowDependencies deps_;
};

}  // namespace quorvo::lookup
