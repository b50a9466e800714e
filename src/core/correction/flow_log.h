#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/logs/log.h"

namespace quorvo::correction {

// A hotkey flow's logger: "[scope] message", then the value after a blank when one is
// given (a text as it is, anything else as compact JSON), under the target
// "webview::" + scope. Never throws.
class FlowLogger {
 public:
  explicit FlowLogger(std::string scope) : scope_(std::move(scope)) {}

  void debug(std::string_view message, const nlohmann::json& extra = nullptr) const {
    write(logs::Level::Debug, message, extra);
  }
  void info(std::string_view message, const nlohmann::json& extra = nullptr) const {
    write(logs::Level::Info, message, extra);
  }
  void warn(std::string_view message, const nlohmann::json& extra = nullptr) const {
    write(logs::Level::Warn, message, extra);
  }
  void error(std::string_view message, const nlohmann::json& extra = nullptr) const {
    write(logs::Level::Error, message, extra);
  }

  const std::string& scope() const { return scope_; }

 private:
  void write(logs::Level level, std::string_view message,
             const nlohmann::json& extra) const noexcept;

  std::string scope_;
};

}  // namespace quorvo::correction
