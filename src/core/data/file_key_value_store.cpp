/*
 * Keeps string key-value pairs in memory and mirrors them in one JSON object file. The constructor
 * loads the file's string members. set and remove build the next map, write it to a temporary
 * file, rename that over the original and only then adopt it in memory. A failed write therefore
 * leaves both memory and file with the old values.
 */
#include "core/data/file_key_value_store.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/app/json_limits.h"

namespace quorvo::data {

FileKeyValueStore::FileKeyValueStore(std::filesystem::path path) : path_(std::move(path)) {
  std::ifstream in(path_);
  // A file that is missing or cannot be opened leaves the store empty.
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  auto doc = parseBoundedJson(text.str());
  // A document that is not an object is ignored, and the store starts empty.
  if (!doc.is_object()) return;
  for (const auto& [key, value] : doc.items()) {
    // Members with non-string values are skipped. Since save writes only values_, the next change
    // drops them from the file.
    if (value.is_string()) values_[key] = value.get<std::string>();
  }
}

std::optional<std::string> FileKeyValueStore::get(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void FileKeyValueStore::set(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  auto next = values_;
  next[key] = value;
  save(next);
  values_ = std::move(next);
}

void FileKeyValueStore::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  // Removing an absent key writes nothing.
  if (!values_.contains(key)) return;
  auto next = values_;
  next.erase(key);
  save(next);
  values_ = std::move(next);
}

void FileKeyValueStore::save(const std::map<std::string, std::string>& values) {
  std::error_code ec;
  // A directory creation failure is ignored here. It surfaces as a write or rename failure below.
  std::filesystem::create_directories(path_.parent_path(), ec);
  auto tmp = path_;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << nlohmann::json(values).dump(2) << '\n';
    // The temporary file may be left behind. The real file and values_ are untouched.
    if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
  }
  // The temporary file sits beside the target, and rename replaces the target in one step, so
  // readers see either the old or the new content.
  std::filesystem::rename(tmp, path_, ec);
  if (ec) throw std::runtime_error("cannot replace " + path_.string() + ": " + ec.message());
}

}  // namespace quorvo::data
