// app/screens/settings: the settings screen and its cards.
// The settings screen: one scrolling page of cards over the settings tree of the context
// and the dark-mode field of the UI state. Most controls edit in memory and reach the file
// with "Save settings" (or the next write); the language, dark mode, the offline switches
// and crash reports store at once. Every keychain access and every search runs in a job.
//
// Index (by file)
//   settings.cpp        the screen, first show, page, card frame, labeled_text, the
//                       Interface, Offline translation, Translation, Privacy and About cards
//   settings_ocr.cpp    the Text recognition card and its write-back
//   settings_ai.cpp     the AI assistant card, api_key_row, check_key and the key jobs
//   settings_tools.cpp  the Tools and Default app cards and their jobs
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/widgets/ocr_options.hpp"
#include "app/screens/screen.hpp"
#include "app/state/default_apps.hpp"
#include "app/state/i18n.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/lang_picker.hpp"
#include "core/base/error.hpp"
#include "core/instance/secrets.hpp"
#include "core/jobs/jobs.hpp"
#include "core/settings/config.hpp"

namespace ovisto::desktop::screens::settings {

// --- key storage (job bodies: they run on job threads)

// Whether the secret store holds an entry for the provider kind named `provider`.
Result<bool> key_present(const SecretStore& store, std::string_view provider);
// Stores `key` without its surrounding white space under the provider's entry; true.
Result<bool> store_key(SecretStore& store, std::string_view provider, std::string_view key);
// Removes the provider's entry (a missing one is fine); false.
Result<bool> remove_key(SecretStore& store, std::string_view provider);

// A key counts as stored once a finished check said so; false while it runs or after a failure.
bool key_stored(const std::optional<JobHandle<bool>>& check);
// Save key is offered only for a key that is not blank.
bool key_savable(std::string_view input);

// --- write-backs

// The office-suite path as typed: stored untrimmed, absent when blank.
void write_soffice_path(config::ToolSettings& tools, const std::string& edit);
// The recognition card: the languages are written only when the user changed the list
// shown, so an empty setting stays empty while the recommendation is merely shown.
void write_ocr(config::OcrSettings& ocr, const std::vector<std::string>& shown_before,
               const std::vector<std::string>& working, const std::string& variant, std::uint32_t dpi);
// The list the recognition card shows: the setting, else what a run would use: once the
// installed codes are known, the preselection among them the recognition step makes, before
// that the recommendation for `ui_language`.
std::vector<std::string> ocr_working_list(const config::OcrSettings& ocr, const std::string& ui_language,
                                          const std::vector<std::string>* installed = nullptr);

// --- the Default app card's notices

struct OutcomeToast {
    std::string text;
    std::uint8_t kind = 0;  // Toast::Kind: 0 info, 1 success, 2 error
};
OutcomeToast outcome_toast(const I18n& i18n, const default_apps::Outcome& outcome);

// --- drawing pieces shared by the cards

// The card frame: 18 points inside, corner radius 10, the window fill and the quiet border,
// the title in the strong family at 18 points and 6 points below it; 12 points after the frame.
class CardFrame {
public:
    explicit CardFrame(std::string_view title);

private:
    ui::Card frame_;
};
void card_gap();
template <class F>
auto card(std::string_view title, F&& content) {
    if constexpr (std::is_void_v<decltype(content())>) {
        {
            CardFrame frame(title);
            content();
        }
        card_gap();
    } else {
        auto value = [&] {
            CardFrame frame(title);
            return content();
        }();
        card_gap();
        return value;
    }
}
// A caption over a one-line field as wide as the space left; true when the text changed.
bool labeled_text(std::string_view caption, std::string_view id, std::string& text);
// labeled_text for a service address, checked as the start's loader checks it: the reason
// for a refusal stands under the field.
bool address_field(const AppCtx& ctx, std::string_view caption, std::string_view id, std::string& url);
// The reason a service address would be refused at the next start, in the interface's
// language; none for an address the loader takes.
std::optional<std::string> address_refusal(const I18n& i18n, std::string_view url);
// The Save button: saves only settings the next start loads as they are; an address it would
// refuse leaves the file as it is and says why.
void save_checked(AppCtx& ctx);
// A one-line field on a std::string; `width` 0 takes the space left.
bool string_field(std::string_view id, std::string& text, float width, std::string_view placeholder = {},
                  bool password = false);

// --- the screen

// What the screen asks of the shell; `environment` fills it from the context. Tests replace
// single entries.
struct SettingsEnv {
    // The translation languages of the current engine, and the engine's key (a new key reloads).
    widgets::LanguageLoader languages;
    std::function<std::optional<std::string>()> engine_key;
    // The office-suite search and the make-default run, on job threads.
    std::function<JobHandle<std::optional<std::filesystem::path>>()> find_office;
    std::function<JobHandle<default_apps::Outcome>()> make_default;
    // Whether our desktop entry is installed; without it the Default app card runs nothing.
    std::function<JobHandle<bool>()> find_entry;
    // The open-file chooser, no filter, no title: the path picked, none when cancelled.
    std::function<JobHandle<std::optional<std::filesystem::path>>()> choose_file;
    // The licence notices shipped in the resources.
    std::function<JobHandle<std::string>()> read_notices;
};
SettingsEnv environment(AppCtx& ctx);

// The name of the notices file below the resources.
inline constexpr std::string_view kNoticesFile = "licenses.txt";

class SettingsScreen final : public Screen {
public:
    explicit SettingsScreen(SettingsEnv env) : env_(std::move(env)) {}
    void show(AppCtx& ctx) override;

