// The office editor screen: one word-processing or text document at a time, opened and saved
// through jobs, with its toolbar, ribbon, status bar, prompts, empty state and start page.
// `show` polls the jobs and draws; reading, writing, converting and exporting run elsewhere.
//
//   editor_screen.cpp   state, opening, requests, the frame
//   editor_save.cpp     save formats, saving, the save and print jobs, prompt answers
//   editor_chrome.cpp   toolbar, status bar, encoding menu, prompts, empty state
//   start_page.cpp      the office start page and the new-document templates
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/centres/recovery.hpp"
#include "app/editor/dialogs.hpp"
#include "app/editor/find_bar.hpp"
#include "app/editor/plain.hpp"
#include "app/editor/ribbon_bar.hpp"
#include "app/editor/rich.hpp"
#include "app/editor/sheet/sheet_editor.hpp"
#include "app/editor/slide/slide_editor.hpp"
#include "app/screens/screen.hpp"
#include "app/state/kit.hpp"
#include "app/viewer/doc_translate_panel.hpp"
#include "app/widgets/assist_panel.hpp"
#include "core/document/model.hpp"
#include "core/document/package/kind.hpp"
#include "core/document/text_encoding.hpp"
#include "core/jobs/jobs.hpp"
#include "core/translate/transliterate.hpp"

