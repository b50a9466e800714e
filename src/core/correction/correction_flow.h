#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/app/cancellation.h"
#include "core/app/clock.h"
#include "core/app/events.h"
#include "core/correction/clipboard_capture.h"
#include "core/correction/flow_log.h"
#include "core/correction/flow_notice.h"
#include "core/correction/flow_requests.h"
#include "core/correction/flow_texts.h"
#include "core/correction/head_start.h"
#include "core/data/boundary.h"
#include "core/data/corrections.h"
#include "core/data/profile_store.h"
#include "core/llm/access/llm_access.h"
#include "core/llm/call/llm_types.h"
#include "core/llm/diag/diag_record.h"
#include "core/llm/ops/check_ask.h"
#include "core/llm/text/shapes/correction_shapes.h"
#include "platform/ports/focus_port.h"
#include "platform/ports/notifier_port.h"

namespace quorvo::correction {

inline constexpr const char* kCorrectionPath = "hotkey_correction";

// Whether a practice session holds the profile: while it runs or finishes, a flow
// must not switch the profile.
class ProfileSwitchGuard {
 public:
  virtual ~ProfileSwitchGuard() = default;
  virtual bool hasActivePractice() const = 0;
  virtual bool isFinalizing() const = 0;
};

// The guard while no practice exists in the program.
class NoPracticeGuard : public ProfileSwitchGuard {
 public:
  bool hasActivePractice() const override { return false; }
  bool isFinalizing() const override { return false; }
};

// Ends a flow's diagnostic record: status and, when given, the error category. Only
// the first call writes.
using FinishFlow =
    std::function<void(const std::string& status, const std::optional<std::string>& category)>;

// What a braced selection is handed over with. The compose path owns the request
// from here on: it reports its own failures, sets the tray and calls `finish`.
struct ComposeHandOver {
  std::string text;
  std::int64_t profileId = 0;
  llm::LlmProfile profile;
  CancellationTokenPtr signal;
  FlowLogger logger{"correction"};
  llm::DiagnosticContext context;
  double startedAtMs = 0;
  FinishFlow finish;
  // The window the selection was captured in: the result is pasted only there.
  std::optional<platform::FocusedWindow> capturedFocus;
};

// Everything the correction flow reaches outside itself. Each member is called from
// the flow's worker thread.
struct CorrectionFlowDependencies {
  std::shared_ptr<ClipboardCapture> capture;
  std::shared_ptr<FlowRequests> requests;
  std::shared_ptr<platform::FocusPort> focus;  // none: the paste is never held back
  std::shared_ptr<platform::NotifierPort> notifier;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<const FlowTexts> texts;
  std::shared_ptr<const ProfileSwitchGuard> switchGuard = std::make_shared<NoPracticeGuard>();

  // Shows a status on the tray ("processing", "idle", "success", "error"); may throw.
  std::function<void(const std::string& status)> setTrayStatus;
  // Puts a reason that no notification could show on the tray's status line and
  // tooltip until the next flow, with the error glyph for a few seconds; may throw.
  // None: such a reason is only logged.
  std::function<void(const std::string& reason)> showTrayNotice;
  // show_popup; may throw.
  std::function<void()> showPopup;
  // Settings.
  std::function<bool()> loadAutoPaste;
  std::function<bool()> loadShowPopup;
  std::function<std::string()> loadModel;
  // The interface language (the explanation language of a switched-to profile).
  std::function<std::string()> interfaceLanguage;
  // The language profiles, oldest first, and the switch to one of them.
  std::function<std::vector<data::ProfileRow>()> profiles;
  std::function<void(std::int64_t profileId)> switchProfile;
  // Access to the model for a model id.
  std::function<llm::LlmAccess(const std::string& modelId)> resolveAccess;
  // The proofreading check; throws OperationAborted when the request's signal fires.
  std::function<llm::LlmOperationResult<llm::text::CheckResult>(const llm::CheckTextRequest&)>
      checkText;
  // The stores (they may throw). saveCorrection answers the id, 0 when nothing was worth
  // storing.
  std::function<std::int64_t(const std::string& original, const llm::text::CheckResult& result,
                             std::int64_t profileId, const data::SaveCorrectionOptions& options)>
      saveCorrection;
  std::function<void(const std::string& model, const llm::LlmUsage& usage,
                     const std::string& status, std::int64_t profileId,
                     const data::BoundaryToken& writeToken)>
      saveLlmRequest;
  std::function<data::BoundaryToken()> writeToken = [] { return data::writeTokenOrCurrent(); };
  // creditsStore.refresh(true); may throw.
  std::function<void()> refreshCredits;
  std::function<void()> startKeepalive;
  std::function<void()> stopKeepalive;
  // Shows the main window on its Settings page.
  std::function<void()> openSettingsPage;
  // The compose path; the stand-in answers "not yet".
  std::function<void(const ComposeHandOver&)> composeSelection;
  // Work the flow does not wait for (record of the model call, credit refresh).
  std::function<void(std::function<void()>)> runInBackground = [](std::function<void()> job) {
    job();
  };
  // Monotonic milliseconds for durations; wall-clock time for the "flow started" stamp.
  std::function<double()> monotonicMs;
  WallClock wallClock = systemWallClock();
  std::function<std::string()> newUuid;
};

// The correct hotkey's flow: captures the selection, matches its language, checks it
// with the model, stores the correction, pastes the result where the selection was and
// shows the card, reporting through the tray and notifications.
class CorrectionFlow {
 public:
  explicit CorrectionFlow(CorrectionFlowDependencies deps);

