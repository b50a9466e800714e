#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvo {

// Where the core's events go. The host broadcasts them to the windows' pages;
// tests record them. Implementations must accept calls from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // `label` empty: every window; otherwise only the window with that label.
  virtual void emit(std::string_view event, const nlohmann::json& payload,
                    std::optional<std::string> label = std::nullopt) = 0;
};

}  // namespace quorvo