    // The cards, in page order.
    void interface(AppCtx& ctx);
    void ocr(AppCtx& ctx);
    void offline(AppCtx& ctx);
    void translation(AppCtx& ctx);
    void ai(AppCtx& ctx);
    void tools(AppCtx& ctx);
    void default_apps(AppCtx& ctx);
    void privacy(AppCtx& ctx);
    void about(AppCtx& ctx);

    // Starts a presence check of the current [ai] provider's key; replaces the earlier one.
    void check_key(AppCtx& ctx);
    // Moves the typed key into a save job; replaces any earlier key job.
    void save_key(AppCtx& ctx);
    void remove_key(AppCtx& ctx);
    // Starts the office-suite search; an earlier search's answer is dropped.
    void detect_office();
    // Starts making the program the default for office files, unless that runs already.
    void make_default();

    // The first-show loads: once per run.
    void first_show(AppCtx& ctx);

    ocr_options::LanguagePicker language_picker;
    widgets::LanguageList languages;
    std::optional<JobHandle<bool>> key_check;
    std::optional<JobHandle<bool>> key_job;
    std::optional<JobHandle<std::optional<std::filesystem::path>>> office_job;
    std::optional<JobHandle<std::optional<std::filesystem::path>>> browse_job;
    std::optional<JobHandle<default_apps::Outcome>> default_app_job;
    std::optional<JobHandle<std::string>> notices_job;
    std::optional<JobHandle<bool>> entry_job;
    std::optional<bool> desktop_entry;  // none until the check has finished
    std::string source_filter;
    std::string target_filter;
    std::string key_input;
    bool key_reveal = false;  // the typed key shown in clear
    std::optional<std::string> notices;  // the licence text once read
    bool loaded = false;

private:
    // The key row: the masked field, Save key and (when stored) Remove key.
    void api_key_row(AppCtx& ctx, bool stored);
    // Polls the tools and default-app jobs.
    void poll_office(AppCtx& ctx, std::string& edit);
    void poll_default_app(AppCtx& ctx);
    // A default-language drop-down whose shown value reaches the setting only on a pick.
    void default_language(AppCtx& ctx, std::string_view id, const std::vector<widgets::Language>& list,
                          const widgets::OfflineMarks& marks, std::string& setting, std::string& filter);

    SettingsEnv env_;
};

}  // namespace ovisto::desktop::screens::settings
