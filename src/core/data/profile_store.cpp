/*
 * Keeps the language profiles and the active profile id in memory, changes them through the
 * profile table functions, and renders them through snapshotLocked as the JSON that the base store
 * publishes. Every operation holds operationMutex_, so loads, switches, adds, edits and removals
 * run one at a time, while the readers take only mutex_. After a database change, an operation
 * lists the rows again, passes their ids to the chat threads, swaps the new state in with mutate,
 * and refreshes the tray. Load, switch and remove also tell the active observers. The active id is
 * saved in the key-value storage, and the oldest profile is the fallback.
 */
#include "core/data/profile_store.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <stdexcept>

#include "core/logs/log.h"

namespace quorvo::data {

namespace {

// Log target shared by every message from this file.
constexpr const char* kTarget = "profile";

// An absent id becomes JSON null, so the snapshot and the log fields still carry the key.
nlohmann::json idOrNull(std::optional<std::int64_t> id) {
  return id ? nlohmann::json(*id) : nlohmann::json(nullptr);
}

void logDebug(const std::string& message, const nlohmann::json& fields) {
  logs::debug(kTarget, message + " " + fields.dump());
}

bool hasProfile(const std::vector<ProfileRow>& rows, std::int64_t id) {
  return std::any_of(rows.begin(), rows.end(), [&](const ProfileRow& r) { return r.id == id; });
}

// The first row is the oldest profile, because listProfiles sorts by created_at and then id. An
// empty list gives nullopt, which leaves no profile active.
std::optional<std::int64_t> firstId(const std::vector<ProfileRow>& rows) {
  if (rows.empty()) return std::nullopt;
  return rows.front().id;
}

// A profile is created only with one of the learning languages and a CEFR
// level; anything else (or a text of any length) never reaches the database or
// the snapshot that every window receives.
constexpr const char* kLearningLanguages[] = {"en", "ru", "pt-PT", "pt-BR", "es", "de", "fr", "nl"};
constexpr const char* kCefrLevels[] = {"A1", "A2", "B1", "B2", "C1", "C2"};

// Exact, case-sensitive match: "pt-PT" and "B1" pass, but "pt-pt" and "b1" throw.
template <std::size_t N>
bool oneOf(const char* const (&list)[N], const std::string& value) {
  return std::any_of(std::begin(list), std::end(list), [&](const char* v) { return value == v; });
}

void checkLevel(const std::string& level) {
  if (!oneOf(kCefrLevels, level)) throw std::invalid_argument(kNotACefrLevel);
}

// Edits and removals answer for the rows as they are in the database now.
void checkExists(Connection& db, std::int64_t id) {
  // Reads the table itself, not profiles_. For example, id 999 with no row throws "no profile with
  // id 999" before anything is written.
  if (!hasProfile(listProfiles(db), id)) throw std::invalid_argument(noSuchProfileText(id));
}

}  // namespace

std::string noSuchProfileText(std::int64_t id) {
  return "no profile with id " + std::to_string(id);
}

// The base store is named "profileStore", which is the name the views know it by.
ProfileStore::ProfileStore(Dependencies deps)
    : PublishedStore("profileStore"), deps_(std::move(deps)) {}

// Returns a copy, so callers can iterate it without holding the lock.
std::vector<ProfileRow> ProfileStore::profiles() const {
  std::lock_guard lock(mutex_);
  return profiles_;
}

std::optional<std::int64_t> ProfileStore::id() const {
  std::lock_guard lock(mutex_);
  return activeId_;
}

bool ProfileStore::ready() const {
  std::lock_guard lock(mutex_);
  return ready_;
}

// Answers nullopt both when no id is active and when the active id is missing from the loaded
// list.
std::optional<ProfileRow> ProfileStore::current() const {
  std::lock_guard lock(mutex_);
  if (!activeId_) return std::nullopt;
  for (const auto& row : profiles_) {
    if (row.id == *activeId_) return row;
  }
  return std::nullopt;
}

// current() releases the lock before the explanationLang callback runs. Without a callback the
// explanation language is empty.
std::optional<LlmProfile> ProfileStore::llmProfile() const {
  auto row = current();
  if (!row) return std::nullopt;
  // The explanation language follows the interface as it is now, not the one
  // recorded when the profile was added.
  return LlmProfile{row->langCode, row->level,
                    deps_.explanationLang ? deps_.explanationLang() : std::string()};
}

// Rows use snake_case keys. "id" is null when no profile is active, and "ready" stays false until
// the first load has finished.
nlohmann::json ProfileStore::snapshotLocked() const {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& p : profiles_) {
    rows.push_back({{"id", p.id},
                    {"lang_code", p.langCode},
                    {"level", p.level},
                    {"explanation_lang", p.explanationLang}});
  }
  return {{"profiles", std::move(rows)}, {"id", idOrNull(activeId_)}, {"ready", ready_}};
}

