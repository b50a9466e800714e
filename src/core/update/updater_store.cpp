/*
 * Runs the updater as a state machine over one lock: check fetches and parses the manifest and
 * records an offer when it is newer than the running version; download streams that offer's
 * package to a uniquely named partial file, verifies it and renames it into the cache folder;
 * apply downloads when needed, installs and restarts. Every state change goes through mutate,
 * which yields the published snapshots, while fetching, downloading and installing run outside the
 * lock. Each check or download puts its own token in transfer_, so a later check or dismiss can
 * cancel it, and the stopped one sees it was replaced and leaves the state alone.
 */
#include "core/update/updater_store.h"

#include <atomic>
#include <cmath>
#include <variant>

#include "core/logs/log.h"
#include "core/update/signature.h"
#include "core/update/version.h"

namespace quorvo::update {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
void logInfo(const std::string& line) {
  logs::info("app_lib", "[updater] " + line);
}
void logError(const std::string& line) {
  logs::error("app_lib", "[updater] " + line);
}

// Uses the error_code overload, so a missing file or a failed removal throws nothing; cleanup
// inside catch blocks relies on that.
void removeQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// A version as a file-name part: anything but letters, digits, dots and dashes dropped.
std::string fileSafe(const std::string& version) {
  std::string out;
  for (char c : version) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
        c == '-') {
      out += c;
    }
  }
  // A version that keeps no character, such as "+++", still names a file: "quorvo-unknown.update".
  return out.empty() ? "unknown" : out;
}
}  // namespace

// These are the status texts of the published snapshot.
std::string_view statusName(UpdateStatus status) {
  switch (status) {
    case UpdateStatus::Idle:
      return "idle";
    case UpdateStatus::Checking:
      return "checking";
    case UpdateStatus::UpToDate:
      return "upToDate";
    case UpdateStatus::Available:
      return "available";
    case UpdateStatus::Downloading:
      return "downloading";
    case UpdateStatus::Ready:
      return "ready";
    case UpdateStatus::Error:
      return "error";
  }
  // Reached only for a value outside the enumerators.
  return "idle";
}

UpdaterStore::UpdaterStore(Dependencies deps)
    : PublishedStore("updaterStore"), deps_(std::move(deps)) {}

// Only signals the token of a running check or download; it does not wait for that worker to
// return.
UpdaterStore::~UpdaterStore() {
  cancel();
}

UpdateStatus UpdaterStore::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

// Called with the store's lock held; unset texts become JSON null, and applying_ is published as
// "installing".
json UpdaterStore::snapshotLocked() const {
  auto optionalText = [](const std::optional<std::string>& v) {
    return v ? json(*v) : json(nullptr);
  };
  return {{"status", statusName(status_)},   {"version", optionalText(version_)},
          {"notes", optionalText(notes_)},   {"progress", progress_},
          {"progressKnown", progressKnown_}, {"error", optionalText(error_)},
          {"shouldPrompt", shouldPrompt_},   {"installing", applying_}};
}

// Runs under the lock (inside mutate): deletes the package file and clears downloaded_.
void UpdaterStore::forgetPackageLocked() {
  if (downloaded_) removeQuietly(*downloaded_);
  downloaded_.reset();
}

// Only status and error text change: pending_ stays, so download can be tried again from Error.
void UpdaterStore::fail(const std::string& logLine, const std::string& text) {
  mutate([&] {
    status_ = UpdateStatus::Error;
    error_ = text;
  });
  logError(logLine + ": " + text);
}

