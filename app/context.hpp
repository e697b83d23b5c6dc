// The application context handed to every screen each frame: paths, settings,
// catalogues, the pending navigation, toasts, and the actions screens may take.
// Background centres join it as they are built.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/i18n.hpp"
#include "app/open_inbox.hpp"
#include "app/route.hpp"
#include "app/ui_state.hpp"
#include "core/config.hpp"
#include "core/crash_center.hpp"
#include "core/jobs.hpp"
#include "core/paths.hpp"
#include "core/secrets.hpp"

namespace ovisto::desktop {

struct Toast {
    enum class Kind : std::uint8_t { Info, Success, Error };
    std::string text;
    std::chrono::steady_clock::time_point made;
    Kind kind = Kind::Info;
};

struct NavRequest {
    std::vector<std::filesystem::path> files;
    std::optional<Intent> intent;
    Route route = Route::Home;
};

class AppCtx {
public:
    AppCtx(AppPaths paths, config::Settings settings);

    AppPaths paths;
    config::Settings settings;
    I18n i18n;
    OpenInbox inbox;
    std::optional<JobRunner> jobs;
    std::shared_ptr<SecretStore> secrets;
    std::optional<CrashCenter> crash;  // built at start-up; none in tests
    UiState ui;                        // loaded from "ui_state.toml" once, saved by persist_ui
    std::optional<NavRequest> pending;
    std::vector<Toast> toasts;
    bool window_focused = true;
    // Minimum supported versions the program knows of: the last release manifest's and
    // the last heartbeat reply's; either makes the update-required screen appear.
    std::optional<std::string> manifest_min_version;
    std::optional<std::string> heartbeat_min_version;
    std::string heartbeat_update_message;

    void navigate(Route route, std::vector<std::filesystem::path> files);
    // Opens a file in the screen that opens it; "drop.unsupported" when none does.
    void open_document(const std::filesystem::path& path);
    void toast(std::string text, Toast::Kind kind);
    // An error toast: "common.error", ": " and the text.
    void fail(std::string_view text);
    // The localised text of a job's failure.
    std::string error_text(const JobError& error) const;
    void open_path(const std::filesystem::path& path);
    void reveal_path(const std::filesystem::path& path);
    void open_url(std::string_view url);
    // Writes the UI state; a failure is an error toast and the values stay in memory.
    void persist_ui();
    // Starts an update check; the update centre joins later.
    void check_updates(bool manual);
    // Opens the download page of the required update.
    void download_update();
};

}  // namespace ovisto::desktop
