/*
 * Records each surface call by name in `steps`, in call order, and mirrors its effect on
 * `position` and `visible`, so tests can check the sequence.
 */
#include "platform/fake/fake_popup_surface.h"

namespace quorvo::platform::fake {

bool FakePopupSurface::moveTo(PopupPosition p) {
  steps.push_back("move");
  position = p;
  return true;
}

void FakePopupSurface::showWithoutActivation() {
  steps.push_back("show");
  visible = true;
}

std::optional<std::string> FakePopupSurface::keepAbove() {
  steps.push_back("keep-above");
  return keepAboveError;
}

void FakePopupSurface::hide() {
  steps.push_back("hide");
  visible = false;
}

}  // namespace quorvo::platform::fake
