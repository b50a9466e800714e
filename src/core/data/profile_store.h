#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app/store.h"
#include "core/data/key_value_store.h"
#include "core/data/profiles.h"
#include "core/data/sqlite_connection.h"

namespace quorvo::data {

// The profile fields the tray shows as menu items.
struct TrayProfileEntry {
  std::int64_t id = 0;
  std::string langCode;
  std::string level;
  bool operator==(const TrayProfileEntry&) const = default;
};

// What model operations are told about the learner.
struct LlmProfile {
  std::string langCode;
  std::string level;
  std::string explanationLang;
};

inline constexpr const char* kActiveProfileKey = "quorvo:activeProfileId";

// What adding or editing a profile answers for a language or level that no
// profile may have (std::invalid_argument).
inline constexpr const char* kNotALearningLanguage = "langCode is not a learning language";
inline constexpr const char* kNotACefrLevel = "level is not a CEFR level (A1 to C2)";
// What editing or removing a profile, and the switch command, answer for an id
// that no profile has (std::invalid_argument): "no profile with id 999".
std::string noSuchProfileText(std::int64_t id);

// The language profiles and the active one, published to the views as the
// store "profileStore". The active id is remembered per installation under
// kActiveProfileKey.
class ProfileStore : public PublishedStore {
 public:
  struct Dependencies {
    std::function<std::shared_ptr<Connection>()> database;
    std::shared_ptr<KeyValueStore> storage;
    // The current interface language.
    std::function<std::string()> explanationLang;
    // Replaces the tray's profile items; may throw (logged, otherwise ignored).
    std::function<void(const std::vector<TrayProfileEntry>&, std::optional<std::int64_t>)>
        updateTrayProfiles;
    // The chat threads: keep only these profiles' threads, and select one. Every
    // change of the list (load, add, edit, remove) reaches retainChatThreads.
    std::function<void(const std::vector<std::int64_t>&)> retainChatThreads;
    std::function<void(std::optional<std::int64_t>)> selectChatThread;
  };

  explicit ProfileStore(Dependencies deps);

  std::vector<ProfileRow> profiles() const;
  std::optional<std::int64_t> id() const;
  bool ready() const;
  std::optional<ProfileRow> current() const;
  std::optional<LlmProfile> llmProfile() const;

  void load();
  // An id that no loaded profile has changes nothing and answers false.
  bool switchProfile(std::int64_t id);
  // Both throw std::invalid_argument for a language or level a profile cannot have.
  std::int64_t addProfile(const std::string& langCode, const std::string& level);
  // Both throw std::invalid_argument (noSuchProfileText) for an id that no profile
  // has, and change nothing then.
  void editProfile(std::int64_t id, const std::string& level);
  void removeProfile(std::int64_t id);

  // Told the active profile after every change of the store, wherever the change came from (the
  // tray, the layout, Settings, a removal, a load), so work for a profile that is no longer the
  // active one can stop even with no view open.
  using ActiveObserver = std::function<void(std::optional<std::int64_t> active)>;
  void observeActive(ActiveObserver observer);
  // Told before a profile's rows are deleted, so work still writing for it stops first.
  using RemovalObserver = std::function<void(std::int64_t id)>;
  void observeRemoval(RemovalObserver observer);

  // The published snapshot and its version.
  nlohmann::json toJson() const { return PublishedStore::current().second; }
  std::uint64_t version() const { return PublishedStore::current().first; }

 protected:
  nlohmann::json snapshotLocked() const override;

 private:
  std::optional<std::int64_t> storedActiveId();
  void storeActiveId(std::int64_t id);
  void retainChatThreads(const std::vector<ProfileRow>& rows);
  void syncChatThreads(const std::vector<ProfileRow>& rows, std::optional<std::int64_t> active);
  void syncTray();
  void notifyActive();
  void notifyRemoval(std::int64_t id);

  Dependencies deps_;
  std::mutex operationMutex_;  // one store operation at a time
  std::vector<ProfileRow> profiles_;
  std::optional<std::int64_t> activeId_;
  bool ready_ = false;
  std::mutex observerMutex_;
  std::vector<ActiveObserver> activeObservers_;
  std::vector<RemovalObserver> removalObservers_;
};

}  // namespace quorvo::data