// Answers nullopt when there is no storage, when reading throws, when the value is missing or
// empty, and when the text is not a whole decimal int64. "12" gives 12, while "12x" or " 12" give
// nullopt.
std::optional<std::int64_t> ProfileStore::storedActiveId() {
  if (!deps_.storage) return std::nullopt;
  std::optional<std::string> text;
  try {
    text = deps_.storage->get(kActiveProfileKey);
  } catch (const std::exception&) {
    return std::nullopt;  // unreadable storage reads as no stored id
  }
  if (!text || text->empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Stores the decimal text that storedActiveId parses back. A failed write is swallowed.
void ProfileStore::storeActiveId(std::int64_t id) {
  if (!deps_.storage) return;
  try {
    deps_.storage->set(kActiveProfileKey, std::to_string(id));
  } catch (const std::exception&) {
    // The active profile then falls back to the first one at the next start.
  }
}

// Passes only the ids, in list order.
void ProfileStore::retainChatThreads(const std::vector<ProfileRow>& rows) {
  if (!deps_.retainChatThreads) return;
  std::vector<std::int64_t> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  deps_.retainChatThreads(ids);
}

// Keeps the threads of the listed profiles, then selects the active one. When no profile is
// active, nullopt is passed on as it is.
void ProfileStore::syncChatThreads(const std::vector<ProfileRow>& rows,
                                   std::optional<std::int64_t> active) {
  retainChatThreads(rows);
  if (deps_.selectChatThread) deps_.selectChatThread(active);
}

// Copies the entries under the lock and calls the tray outside it. A throwing tray callback is
// logged and never aborts the operation that called it.
void ProfileStore::syncTray() {
  if (!deps_.updateTrayProfiles) return;
  std::vector<TrayProfileEntry> entries;
  std::optional<std::int64_t> active;
  {
    std::lock_guard lock(mutex_);
    for (const auto& p : profiles_) entries.push_back({p.id, p.langCode, p.level});
    active = activeId_;
  }
  try {
    deps_.updateTrayProfiles(entries, active);
  } catch (const std::exception& e) {
    logs::debug(kTarget, std::string("tray sync skipped: ") + e.what());
  }
}

// Observers are called in the order they were registered.
void ProfileStore::observeActive(ActiveObserver observer) {
  std::lock_guard lock(observerMutex_);
  activeObservers_.push_back(std::move(observer));
}

void ProfileStore::observeRemoval(RemovalObserver observer) {
  std::lock_guard lock(observerMutex_);
  removalObservers_.push_back(std::move(observer));
}

// Observers run outside the store's lock (they may read the store) and never stop the change
// that called them.
void ProfileStore::notifyActive() {
  // Copies the list under observerMutex_, so an observer may register another one without
  // deadlock. Anything registered during the loop is not called this time.
  std::vector<ActiveObserver> observers;
  {
    std::lock_guard lock(observerMutex_);
    observers = activeObservers_;
  }
  // Read once, so every observer is told the same id.
  const auto active = id();
  for (const auto& observer : observers) {
    try {
      observer(active);
    } catch (const std::exception& e) {
      logs::warn(kTarget, std::string("profile change observer failed: ") + e.what());
    }
  }
}

// Same copy-then-call pattern as notifyActive, with each failure logged and skipped.
void ProfileStore::notifyRemoval(std::int64_t id) {
  std::vector<RemovalObserver> observers;
  {
    std::lock_guard lock(observerMutex_);
    observers = removalObservers_;
  }
  for (const auto& observer : observers) {
    try {
      observer(id);
    } catch (const std::exception& e) {
      logs::warn(kTarget, std::string("profile removal observer failed: ") + e.what());
    }
  }
}

// Builds the whole new state before publishing it, so readers never see a half-loaded store.
void ProfileStore::load() {
  std::lock_guard operation(operationMutex_);
  auto rows = listProfiles(*deps_.database());
  const auto stored = storedActiveId();
  // A stored id is kept only if a row still has it. For example, stored 7 with rows 3 and 5 picks
  // 3.
  const std::optional<std::int64_t> active =
      stored && hasProfile(rows, *stored) ? stored : firstId(rows);
  syncChatThreads(rows, active);
  // Writes the chosen id back, so a fallback is what the next start reads.
  if (active) storeActiveId(*active);
  // The count is taken before rows is moved into the store.
  const auto count = rows.size();
  mutate([&] {
    profiles_ = std::move(rows);
    activeId_ = active;
    ready_ = true;
  });
  logDebug("profiles loaded", {{"count", count}, {"activeId", idOrNull(active)}});
  // The tray and the observers run after mutate, so they read the new state.
  syncTray();
  notifyActive();
}

bool ProfileStore::switchProfile(std::int64_t id) {
  std::lock_guard operation(operationMutex_);
  // Checks against the loaded list, not the database. Before load the list is empty, so any id
  // answers false.
  if (!hasProfile(profiles(), id)) return false;
  mutate([&] { activeId_ = id; });
  // The list is unchanged, so the thread is only selected, not retained.
  if (deps_.selectChatThread) deps_.selectChatThread(id);
  storeActiveId(id);
  logDebug("switched profile", {{"id", id}});
  syncTray();
  notifyActive();
  return true;
}

// Both checks run before the lock and before the database is touched, so a rejected call changes
// nothing.
std::int64_t ProfileStore::addProfile(const std::string& langCode, const std::string& level) {
  if (!oneOf(kLearningLanguages, langCode)) throw std::invalid_argument(kNotALearningLanguage);
  checkLevel(level);
  std::lock_guard operation(operationMutex_);
  auto db = deps_.database();
  // The explanation language recorded is the interface language at insert time.
  const std::string explanationLang = deps_.explanationLang ? deps_.explanationLang() : "";
  const std::int64_t id = insertProfile(*db, langCode, level, explanationLang);
  auto rows = listProfiles(*db);
  // The chat decides from the list whether an answer can be saved: the new
  // profile's answers must be savable at once, not after the next start.
  retainChatThreads(rows);
  // Adding a profile does not switch to it: activeId_ is left alone and the active observers are
  // not called.
  mutate([&] { profiles_ = std::move(rows); });
  logDebug("added profile", {{"id", id}, {"langCode", langCode}, {"level", level}});
  syncTray();
  return id;
}

// Only the level can change; the language of a profile stays fixed.
void ProfileStore::editProfile(std::int64_t id, const std::string& level) {
  checkLevel(level);
  std::lock_guard operation(operationMutex_);
  auto db = deps_.database();
  checkExists(*db, id);
  updateProfileLevel(*db, id, level);
  auto rows = listProfiles(*db);
  retainChatThreads(rows);
  mutate([&] { profiles_ = std::move(rows); });
  logDebug("updated profile", {{"id", id}, {"level", level}});
  syncTray();
}

void ProfileStore::removeProfile(std::int64_t id) {
  std::lock_guard operation(operationMutex_);
  auto db = deps_.database();
  checkExists(*db, id);
  // Observers run before deleteProfile, so their writes for this profile stop before its rows go.
  notifyRemoval(id);
  deleteProfile(*db, id);
  auto rows = listProfiles(*db);
  const auto previous = this->id();
  // If the active profile is removed, the oldest remaining one takes over. For example, removing
  // active 5 with 3 and 8 left picks 3, while removing 8 with 5 active keeps 5.
  const std::optional<std::int64_t> active = previous == id ? firstId(rows) : previous;
  // Storage is rewritten only when the active id changed.
  if (previous == id && active) storeActiveId(*active);
  syncChatThreads(rows, active);
  mutate([&] {
    profiles_ = std::move(rows);
    activeId_ = active;
  });
  logDebug("removed profile", {{"id", id}, {"newActiveId", idOrNull(active)}});
  syncTray();
  notifyActive();
}

}  // namespace quorvo::data
