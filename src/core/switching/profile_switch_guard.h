#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/app/store.h"
#include "core/correction/correction_flow.h"

namespace quorvo::switching {

// What a practice session tells the guard; with none installed there is no practice.
// The guard calls these outside its own lock, so an implementation may call back
// into the guard (practiceChanged) from any of them.
class PracticeGate {
 public:
  virtual ~PracticeGate() = default;
  // An exercise, its check or its feedback is shown: the session holds the profile. A session
  // that is still loading does not; a switch then cancels its preparation.
  virtual bool hasActivePractice() const = 0;
  virtual bool isFinalizing() const = 0;
  virtual bool judgeRunning() const = 0;
  // A card grade or a grade write is being saved, or a confirmed grade waits for its
  // retry.
  virtual bool busy() const = 0;
  // Ends the session early on the caller's worker; true when it reached the summary.
  virtual bool endEarlyForSwitch() = 0;
};

// What `request` did with a switch.
enum class SwitchRequest { Switched, Pending, Ignored };

// Defers a profile switch while a practice session holds the profile: the layout and
// the tray's profile items ask through `request`, which switches at once without a
// session and otherwise waits for the learner's confirmation. Published as
// "profileSwitchGuard". request and confirm reach the database: call them on a worker.
class ProfileSwitchGuard : public correction::ProfileSwitchGuard, public PublishedStore {
 public:
  struct Dependencies {
    std::function<std::optional<std::int64_t>()> currentProfileId;
    std::function<std::vector<std::int64_t>()> profileIds;
    // Switches the active profile; may throw.
    std::function<void(std::int64_t id)> switchProfile;
  };

  struct Snapshot {
    std::optional<std::int64_t> pendingProfileId;
    bool finishing = false;
    bool failed = false;
    bool hasActivePractice = false;
    bool isFinalizing = false;
    bool disabled = false;
  };

  explicit ProfileSwitchGuard(Dependencies deps);

  bool hasActivePractice() const override;
  bool isFinalizing() const override;
  // Finishing, or the session is finalising, judging, or saving a grade.
  bool disabled() const;

  // Throws std::invalid_argument ("no profile with id 9") for an id that no
  // profile has, and what the profile switch throws; the guard's state stays
  // consistent.
  SwitchRequest request(std::int64_t id);
  void cancel();
  // Ends the session, then switches to the pending profile; a failure sets `failed`.
  void confirm();

  // None: no practice exists, every request switches at once.
  void setPracticeGate(std::shared_ptr<PracticeGate> gate);
  // The practice session changed: republish what the guard shows.
  void practiceChanged();

  Snapshot snapshot() const;

 protected:
  nlohmann::json snapshotLocked() const override;

 private:
  struct GateState {
    bool active = false;
    bool finalizing = false;
    bool judging = false;
    bool busy = false;
  };
  std::shared_ptr<PracticeGate> gate() const;
  GateState readGate() const;
  // Reads the gate first (never under the store's lock), then changes and publishes.
  void publish(const std::function<void()>& change);

  Dependencies deps_;
  mutable std::mutex gateMutex_;
  std::shared_ptr<PracticeGate> gate_;
  // Under the store's lock.
  std::optional<std::int64_t> pending_;
  bool finishing_ = false;
  bool failed_ = false;
  GateState shown_;  // the gate as last published
};

}  // namespace quorvo::switching
