// Every directory of the program: per-user data, configuration, cache, and resources.
#pragma once

#include <filesystem>

#include "core/base/error.hpp"

namespace ovisto {

struct AppPaths {
    std::filesystem::path data;
    std::filesystem::path config;
    std::filesystem::path cache;
    std::filesystem::path resources;

    // The per-user directories (XDG) and the resources directory of this program.
    static Result<AppPaths> discover();
    // Paths over three given roots; resources is data / "resources".
    static AppPaths rooted(std::filesystem::path data, std::filesystem::path config,
                           std::filesystem::path cache);
    // Used when no home directory can be found: a private directory of this user,
    // never a folder in the shared temporary directory that another user could own.
    static AppPaths temporary_fallback();
    // Creates every directory the program needs; stops at the first that fails.
    static Status ensure(const AppPaths& paths);

    std::filesystem::path session_lock() const { return data / "session.lock"; }
    std::filesystem::path settings_file() const { return config / "settings.toml"; }
    std::filesystem::path update_ledger() const { return data / "updates.toml"; }
    std::filesystem::path pdfium() const { return data / "pdfium"; }
    std::filesystem::path bundled_pdfium() const { return resources / "pdfium"; }
    std::filesystem::path app_log() const { return data / "logs" / "app.log"; }
    // Markers of saves in progress (see set_temporary_ledger).
    std::filesystem::path pending_saves() const { return data / "pending_saves"; }
    std::filesystem::path crashes() const { return data / "crashes"; }
    std::filesystem::path offline() const { return data / "offline"; }
    std::filesystem::path prompts() const { return config / "prompts"; }
    std::filesystem::path device_id() const { return data / "device_id"; }
    // Copies of old binary office files converted for translation, one folder per import.
    std::filesystem::path imported() const { return cache / "imported"; }

    bool operator==(const AppPaths&) const = default;
};

// The resources directory for an executable at `exe`.
std::filesystem::path resources_beside(const std::filesystem::path& exe);

// The home directory: HOME when set and not empty, else the user database.
std::filesystem::path home_dir();

}  // namespace ovisto
