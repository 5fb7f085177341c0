/*
 * Stores, reads, deletes and probes API keys through libsecret's synchronous calls, finding items
 * by the schema's service and account attributes. Each call fills a raw GError slot, then wraps
 * that slot and any returned value in unique_ptr owners, so neither leaks when a KeychainError is
 * thrown. Secrets go in as text/plain binary values and must be valid UTF-8 both on the way in and
 * on the way out.
 */
#include "site/KeychainHelper.h"

#include "platform/Utf8.h"
#include "site/KeychainError.h"

#include <libsecret/secret.h>

#include <memory>

namespace qvrn {
namespace {

// Items are found by service and account only, so that items made by other tools with the
// same two attributes are found too.
const SecretSchema* schema() {
    static const SecretSchema instance = [] {
        SecretSchema s{};
        s.name = "local.quillhaven.app";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &instance;
}

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPointer = std::unique_ptr<GError, ErrorDeleter>;

struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePointer = std::unique_ptr<SecretValue, ValueDeleter>;

// Tells a missing or unreachable Secret Service (no bus, no owner of the name, failed activation)
// apart from a failure inside a running one, so the message can say which.
bool meansNoSecretService(const GError& error) {
    if (error.domain == G_IO_ERROR) return true;  // no session bus to connect to
    if (error.domain != G_DBUS_ERROR) return false;
    switch (error.code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND: return true;
    default: return false;
    }
}

// A null error, as when the store call returns false without setting one, reads as "unknown
// error". Any other message passes through sanitizeUtf8 before it reaches the exception.
std::string statusMessage(const GError* error) {
    if (error == nullptr) return "unknown error";
    std::string message = sanitizeUtf8(error->message ? error->message : "");
    if (meansNoSecretService(*error)) return "no Secret Service is available (" + message + ")";
    return message;
}

}  // namespace

void KeychainHelper::save(const std::string& secret, const std::string& account) {
    if (!isValidUtf8(secret)) throw KeychainError::unexpectedData();
    const std::string label = "Quillhaven - " + account;
    // The byte count is passed explicitly, so the value holds exactly the string's bytes, embedded
    // nulls included.
    ValuePointer value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* raw = nullptr;
    const gboolean stored =
        secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                          &raw, "service", service, "account", account.c_str(), nullptr);
    ErrorPointer error(raw);
    if (!stored || error) throw KeychainError::saveFailed(statusMessage(error.get()));
}

std::string KeychainHelper::read(const std::string& account) {
    GError* raw = nullptr;
    ValuePointer value(secret_password_lookup_binary_sync(schema(), nullptr, &raw, "service", service, "account",
                                                          account.c_str(), nullptr));
    ErrorPointer error(raw);
    // The error is checked first: a failed lookup also returns no value, and it must surface as
    // readFailed rather than itemNotFound.
    if (error) throw KeychainError::readFailed(statusMessage(error.get()));
    if (!value) throw KeychainError::itemNotFound();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (bytes == nullptr) throw KeychainError::unexpectedData();
    std::string secret(bytes, length);
    if (!isValidUtf8(secret)) throw KeychainError::unexpectedData();
    return secret;
}

void KeychainHelper::remove(const std::string& account) {
    GError* raw = nullptr;
    // The boolean result is ignored and only the error decides, so an account with no item is not
    // an error.
    secret_password_clear_sync(schema(), nullptr, &raw, "service", service, "account", account.c_str(), nullptr);
    ErrorPointer error(raw);
    if (error) throw KeychainError::deleteFailed(statusMessage(error.get()));
}

bool KeychainHelper::exists(const std::string& account) {
    GError* raw = nullptr;
    ValuePointer value(secret_password_lookup_binary_sync(schema(), nullptr, &raw, "service", service, "account",
                                                          account.c_str(), nullptr));
    ErrorPointer error(raw);
    // Any lookup error, including an absent Secret Service, gives false instead of an exception.
    return !error && value;
}

}  // namespace qvrn
