#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvo {

// A core store whose state the windows render. Every change bumps the version
// and publishes one snapshot, so state that changes together travels together.
class PublishedStore {
 public:
  using Listener = std::function<void(const std::string& name, std::uint64_t version,
                                      const nlohmann::json& state)>;

  explicit PublishedStore(std::string name) : name_(std::move(name)) {}
  virtual ~PublishedStore() = default;

  const std::string& name() const { return name_; }

  // The current {version, state}, consistent with each other.
  std::pair<std::uint64_t, nlohmann::json> current() const {
    std::lock_guard lock(mutex_);
    return {version_, snapshotLocked()};
  }

  // The state before anything happened: what a window that may not follow the
  // store is shown. Null for a store that no such window reads.
  virtual nlohmann::json initialSnapshot() const { return nullptr; }

  void setListener(Listener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
  }

 protected:
  // The state as the views see it: never a secret, never SQL, never raw model output.
  virtual nlohmann::json snapshotLocked() const = 0;

  // Changes state under the store's lock, then publishes the new snapshot.
  template <typename F>
  void mutate(F&& change) {
    Listener listener;
    std::uint64_t version;
    nlohmann::json state;
    {
      std::lock_guard lock(mutex_);
      change();
      version = ++version_;
      state = snapshotLocked();
      listener = listener_;
    }
    if (listener) listener(name_, version, state);
  }

  mutable std::mutex mutex_;

 private:
  std::string name_;
  std::uint64_t version_ = 0;
  Listener listener_;
};

// The stores that the windows may read, by name.
class StoreRegistry {
 public:
  void add(std::shared_ptr<PublishedStore> store, PublishedStore::Listener listener) {
    store->setListener(std::move(listener));
    std::lock_guard lock(mutex_);
    stores_[store->name()] = std::move(store);
  }
  std::shared_ptr<PublishedStore> find(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = stores_.find(name);
    return it == stores_.end() ? nullptr : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<PublishedStore>> stores_;
};

}  // namespace quorvo