  // Runs the whole flow on the calling thread (a worker; never the main thread) and
  // reports its own failures.
  void correctSelection(std::int64_t profileId, const data::LlmProfile& profile);

  // notifyUser: shows {"Quorvo", body}; a failure is logged and swallowed. Answers
  // whether the notification was shown.
  bool notifyUser(const FlowLogger& logger, const std::string& body) const;

 private:
  struct Run;
  // How a flow ends before its result is applied: the notification (if any), the tray
  // status and the record's status and category; with `openSettings` the request ends
  // and Settings opens.
  struct Ended {
    std::optional<std::string> notice;
    std::string trayStatus;
    std::string status;
    std::optional<std::string> category;
    bool openSettings = false;
  };
  struct ModelChoice {
    std::string modelId;
    llm::ModelHandle model;
  };
  // The model and how to reach it, as looked up before the text is known.
  struct PreparedAccess {
    std::string modelId;
    llm::LlmAccess access;
  };
  struct Stored {
    std::int64_t correctionId = 0;
    bool failed = false;
  };
  struct Applied {
    // Why the text did not go in, or may not have (another application took the
    // clipboard during the paste): the learner is told and the card shows it.
    std::optional<std::string> notPasted;
  };

  void runFlow(Run& run);
  std::variant<std::string, Ended> captureText(
      Run& run, const std::optional<platform::FocusedWindow>& capturedFocus);
  void handOverToCompose(Run& run, const std::string& text,
                         const std::optional<platform::FocusedWindow>& capturedFocus);
  std::optional<Ended> matchProfileLanguage(Run& run, const std::string& text);
  HeadStart<PreparedAccess> prepareModelAccess();
  std::variant<ModelChoice, Ended> resolveModelAccess(Run& run,
                                                      HeadStart<PreparedAccess>& prepared);
  std::variant<llm::text::CheckResult, Ended> checkWithModel(Run& run, const std::string& text,
                                                             const ModelChoice& choice);
  HeadStart<Stored> storeCorrectionAhead(Run& run, const std::string& text,
                                         const llm::text::CheckResult& data);
  Stored storeCorrection(Run& run, const std::string& text, const llm::text::CheckResult& data);
  Ended showRewrite(Run& run, const std::string& text, const llm::text::CheckResult& data,
                    std::int64_t correctionId);
  // Pastes and shows the card; nothing when the request was overtaken before the paste.
  std::optional<Applied> applyResult(Run& run, const std::string& text,
                                     const llm::text::CheckResult& data, HeadStart<Stored>& stored,
                                     const std::optional<platform::FocusedWindow>& capturedFocus);
  void finishApplied(Run& run, const Applied& applied, const Stored& stored);
  void abortAfterResponse(Run& run);
  void endWith(Run& run, const Ended& ended);
  void endAfterFailure(Run& run, const std::exception_ptr& failure);
  void setTrayStatus(const FlowLogger& logger, const std::string& status) const;
  // Tells the learner how the flow ended: `notice` in a notification and `trayStatus`
  // on the tray, or, when the notification cannot be shown, `notice` on the tray.
  void report(const FlowLogger& logger, const std::optional<std::string>& notice,
              const std::string& trayStatus) const;
  void openSettingsPage(const FlowLogger& logger) const;
  void emitDiagnostic(const llm::DiagnosticContext& context, nlohmann::ordered_json fields) const;

  CorrectionFlowDependencies deps_;
};

// The compose entry until the compose path exists: nothing is pasted, the tray is back
// at Ready and the record ends.
std::function<void(const ComposeHandOver&)> composeNotYetAvailable(
    std::function<void(const std::string& status)> setTrayStatus);

// The selection's leading and trailing white space around the corrected text, so a
// final line break the model dropped does not join two lines.
std::string keepSurroundingWhiteSpace(const std::string& selection, const std::string& corrected);

}  // namespace quorvo::correction
