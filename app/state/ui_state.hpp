// "ui_state.toml": what the shell remembers between runs that is not a setting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ads/ad_rules.hpp"
#include "core/ads/feed.hpp"
#include "core/base/applog.hpp"
#include "core/base/error.hpp"
#include "core/base/usage.hpp"

namespace ovisto::desktop {

// Pacing of interstitial advertisements and the ads the user hid.
struct AdLedger {
    std::uint32_t install_translations = 0;
    std::uint32_t since_last = 0;
    std::int64_t last_shown = 0;
    std::int64_t day = 0;
    std::uint32_t shown_today = 0;
    ads::HiddenAds hidden;  // ad keys, oldest first
    bool operator==(const AdLedger&) const = default;
};

using NotificationLedger = notifications::NotificationLedger;

// The main window's place when the program last quit: its inner top-left corner and inner
// size, in screen coordinates.
struct WindowPlace {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WindowPlace&) const = default;
};

struct UiState {
    static constexpr std::size_t kMaxRecent = 12;

    bool dark_mode = false;
    bool onboarded = false;
    std::vector<std::filesystem::path> recent;
    AdLedger ads;
    NotificationLedger notifications;
    bool panel_collapsed = false;
    std::vector<std::string> model_languages;
    std::vector<std::string> recent_languages;
    UsageCounters usage;
    std::optional<WindowPlace> window;  // none before the first quit

    // The whole text or a failure. A table of the ads, the feed, the usage counters or the window that
    // does not read falls back to its defaults alone (`damaged` then names it), so a broken
    // counter never costs the recent files.
    static Result<UiState> from_toml(std::string_view text, std::vector<std::string>* damaged = nullptr);
    std::string to_toml() const;

    struct Loaded;
    // Never fails: a missing, unreadable or refused file gives the default state. A refused
    // file is kept as "ui_state.toml.invalid" once, the defaults are written in its place (so
    // the next start reads them instead of refusing and copying it again), and `log`, when
    // given, gets a line.
    static Loaded load(const std::filesystem::path& config_dir, const AppLog* log = nullptr);
    // Written atomically. When the file on disk was refused at load, it is first kept as
    // "ui_state.toml.invalid", so saving the defaults never destroys what could be
    // recovered from it.
    Status save(const std::filesystem::path& config_dir) const;

    void remember(const std::filesystem::path& path);
    void forget(const std::filesystem::path& path);
    bool operator==(const UiState&) const = default;
};

struct UiState::Loaded {
    UiState state;
    bool refused = false;  // a file was there but could not be read as a UI state
    std::optional<std::filesystem::path> set_aside;  // where the refused file was kept
};

std::filesystem::path ui_state_file(const std::filesystem::path& config_dir);

// The window's stored place alone, read before the window opens; the file is only read
// (`UiState::load` deals with a refused one later). None when there is none to read.
std::optional<WindowPlace> stored_window_place(const std::filesystem::path& config_dir);

}  // namespace ovisto::desktop
