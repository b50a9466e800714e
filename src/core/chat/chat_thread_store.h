#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app/cancellation.h"
#include "core/app/clock.h"
#include "core/app/store.h"
#include "core/chat/chat_origin.h"
#include "core/llm/text/prompts/correction_prompts.h"
#include "core/llm/text/shapes/correction_shapes.h"

namespace quorvo::chat {

// Why a chat request was cancelled when the chat it belonged to went away (profile
// switch, account change, close, hand-over): its answer is dropped without a word.
inline constexpr const char* kReasonChatChanged = "chat changed";

// A thread is cleared at the next send, draft change or profile selection once it
// has been idle for longer than this; never by a timer.
inline constexpr std::chrono::milliseconds kIdleReset{3'600'000};

struct CorrectionSave {
  std::string original;
  llm::text::CheckResult result;
  std::string state = "idle";  // "idle", "saving", "saved", "error"
  std::string eventId;
};

struct ChatMessage {
  enum class Role { User, Assistant, Error };

  std::int64_t id = 0;  // given by the store at the push; stable for the message's life
  Role role = Role::User;
  std::string text;       // user, error
  std::string operation;  // user, assistant: "ask", "translate", "check", "lookup"
  bool auth = false;      // error: the fix lies in Settings
  // assistant
  std::string question;
  std::optional<ChatOrigin> origin;
  nlohmann::json
      result;  // the answer as validated; a look-up's {reply, translation, variants, notes}
  std::optional<std::int64_t> savedWord;
  std::vector<std::optional<std::int64_t>> saved;  // one per variant
  std::optional<CorrectionSave> correctionSave;
  std::optional<std::string> note;  // the usage note worth showing, judged once
  // One key per save slot ("word", "0", "1", …), drawn at the slot's first save, so
  // a retried save is recognised as the same save.
  std::map<std::string, std::string> idempotencyKeys;
  std::set<std::string> busySlots;  // a save or removal of the slot is under way

  static ChatMessage user(std::string text, std::string operation);
  static ChatMessage error(std::string text, bool auth);
  static ChatMessage assistant(std::string question, std::string operation, ChatOrigin origin,
                               nlohmann::json result);
};

// The chat of the Ask page, in memory only: one thread per language profile, tied
// to the signed-in account. One store for the whole process (every window renders
// the same chat), published as "chatThreadStore". Its snapshot holds the selected
// thread, its draft, the counters and the request that is out. Safe from any thread.
class ChatThreadStore : public PublishedStore {
 public:
  explicit ChatThreadStore(WallClock clock = systemWallClock());

  std::vector<ChatMessage> messages() const;
  std::string draft() const;
  // Clears an idle thread first, then sets the draft.
  void setDraft(std::string draft);

  std::int64_t generation() const;
  std::int64_t accountEpoch() const;
  std::optional<std::string> accountId() const;
  std::optional<std::int64_t> profileId() const;

  void selectProfile(std::optional<std::int64_t> id);
  // Keeps only these profiles' threads; the selected profile goes when it is not among them.
  void pruneProfiles(const std::vector<std::int64_t>& ids);
  // Follows the account holder: when the account differs, takes its id and epoch and
  // drops every thread. True when it changed. An epoch older than the one held is a
  // late delivery and changes nothing.
  bool setAccount(std::optional<std::string> accountId, std::int64_t accountEpoch);

  std::optional<ChatOrigin> origin(const data::LlmProfile& profile) const;
  bool isCurrent(const ChatOrigin& origin) const;
  bool canSave(const ChatOrigin& origin, const std::vector<std::int64_t>& profileIds) const;
  // Savable against the profiles last given to pruneProfiles.
  bool canSave(const ChatOrigin& origin) const;

  std::vector<llm::text::ChatTurn> history() const;
  void resetIfIdle();
  // Appends to the selected thread; answers the message's id.
  std::int64_t push(ChatMessage message);
  // Appends only while `origin` is current (and, when given, request `requestId` is
  // still out), in one step with the check.
  std::optional<std::int64_t> pushIfCurrent(const ChatOrigin& origin, ChatMessage message,
                                            std::optional<std::int64_t> requestId = std::nullopt);
  // Appends the answer (or error) of request `requestId` and ends the request in the
  // same step, so the views get the answer and the end of sending in one snapshot;
  // nothing while `origin` is not current or the request is no longer out.
  std::optional<std::int64_t> finishRequest(const ChatOrigin& origin, ChatMessage message,
                                            std::int64_t requestId);
  void clear();
  // A word the look-up card saved before the hand-over: the chat shows it saved
  // (its row, whichever slot holds the same text, carries the id).
  struct CarriedSave {
    std::string text;
    std::int64_t id = 0;
  };
  bool startFromLookup(const std::string& question, const nlohmann::json& result,
                       const ChatOrigin& origin, const std::vector<CarriedSave>& saved = {});

  // The request that is out. `begin` pushes the user message, empties the draft and
  // marks the request in one step; nothing (and no change) when one is already out.
  struct Request {
    std::int64_t id = 0;
    CancellationTokenPtr token;
  };
  std::optional<Request> beginRequest(const ChatOrigin& origin, const std::string& question,
                                      const std::string& operation);
  bool sending() const;
  // Cancels the request with "cancelled" and clears it; false when none was out.
  bool stopRequest();
  // Clears the request only when it is still `id`.
  void endRequest(std::int64_t id);

  // Runs `change` on the selected thread's message `id` and publishes; false (and no
  // change) when the message is gone or `change` answers false.
  bool updateMessage(std::int64_t id, const std::function<bool(ChatMessage&)>& change);
  std::optional<ChatMessage> message(std::int64_t id) const;

  nlohmann::json toJson() const { return PublishedStore::current().second; }

 protected:
  nlohmann::json snapshotLocked() const override;

 private:
  struct Thread {
    std::vector<ChatMessage> messages;
    std::string draft;
    std::int64_t lastActivityAt = 0;
    // Each message as the views see it, built at its first snapshot and dropped when
    // the message changes: a snapshot of a long thread copies, it does not rebuild.
    mutable std::map<std::int64_t, nlohmann::json> views;
  };
  struct OutRequest {
    std::int64_t id = 0;
    CancellationTokenPtr token;
  };

  std::int64_t nowMs() const;
  static std::string key(std::optional<std::int64_t> id);
  Thread& selectedLocked();
  const Thread* findSelectedLocked() const;
  bool isCurrentLocked(const ChatOrigin& origin) const;
  bool canSaveLocked(const ChatOrigin& origin, const std::vector<std::int64_t>& ids) const;
  // A new chat generation: the request that is out is dropped; its token is handed
  // back to be cancelled outside the lock.
  CancellationTokenPtr bumpGenerationLocked();
  void clearLocked();
  bool resetIfIdleLocked();
  std::int64_t pushLocked(ChatMessage message);
  static void cancelChanged(const CancellationTokenPtr& token);

  WallClock clock_;
  std::optional<std::string> accountId_;
  std::int64_t accountEpoch_ = 0;
  std::optional<std::int64_t> profileId_;
  std::int64_t generation_ = 0;
  std::map<std::string, Thread> threads_;
  std::vector<std::int64_t> knownProfiles_;
  std::optional<OutRequest> request_;
  std::int64_t nextMessageId_ = 1;
  std::int64_t nextRequestId_ = 1;
};

}  // namespace quorvo::chat
