#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/events.h"
#include "core/app/store.h"
#include "core/i18n/language.h"
#include "core/settings/settings.h"

namespace quorvo::i18n {

inline constexpr const char* kInterfaceLanguageChanged = "interface-language-changed";

// The interface language of the program, published as the store
// "interfaceLanguageState" {value, ready}. One per process: every window renders
// it, and `set` also announces the change as "interface-language-changed".
class InterfaceLanguageState : public PublishedStore {
 public:
  InterfaceLanguageState(std::shared_ptr<settings::Settings> settings,
                         std::shared_ptr<EventSink> events,
                         EnvironmentReader environment = processEnvironment());

  std::string value() const;
  bool ready() const;

  // The stored choice when there is one, else the operating system's language.
  void init();

  // Saves the resolved code, then applies and announces it; answers the code.
  // Throws settings::SettingsSaveError when the save fails: then nothing changes.
  std::string set(const std::string& lang);

  // Sets `lang` (the explanation language of the current profile) only while the
  // user has chosen no language; answers whether it did.
  bool seedFromProfileIfUnset(const std::optional<std::string>& lang);

  // Core listeners of the language (the tray labels); called after every change.
  void onChange(std::function<void(const std::string& lang)> listener);

 protected:
  nlohmann::json snapshotLocked() const override;

 private:
  void apply(const std::string& lang);

  std::shared_ptr<settings::Settings> settings_;
  std::shared_ptr<EventSink> events_;
  EnvironmentReader environment_;
  std::string value_ = std::string(supportedInterfaceLanguages[0]);
  bool ready_ = false;
  std::mutex listenersMutex_;
  std::vector<std::function<void(const std::string&)>> listeners_;
};

}  // namespace quorvo::i18n
