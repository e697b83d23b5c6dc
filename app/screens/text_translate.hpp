// The text translation screen: input pane, output pane, language or script-variant bar,
// automatic translation after a pause in typing, history of accepted results.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/history.hpp"
#include "app/state/i18n.hpp"
#include "app/screens/screen.hpp"
#include "app/ui/bar_fit.hpp"
#include "app/ui/wrap_field.hpp"
#include "app/widgets/lang_picker.hpp"
#include "core/translate/hybrid.hpp"
#include "core/jobs/jobs.hpp"

namespace ovisto::desktop::screens::text_translate {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kAutoDelay{800};
inline constexpr std::size_t kAutoMaxChars = 20000;
inline constexpr std::size_t kPreviewChars = 80;

enum class Mode : std::uint8_t { Translate, Transliterate };

struct Translated {
    std::string text;
    std::optional<hybrid::Source> source;
};

// What a file chooser job ended with: a path, a cancel (neither field), or the chooser's
// own failure; for a save, the write's failure after the choice.
struct Chosen {
    std::optional<std::filesystem::path> path;
    std::optional<std::string> chooser_failed;
    std::optional<CoreError> write_failed;
};

// What the screen needs from the shell; the application context fills it once.
struct TranslateJobs {
    // Starts the translation job (translate mode through the kit's translator with its
    // source probe, transliterate mode through a script-only client).
    std::function<JobHandle<Translated>(std::string text, std::string source, std::string target, Mode mode)>
        translate;
    // Starts the load of the current engine's language list.
    widgets::LanguageLoader languages;
    // The engine key of the list: the installed model's id while offline translation is on.
    std::function<std::optional<std::string>()> engine_key;
    std::function<widgets::OfflineMarks()> marks;
    // Counts a started translation (usage, pacing); may be empty.
    std::function<void(Mode)> begin_translation;
    // Raised once when a translation failed because the offline model is not installed.
    std::function<void()> model_missing;
    // Starts reading a document's text (plain text, office, PDF, image).
    std::function<JobHandle<std::string>(std::filesystem::path)> extract_text;
    // The file chooser runs in a job, so the window keeps drawing while it is open. Open
    // answers with the chosen path; save chooses, completes the name and writes the text.
    std::function<JobHandle<Chosen>()> open_dialog;
    std::function<JobHandle<Chosen>(std::string suggested, std::string text)> save_file;
};

// What the frame logic reads and does around it; built from the application context by `show`.
struct Env {
    const I18n& i18n;
    std::filesystem::path data_dir;
    std::string default_source;  // [translate] default_source
    std::string default_target;  // [translate] default_target
    std::function<std::string(const JobError&)> error_text;
    std::function<void(std::string_view)> fail;  // an error toast
    // [translate] result_case and its change (saved by the shell); may be empty.
    std::string result_case;
    std::function<void(std::string_view)> set_result_case;
    // A success notice with the text of a catalogue key; may be empty.
    std::function<void(std::string_view)> notify;
};

struct Request {
    JobHandle<Translated> job;
    std::string text;
    history::Direction direction;
};

struct Reading {
    JobHandle<std::string> job;
    std::filesystem::path path;
};

// Save formats offered for a translation: plain text and Word. The Word file is a real
// document, not text under a .docx name.
enum class SaveKind : std::uint8_t { Text, Word };
std::optional<SaveKind> save_kind(const std::filesystem::path& path);
// Writes the translation atomically in the format of the extension (a Word file through the
// document writer). It does file I/O: the save job calls it, never the screen.
Status save_translation(const std::filesystem::path& path, std::string_view text);
// A chosen name without an extension gets the first filter's (".txt"): the chooser does not
// say which filter was selected. Any other name is kept as the user typed it.
std::filesystem::path with_save_extension(std::filesystem::path path);
// A failed save in the interface language.
std::string save_error_text(const I18n& i18n, const CoreError& error);

class TextTranslateScreen final : public Screen {
public:
    explicit TextTranslateScreen(TranslateJobs jobs) : jobs_(std::move(jobs)) {}

    void show(AppCtx& ctx) override;
    void open_files(std::vector<std::filesystem::path> files, AppCtx& ctx) override;
    void apply_intent(Intent intent) override;

    // The frame's logic without drawing: polls, accepts, decides automatic translation.
    // `command_return` is Ctrl+Return pressed in this frame.
    void update(const Env& env, Clock::time_point now, bool command_return);
    // Draws the bars and panes (inside the central panel).
    void draw(const Env& env, Clock::time_point now, bool dark);
    void start(const Env& env);
    // Ends the running translation at once (the button beside its spinner, or Escape): the
    // input stays, nothing starts again by itself, and Translate offers a new try.
    void cancel_translation();
    // Open and Save: each starts the chooser job unless a chooser is already open.
    void browse();
    // Exchanges the pair and moves the result (the last good one after a failure) into the input.
    void swap(const Env& env, Clock::time_point now);
    void save();
    void load_document(const std::filesystem::path& path);
    bool pair_complete() const;
    // How long until an automatic translation is due; none when none is waiting.
    std::optional<std::chrono::milliseconds> auto_due(Clock::time_point now) const;
    // Shows a history entry: its direction, input and output; a running translation ends.
    void apply_history(const history::HistoryEntry& entry);
    // The Latin/Cyrillic choice of the output: the new result case, then an automatic
    // translation at the next check.
    void choose_script(const Env& env, translate::Script script, Clock::time_point now);

    widgets::LanguageList languages;
    std::optional<Reading> reading;
    std::optional<Request> request;
    std::string source = "auto";
    std::string target;
    std::string source_search;
    std::string target_search;
    std::string input;
    std::string output;
    std::string last_output;  // the last accepted result, kept when a later request fails
    std::optional<std::filesystem::path> document;
    std::optional<std::string> requested;
    // The last translation was cancelled by the user: Translate is offered for the input.
    bool cancelled = false;
    std::optional<std::string> error;
    std::optional<history::History> history;
    std::optional<hybrid::Source> source_used;
    std::optional<Clock::time_point> edited_at;
    Mode mode = Mode::Translate;
    bool focus_input = false;
    // The open file chooser, at most one at a time, and whether it saves.
    std::optional<JobHandle<Chosen>> chooser;
    bool chooser_saves = false;
    // How the output bar's groups shared the last frame's row, and where they drew.
    ui::BarFit bar_fit;
    ui::BarExtent bar_extent;

private:
    void accept(const Env& env, Translated value, const Request& request);
    void input_pane(const Env& env, float height, Clock::time_point now);
    void output_pane(const Env& env, float height, bool dark);
    void language_bar(const Env& env, Clock::time_point now);
    void output_bar(const Env& env, bool dark, Clock::time_point now);
    void history_popup(const Env& env);

    TranslateJobs jobs_;
    bool model_prompted_ = false;
    std::string save_name_ = "translation";  // the suggested name, in the interface language
    ui::WrapField input_field_;
    ui::WrapField output_field_;
    float source_chip_width_ = 0;  // as last drawn
};

void swap_languages(std::string& source, std::string& target, std::string_view fallback);
std::string direction_title(const I18n& i18n, const std::vector<widgets::Language>& languages,
                            const history::Direction& direction);
std::string preview(std::string_view text);
// Unicode white space only (or empty).
bool is_blank(std::string_view text);
std::size_t char_count(std::string_view text);
// The script variants of transliterate mode: table codes named in the interface language.
std::vector<widgets::Language> script_variants(const I18n& i18n);

}  // namespace ovisto::desktop::screens::text_translate
