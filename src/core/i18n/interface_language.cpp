/*
 * Keeps the program's interface language and ready flag under a mutex and publishes them as a
 * store. It saves choices through settings, and tells core listeners of each change and the event
 * sink of each set. Only init turns ready on. set saves before anything changes, so a failed save
 * leaves the state as it was. Failing listeners are logged and a failed announcement is dropped,
 * so neither undoes a saved choice.
 */
#include "core/i18n/interface_language.h"

#include "core/logs/log.h"

namespace quorvo::i18n {

using nlohmann::json;

namespace {
void debug(const std::string& message, const json& details) {
  logs::debug("app_lib", "[i18n] " + message + " " + details.dump());
}
}  // namespace

InterfaceLanguageState::InterfaceLanguageState(std::shared_ptr<settings::Settings> settings,
                                               std::shared_ptr<EventSink> events,
                                               EnvironmentReader environment)
    : PublishedStore("interfaceLanguageState"),
      settings_(std::move(settings)),
      events_(std::move(events)),
      environment_(std::move(environment)) {}

std::string InterfaceLanguageState::value() const {
  std::lock_guard lock(mutex_);
  return value_;
}

bool InterfaceLanguageState::ready() const {
  std::lock_guard lock(mutex_);
  return ready_;
}

void InterfaceLanguageState::init() {
  const auto stored = settings_->loadInterfaceLanguage();
  // With no stored choice the operating system's language is used, and nothing is saved for it.
  const auto resolved =
      stored ? resolveInterfaceLanguage(*stored) : detectSystemLanguage(environment_);
  // The value and the ready flag change in one mutate call.
  mutate([&] {
    value_ = resolved;
    ready_ = true;
  });
  // Listeners run after the store holds the new value.
  apply(resolved);
  debug("interface language resolved",
        {{"stored", stored ? json(*stored) : json(nullptr)}, {"resolved", resolved}});
}

std::string InterfaceLanguageState::set(const std::string& lang) {
  const auto resolved = resolveInterfaceLanguage(lang);
  // Saved first: when this throws, value_ and the listeners have not changed.
  settings_->saveInterfaceLanguage(resolved);
  mutate([&] { value_ = resolved; });
  apply(resolved);
  if (events_) {
    try {
      events_->emit(kInterfaceLanguageChanged, json(resolved));
    } catch (const std::exception&) {
      // The windows also follow the store; a lost announcement changes nothing stored.
    }
  }
  debug("interface language set", {{"next", lang}, {"resolved", resolved}});
  return resolved;
}

bool InterfaceLanguageState::seedFromProfileIfUnset(const std::optional<std::string>& lang) {
  // Seeding is refused once any choice is stored, or for an absent or empty language. It goes
  // through set, so a seed is saved and announced like a user choice, and a failed save throws out
  // of here.
  if (settings_->loadInterfaceLanguage() || !lang || lang->empty()) return false;
  set(*lang);
  debug("seeded interface language from profile", {{"profileLang", *lang}});
  return true;
}

void InterfaceLanguageState::onChange(std::function<void(const std::string&)> listener) {
  std::lock_guard lock(listenersMutex_);
  listeners_.push_back(std::move(listener));
}

void InterfaceLanguageState::apply(const std::string& lang) {
  std::vector<std::function<void(const std::string&)>> listeners;
  {
    std::lock_guard lock(listenersMutex_);
    // The list is copied and the lock released before calling, so a listener may call onChange
    // without deadlocking and one failure does not stop the rest.
    listeners = listeners_;
  }
  for (const auto& listener : listeners) {
    try {
      listener(lang);
    } catch (const std::exception& e) {
      logs::warn("app_lib", std::string("[i18n] language listener failed: ") + e.what());
    }
  }
}

json InterfaceLanguageState::snapshotLocked() const {
  return {{"value", value_}, {"ready", ready_}};
}

}  // namespace quorvo::i18n
