/*
 * Keeps the user's preferences as one JSON object, read from the settings file when the store is
 * built and rewritten whole on every change. load() parses the file, logs values that are too deep
 * or of the wrong type, and flags a file that exists but cannot be opened or is not an object as
 * unreadable, so the first set() keeps a copy of it before writing. Readers take mutex_ and fall
 * back to a default for any key that is missing or of the wrong type. set() holds saveMutex_
 * across copy, write and swap, so saves never interleave.
 */
#include "core/settings/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <system_error>

#include "core/app/json_limits.h"
#include "core/logs/log.h"

namespace quorvo::settings {

using nlohmann::json;

namespace {
// The log target of every message this file writes under the settings prefix.
constexpr const char* kTarget = "app_lib";

// The JSON type load() expects for a known key: Flag wants a boolean, and Text and OptionalText
// both want a string, so the two are checked alike here.
enum class Kind { Text, Flag, OptionalText };

struct KeySpec {
  const char* key;
  Kind kind;
};

// The keys this module reads; others are kept as they are.
constexpr KeySpec kKeys[] = {
    {"chatAction", Kind::Text},
    {"provider", Kind::Text},
    {"model", Kind::Text},
    {"interfaceLanguage", Kind::OptionalText},
    {"showPopup", Kind::Flag},
    {"autoPaste", Kind::Flag},
    {"preferOwnKey", Kind::Flag},
    {"autoCheckUpdates", Kind::Flag},
    {"autoDownloadUpdates", Kind::Flag},
    {"autoApplyUpdates", Kind::Flag},
    {"dismissedUpdateVersion", Kind::OptionalText},
    {"hotkey", Kind::Text},
    {"lookupHotkey", Kind::Text},
};

// Null passes for every kind because the readers treat null like an absent key and use the
// default. So {"showPopup": null} is not logged, while {"showPopup": "yes"} is.
bool fits(Kind kind, const json& value) {
  if (value.is_null()) return true;
  return kind == Kind::Flag ? value.is_boolean() : value.is_string();
}

// Reads errno, so it must run before close or unlink can change it; each failure path below builds
// its text first for that reason.
std::string systemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// What the log shows of a text read from the file: its start only.
constexpr std::size_t kShown = 200;
// Counts bytes, not characters: a 250-byte text keeps its first 200 bytes plus "…".
std::string shortened(std::string text) {
  if (text.size() > kShown) {
    text.resize(kShown);
    text += "…";
  }
  return text;
}

// A value as the log shows it, without printing more of it than is shown:
// a container by its size alone.
std::string preview(const json& value) {
  // A long string is cut before it is dumped, so escaping never runs over more than 200 bytes of
  // it; a short string falls through to the general dump below.
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() > kShown) return json(text.substr(0, kShown)).dump() + "…";
  } else if (value.is_structured()) {
    return value.is_array() ? "an array of " + std::to_string(value.size()) + " values"
                            : "an object of " + std::to_string(value.size()) + " members";
  }
  // The replace handler turns invalid UTF-8 into the replacement character instead of letting dump
  // throw on a file with broken text.
  return shortened(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

// UTC, as in "20260131T140509Z", for the names of kept files.
std::string fileTimestamp() {
  // gmtime_r fills a local struct rather than shared static storage. The format always gives 16
  // characters, well inside the 32-byte buffer.
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char buffer[32];
  std::size_t n = std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &parts);
  return std::string(buffer, n);
}
}  // namespace

