#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quorvo::data {

// A small persistent key-value store for values the core keeps per
// installation (such as the active profile). Implementations may throw on
// storage failures; callers that can live without the value ignore them.
class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;
  virtual std::optional<std::string> get(const std::string& key) = 0;
  virtual void set(const std::string& key, const std::string& value) = 0;
  virtual void remove(const std::string& key) = 0;
};

// Keeps the values in memory only; for tests and as a fallback.
class InMemoryKeyValueStore : public KeyValueStore {
 public:
  std::optional<std::string> get(const std::string& key) override {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  void set(const std::string& key, const std::string& value) override {
    std::lock_guard lock(mutex_);
    values_[key] = value;
  }
  void remove(const std::string& key) override {
    std::lock_guard lock(mutex_);
    values_.erase(key);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> values_;
};

}  // namespace quorvo::data
