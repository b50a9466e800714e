/*
 * Starts a private dbus-daemon and serves the notification interface on it from a thread with its
 * own GLib main context, recording each Notify call. It points DBUS_SESSION_BUS_ADDRESS there so
 * LibnotifyNotifier reaches that server. It then checks the app name, title and body that arrive.
 * A second test points the variable at a bus that does not exist and expects notify to throw a
 * runtime_error with a message.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/linux/libnotify_notifier.h"
#include "unit/x11/x_session.h"

namespace quorvo::platform {
namespace {

using namespace std::chrono_literals;

// Notify's in arguments come in the order call() reads them: app name, replaced id, icon, title,
// body, then actions, hints and timeout.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

// The app name, title and body of one recorded Notify call.
struct Shown {
  std::string app;
  std::string title;
  std::string body;
};

// A desktop's notification server on a private bus, recording what it shows.
class RecordingNotificationServer {
 public:
  // run() touches the promise only up to set_value, which happens before started.get() returns, so
  // the local promise may end with the constructor.
  explicit RecordingNotificationServer(const std::string& address) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address, &ready] { run(address, ready); });
    ok_ = started.get();
  }
  // The quit is posted into the server thread's context, where the loop runs. When setup failed,
  // loop_ stays null and run() has already returned, so only the join is needed.
  ~RecordingNotificationServer() {
    if (loop_ != nullptr) {
      g_main_context_invoke(
          context_,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    thread_.join();
  }
  bool ok() const { return ok_; }
  // Returns a copy under the lock, because call() appends on the server thread.
  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  // Runs on the server thread for every method call on the registered object, dispatching by
  // method name.
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* server = static_cast<RecordingNotificationServer*>(self);
    std::string name = method;
    if (name == "Notify") {
      const gchar *app = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
      guint32 replaces = 0;
      // "&s" borrows strings owned by parameters; they are copied into std::string before the call
      // returns.
      g_variant_get_child(parameters, 0, "&s", &app);
      g_variant_get_child(parameters, 1, "u", &replaces);
      g_variant_get_child(parameters, 2, "&s", &icon);
      g_variant_get_child(parameters, 3, "&s", &title);
      g_variant_get_child(parameters, 4, "&s", &body);
      std::lock_guard lock(server->mutex_);
      server->shown_.push_back({app, title, body});
      // The reply id is the count after the push, so the first notification gets 1 and the second
      // gets 2.
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(u)", static_cast<guint32>(server->shown_.size())));
    } else if (name == "GetCapabilities") {
      const gchar* caps[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "test", "quorvo", "1", "1.2"));
    } else {
      // Any other method, here CloseNotification, gets an empty reply.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void run(const std::string& address, std::promise<bool>& ready) {
    context_ = g_main_context_new();
    // As thread default, the connection made below dispatches its calls in this thread's context.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node =
        bus != nullptr ? g_dbus_node_info_new_for_xml(kIntrospection, nullptr) : nullptr;
    // Static, so the table outlives the registration that keeps a pointer to it.
    static const GDBusInterfaceVTable vtable = {
        &RecordingNotificationServer::call, nullptr, nullptr, {}};
    bool ok = node != nullptr && g_dbus_connection_register_object(
                                     bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                     &vtable, this, nullptr, nullptr) != 0;
    // Ready is reported only once the name request is answered, so the notifier's first Notify
    // finds the server.
    if (ok) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      ok = reply != nullptr;
      if (reply != nullptr) g_variant_unref(reply);
    }
    if (error != nullptr) g_error_free(error);
    // loop_ is set before set_value, so the destructor, which runs after started.get(), sees it.
    if (ok) loop_ = g_main_loop_new(context_, FALSE);
    ready.set_value(ok);
    // Calls that arrive before this line wait in the context until the loop runs.
    if (ok) g_main_loop_run(loop_);
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  bool ok_ = false;
  std::mutex mutex_;
  std::vector<Shown> shown_;
};

TEST(LibnotifyNotifierTest, ShowsTheTitleAndBodyUnderTheProgramsName) {
  // The daemon prints its address as one line on stdout; the same address serves both the
  // recording server and, through the environment, the notifier.
  auto bus = testing::ChildProcess::start(
      {"dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address=1"}, {}, true);
  ASSERT_NE(bus, nullptr);
  auto address = bus->readLine(10s);
  ASSERT_TRUE(address.has_value()) << "dbus-daemon did not start";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
  RecordingNotificationServer server(*address);
  ASSERT_TRUE(server.ok());

  LibnotifyNotifier notifier;
  notifier.notify("Quorvo", "Text corrected");
  // A non-ASCII title and a markup-looking body must arrive byte for byte.
  notifier.notify("Ошибка", "Нет ключа <b>API</b>");
  // The list is read right after notify returns, so this check relies on notify waiting for the
  // server's reply.
  auto shown = server.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].app, "Quorvo");
  EXPECT_EQ(shown[0].title, "Quorvo");
  EXPECT_EQ(shown[0].body, "Text corrected");
  EXPECT_EQ(shown[1].title, "Ошибка");
  EXPECT_EQ(shown[1].body, "Нет ключа <b>API</b>");
}

TEST(LibnotifyNotifierTest, ANotificationThatCannotBeShownThrowsTheReason) {
  // A session bus that is not there: the desktop's server cannot be reached.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvo-test-bus", 1);
  // The notifier is built after the variable is set, so it looks for the bus that does not exist.
  LibnotifyNotifier notifier;
  try {
    notifier.notify("Quorvo", "Text corrected");
    // Reached only if notify returns without throwing.
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_FALSE(std::string(e.what()).empty());
  }
}

}  // namespace
}  // namespace quorvo::platform
