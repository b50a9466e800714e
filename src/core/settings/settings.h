#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app/store.h"

namespace quorvo::settings {

inline constexpr const char* defaultProvider = "openrouter";
inline constexpr const char* defaultModel = "google/gemini-3-flash-preview";
inline constexpr const char* defaultCorrectHotkey = "CommandOrControl+Shift+C";
inline constexpr const char* defaultLookupHotkey = "CommandOrControl+Shift+E";

// A save that did not reach the file; the value in force is the previous one.
class SettingsSaveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The user's preferences in "settings.json", published to the views as the store
// "settings". Every setter writes the whole file at once (temporary file, then
// rename); when that fails the old value stays in force and the setter throws.
// A key that is absent, null or of the wrong type reads as its default.
class Settings : public PublishedStore {
 public:
  explicit Settings(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_; }

  std::string loadChatAction() const;
  std::string loadProvider() const;
  std::string loadModel() const;
  std::optional<std::string> loadInterfaceLanguage() const;
  bool loadShowPopup() const;
  bool loadAutoPaste() const;
  bool loadPreferOwnKey() const;
  bool loadAutoCheckUpdates() const;
  bool loadAutoDownloadUpdates() const;
  bool loadAutoApplyUpdates() const;
  std::optional<std::string> loadDismissedUpdateVersion() const;
  std::string loadHotkey() const;
  std::string loadLookupHotkey() const;

  void saveChatAction(const std::string& value);
  void saveProvider(const std::string& value);
  void saveModel(const std::string& value);
  void saveInterfaceLanguage(const std::optional<std::string>& value);
  void saveShowPopup(bool value);
  void saveAutoPaste(bool value);
  void savePreferOwnKey(bool value);
  void saveAutoCheckUpdates(bool value);
  void saveAutoDownloadUpdates(bool value);
  void saveAutoApplyUpdates(bool value);
  void saveDismissedUpdateVersion(const std::optional<std::string>& value);
  void saveHotkey(const std::string& accelerator);
  void saveLookupHotkey(const std::string& accelerator);

  // The stored value of any key (null when absent), for keys whose accessors live
  // with their own subsystem.
  nlohmann::json raw(const std::string& key) const;
  // Sets any key and saves; throws SettingsSaveError when the file was not written.
  // When the file could not be read at start, it is first kept beside the new one
  // ("settings.json.unreadable-<UTC time>"), and the listener is told where, once.
  void set(const std::string& key, nlohmann::json value);
  void setUnreadableKeptListener(std::function<void(const std::filesystem::path&)> listener);

 protected:
  nlohmann::json snapshotLocked() const override;

 private:
  void load();
  std::string textOr(const char* key, const char* fallback) const;
  bool flagOr(const char* key, bool fallback) const;
  std::optional<std::string> optionalText(const char* key) const;
  std::string textOrLocked(const char* key, const char* fallback) const;
  bool flagOrLocked(const char* key, bool fallback) const;
  std::optional<std::string> optionalTextLocked(const char* key) const;
  std::string chatActionLocked() const;
  void keepUnreadableFileLocked();  // with saveMutex_ held

  std::filesystem::path file_;
  nlohmann::json values_ = nlohmann::json::object();
  std::mutex saveMutex_;     // one save at a time, so the file matches the memory
  bool unreadable_ = false;  // the file on disk could not be read and is not kept yet
  std::function<void(const std::filesystem::path&)> onUnreadableKept_;
};

// Writes `text` to `file` through a temporary file in the same folder and a rename,
// so a reader never sees half a file. Answers the failure text, if any.
std::optional<std::string> writeFileAtomically(const std::filesystem::path& file,
                                               const std::string& text);

}  // namespace quorvo::settings
