// core/settings: the settings record, its compiled-in defaults and its TOML text.
// The settings record: "settings.toml" in the config directory, merged key by key over the
// default text compiled into the program, and written back whole.
//
// Every field is one TOML key of the same name. Fields stand in declared order, which is the
// order of the saved file and of the positional (array) form of a section. No field has a
// default in code: the defaults live only in the embedded text (embedded_default_settings).
// Settings that name a choice (`result_case`, `backend`, `provider`, `free_mode`) are plain
// strings, interpreted only by the code that uses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace ovisto {
struct AppPaths;
}

namespace ovisto::config {

using StringList = std::vector<std::string>;
// The offline languages the user chose, kept as read: no case folding, sorting or dedup.
using OfflineSelection = std::vector<std::string>;

// [ocr]
struct OcrSettings {
    StringList languages;  // empty: the recommended languages of the interface language
    std::string variant;
    std::uint32_t dpi = 0;
    bool operator==(const OcrSettings&) const = default;
};

// One [[models.sources]] row.
struct ModelSource {
    std::string name;
    std::string variant;
    std::string url_template;  // "{code}" stands for the language code
    bool operator==(const ModelSource&) const = default;
};

// [models]
struct ModelSettings {
    std::optional<std::string> catalog_url;
    std::vector<ModelSource> sources;
    std::string pdfium_release_url;
    bool operator==(const ModelSettings&) const = default;
};

// [ai]
struct AiSettings {
    std::string provider;  // "anthropic", "openai_compatible" or "local"
    std::string base_url;
    std::string model;
    std::uint32_t max_tokens = 0;
    float temperature = 0;
    std::string local_base_url;
    std::string local_model;
    bool operator==(const AiSettings&) const = default;
};

// [translate]
struct TranslateSettings {
    std::string base_url;
    std::string translate_path;
    std::string default_source;
    std::string default_target;
    std::string result_case;  // "latin" or "cyrill"
    std::size_t chunk_chars = 0;
    std::size_t parallel_requests = 0;
    std::uint64_t timeout_secs = 0;
    bool operator==(const TranslateSettings&) const = default;
};

// [account]; the page templates have "{locale}" replaced by the interface language.
struct AccountSettings {
    std::string api_base_url;
    std::string login_page;
    std::string deletion_page;
    std::string api_page;
    std::string password_help_page;
    std::uint64_t code_resend_secs = 0;
    std::uint64_t login_timeout_secs = 0;
    std::uint64_t timeout_secs = 0;
    bool operator==(const AccountSettings&) const = default;
};

// [tools]. The two paths are only ever handed to the program runner as one element of an
// argument vector, never to a shell; nothing in this module runs them.
struct ToolSettings {
    std::optional<std::string> soffice_path;
    std::optional<std::string> djvu_dir;
    std::string libreoffice_download;
    std::string djvulibre_download;
    bool operator==(const ToolSettings&) const = default;
};

// [updates]
struct UpdateSettings {
    std::string manifest_url;
    std::string download_page;
    std::uint64_t check_interval_hours = 0;
    bool operator==(const UpdateSettings&) const = default;
};

// [spelling]
struct SpellingSettings {
    bool enabled = false;
    std::optional<std::string> language;
    bool operator==(const SpellingSettings&) const = default;
};

// [offline]
struct OfflineSettings {
    bool enabled = false;
    std::optional<std::string> model_dir;
    std::string models_url;
    StringList default_languages;
    std::string backend;  // "cpu", "metal"; anything else lets the engine choose
    std::int32_t beam = 0;
    std::int32_t batch = 0;
    std::uint64_t model_recheck_secs = 0;
    std::uint64_t fair_chars_per_minute = 0;
    std::uint64_t fair_chars_per_day = 0;
    std::uint64_t automation_divisor = 0;
    std::uint64_t automation_idle_secs = 0;
    bool force = false;
    std::uint64_t hybrid_recheck_secs = 0;
    OfflineSelection selected_languages;
    std::uint32_t download_retries = 0;
    std::uint64_t download_backoff_ms = 0;
    bool operator==(const OfflineSettings&) const = default;
};

// [ads]
struct AdSettings {
    std::string free_mode;  // "none", "sidebar", "interstitial" (trimmed, ASCII case-blind)
    std::uint32_t interstitial_seconds = 0;
    std::uint32_t interstitial_every = 0;
    std::uint32_t interstitial_min_interval_secs = 0;
    std::uint32_t interstitial_daily_cap = 0;
    std::uint32_t interstitial_free_translations = 0;
    std::string interstitial_placement;
    std::string sidebar_placement;
    std::uint64_t sidebar_retry_secs = 0;
    std::uint32_t rotation_cap = 0;
    std::uint64_t rotation_step_ms = 0;
    std::string device;
    std::string surface;
    std::uint64_t impression_visible_ms = 0;
    bool operator==(const AdSettings&) const = default;
};

// [notifications]
struct NotificationSettings {
    bool enabled = false;
    std::uint64_t poll_secs = 0;
    bool operator==(const NotificationSettings&) const = default;
};

// [panel]
struct PanelSettings {
    float min_window_width = 0;
    float width = 0;
    std::size_t notifications = 0;
    bool operator==(const PanelSettings&) const = default;
};

// [analytics]
struct AnalyticsSettings {
    std::uint64_t heartbeat_minutes = 0;
    std::uint64_t idle_secs = 0;
    bool operator==(const AnalyticsSettings&) const = default;
};

// [crash]
struct CrashSettings {
    bool report = false;
    std::size_t log_lines = 0;
    std::uint64_t log_max_bytes = 0;
    std::uint64_t log_file_max_bytes = 0;
    std::size_t max_pending = 0;
    std::size_t message_limit = 0;
    std::size_t backtrace_limit = 0;
    std::size_t log_limit = 0;
    std::uint64_t retry_secs = 0;
    bool operator==(const CrashSettings&) const = default;
};

// Allowed and proposed page counts of one kind of paper; no order between them is checked.
struct PageRange {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    std::uint32_t default_count = 0;  // the key `default`
    bool operator==(const PageRange&) const = default;
};

// [papers]; the ranges are numbered by paper kind in this order (referat 0 … dissertation 3).
struct PapersSettings {
    std::uint64_t poll_ms = 0;
    std::uint64_t retry_poll_ms = 0;
    std::size_t topic_max_chars = 0;
    std::size_t instructions_max_chars = 0;
    std::size_t title_page_max_chars = 0;
    std::uint32_t history_per_page = 0;
    StringList languages;
    PageRange referat;
    PageRange slides;
    PageRange business_plan;
    PageRange dissertation;
    bool operator==(const PapersSettings&) const = default;
    // The range of paper kind 0-3; nullptr for any other number.
    const PageRange* range_of_kind(std::size_t kind) const;
};

// One value of the user's file that the start did not take as written.
struct ValueReset {
    std::string key;     // dotted, from the root: "ai.base_url"
    std::string reason;  // the reader's description (never the refused text itself)
    // Raised to the least value the setting allows; else set back to its default.
    bool raised = false;
};

// What `Settings::load_keeping` made of the user's file.
struct LoadReport;

struct Settings {
    std::string ui_language;  // "uz", "kaa", "ru" or "en"; any text is read
    OcrSettings ocr;
    ModelSettings models;
    AiSettings ai;
    TranslateSettings translate;
    AccountSettings account;
    ToolSettings tools;
    UpdateSettings updates;
    SpellingSettings spelling;
    OfflineSettings offline;
    AdSettings ads;
    NotificationSettings notifications;
    PanelSettings panel;
    AnalyticsSettings analytics;
    CrashSettings crash;
    PapersSettings papers;
    bool operator==(const Settings&) const = default;

