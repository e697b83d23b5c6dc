// The secret store: sign-in sessions and API keys live here, never in the settings file.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace ovisto {

// Secrets are addressed by a non-empty UTF-8 name. Implementations are shared between
// threads. No implementation ever logs a secret or writes it to a file of ours.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual Result<std::optional<std::string>> get(std::string_view name) const = 0;
    virtual Status set(std::string_view name, std::string_view secret) = 0;
    // `delete` is a C++ keyword.
    virtual Status delete_(std::string_view name) = 0;
    Status remove(std::string_view name) { return delete_(name); }
};

// Process memory only; forgotten at exit. Operations never fail.
class MemoryStore final : public SecretStore {
public:
    // A new, empty store; every call makes a separate one.
    static std::shared_ptr<SecretStore> shared();

    Result<std::optional<std::string>> get(std::string_view name) const override;
    Status set(std::string_view name, std::string_view secret) override;
    Status delete_(std::string_view name) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> secrets_;
};

// The desktop's Secret Service (GNOME Keyring, KWallet…): one item per secret with the
// attributes service "ovisto-desktop" and account = the secret's name, in the default
// collection. Failures are Config errors "keychain: …"; they never fall back to memory.
class OsKeychain final : public SecretStore {
public:
    static constexpr std::string_view kService = "ovisto-desktop";

    Result<std::optional<std::string>> get(std::string_view name) const override;
    Status set(std::string_view name, std::string_view secret) override;
    Status delete_(std::string_view name) override;
};

// The store the program uses: the in-memory one when OVISTO_SECRET_STORE is exactly
// "memory", else the Secret Service. No guess is made from the executable's name or
// folder: a shipped binary must never lose its secrets silently.
std::shared_ptr<SecretStore> system_store();

}  // namespace ovisto