void UpdaterStore::check(bool automatic) {
  {
    std::lock_guard lock(mutex_);
    // A plain lock here answers the common busy cases before autoCheck is consulted.
    if (status_ == UpdateStatus::Checking) return;
    // The automatic check leaves a running download alone; a check the learner
    // asks for replaces it.
    if (automatic && status_ == UpdateStatus::Downloading) return;
    // A check would forget (or stop the download of) the package being installed.
    if (applying_) return;
  }
  // The autoCheck setting is asked only for automatic checks; a missing hook counts as allowed.
  if (automatic && deps_.autoCheck && !deps_.autoCheck()) return;
  auto token = CancellationToken::create();
  bool busy = false;
  CancellationTokenPtr replaced;
  mutate([&] {
    // Another check may have started since the guard above.
    if (status_ == UpdateStatus::Checking || (automatic && status_ == UpdateStatus::Downloading) ||
        applying_) {
      busy = true;
      return;
    }
    // A manual check during a download takes over: the old token is kept to be cancelled once the
    // lock is released.
    if (status_ == UpdateStatus::Downloading) replaced = transfer_;
    shouldPrompt_ = false;
    status_ = UpdateStatus::Checking;
    error_.reset();
    transfer_ = token;
  });
  if (busy) return;
  // Cancelled outside the lock; the stopped download finds transfer_ no longer holds its token and
  // returns false without touching the state.
  if (replaced) replaced->cancel(kReasonCancelled);

  try {
    const std::string text = deps_.source->fetchManifest(deps_.endpoint, token);
    auto reading = parseManifest(text, deps_.target);
    // A manifest error reaches the catch below and becomes the user's error text.
    if (auto* bad = std::get_if<ManifestError>(&reading)) throw UpdateError(bad->text);
    const bool noEntry = std::holds_alternative<NoEntryForTarget>(reading);
    if (noEntry) {
      logs::warn("app_lib", "[updater] the update manifest has no package for " + deps_.target);
    }
    const auto* offer = std::get_if<UpdateOffer>(&reading);
    // No entry for the target, an offer that is not newer, or a version that does not parse all
    // count as up to date; e.g. offer "1.2.0" against running "1.2.0" is not newer.
    if (!offer || !isNewerSemVer(offer->version, deps_.runningVersion)) {
      mutate([&] {
        pending_.reset();
        forgetPackageLocked();
        version_.reset();
        notes_.reset();
        // An automatic check returns straight to Idle so nothing shows; a manual one shows
        // UpToDate for kUpToDateShown (4 s), then the scheduled call turns it back to Idle if
        // nothing changed it since.
        status_ = automatic ? UpdateStatus::Idle : UpdateStatus::UpToDate;
      });
      if (!automatic && deps_.schedule) {
        deps_.schedule(kUpToDateShown, [this] {
          mutate([&] {
            if (status_ == UpdateStatus::UpToDate) status_ = UpdateStatus::Idle;
          });
        });
      }
      return;
    }
    mutate([&] {
      pending_ = *offer;
      // A new offer always starts without a package, even with an unchanged version, so the next
      // download fetches and verifies again.
      forgetPackageLocked();
      version_ = offer->version;
      notes_ = offer->notes;
      status_ = UpdateStatus::Available;
    });
    logInfo("update available: " + offer->version);
    // A manual check stops at Available; the user chooses what follows.
    if (!automatic) return;
    if (deps_.autoDownload && !deps_.autoDownload()) return;
    // Read before the download so the setting at check time decides.
    const bool applyNow = deps_.autoApply && deps_.autoApply();
    // A failed download (already in Error) and a finished one that is not applied now both raise
    // the prompt.
    if (!download()) {
      mutate([&] { shouldPrompt_ = true; });
      return;
    }
    if (applyNow) {
      apply();
    } else {
      mutate([&] { shouldPrompt_ = true; });
    }
  } catch (const std::exception& e) {
    // Catches fetch, parse and manifest errors; download reports its own failures and returns
    // false instead.
    fail("update check failed", e.what());
  }
}

std::optional<std::string> UpdaterStore::verify(const fs::path& file,
                                                const UpdateOffer& offer) const {
  return verifyPackage(file, deps_.publicKey, offer.signature, offer.version, deps_.runningVersion);
}