// Returns nullopt on success. A failure of create_directories is ignored here, because open then
// reports it. After open succeeds, every failure path unlinks the temporary file.
std::optional<std::string> writeFileAtomically(const std::filesystem::path& file,
                                               const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  auto tmp = file;
  tmp += ".tmp";
  // O_TRUNC clears whatever an earlier failed save left under the same .tmp name, and O_CLOEXEC
  // keeps the descriptor out of child processes.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return systemError("cannot create the temporary settings file");
  const char* data = text.data();
  std::size_t left = text.size();
  // write may take fewer bytes than asked, so the loop resumes where it stopped; an interrupted
  // call (EINTR) is retried without advancing.
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto failure = systemError("cannot write the settings file");
      ::close(fd);
      ::unlink(tmp.c_str());
      return failure;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // fsync puts the bytes on disk before the rename makes them visible under the real name.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    auto failure = systemError("cannot flush the settings file");
    ::unlink(tmp.c_str());
    return failure;
  }
  // On the same file system, rename replaces the old file in one step, so a reader sees either the
  // old content or the new.
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    auto failure = systemError("cannot replace the settings file");
    ::unlink(tmp.c_str());
    return failure;
  }
  return std::nullopt;
}

// Loading in the constructor means values_ holds the file's content, or stays an empty object,
// before any reader or setter is called.
Settings::Settings(std::filesystem::path file)
    : PublishedStore("settings"), file_(std::move(file)) {
  load();
}

void Settings::load() {
  std::ifstream in(file_, std::ios::binary);
  // A missing file is a normal first start and is not flagged. A file that exists but cannot be
  // opened is flagged, so the first save keeps it before overwriting.
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return;  // a fresh installation: every default
    logs::warn(kTarget, "[settings] settings.json cannot be opened; using the defaults");
    std::lock_guard lock(mutex_);
    unreadable_ = true;
    return;
  }
  // Read in one piece: a large file is not copied again on its way to the parser.
  std::error_code sizeError;
  // If file_size fails, the buffer starts empty. gcount then trims the buffer to what was really
  // read, which also covers a file that changed size since file_size ran.
  std::string text(static_cast<std::size_t>(std::filesystem::file_size(file_, sizeError)), '\0');
  if (sizeError) text.clear();
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  std::vector<std::string> tooDeep;
  // Members nested deeper than kMaxJsonDepth are left out of doc, and their keys are collected in
  // tooDeep for the log below.
  json doc = parseObjectDroppingDeepMembers(text, kMaxJsonDepth, tooDeep);
  // Frees the raw text at once, so a large file does not stay in memory next to its parsed copy.
  text = std::string();
  if (!doc.is_object()) {
    logs::warn(kTarget, "[settings] settings.json is not a JSON object; using the defaults");
    // The file still holds the learner's choices: it is kept before anything
    // is written over it.
    std::lock_guard lock(mutex_);
    unreadable_ = true;
    return;
  }
  // Values have known, shallow shapes: a deeper one is dropped like a value of
  // the wrong type, before anything prints, logs or writes it.
  for (const auto& key : tooDeep) {
    logs::warn(kTarget, "[settings] ignoring " + shortened(key) + " nested deeper than " +
                            std::to_string(kMaxJsonDepth) + " levels; using the default");
  }
  // Wrong-typed values are only logged and stay in the object. Each reader ignores them and
  // returns the default, and a later set() of another key writes them back to the file unchanged.
  for (const auto& spec : kKeys) {
    auto it = doc.find(spec.key);
    if (it != doc.end() && !fits(spec.kind, *it)) {
      logs::warn(kTarget, std::string("[settings] ignoring ") + spec.key +
                              " of the wrong type: " + preview(*it) + "; using the default");
    }
  }
  std::lock_guard lock(mutex_);
  // The parsed object is swapped in under mutex_ as the last step, after all logging.
  values_ = std::move(doc);
}

// The listener is stored under mutex_; keepUnreadableFileLocked() calls it at most once per
// flagged file.
void Settings::setUnreadableKeptListener(std::function<void(const std::filesystem::path&)> fn) {
  std::lock_guard lock(mutex_);
  onUnreadableKept_ = std::move(fn);
}