    // The record of the embedded default text alone (`default` is a C++ keyword).
    static Settings defaults();
    // load_from on the settings file of `paths`.
    static Result<Settings> load(const AppPaths& paths);
    // No file (its metadata cannot be read): the defaults, and nothing is written.
    static Result<Settings> load_from(const std::filesystem::path& path);
    // The text merged over the embedded defaults, then read; the first error fails it all.
    static Result<Settings> from_toml(std::string_view text);

    // Writes the whole record to the settings file of `paths` through write_atomic, so a
    // crash or a full disk mid-save leaves the old file whole.
    Status save(const AppPaths& paths) const;
    Status save_to(const std::filesystem::path& path) const;
    // The record as TOML: keys in declared order, optional keys without a value left out.
    Result<std::string> to_toml() const;

    // The start's load: never all-or-nothing. A value the loader refuses (wrong type, out of
    // range, an unknown choice, an address that is not https) is set back to its default
    // alone, an interval under its floor is raised to it, and everything else is kept. A file
    // that cannot be read as settings text (bad TOML, not UTF-8, too large, unreadable) is
    // renamed to "settings.toml.invalid" before anything can write over it. A FIFO, socket or
    // device there (or a link to one) is left exactly where it is and never written through.
    // Until the user changes such a value, a save writes back what the file held for it, so
    // the file never gets values the user did not choose.
    static LoadReport load_keeping(const AppPaths& paths);
    static LoadReport load_keeping_from(const std::filesystem::path& path);

    // After a failed load: copies the user's file to "settings.toml.invalid" beside it, so the
    // next save (which writes the live record over "settings.toml") loses nothing the user
    // wrote. Gives the copy's path.
    static Result<std::filesystem::path> set_aside_unreadable(const AppPaths& paths);
};

struct LoadReport {
    Settings settings;
    std::vector<ValueReset> resets;  // values that did not read, then refused addresses, choices, floors
    std::optional<std::filesystem::path> set_aside;  // the file did not read: renamed to this
    bool special_file = false;  // not a regular file: left alone, nothing saved over it this run
    std::optional<CoreError> error;  // the file could not be read, nor set aside
};

// The addresses the program sends tokens and keys to, or fetches code and data from:
// https, or plain http to this computer only. An empty address is no address.
bool acceptable_service_url(std::string_view url);

// The default settings text compiled into the program.
std::string_view embedded_default_settings();

// The interface language of a first run from the system locale ("ru_RU.UTF-8", "kaa", …):
// "kaa" and "ru" are taken, anything else, English included, gives "uz".
std::string first_run_ui_language(std::string_view locale);
// The language part of the process locale (LC_ALL, then LC_MESSAGES, then LANG).
std::string system_locale();

}  // namespace ovisto::config
