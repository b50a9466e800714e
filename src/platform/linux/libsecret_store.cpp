/*
 * Stores credentials in the Secret Service through libsecret's synchronous calls, keyed by a fixed
 * schema with service and username attributes. Every GLib failure goes through fail, which turns
 * it into a CredentialError whose text tells an unreachable store apart from other failures; open
 * returns that text instead of throwing. Each call releases its attribute table and secret value
 * before calling fail, since fail never returns.
 */
#include "platform/linux/libsecret_store.h"

#include <libsecret/secret.h>

#include "platform/ports/secret_wipe.h"

namespace quorvo::platform {

namespace {
const SecretSchema* credentialSchema() {
  // Static so the schema outlives every call that points at it; the attribute list ends with the
  // null-named entry that marks its end.
  static const SecretSchema schema = {"dev.quorvo.app.Credential",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// The store cannot be reached at all (no bus, no service, locked) or it failed.
bool unreachable(const GError* error) {
  // Any GIO error, a locked collection, and the listed D-Bus errors about a missing bus, service
  // or reply count as unreachable; all other errors are reported as plain failures.
  if (error->domain == G_IO_ERROR) return true;
  if (error->domain == SECRET_ERROR) return error->code == SECRET_ERROR_IS_LOCKED;
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_NO_REPLY:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void fail(GError* error) {
  // Removes the remote-error prefix D-Bus puts on messages, so only the service's own text is
  // shown.
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  std::string text =
      (unreachable(error) ? "Couldn't access platform storage: " : "Platform failure: ") +
      std::string(error->message);
  g_error_free(error);
  throw CredentialError(text);
}

// The caller owns the returned table and unrefs it.
GHashTable* attributes(const std::string& service, const std::string& user) {
  return secret_attributes_build(credentialSchema(), "service", service.c_str(), "username",
                                 user.c_str(), nullptr);
}
}  // namespace

void LibsecretStore::prepareTypes() {
  for (GType type : {G_TYPE_DBUS_CONNECTION, G_TYPE_DBUS_PROXY, SECRET_TYPE_SERVICE,
                     SECRET_TYPE_COLLECTION, SECRET_TYPE_ITEM, SECRET_TYPE_PROMPT}) {
    // Taking and dropping a class reference is enough to run the class's initialisation on this
    // thread.
    g_type_class_unref(g_type_class_ref(type));
  }
}

std::variant<std::shared_ptr<LibsecretStore>, std::string> LibsecretStore::open() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) {
    try {
      // fail always throws, so the catch turns its formatted message into the returned failure
      // text.
      fail(error);
    } catch (const CredentialError& e) {
      return std::string(e.what());
    }
  }
  // The store owns the service reference it was given and drops it in the destructor.
  return std::shared_ptr<LibsecretStore>(new LibsecretStore(service));
}

LibsecretStore::~LibsecretStore() {
  g_object_unref(service_);
}

std::optional<std::string> LibsecretStore::read(const std::string& service,
                                                const std::string& user) {
  GError* error = nullptr;
  GHashTable* attrs = attributes(service, user);
  SecretValue* value =
      secret_service_lookup_sync(service_, credentialSchema(), attrs, nullptr, &error);
  g_hash_table_unref(attrs);
  if (error) fail(error);
  // No error and no value means no item matches.
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  std::optional<std::string> out;
  if (g_utf8_validate(data, static_cast<gssize>(length), nullptr)) out.emplace(data, length);
  secret_value_unref(value);  // libsecret keeps the value in memory it wipes itself
  // The value is released before this throw, so a secret that is not UTF-8 does not leak.
  if (!out) throw CredentialError("Password data is not valid UTF-8");
  return out;
}

void LibsecretStore::write(const std::string& service, const std::string& user,
                           const std::string& secret) {
  GError* error = nullptr;
  GHashTable* attrs = attributes(service, user);
  SecretValue* value =
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  // The item's display label, such as Password for 'me' on 'mail'.
  const std::string label = "Password for '" + user + "' on '" + service + "'";
  secret_service_store_sync(service_, credentialSchema(), attrs, SECRET_COLLECTION_DEFAULT,
                            label.c_str(), value, nullptr, &error);
  secret_value_unref(value);
  g_hash_table_unref(attrs);
  if (error) fail(error);
}

void LibsecretStore::remove(const std::string& service, const std::string& user) {
  GError* error = nullptr;
  GHashTable* attrs = attributes(service, user);
  // FALSE without an error means there was nothing to delete.
  secret_service_clear_sync(service_, credentialSchema(), attrs, nullptr, &error);
  g_hash_table_unref(attrs);
  if (error) fail(error);
}

}  // namespace quorvo::platform
