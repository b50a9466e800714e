/*
 * Holds the Ask page's chat in memory as one thread per profile key, and turns each change into a
 * published snapshot. Writers check their condition under the lock, then repeat it inside mutate,
 * whose lambda uses the *Locked helpers. Every change that ends a chat bumps the generation, which
 * makes older ChatOrigin values stale and hands back the outstanding request's token. That token
 * is cancelled only after mutate returns. Snapshots reuse a per-message JSON view that is cached
 * in the thread and dropped whenever the message is updated.
 */
#include "core/chat/chat_thread_store.h"

#include <algorithm>

#include "core/chat/saved_chat_launch.h"
#include "core/chat/usage_note.h"
#include "core/llm/text/js_text.h"

namespace quorvo::chat {

using nlohmann::json;

// ---- origin ----

json toJson(const ChatOrigin& origin) {
  // Writes an absent account as JSON null, the one non-string form chatOriginFrom accepts back for
  // accountId.
  return {{"profileId", origin.profileId},
          {"profile",
           {{"langCode", origin.profile.langCode},
            {"level", origin.profile.level},
            {"explanationLang", origin.profile.explanationLang}}},
          {"accountId", origin.accountId ? json(*origin.accountId) : json(nullptr)},
          {"accountEpoch", origin.accountEpoch},
          {"generation", origin.generation}};
}

// Rejects the whole value unless every field is present with the exact JSON type: integers must be
// integer numbers, so 3.0 fails, and the three profile fields must be strings.
std::optional<ChatOrigin> chatOriginFrom(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto integer = [&](const char* name) -> std::optional<std::int64_t> {
    auto it = value.find(name);
    if (it == value.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
  };
  const auto profileId = integer("profileId");
  const auto epoch = integer("accountEpoch");
  const auto generation = integer("generation");
  if (!profileId || !epoch || !generation) return std::nullopt;
  ChatOrigin origin{*profileId, {}, std::nullopt, *epoch, *generation};
  const auto account = value.find("accountId");
  // A missing accountId key fails, while an explicit null is read as no account.
  if (account == value.end()) return std::nullopt;
  if (account->is_string()) {
    origin.accountId = account->get<std::string>();
  } else if (!account->is_null()) {
    return std::nullopt;
  }
  const auto profile = value.find("profile");
  if (profile == value.end() || !profile->is_object()) return std::nullopt;
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto it = profile->find(name);
    if (it == profile->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto lang = text("langCode");
  const auto level = text("level");
  const auto explanation = text("explanationLang");
  if (!lang || !level || !explanation) return std::nullopt;
  origin.profile = {*lang, *level, *explanation};
  return origin;
}

// Carries only the account id and epoch, so the token still matches after a profile switch or a
// generation bump within the same account.
data::BoundaryToken writeToken(const ChatOrigin& origin) {
  return {origin.accountId, origin.accountEpoch};
}

// ---- messages ----

namespace {
// Answers an empty string when the value is not an object, the key is missing, or the member is
// not a string.
std::string textMember(const json& object, const char* name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

ChatMessage ChatMessage::user(std::string text, std::string operation) {
  ChatMessage m;
  m.role = Role::User;
  m.text = std::move(text);
  m.operation = std::move(operation);
  return m;
}

// `auth` is serialised as the error's "auth" flag and has no effect on text or role.
ChatMessage ChatMessage::error(std::string text, bool auth) {
  ChatMessage m;
  m.role = Role::Error;
  m.text = std::move(text);
  m.auth = auth;
  return m;
}

// Sizes `saved` to the result's variants array, all null, or empty when there is no variants
// array. `startFromLookup` relies on this length matching the array.
ChatMessage ChatMessage::assistant(std::string question, std::string operation, ChatOrigin origin,
                                   json result) {
  ChatMessage m;
  m.role = Role::Assistant;
  m.question = std::move(question);
  m.operation = std::move(operation);
  m.origin = std::move(origin);
  const auto variants = result.find("variants");
  const auto count = variants != result.end() && variants->is_array() ? variants->size() : 0;
  m.saved.assign(count, std::nullopt);
  // The note is judged here once, from the result's "notes" and "reply", and kept on the message.
  m.note = visibleUsageNote(textMember(result, "notes"), textMember(result, "reply"));
  m.result = std::move(result);
  return m;
}

namespace {

json idOrNull(const std::optional<std::int64_t>& id) {
  return id ? json(*id) : json(nullptr);
}

// User and error messages return early. Only assistant messages get the save state, origin and
// note, and `savable` comes from the caller because it does not depend on the message.
json messageJson(const ChatMessage& m, bool savable) {
  switch (m.role) {
    case ChatMessage::Role::User:
      return {{"id", m.id}, {"role", "user"}, {"text", m.text}, {"operation", m.operation}};
    case ChatMessage::Role::Error:
      return {{"id", m.id}, {"role", "error"}, {"text", m.text}, {"auth", m.auth}};
    case ChatMessage::Role::Assistant:
      break;
  }
  auto saved = json::array();
  for (const auto& id : m.saved) saved.push_back(idOrNull(id));
  json out = {{"id", m.id},
              {"role", "assistant"},
              {"question", m.question},
              {"operation", m.operation},
              {"result", m.result},
              {"savedWord", idOrNull(m.savedWord)},
              {"saved", std::move(saved)},
              {"savable", savable},
              {"busySlots", m.busySlots},
              {"correctionSave", nullptr}};
  if (m.origin) out["origin"] = toJson(*m.origin);
  // Only the save's state goes out to the views; the original text, check result and event id stay
  // in memory.
  if (m.correctionSave) out["correctionSave"] = {{"state", m.correctionSave->state}};
  out["note"] = m.note ? json(*m.note) : json(nullptr);
  return out;
}

}  // namespace

// ---- store ----

ChatThreadStore::ChatThreadStore(WallClock clock)
    : PublishedStore("chatThreadStore"), clock_(std::move(clock)) {
  // Creates the thread for the "null" key, which is the one selected while no profile is chosen.
  threads_[key(std::nullopt)] = Thread{{}, {}, nowMs(), {}};
}

std::int64_t ChatThreadStore::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_().time_since_epoch()).count();
}

// Gives the threads_ map key for a profile id: 7 becomes "7" and no profile becomes "null".
std::string ChatThreadStore::key(std::optional<std::int64_t> id) {
  return id ? std::to_string(*id) : std::string("null");
}

// Creates the selected profile's thread on first use, stamped with the current time, so callers
// inside mutate can always write to it.
ChatThreadStore::Thread& ChatThreadStore::selectedLocked() {
  auto [it, created] = threads_.try_emplace(key(profileId_));
  if (created) it->second.lastActivityAt = nowMs();
  return it->second;
}

// Read-only lookup that never creates a thread; readers answer empty when it is absent.
const ChatThreadStore::Thread* ChatThreadStore::findSelectedLocked() const {
  auto it = threads_.find(key(profileId_));
  return it == threads_.end() ? nullptr : &it->second;
}

std::vector<ChatMessage> ChatThreadStore::messages() const {
  std::lock_guard lock(mutex_);
  const auto* thread = findSelectedLocked();
  return thread ? thread->messages : std::vector<ChatMessage>{};
}

std::string ChatThreadStore::draft() const {
  std::lock_guard lock(mutex_);
  const auto* thread = findSelectedLocked();
  return thread ? thread->draft : std::string();
}

void ChatThreadStore::setDraft(std::string draft) {
  // The view keeps what is typed; a keystroke alone is not worth publishing the
  // whole thread again. The draft travels with the next snapshot (and store_get).
  {
    std::lock_guard lock(mutex_);
    auto& thread = selectedLocked();
    // Idle means messages exist and more than kIdleReset has passed: with lastActivityAt 1,000 and
    // now 3,601,001 the difference 3,600,001 exceeds 3,600,000.
    const bool idle =
        !thread.messages.empty() && nowMs() - thread.lastActivityAt > kIdleReset.count();
    // The common case updates the draft in place without mutate, so no snapshot is published.
    if (!idle) {
      thread.draft = std::move(draft);
      thread.lastActivityAt = nowMs();
      return;
    }
  }
  CancellationTokenPtr dropped;
  mutate([&] {
    // The idle check is repeated under mutate; only an actual reset bumps the generation and drops
    // the outstanding request.
    if (resetIfIdleLocked()) dropped = bumpGenerationLocked();
    auto& thread = selectedLocked();
    thread.draft = std::move(draft);
    thread.lastActivityAt = nowMs();
  });
  cancelChanged(dropped);
}

std::int64_t ChatThreadStore::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

std::int64_t ChatThreadStore::accountEpoch() const {
  std::lock_guard lock(mutex_);
  return accountEpoch_;
}

std::optional<std::string> ChatThreadStore::accountId() const {
  std::lock_guard lock(mutex_);
  return accountId_;
}

std::optional<std::int64_t> ChatThreadStore::profileId() const {
  std::lock_guard lock(mutex_);
  return profileId_;
}

// Returns the dropped request's token rather than cancelling it here. Callers pass it to
// cancelChanged after mutate.
CancellationTokenPtr ChatThreadStore::bumpGenerationLocked() {
  ++generation_;
  CancellationTokenPtr token;
  if (request_) token = request_->token;
  request_.reset();
  return token;
}

void ChatThreadStore::cancelChanged(const CancellationTokenPtr& token) {
  if (token) token->cancel(kReasonChatChanged);
}

void ChatThreadStore::selectProfile(std::optional<std::int64_t> id) {
  CancellationTokenPtr dropped;
  CancellationTokenPtr reset;
  mutate([&] {
    // Selecting the already selected profile neither bumps the generation nor drops a request, but
    // it still runs the idle reset below.
    if (id != profileId_) {
      profileId_ = id;
      dropped = bumpGenerationLocked();
      selectedLocked();
    }
    if (resetIfIdleLocked()) reset = bumpGenerationLocked();
  });
  cancelChanged(dropped);
  cancelChanged(reset);
}

void ChatThreadStore::pruneProfiles(const std::vector<std::int64_t>& ids) {
  CancellationTokenPtr dropped;
  mutate([&] {
    // Recorded for the one-argument canSave and for each snapshot's `savable` flags.
    knownProfiles_ = ids;
    auto kept = [&](const std::string& name) {
      // The "null" thread is always erased here. If no profile remains selected, selectedLocked
      // below recreates it empty.
      if (name == "null") return false;
      try {
        const auto id = std::stoll(name);
        return std::find(ids.begin(), ids.end(), id) != ids.end();
      } catch (const std::exception&) {
        return false;
      }
    };
    std::erase_if(threads_, [&](const auto& entry) { return !kept(entry.first); });
    // The generation is bumped only when the selected profile itself vanished; erasing other
    // threads leaves outstanding requests alone.
    if (profileId_ && std::find(ids.begin(), ids.end(), *profileId_) == ids.end()) {
      profileId_.reset();
      dropped = bumpGenerationLocked();
    }
    selectedLocked();
  });
  cancelChanged(dropped);
}

bool ChatThreadStore::setAccount(std::optional<std::string> accountId, std::int64_t accountEpoch) {
  bool changed = false;
  CancellationTokenPtr dropped;
  mutate([&] {
    // An identical id and epoch are a no-op and answer false.
    if (accountId == accountId_ && accountEpoch == accountEpoch_) return;
    // A late delivery of an account the holder has already left.
    if (accountEpoch < accountEpoch_) return;
    changed = true;
    accountId_ = std::move(accountId);
    // The epoch always moves forward: holding 4, an incoming 4 with a new id becomes 5, while an
    // incoming 7 stays 7.
    accountEpoch_ = std::max(accountEpoch, accountEpoch_ + 1);
    dropped = bumpGenerationLocked();
    // Every profile's thread is dropped, not just the selected one, and the selected thread is
    // then recreated empty.
    threads_.clear();
    selectedLocked();
  });
  cancelChanged(dropped);
  return changed;
}

std::optional<ChatOrigin> ChatThreadStore::origin(const data::LlmProfile& profile) const {
  std::lock_guard lock(mutex_);
  if (!profileId_) return std::nullopt;
  // Stamps the current generation, so any later bump makes this origin fail isCurrent.
  return ChatOrigin{*profileId_, profile, accountId_, accountEpoch_, generation_};
}

// Needs a selected profile and an exact match on account, epoch, profile and generation.
bool ChatThreadStore::isCurrentLocked(const ChatOrigin& origin) const {
  return origin.accountId == accountId_ && origin.accountEpoch == accountEpoch_ && profileId_ &&
         origin.profileId == *profileId_ && origin.generation == generation_;
}

// Ignores generation and the selected profile: an answer from a cleared or switched chat stays
// savable while its account and epoch hold and its profile is still listed.
bool ChatThreadStore::canSaveLocked(const ChatOrigin& origin,
                                    const std::vector<std::int64_t>& ids) const {
  return origin.accountId == accountId_ && origin.accountEpoch == accountEpoch_ &&
         std::find(ids.begin(), ids.end(), origin.profileId) != ids.end();
}

bool ChatThreadStore::isCurrent(const ChatOrigin& origin) const {
  std::lock_guard lock(mutex_);
  return isCurrentLocked(origin);
}

bool ChatThreadStore::canSave(const ChatOrigin& origin,
                              const std::vector<std::int64_t>& profileIds) const {
  std::lock_guard lock(mutex_);
  return canSaveLocked(origin, profileIds);
}

bool ChatThreadStore::canSave(const ChatOrigin& origin) const {
  std::lock_guard lock(mutex_);
  return canSaveLocked(origin, knownProfiles_);
}

// Only assistant messages become turns, each carrying its question and result; user and error
// messages are left out.
std::vector<llm::text::ChatTurn> ChatThreadStore::history() const {
  std::lock_guard lock(mutex_);
  std::vector<llm::text::ChatTurn> turns;
  if (const auto* thread = findSelectedLocked()) {
    for (const auto& m : thread->messages) {
      if (m.role == ChatMessage::Role::Assistant)
        turns.push_back({m.question, m.operation, m.result});
    }
  }
  return turns;
}

bool ChatThreadStore::resetIfIdleLocked() {
  const auto* thread = findSelectedLocked();
  if (!thread || thread->messages.empty()) return false;
  if (nowMs() - thread->lastActivityAt <= kIdleReset.count()) return false;
  // Replacing the Thread also drops its draft and cached views; the caller bumps the generation on
  // true.
  threads_[key(profileId_)] = Thread{{}, {}, nowMs(), {}};
  return true;
}

void ChatThreadStore::resetIfIdle() {
  CancellationTokenPtr dropped;
  bool reset = false;
  {
    std::lock_guard lock(mutex_);
    const auto* thread = findSelectedLocked();
    // Answers early without mutate, so no snapshot is published when nothing is idle.
    reset = thread && !thread->messages.empty() &&
            nowMs() - thread->lastActivityAt > kIdleReset.count();
  }
  if (!reset) return;
  mutate([&] {
    if (resetIfIdleLocked()) dropped = bumpGenerationLocked();
  });
  cancelChanged(dropped);
}

std::int64_t ChatThreadStore::pushLocked(ChatMessage message) {
  // Ids come from one store-wide counter and are not reused across threads, clears or account
  // changes.
  message.id = nextMessageId_++;
  const auto id = message.id;
  auto& thread = selectedLocked();
  thread.messages.push_back(std::move(message));
  thread.lastActivityAt = nowMs();
  return id;
}

std::int64_t ChatThreadStore::push(ChatMessage message) {
  std::int64_t id = 0;
  mutate([&] { id = pushLocked(std::move(message)); });
  return id;
}

std::optional<std::int64_t> ChatThreadStore::pushIfCurrent(const ChatOrigin& origin,
                                                           ChatMessage message,
                                                           std::optional<std::int64_t> requestId) {
  std::optional<std::int64_t> id;
  auto holds = [&] {
    // Without requestId only the origin is checked; with it, that request must still be the one
    // out.
    return isCurrentLocked(origin) && (!requestId || (request_ && request_->id == *requestId));
  };
  {
    std::lock_guard lock(mutex_);
    if (!holds()) return std::nullopt;
  }
  // The check is repeated inside the change: the push happens only when it still holds.
  mutate([&] {
    if (holds()) id = pushLocked(std::move(message));
  });
  return id;
}

std::optional<std::int64_t> ChatThreadStore::finishRequest(const ChatOrigin& origin,
                                                           ChatMessage message,
                                                           std::int64_t requestId) {
  std::optional<std::int64_t> id;
  auto holds = [&] { return isCurrentLocked(origin) && request_ && request_->id == requestId; };
  {
    std::lock_guard lock(mutex_);
    if (!holds()) return std::nullopt;
  }
  mutate([&] {
    if (!holds()) return;
    id = pushLocked(std::move(message));
    // Pushing and ending the request in the same mutate gives one snapshot with the answer and
    // sending false; the token is not cancelled here.
    request_.reset();
  });
  return id;
}

void ChatThreadStore::clearLocked() {
  threads_[key(profileId_)] = Thread{{}, {}, nowMs(), {}};
}

void ChatThreadStore::clear() {
  CancellationTokenPtr dropped;
  mutate([&] {
    clearLocked();
    // The bump makes outstanding origins stale, so a late answer is refused by pushIfCurrent and
    // finishRequest.
    dropped = bumpGenerationLocked();
  });
  cancelChanged(dropped);
}

bool ChatThreadStore::startFromLookup(const std::string& question, const json& result,
                                      const ChatOrigin& origin,
                                      const std::vector<CarriedSave>& saved) {
  bool accepted = false;
  CancellationTokenPtr dropped;
  {
    std::lock_guard lock(mutex_);
    if (!isCurrentLocked(origin)) return false;
  }
  mutate([&] {
    // Rechecked inside mutate because the generation can change between the lock above and this
    // step.
    if (!isCurrentLocked(origin)) return;
    clearLocked();
    // The new chat has a new generation, while the assistant message keeps `origin` with the old
    // one; canSave ignores generation, so it stays savable.
    dropped = bumpGenerationLocked();
    pushLocked(ChatMessage::user(question, "lookup"));
    auto answer = ChatMessage::assistant(question, "lookup", origin, result);
    const auto idOf = [&](const std::string& text) -> std::optional<std::int64_t> {
      // Compares trimmed texts and only positive ids, and the first carried save that matches
      // wins: a question " casa " and a save {"casa", 12} give savedWord 12.
      const auto wanted = llm::text::jsTrim(text);
      for (const auto& s : saved) {
        if (s.id > 0 && llm::text::jsTrim(s.text) == wanted) return s.id;
      }
      return std::nullopt;
    };
    answer.savedWord = idOf(question);
    const auto variants = answer.result.find("variants");
    // `saved` was sized from the variants array, so `variants` is a valid array whenever this loop
    // runs. Non-string variants keep null.
    for (std::size_t i = 0; i < answer.saved.size(); ++i) {
      const auto& variant = (*variants)[i];
      if (variant.is_object() && variant.contains("text") && variant["text"].is_string()) {
        answer.saved[i] = idOf(variant["text"].get<std::string>());
      }
    }
    pushLocked(std::move(answer));
    accepted = true;
  });
  cancelChanged(dropped);
  return accepted;
}

std::optional<ChatThreadStore::Request> ChatThreadStore::beginRequest(
    const ChatOrigin& origin, const std::string& question, const std::string& operation) {
  std::optional<Request> begun;
  {
    std::lock_guard lock(mutex_);
    // Only one request may be out; a second begin answers nothing and leaves the thread and draft
    // untouched.
    if (request_ || !isCurrentLocked(origin)) return std::nullopt;
  }
  mutate([&] {
    if (request_ || !isCurrentLocked(origin)) return;
    pushLocked(ChatMessage::user(question, operation));
    // Emptying the draft happens in the same step as pushing the question, so no snapshot shows
    // both.
    selectedLocked().draft.clear();
    request_ = OutRequest{nextRequestId_++, CancellationToken::create()};
    begun = Request{request_->id, request_->token};
  });
  return begun;
}

bool ChatThreadStore::sending() const {
  std::lock_guard lock(mutex_);
  return request_.has_value();
}

bool ChatThreadStore::stopRequest() {
  CancellationTokenPtr token;
  {
    std::lock_guard lock(mutex_);
    if (!request_) return false;
  }
  mutate([&] {
    if (!request_) return;
    token = request_->token;
    request_.reset();
  });
  // The token is cancelled outside mutate with kReasonCancelled, unlike the silent
  // kReasonChatChanged used for chat changes.
  if (!token) return false;
  token->cancel(kReasonCancelled);
  return true;
}

void ChatThreadStore::endRequest(std::int64_t id) {
  {
    std::lock_guard lock(mutex_);
    if (!request_ || request_->id != id) return;
  }
  mutate([&] {
    // A stale id from an earlier request leaves the current one in place.
    if (request_ && request_->id == id) request_.reset();
  });
}

bool ChatThreadStore::updateMessage(std::int64_t id,
                                    const std::function<bool(ChatMessage&)>& change) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    const auto* thread = findSelectedLocked();
    if (!thread || std::none_of(thread->messages.begin(), thread->messages.end(),
                                [&](const ChatMessage& m) { return m.id == id; })) {
      return false;
    }
  }
  mutate([&] {
    auto& thread = selectedLocked();
    auto it = std::find_if(thread.messages.begin(), thread.messages.end(),
                           [&](const ChatMessage& m) { return m.id == id; });
    // Runs `change` inside mutate, so it must not call back into this store.
    if (it != thread.messages.end()) changed = change(*it);
    // The cached view is dropped even when `change` answers false, and the next snapshot rebuilds
    // it.
    thread.views.erase(id);
  });
  return changed;
}

// Returns a copy; editing it does not touch the thread, which goes through updateMessage.
std::optional<ChatMessage> ChatThreadStore::message(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  const auto* thread = findSelectedLocked();
  if (!thread) return std::nullopt;
  for (const auto& m : thread->messages) {
    if (m.id == id) return m;
  }
  return std::nullopt;
}

json ChatThreadStore::snapshotLocked() const {
  auto messages = json::array();
  std::string draft;
  std::vector<SavedChatResult> savedResults;
  std::size_t savedCount = 0;
  if (const auto* thread = findSelectedLocked()) {
    draft = thread->draft;
    for (const auto& m : thread->messages) {
      const bool savable = m.origin && canSaveLocked(*m.origin, knownProfiles_);
      // Whether a message is savable follows the profiles and the account, not the
      // message, so it is set on each snapshot's copy.
      auto& view = thread->views[m.id];
      // A view is built only once, until updateMessage drops it. The `savable` flag baked in at
      // that time is overwritten on each pushed copy below.
      if (view.is_null()) view = messageJson(m, savable);
      messages.push_back(view);
      if (m.role == ChatMessage::Role::Assistant) messages.back()["savable"] = savable;
      if (m.role != ChatMessage::Role::Assistant) continue;
      savedResults.push_back({m.saved, m.savedWord});
      // Counts each saved variant id plus the saved word without removing duplicates: saved [5,
      // null, 7] with savedWord 5 give 3, while the launch holds [5, 7].
      savedCount += static_cast<std::size_t>(std::count_if(
          m.saved.begin(), m.saved.end(), [](const auto& id) { return id.has_value(); }));
      if (m.savedWord) ++savedCount;
    }
  }
  const auto launch = launchFromSavedChat(savedResults);
  return {{"accountId", accountId_ ? json(*accountId_) : json(nullptr)},
          {"accountEpoch", accountEpoch_},
          {"profileId", idOrNull(profileId_)},
          {"generation", generation_},
          {"messages", std::move(messages)},
          {"draft", draft},
          {"sending", request_.has_value()},
          {"savedCount", savedCount},
          {"practiceLaunch", chat::toJson(launch)}};
}

}  // namespace quorvo::chat
