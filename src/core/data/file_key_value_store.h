#pragma once

#include <filesystem>
#include <map>
#include <mutex>

#include "core/data/key_value_store.h"

namespace quorvo::data {

// Per-installation values in one small JSON file, written atomically at every
// change. A missing or unreadable file reads as empty.
class FileKeyValueStore : public KeyValueStore {
 public:
  explicit FileKeyValueStore(std::filesystem::path path);

  std::optional<std::string> get(const std::string& key) override;
  // Throws std::runtime_error when the file cannot be written; the old value stays.
  void set(const std::string& key, const std::string& value) override;
  void remove(const std::string& key) override;

 private:
  void save(const std::map<std::string, std::string>& values);

  std::filesystem::path path_;
  std::mutex mutex_;
  std::map<std::string, std::string> values_;
};

}  // namespace quorvo::data
