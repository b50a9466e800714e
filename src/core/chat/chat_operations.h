#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/chat/chat_thread_store.h"
#include "core/correction/flow_texts.h"
#include "core/data/corrections.h"
#include "core/data/profile_store.h"
#include "core/data/vocabulary.h"
#include "core/llm/access/llm_access.h"
#include "core/llm/ops/check_ask.h"

namespace quorvo::chat {

// The longest question the chat sends (UTF-16 code units of the untrimmed draft).
inline constexpr std::size_t kMaxQuestionLength = 500;
inline constexpr std::chrono::milliseconds kChatTimeout{30'000};

// A command the chat cannot take: an unknown action or slot, a question over the
// limit. The command answers it as its error; nothing changes.
class ChatInputError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct ChatDependencies {
  std::shared_ptr<ChatThreadStore> store;
  std::shared_ptr<const correction::FlowTexts> texts;
  std::function<std::optional<data::LlmProfile>()> llmProfile;
  std::function<std::vector<std::int64_t>()> profileIds;
  std::function<std::string()> loadModel;
  // Remembers the chosen action; a failure is logged and ignored.
  std::function<void(const std::string&)> saveChatAction;
  // The action remembered last; a send with the same action writes nothing.
  std::function<std::string()> loadChatAction;
  std::function<llm::LlmAccess(const std::string& modelId)> resolveAccess;
  std::function<llm::LlmOperationResult<nlohmann::json>(const llm::AskQuestionRequest&)>
      askQuestion;
  std::function<std::int64_t(const std::string& original, const llm::text::CheckResult& result,
                             std::int64_t profileId, const data::SaveCorrectionOptions& options)>
      saveCorrection;
  std::function<std::int64_t(const data::ChatSourceMessage& target, std::int64_t profileId,
                             const std::string& targetLang, const std::string& meaningLang,
                             const std::string& actionKey, const data::BoundaryToken& token)>
      saveChatSource;
  std::function<void(std::int64_t id)> deleteVocabularyGap;
  std::function<void(const std::string& model, const llm::LlmUsage& usage, std::int64_t profileId,
                     const data::BoundaryToken& token)>
      saveLlmRequest;
  std::function<void()> refreshCredits;
  // Emits an event without payload to every window ("ask-result").
  std::function<void(const std::string& event)> emit;
  // Work that nobody waits for (the automatic correction save, records, credits).
  std::function<void(std::function<void()>)> runInBackground;
  std::function<std::string()> newUuid;
  std::chrono::milliseconds timeout = kChatTimeout;
};

// What a command tells the page to show beside the chat itself: a toast, given as
// a finished text or as a dictionary key.
struct ChatNotice {
  std::string toast;
  std::string toastKey;
  nlohmann::json toJson() const;
};

// The operations of the Ask page on the chat thread store: send, stop, close, draft,
// saves for practice and the learner's corrections. Every answer is tied to the
// origin it was asked for, so a late answer never reaches another chat.
class ChatOperations {
 public:
  explicit ChatOperations(ChatDependencies deps);

  // Sends the draft with `action` ("ask", "translate", "check"); blocks until the
  // request ends. Nothing when the draft is blank or a request is out. Throws
  // ChatInputError for an unknown action or a draft over the limit (kept as it is).
  ChatNotice send(const std::string& action);
  void stop();
  void close();
  void setDraft(std::string draft);
  // Saves the slot's target for practice, or removes what the slot saved. `slot` is
  // "word" or a variant index. A message that is gone does nothing; an unknown slot
  // throws ChatInputError.
  ChatNotice toggleSave(std::int64_t messageId, const nlohmann::json& slot);
  // Stores the learner correction of an answer as an 'ask-check' correction (the
  // automatic save, and its retry with the same event id).
  void saveCorrection(std::int64_t messageId);
  // Takes a look-up card into the chat: false (with a log line) when the payload is
  // malformed or its chat state is gone.
  bool startFromLookup(const nlohmann::json& payload);

 private:
  ChatNotice runSend(const std::string& action, const ChatOrigin& origin,
                     const ChatThreadStore::Request& request, const std::string& question,
                     const data::LlmProfile& profile);
  void pushError(const ChatOrigin& origin, const std::string& text, bool auth);
  void emitAskResult();

  ChatDependencies deps_;
};

}  // namespace quorvo::chat
