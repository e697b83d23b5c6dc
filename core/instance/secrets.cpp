/*
 * Keeps named secrets either in process memory or in the desktop's Secret Service through
 * libsecret. Both stores report an absent secret as a success with an empty optional, and deleting
 * an absent one succeeds too, so an error means that the operation itself failed. The memory store
 * guards its map with a mutex; the keychain store checks each name, then makes one blocking
 * libsecret call and turns a GError into a CoreError. system_store() picks between them from the
 * environment.
 */
#include "core/instance/secrets.hpp"

#include <libsecret/secret.h>

#include <cstdlib>

#include "core/base/utf8.hpp"

namespace ovisto {

// --- memory store

std::shared_ptr<SecretStore> MemoryStore::shared() { return std::make_shared<MemoryStore>(); }

// Copies the secret out while the lock is held, so the result stays valid if another thread
// replaces or erases the entry.
Result<std::optional<std::string>> MemoryStore::get(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = secrets_.find(name);
    if (it == secrets_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

Status MemoryStore::set(std::string_view name, std::string_view secret) {
    std::lock_guard lock(mutex_);
    secrets_.insert_or_assign(std::string(name), std::string(secret));
    return {};
}

Status MemoryStore::delete_(std::string_view name) {
    std::lock_guard lock(mutex_);
    auto it = secrets_.find(name);
    if (it != secrets_.end()) secrets_.erase(it);
    return {};
}

// --- Secret Service

namespace {

// Items match on the two attributes alone, so an item keeps working if the schema name
// ever changes.
const SecretSchema* schema() {
    // The attribute names here must equal those passed to the lookup, store and clear calls.
    // Renaming one would leave items already stored under the old name unfound. The null name ends
    // the list.
    static const SecretSchema s = {
        "org.ovisto.Desktop.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

CoreError keychain_error(std::string_view reason) {
    return CoreError::config("keychain: " + std::string(reason));
}

// The error's message, freed; the secret itself is never part of it.
CoreError take_error(GError* error) {
    // Copies the message before the error that owns it is freed; a null error still gives a
    // readable reason.
    std::string reason = error && error->message ? error->message : "unknown failure";
    if (error) g_error_free(error);
    // The Secret Service is missing, locked or refused: the user's to mend, so named for them.
    return keychain_error(reason).keyed("common.no_keyring");
}

// The item's account must be a usable attribute value.
Status check_name(std::string_view name) {
    if (name.empty()) return Unexpected(keychain_error("the secret name is empty"));
    // The name is later passed as a C string, which ends at the first NUL: "a\0b" would address
    // the item of "a".
    if (!is_valid_utf8(name) || name.find('\0') != std::string_view::npos)
        return Unexpected(keychain_error("the secret name is not valid text"));
    return {};
}

}  // namespace

Result<std::optional<std::string>> OsKeychain::get(std::string_view name) const {
    if (auto ok = check_name(name); !ok) return Unexpected(ok.error());
    // A string_view need not end in NUL, so the C call gets owned copies.
    const std::string account(name);
    const std::string service(kService);
    GError* error = nullptr;
    gchar* password = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(),
                                                  "account", account.c_str(), nullptr);
    // Checked before the password, because a null password means "no such item" only when no error
    // was set.
    if (error) {
        if (password) secret_password_free(password);
        return Unexpected(take_error(error));
    }
    if (!password) return std::optional<std::string>();
    std::optional<std::string> out{std::string(password)};
    secret_password_free(password);  // wipes the library's copy
    return out;
}

Status OsKeychain::set(std::string_view name, std::string_view secret) {
    if (auto ok = check_name(name); !ok) return ok;
    // As with the name, a NUL inside would cut the stored value short without any error.
    if (!is_valid_utf8(secret) || secret.find('\0') != std::string_view::npos)
        return Unexpected(keychain_error("the secret is not valid text"));
    const std::string account(name);
    const std::string service(kService);
    const std::string value(secret);
    // The label is what keyring managers display; lookups do not use it. Storing again under the
    // same two attributes replaces the item.
    const std::string label = "Ovisto Desktop: " + account;
    GError* error = nullptr;
    gboolean stored =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                   &error, "service", service.c_str(), "account", account.c_str(), nullptr);
    if (error) return Unexpected(take_error(error));
    // A refusal without a GError has no message to take, so it gets its own, under the same key as
    // the other keyring failures.
    if (!stored) return Unexpected(keychain_error("the secret was not stored").keyed("common.no_keyring"));
    return {};
}

Status OsKeychain::delete_(std::string_view name) {
    if (auto ok = check_name(name); !ok) return ok;
    const std::string account(name);
    const std::string service(kService);
    GError* error = nullptr;
    // False without an error means there was no such item: that is success.
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    if (error) return Unexpected(take_error(error));
    return {};
}

// --- choice

std::shared_ptr<SecretStore> system_store() {
    const char* value = std::getenv("OVISTO_SECRET_STORE");
    // Only the exact value "memory" selects the in-process store; an unset variable or any other
    // value leads to the keychain.
    if (value && std::string_view(value) == "memory") return MemoryStore::shared();
    return std::make_shared<OsKeychain>();
}

}  // namespace ovisto