namespace ovisto::desktop::screens::editor {

using desktop::editor::plain::PlainEditor;
using desktop::editor::rich::RichEditor;
using desktop::sheet_editor::SheetEditor;
using desktop::slide_editor::SlideEditor;
using document::DocFormat;
using document::Document;
using document::kind::DocumentKind;

// The catalogue text of a key as a string.
inline std::string tr(const I18n& i18n, std::string_view key) { return std::string(i18n.t(key)); }

// --- save formats

// Numbers 0 to 6 are the word kinds of the document model.
enum class SaveFormat : std::uint8_t { Docx = 0, Odt = 1, Rtf = 2, Rtfd = 3, Html = 4, Md = 5, Txt = 6, Pdf = 7, Doc = 8, Plain = 9 };

// "docx" ... "doc"; "txt" for Plain (whose real extension is the file's own).
std::string_view extension_of(SaveFormat format);
// Lower-cased ASCII match: docx, odt, rtf, htm/html, md/markdown, txt, pdf, doc.
std::optional<SaveFormat> format_from_extension(std::string_view extension);
// Docx, Odt, Rtf, Html, Txt, Md, Pdf, and Doc last when the office suite is there.
std::vector<SaveFormat> rich_targets(bool office_suite);
inline bool is_word_kind(SaveFormat f) { return static_cast<std::uint8_t>(f) <= 6; }
inline DocFormat word_kind(SaveFormat f) { return static_cast<DocFormat>(static_cast<std::uint8_t>(f)); }

// --- requests, origins, prompts

struct Request {
    enum class Kind : std::uint8_t { Open = 0, Browse = 1, Close = 2 };
    Kind kind = Kind::Close;
    std::filesystem::path path;  // Open
    // Open: the file's kind when the shell detected it already.
    std::optional<DocumentKind> detected = std::nullopt;
    static Request open(std::filesystem::path p, std::optional<DocumentKind> k = std::nullopt) {
        return {Kind::Open, std::move(p), k};
    }
    static Request browse() { return {Kind::Browse, {}}; }
    static Request close() { return {Kind::Close, {}}; }
    bool operator==(const Request&) const = default;
};

struct Origin {
    enum class Kind : std::uint8_t { Native = 0, Imported = 1, Text = 2 };
    Kind kind = Kind::Native;
    std::uint8_t sub_kind = 0;  // Native: the word kind; Imported: the legacy sub-kind
    bool operator==(const Origin&) const = default;
};

struct Prompt {
    enum class Kind : std::uint8_t { Unsaved = 0, Lossy = 1, Unmappable = 2 };
    Kind kind = Kind::Unsaved;
    Request request;                         // Unsaved
    SaveFormat format = SaveFormat::Docx;    // Lossy
    std::filesystem::path path;              // Lossy, Unmappable
    std::size_t count = 0;                   // Unmappable
};

// The unsaved-changes prompt's question about the file `name`; a new document's names none.
std::string unsaved_title(const I18n& i18n, std::string_view name);

enum class PromptChoice : std::uint8_t { Save = 0, Discard = 1, SaveAnyway = 2, SaveAs = 3, Cancel = 4 };
// The answers a prompt offers, primary first, Cancel last.
std::vector<PromptChoice> choices_of(Prompt::Kind kind);

// --- the open job

struct LoadedRich {
    Document document;
    Origin origin;
};
struct LoadedPlain {
    std::string text;
    document::text::TextEncoding encoding;
    std::vector<std::uint8_t> bytes;
    bool read_only = false;
};
using Loaded = std::variant<LoadedRich, LoadedPlain>;

// A recovery copy that takes longer than this to serialise on the UI thread is made in a job
// from then on; a text longer than kRecoveryInFrameBytes goes to a job from the first copy.
inline constexpr std::chrono::milliseconds kRecoveryFrameBudget{50};
inline constexpr std::size_t kRecoveryInFrameBytes = 1 << 20;

// Files above this size open read-only.
inline constexpr std::uint64_t kReadOnlyAbove = 20'971'520;

// Reads `path` of `kind`; legacy word files through the office suite into `imported`.
Result<Loaded> load(const std::filesystem::path& path, DocumentKind kind,
                    const std::optional<std::filesystem::path>& soffice, const std::filesystem::path& imported,
                    const JobContext& job);

// The rich save job's body: the formats of the model, PDF through the export, DOC through
// the office suite from a DOCX in a private folder.
Status save_document(const Document& document, const std::filesystem::path& path, SaveFormat format, const Kit& kit,
                     const JobContext& job);

// An ODT package whose "mimetype" and manifest root entry name `media_type`.
Result<std::string> odt_with_media_type(std::string bytes, std::string_view media_type);

// The print job's body: exports into `folder` under a name of its own and removes the
// leftovers of earlier prints; the PDF's path.
Result<std::filesystem::path> print_export(const Document& document, const Kit& kit, const std::filesystem::path& folder,
                                           const std::string& name, const JobContext& job);

// A picture for the document: its bytes and lower-cased extension, header checked first.
struct Picture {
    std::string bytes;
    std::string extension;
};
Result<Picture> read_picture(const std::filesystem::path& path);

// A text's recovery copy: encoded as a save would, UTF-8 where its encoding cannot hold a character.
std::string recovery_text(const std::string& text, const document::text::TextEncoding& encoding);

// The plain editor's settings from an extension: monospace for anything but prose texts.
bool monospace_for(std::string_view extension);

// --- start page

struct StartChoice {
    enum class Kind : std::uint8_t { New = 0, Open = 1, Browse = 2 };
    Kind kind = Kind::Browse;
    std::uint8_t family = 0;    // New: 0 word processing, 1 workbook, 2 slide deck
    std::uint8_t template_ = 0; // New
    std::filesystem::path path;  // Open
};

// A new word document from template 0 (blank), 1 (formal letter) or 2 (report), its texts
// in the interface language.
Document word_document(const I18n& i18n, std::uint8_t template_number);
// Draws the page; the choice clicked this frame.
std::optional<StartChoice> start_page(AppCtx& ctx);
// The recent files the start page lists: existing office files, at most 8.
std::vector<std::filesystem::path> start_recent(const std::vector<std::filesystem::path>& recent);

// --- the screen

struct Body {
    enum class Kind : std::uint8_t { Empty, MissingTool, Rich, Plain, Translate, Sheet, Slides, Converting };
    Kind kind = Kind::Empty;
    std::unique_ptr<RichEditor> rich;
    std::unique_ptr<PlainEditor> plain;
    std::unique_ptr<widgets::DocTranslatePanel> translate;
    std::unique_ptr<SheetEditor> sheet;
    std::unique_ptr<SlideEditor> slides;
    // Converting: an older deck the office suite turns into a PPTX.
    std::optional<JobHandle<std::filesystem::path>> converting;

