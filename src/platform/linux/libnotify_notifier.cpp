/*
 * Shows desktop notifications through libnotify, initialising the library once per process and
 * turning any failure into a runtime_error.
 */
#include "platform/linux/libnotify_notifier.h"

#include <libnotify/notify.h>

#include <mutex>
#include <stdexcept>

namespace quorvo::platform {
namespace {

bool initialise() {
  static std::once_flag once;
  static bool ready = false;
  // call_once runs the initialisation once even across threads; if it fails, ready stays false and
  // every later notify throws without trying again.
  std::call_once(once, [] { ready = notify_init("Quorvo") != FALSE; });
  return ready;
}

}  // namespace

void LibnotifyNotifier::notify(const std::string& title, const std::string& body) {
  if (!initialise()) throw std::runtime_error("Could not initialise notifications");
  NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  GError* error = nullptr;
  gboolean shown = notify_notification_show(notification, &error);
  // The notification is released before the result is checked, so the failure path reads only the
  // error.
  g_object_unref(notification);
  if (!shown) {
    std::string text = error != nullptr && error->message != nullptr
                           ? error->message
                           : std::string("The notification could not be shown");
    if (error != nullptr) g_error_free(error);
    throw std::runtime_error(text);
  }
}

}  // namespace quorvo::platform