// Called by set() with saveMutex_ held, before the new file is written. It does nothing unless
// load() flagged the file, and only clears the flag if the file has vanished since. The listener
// is copied under mutex_ and called after the lock is released.
void Settings::keepUnreadableFileLocked() {
  std::function<void(const std::filesystem::path&)> tell;
  std::filesystem::path kept;
  {
    std::lock_guard lock(mutex_);
    if (!unreadable_) return;
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) {
      unreadable_ = false;
      return;
    }
    // Picks a name not yet in use: settings.json.unreadable-20260131T140509Z first, then the same
    // name with -2, -3 when that one exists.
    const std::string stem = file_.string() + ".unreadable-" + fileTimestamp();
    kept = stem;
    for (int n = 2; std::filesystem::exists(kept, ec); ++n) kept = stem + "-" + std::to_string(n);
    // A second name for the same file: the save's rename then leaves it in place.
    if (::link(file_.c_str(), kept.c_str()) != 0) {
      // If the link fails, a copy is made instead. If the copy fails too, set() throws before
      // writing, so the unreadable file is not overwritten.
      std::filesystem::copy_file(file_, kept, ec);
      if (ec) {
        const auto failure = "cannot keep the unreadable settings file: " + ec.message();
        logs::warn(kTarget, "[settings] " + failure);
        throw SettingsSaveError(failure);
      }
    }
    // The flag is cleared only once the copy exists, so a failed keep is tried again by the next
    // set().
    unreadable_ = false;
    tell = onUnreadableKept_;
  }
  logs::warn(kTarget, "[settings] kept the unreadable settings file as " + kept.string());
  if (tell) tell(kept);
}