    desktop::editor::EditorBody* editor() const {
        if (rich) return rich.get();
        if (plain) return plain.get();
        return nullptr;
    }
};

// A job with the document generation it belongs to and the body revision it started at.
template <class T>
struct Tracked {
    JobHandle<T> handle;
    std::uint64_t generation = 0;
    std::uint64_t revision = 0;
};

// A tracked job's outcome once it has ended, with the generation and revision it started at.
template <class T>
struct Finished {
    JobResult<T> result;
    std::uint64_t generation = 0;
    std::uint64_t revision = 0;
};

// Polls the job in `slot`; once it has ended, empties the slot and gives its outcome. Nothing
// while it runs or when there is none.
template <class T>
std::optional<Finished<T>> take_finished(std::optional<Tracked<T>>& slot) {
    if (!slot) return std::nullopt;
    slot->handle.poll();
    if (!slot->handle.completed) return std::nullopt;
    std::optional<JobResult<T>> result = slot->handle.take_result();
    const std::uint64_t generation = slot->generation, revision = slot->revision;
    slot.reset();
    if (!result) return std::nullopt;
    return Finished<T>{std::move(*result), generation, revision};
}

struct SavedTo {
    std::filesystem::path path;
    SaveFormat format = SaveFormat::Docx;
};

class EditorScreen final : public Screen {
public:
    void show(AppCtx& ctx) override;
    void open_files(std::vector<std::filesystem::path> files, AppCtx& ctx) override;
    void open_detected(std::filesystem::path file, const DocumentKind& kind, AppCtx& ctx) override;
    bool has_unsaved_changes() const override;
    std::optional<std::string> header_title() const override;

    // --- opening and requests
    // `detected`: the file's kind when it is known; else the file is read for it here.
    void open(const std::filesystem::path& file, AppCtx& ctx, std::optional<DocumentKind> detected = std::nullopt);
    // A deck or a workbook: the slide or sheet editor, an older deck converted first.
    // `legacy`: an old binary file, as `open` found it once.
    void open_deck(const std::filesystem::path& file, bool legacy, AppCtx& ctx);
    void open_workbook(const std::filesystem::path& file, bool legacy, AppCtx& ctx);
    void reset(const std::filesystem::path& file, AppCtx& ctx);
    // `reset`, then an empty body of a new generation: the step before a file's body is made.
    void replace_with(const std::filesystem::path& file, AppCtx& ctx);
    void close_document();
    // What belongs to the open document and goes with it: its recovery copy, the find bar's
    // query and switches, dialogs, the translation and assistant panels, prompt, save target
    // and pending open.
    void forget_document();
    void request(Request r, AppCtx& ctx);
    // Carries a request out without the unsaved-changes guard.
    void carry_out(const Request& r, AppCtx& ctx);
    void start(const StartChoice& choice, AppCtx& ctx);
    // The body replaced: the old document's edits are gone and its jobs' results no longer apply.
    void new_generation() { ++generation; }
    // The widget id of a body of this generation: the text areas' carets, selections and
    // keyboard focus are kept by id, and none of them may pass to another document.
    ImGuiID body_id(const char* kind) const;

    // --- saving
    void save(AppCtx& ctx);
    void save_as(AppCtx& ctx);
    void save_to(const std::filesystem::path& file, SaveFormat format, AppCtx& ctx, bool force);
    void answer(const Prompt& prompt, PromptChoice choice, AppCtx& ctx);
    void export_pdf(AppCtx& ctx);
    void print(AppCtx& ctx);
    void insert_picture(AppCtx& ctx);
    // Converts the document's alphabet in a job; the result applies only at the revision it
    // started from.
    void transliterate(const translate::Transliteration& choice, AppCtx& ctx);

    // --- one frame's steps, in the order show runs them
    void poll_load(AppCtx& ctx);
    void poll_save(AppCtx& ctx);
    void poll_print(AppCtx& ctx);
    void poll_picture(AppCtx& ctx);
    void poll_transliteration(AppCtx& ctx);
    // The older deck's conversion: the slide editor over its PPTX, or the failure reported.
    void poll_converting(AppCtx& ctx);
    void keep_recovery(AppCtx& ctx);
    // A deck's or workbook's recovery copy: the bytes serialised from a copy in a job.
    void keep_office_recovery(AppCtx& ctx);
    // The frames of the sheet and slide bodies, with the request waiting for a save.
    void show_sheet(AppCtx& ctx);
    void show_slides(AppCtx& ctx);
    // The bar above the slide editor: back to the start page, open another file.
    std::optional<Request> slides_bar(AppCtx& ctx);
    void apply_ribbon(const std::vector<desktop::editor::ribbon::RibbonAction>& actions, AppCtx& ctx);
    void screen_action(desktop::editor::shortcuts::ScreenAction action, AppCtx& ctx);
    // Decodes the plain editor's kept file bytes again in `encoding`, replacing its text.
    void reopen_with(std::string_view encoding);
    // Ctrl+Shift+S, Ctrl+S, zoom, Escape and the screen actions of this frame's input. The
    // keys are taken first, whatever has the focus; a save they ask for runs at the end of the
    // frame, so it holds what the ribbon and the page changed in it.
    void shortcuts(AppCtx& ctx);
    enum class AskedSave : std::uint8_t { None, Save, SaveAs };
    AskedSave asked_save = AskedSave::None;

