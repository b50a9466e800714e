/*
 * A PopupSurface whose answers come from public fields a test sets beforehand (errors, monitors,
 * width) and whose effects land in public fields the test reads afterwards (position, visible,
 * steps).
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ports/popup_placement.h"

namespace quorvo::platform::fake {

// A popup on imagined monitors: records where it was moved and what was done.
class FakePopupSurface : public PopupSurface {
 public:
  // `realize` and the three queries add nothing to `steps`; only the actions do, so a check of
  // `steps` sees actions alone.
  std::optional<std::string> realize() override { return realizeError; }
  void makeNonActivating() override { steps.push_back("non-activating"); }
  std::optional<MonitorInfo> currentMonitor() override { return current; }
  std::optional<MonitorInfo> primaryMonitor() override { return primary; }
  std::optional<std::uint32_t> outerWidth() override { return width; }
  bool moveTo(PopupPosition p) override;
  void showWithoutActivation() override;
  std::optional<std::string> keepAbove() override;
  void hide() override;

  std::optional<std::string> realizeError;
  std::optional<std::string> keepAboveError;
  std::optional<MonitorInfo> current;
  std::optional<MonitorInfo> primary;
  // Starts at 400; set it to nullopt to make `outerWidth` answer empty.
  std::optional<std::uint32_t> width = 400;
  std::optional<PopupPosition> position;
  bool visible = false;
  std::vector<std::string> steps;
};

}  // namespace quorvo::platform::fake