// The Locked helpers expect the caller to hold mutex_; textOr, flagOr and optionalText take it
// themselves.
std::string Settings::textOrLocked(const char* key, const char* fallback) const {
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

bool Settings::flagOrLocked(const char* key, bool fallback) const {
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

std::optional<std::string> Settings::optionalTextLocked(const char* key) const {
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Any other value, including one of the wrong type, reads as "ask".
std::string Settings::chatActionLocked() const {
  auto action = textOrLocked("chatAction", "ask");
  return action == "translate" || action == "check" ? action : "ask";
}

std::string Settings::textOr(const char* key, const char* fallback) const {
  std::lock_guard lock(mutex_);
  return textOrLocked(key, fallback);
}

bool Settings::flagOr(const char* key, bool fallback) const {
  std::lock_guard lock(mutex_);
  return flagOrLocked(key, fallback);
}

std::optional<std::string> Settings::optionalText(const char* key) const {
  std::lock_guard lock(mutex_);
  return optionalTextLocked(key);
}

std::string Settings::loadChatAction() const {
  std::lock_guard lock(mutex_);
  return chatActionLocked();
}
std::string Settings::loadProvider() const {
  return textOr("provider", defaultProvider);
}
std::string Settings::loadModel() const {
  return textOr("model", defaultModel);
}
std::optional<std::string> Settings::loadInterfaceLanguage() const {
  return optionalText("interfaceLanguage");
}
bool Settings::loadShowPopup() const {
  return flagOr("showPopup", true);
}
bool Settings::loadAutoPaste() const {
  return flagOr("autoPaste", true);
}
bool Settings::loadPreferOwnKey() const {
  return flagOr("preferOwnKey", false);
}
bool Settings::loadAutoCheckUpdates() const {
  return flagOr("autoCheckUpdates", true);
}
bool Settings::loadAutoDownloadUpdates() const {
  return flagOr("autoDownloadUpdates", true);
}
bool Settings::loadAutoApplyUpdates() const {
  return flagOr("autoApplyUpdates", false);
}
std::optional<std::string> Settings::loadDismissedUpdateVersion() const {
  return optionalText("dismissedUpdateVersion");
}
std::string Settings::loadHotkey() const {
  return textOr("hotkey", defaultCorrectHotkey);
}
std::string Settings::loadLookupHotkey() const {
  return textOr("lookupHotkey", defaultLookupHotkey);
}

// Returns a copy, so later sets do not change what the caller holds. A stored null and a missing
// key both come back as null.
json Settings::raw(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  return it == values_.end() ? json(nullptr) : *it;
}

// The order matters: keep the unreadable file, copy values_, write the file, then swap the copy
// in. If the write fails, values_ is untouched and still matches the old file. The value is stored
// as given, with no type check.
void Settings::set(const std::string& key, json value) {
  std::lock_guard saving(saveMutex_);
  keepUnreadableFileLocked();
  json next;
  {
    std::lock_guard lock(mutex_);
    next = values_;
  }
  next[key] = value;
  if (auto failure = writeFileAtomically(file_, next.dump(2) + "\n")) {
    logs::warn(kTarget, "[settings] failed to save " + key + ": " + *failure);
    throw SettingsSaveError(*failure);
  }
  mutate([&] { values_ = std::move(next); });
  if (key != "chatAction") logs::debug(kTarget, "[settings] saved " + key + " " + value.dump());
}

namespace {
// An empty optional becomes JSON null, which the readers treat as absent, so the default applies
// again.
json optionalJson(const std::optional<std::string>& value) {
  return value ? json(*value) : json(nullptr);
}
}  // namespace

void Settings::saveChatAction(const std::string& value) {
  set("chatAction", value);
}
void Settings::saveProvider(const std::string& value) {
  set("provider", value);
}
void Settings::saveModel(const std::string& value) {
  set("model", value);
}
void Settings::saveInterfaceLanguage(const std::optional<std::string>& value) {
  set("interfaceLanguage", optionalJson(value));
}
void Settings::saveShowPopup(bool value) {
  set("showPopup", value);
}
void Settings::saveAutoPaste(bool value) {
  set("autoPaste", value);
}
void Settings::savePreferOwnKey(bool value) {
  set("preferOwnKey", value);
}
void Settings::saveAutoCheckUpdates(bool value) {
  set("autoCheckUpdates", value);
}
void Settings::saveAutoDownloadUpdates(bool value) {
  set("autoDownloadUpdates", value);
}
void Settings::saveAutoApplyUpdates(bool value) {
  set("autoApplyUpdates", value);
}
void Settings::saveDismissedUpdateVersion(const std::optional<std::string>& value) {
  set("dismissedUpdateVersion", optionalJson(value));
}
void Settings::saveHotkey(const std::string& accelerator) {
  set("hotkey", accelerator);
  // This line goes under the hotkey target, in addition to set()'s own line under the settings
  // target.
  logs::debug("hotkey", "saved " + accelerator);
}
void Settings::saveLookupHotkey(const std::string& accelerator) {
  set("lookupHotkey", accelerator);
  logs::debug("hotkey", "saved lookup " + accelerator);
}

// Lists every known key, resolved through the same helpers as the load methods, so the views never
// see a missing or wrong-typed value. Unknown keys in values_ are left out.
json Settings::snapshotLocked() const {
  auto optional = [this](const char* key) { return optionalJson(optionalTextLocked(key)); };
  return {{"chatAction", chatActionLocked()},
          {"provider", textOrLocked("provider", defaultProvider)},
          {"model", textOrLocked("model", defaultModel)},
          {"interfaceLanguage", optional("interfaceLanguage")},
          {"showPopup", flagOrLocked("showPopup", true)},
          {"autoPaste", flagOrLocked("autoPaste", true)},
          {"preferOwnKey", flagOrLocked("preferOwnKey", false)},
          {"autoCheckUpdates", flagOrLocked("autoCheckUpdates", true)},
          {"autoDownloadUpdates", flagOrLocked("autoDownloadUpdates", true)},
          {"autoApplyUpdates", flagOrLocked("autoApplyUpdates", false)},
          {"dismissedUpdateVersion", optional("dismissedUpdateVersion")},
          {"hotkey", textOrLocked("hotkey", defaultCorrectHotkey)},
          {"lookupHotkey", textOrLocked("lookupHotkey", defaultLookupHotkey)}};
}

}  // namespace quorvo::settings