    // --- chrome (editor_chrome.cpp)
    void toolbar(AppCtx& ctx);
    // The next toolbar item of `width` beside the last; on a new line when the row wraps
    // (`wrap_row`) and the item would not fit.
    void next_item(float width);
    void file_controls(AppCtx& ctx);
    void find_button(AppCtx& ctx);
    // The word processor's row ends, from the right edge, with the document actions, the
    // find button and the assistant toggle.
    void rich_right_group(AppCtx& ctx);
    // The width the document actions take in this frame.
    float document_actions_width(const I18n& i18n, bool labeled = true) const;
    bool actions_labeled = true;  // the document actions drawn with their captions
    // The assistant toggle: a new panel for the word processor, or the open one dropped.
    void toggle_assist();
    // The assistant's text into the rich editor: in place of the selection, or after it on a
    // line of its own; dropped for any other body.
    void apply_assist(const widgets::assist_panel::AssistApply& apply);
    struct StatusOut {
        std::optional<std::string> reopen;
        bool word_count = false;
    };
    StatusOut status_bar(AppCtx& ctx);
    void prompt_modal(AppCtx& ctx);
    void empty_state(AppCtx& ctx);
    void document_actions(AppCtx& ctx);
    // The Translate button: closes the side panel; else opens it for a word document read
    // from a file the translator takes; else sends the text to the text translation screen.
    void toggle_translate(AppCtx& ctx);
    // Whether the side panel can translate the open document's file.
    bool file_translatable() const;
    // The body's editor with the translation and assistant side panels on its right, `height` high.
    void body_with_panel(desktop::editor::EditorBody& editor, float height, AppCtx& ctx);
    void alphabet_menu(AppCtx& ctx);

    bool dirty() const;
    bool saving() const { return save_job.has_value(); }

    std::optional<std::filesystem::path> path;
    std::optional<SavedTo> target;
    std::optional<Tracked<Loaded>> load_job;
    std::optional<Tracked<SavedTo>> save_job;
    std::optional<Tracked<std::filesystem::path>> print_job;
    std::optional<Tracked<Picture>> picture_job;
    std::optional<Tracked<std::vector<std::string>>> transliteration;
    // Recovery copies of a document whose copy took too long for a frame are made in a job.
    std::optional<Tracked<std::string>> recovery_job;
    bool recovery_in_job = false;
    recovery::Clock::time_point recovery_due{};
    Body body;
    desktop::editor::find::FindBar find;
    desktop::editor::ribbon::Ribbon ribbon;
    std::optional<desktop::editor::dialogs::Dialog> dialog;
    // The document translation side panel beside a word document, and its width.
    std::unique_ptr<widgets::DocTranslatePanel> translate;
    float translate_width = 400.0f;
    // The writing assistant beside a word document, and its width.
    std::unique_ptr<widgets::assist_panel::AssistPanel> assist;
    float assist_width = 400.0f;
    // The toolbar's controls as last drawn, by their ids: min x, min y, max x, max y.
    std::map<std::string, std::array<float, 4>, std::less<>> tool_rects;
    // The simple row is being drawn: it wraps where the word processor's row does not.
    bool wrap_row = false;
    std::optional<Prompt> prompt;
    std::optional<Request> pending;
    std::optional<recovery::Autosave> autosave;
    // The sheet editor the copy is kept for: an imported CSV replaces the editor, and its copy
    // is its own, not the previous workbook's.
    std::string autosave_sheet;
    std::size_t preserved = 0;  // parts of the file the model does not keep
    std::optional<Origin> origin;
    std::uint64_t generation = 0;
    ImGuiID id = 0x0ed1;
};

// The alphabet menu's button text.
std::string alphabet_text(const I18n& i18n);

// The encodings the status bar's menu offers, in order.
const std::vector<std::string_view>& menu_encodings();
// "UTF-8 · LF", "Windows-1251 · CRLF", "UTF-8 BOM · CRLF".
std::string encoding_button_text(const document::text::TextEncoding& encoding);
// The menu's content: the encoding chosen under "reopen with", if any. `current` may change.
std::optional<std::string> encoding_menu(const I18n& i18n, document::text::TextEncoding& current);

}  // namespace ovisto::desktop::screens::editor