// Returns true only when a verified package is in place, already or after this call; false when
// there is no offer, a download runs, or it fails or is replaced.
bool UpdaterStore::download() {
  std::optional<UpdateOffer> offer;
  auto token = CancellationToken::create();
  bool answer = false;
  bool proceed = false;
  mutate([&] {
    if (!pending_ || status_ == UpdateStatus::Downloading) return;
    if (downloaded_) {
      answer = true;
      return;
    }
    offer = pending_;
    proceed = true;
    status_ = UpdateStatus::Downloading;
    progress_ = 0;
    progressKnown_ = false;
    transfer_ = token;
  });
  if (!proceed) return answer;

  // E.g. version "1.4.0-beta.2" gives "quorvo-1.4.0-beta.2.update" in cacheDir.
  const fs::path target = deps_.cacheDir / ("quorvo-" + fileSafe(offer->version) + ".update");
  // A download of its own name: one that Later or a check stopped may still be
  // cleaning up after itself while the next one writes.
  static std::atomic<std::uint64_t> downloads{0};
  // Numbered per run: the second download of that version writes
  // "quorvo-1.4.0-beta.2.update.2.part".
  const fs::path partial = fs::path(target.string() + "." + std::to_string(++downloads) + ".part");
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  long shown = -1;  // progress in thousandths last published
  DownloadEvents events;
  // A download that a check or Later has replaced leaves the state to them.
  auto stillCurrent = [&] { return transfer_ == token; };
  events.started = [&](std::optional<std::uint64_t> length) {
    // A missing length leaves total at 0: progress stays unknown and progress_ stays 0 until the
    // end.
    total = length.value_or(0);
    mutate([&] {
      if (stillCurrent()) progressKnown_ = total > 0;
    });
  };
  events.progress = [&](std::uint64_t chunk) {
    received += chunk;
    if (total == 0) return;
    // E.g. 150 of 400 bytes gives 0.375, published as 375 thousandths; the clamp keeps a server
    // that sends more than it announced at 1.
    const double value = std::min(1.0, static_cast<double>(received) / static_cast<double>(total));
    const long mille = std::lround(value * 1000);
    if (mille == shown) return;  // a snapshot per visible step, not per chunk
    shown = mille;
    mutate([&] {
      if (stillCurrent()) progress_ = value;
    });
  };

  try {
    std::error_code ec;
    fs::create_directories(deps_.cacheDir, ec);
    if (ec) throw UpdateError("cannot create the download folder: " + ec.message());
    deps_.source->download(offer->url, partial, events, token);
    // verify returns failure text, none when the package passes.
    if (auto failure = verify(partial, *offer)) {
      removeQuietly(partial);
      throw UpdateError(*failure);
    }
    // The rename comes only after verification, so a file at target always held a verified package
    // when written.
    fs::rename(partial, target, ec);
    if (ec) {
      removeQuietly(partial);
      throw UpdateError("cannot keep the update package: " + ec.message());
    }
  } catch (const std::exception& e) {
    // Every failure removes the partial file; removing one already gone is harmless.
    removeQuietly(partial);
    bool replaced = false;
    {
      std::lock_guard lock(mutex_);
      // A check or dismiss that took transfer_ owns the state now, so this failure is logged, not
      // shown.
      replaced = !stillCurrent();
    }
    if (replaced) {
      logInfo("update download stopped");
      return false;
    }
    fail("update download failed", e.what());
    return false;
  }

  bool current = true;
  mutate([&] {
    // A newer check has replaced the offer meanwhile: this package is not its.
    if (!pending_ || pending_->version != offer->version || !stillCurrent()) {
      current = false;
      return;
    }
    downloaded_ = target;
    progress_ = 1;
    status_ = UpdateStatus::Ready;
  });
  if (!current) {
    // The verified file belongs to no offer now and is deleted.
    removeQuietly(target);
    return false;
  }
  logInfo("update downloaded, ready to install");
  return true;
}

void UpdaterStore::apply() {
  std::optional<UpdateOffer> offer;
  bool downloaded = false;
  bool proceed = false;
  // One install at a time: a second click (Settings and the prompt, or a double
  // click) while one runs does nothing.
  mutate([&] {
    // One install at a time, and none while a download runs or without an offer.
    if (!pending_ || status_ == UpdateStatus::Downloading || applying_) return;
    applying_ = true;
    proceed = true;
    offer = pending_;
    downloaded = downloaded_.has_value();
  });
  if (!proceed) return;
  // Clears applying_ on every way out, returns and exceptions alike.
  struct Finished {
    UpdaterStore* store;
    ~Finished() {
      store->mutate([&] { store->applying_ = false; });
    }
  } finished{this};
  // A failed download has already set Error (or was replaced), so nothing more is reported here.
  if (!downloaded && !download()) return;
  fs::path package;
  {
    std::lock_guard lock(mutex_);
    if (!downloaded_) return;
    package = *downloaded_;
  }
  auto failure = deps_.installer->install(
      package, [this, &offer](const fs::path& copy) { return verify(copy, *offer); });
  if (!failure) {
    // The program file holds it now; the download would only take up room.
    mutate([&] { forgetPackageLocked(); });
    // Restart only after a successful install; its failure text is reported the same way.
    failure = deps_.installer->restart();
  }
  if (failure) fail("update install failed", *failure);
}

// Sets Idle from any status, keeping pending_ and downloaded_, so Settings can still offer the
// update.
void UpdaterStore::dismiss() {
  CancellationTokenPtr stopped;
  mutate([&] {
    shouldPrompt_ = false;
    // Later also stops a running download: the offer stays, so Settings still
    // offers it, and the next attempt starts afresh.
    if (status_ == UpdateStatus::Downloading) {
      stopped = transfer_;
      // Clearing transfer_ makes the stopped download's stillCurrent false, so it returns quietly.
      transfer_.reset();
    }
    status_ = UpdateStatus::Idle;
  });
  if (stopped) stopped->cancel(kReasonCancelled);
}

// Cancels whatever transfer_ holds, check or download, without changing the status; the cancelled
// operation handles its own state.
void UpdaterStore::cancel() {
  CancellationTokenPtr token;
  {
    std::lock_guard lock(mutex_);
    token = transfer_;
  }
  if (token) token->cancel(kReasonCancelled);
}

}  // namespace quorvo::update
