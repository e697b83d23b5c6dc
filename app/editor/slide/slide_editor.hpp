// The slide editor: one PPTX deck edited inside the office editor screen. It owns the
// deck and what editing needs around it (the slide shown, the selection, the text being
// edited in place, the change counters, the load, save, PDF and chooser jobs, the
// assistant panel, the notice of content it cannot edit), draws itself once per frame
// with `show` and carries out at most one `Command` per frame.
//
// Index: Command and PdfRequest; SlideEditor (construction, jobs, frame pieces, dispatch);
// free helpers the frame pieces and the tests share.
// Files: slide_editor.cpp (construction, jobs, dispatch), slide_frame.cpp (panels,
// shortcuts, notes, toolbar, thumbnails), slide_canvas.cpp (canvas, in-place editor),
// format_bar.cpp (the format bar).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "app/editor/office_suite.hpp"
#include "app/editor/slide/art.hpp"
#include "app/editor/slide/frame_edit.hpp"
#include "app/state/i18n.hpp"
#include "core/jobs/jobs.hpp"
#include "core/presentation/presentation.hpp"

namespace ovisto::desktop {
class AppCtx;
namespace widgets::assist_panel {
class AssistPanel;
}
}  // namespace ovisto::desktop

namespace ovisto::desktop::slide_editor {

namespace pres = ovisto::presentation;
using pres::edit::TextTarget;

// Nudging by an arrow key, 3.6 points; with Shift ten times that.
inline constexpr std::int64_t kNudge = 45720;
inline constexpr std::int64_t kNudgeLarge = 457200;
inline constexpr float kThumbnailPanelWidth = 212.0f;

// What the controls and shortcuts of one frame ask for.
struct Command {
    enum class Kind : std::uint8_t {
        Save,
        SaveAs,
        AddSlide,
        Duplicate,
        Delete,
        MoveUp,
        MoveDown,
        ExportPdf,
        Print,
        InsertTextBox,
        InsertImage,
        InsertShape,
        DeleteItem,
        Nudge,
        Format,
    };
    Kind kind = Kind::Save;
    std::size_t layout = 0;                                      // AddSlide
    pres::edit::Geometry geometry = pres::edit::Geometry::Rect;  // InsertShape
    std::int64_t dx = 0, dy = 0;                                 // Nudge, EMU
    pres::RunFormat format;                                      // Format

    static Command of(Kind kind) {
        Command c;
        c.kind = kind;
        return c;
    }
    static Command add_slide(std::size_t layout) {
        Command c = of(Kind::AddSlide);
        c.layout = layout;
        return c;
    }
    static Command insert_shape(pres::edit::Geometry g) {
        Command c = of(Kind::InsertShape);
        c.geometry = g;
        return c;
    }
    static Command nudge(std::int64_t dx, std::int64_t dy) {
        Command c = of(Kind::Nudge);
        c.dx = dx, c.dy = dy;
        return c;
    }
    static Command formatting(pres::RunFormat f) {
        Command c = of(Kind::Format);
        c.format = std::move(f);
        return c;
    }
};

// Everything a PDF job needs besides the deck.
struct PdfRequest {
    std::filesystem::path soffice;
    std::filesystem::path dir;
    std::string stem;       // the base name of the deck copy written in `dir`
    std::string extension;  // the deck's extension
    std::optional<std::filesystem::path> target;
};

// The body of the PDF job: the deck written into `dir` under a name no other job uses,
// converted by the office suite, the copy removed once the conversion ends.
Result<std::filesystem::path> render_pdf(const pres::Presentation& deck, const PdfRequest& request,
                                         const JobContext& job);
// Removes files older than a day from the print directory (what earlier runs left there).
void sweep_print_dir(const std::filesystem::path& dir);
// Where export and print look for the office suite: the office editors' one search.
using ::ovisto::desktop::editor::OfficeFinder;
using ::ovisto::desktop::editor::set_office_finder;

// What a chooser job answered: the path, and for a picture its bytes.
struct Chosen {
    enum class Purpose : std::uint8_t { SaveAs, ExportPdf, InsertImage };
    Purpose purpose = Purpose::SaveAs;
    std::optional<std::filesystem::path> path;
    std::string bytes;
};

// The format state the toolbar hands the format bar each frame.
struct FormatState {
    std::optional<TextTarget> target;
    std::optional<pres::TextRunStyle> style;  // at the caret; none when the target is gone
    float default_size = 18.0f;
    pres::Palette palette;
};

class SlideEditor {
public:
    // Opens a PPTX file in a job; the editor shows the load's progress until then.
    static std::unique_ptr<SlideEditor> open(const std::filesystem::path& path, AppCtx& ctx);
    // Around a deck (or the error that kept it from loading): a blank deck is clean and untitled.
    static std::unique_ptr<SlideEditor> with(Result<pres::Presentation> deck, AppCtx& ctx);
    // A PPTX the office suite made from an older format: unsaved and untitled until saved.
    static std::unique_ptr<SlideEditor> imported(const std::filesystem::path& path, AppCtx& ctx);

    SlideEditor();
    ~SlideEditor();
    SlideEditor(const SlideEditor&) = delete;
    SlideEditor& operator=(const SlideEditor&) = delete;

    // --- the record
    std::optional<std::size_t> selected;
    std::optional<std::pair<std::size_t, std::size_t>> text_selection;
    std::optional<TextTarget> editing;
    std::optional<JobHandle<std::pair<std::filesystem::path, pres::Presentation>>> save_job;
    std::optional<JobHandle<std::filesystem::path>> export_job;
    bool printing = false;
    std::unique_ptr<widgets::assist_panel::AssistPanel> assist;
    std::string extension = "pptx";
    std::string color_code;
    std::optional<pres::Presentation> deck;
    std::optional<std::filesystem::path> path;
    std::optional<std::string> open_error;
    pres::Unsupported unsupported;
    std::optional<frame_edit::Drag> drag;
    ImGuiID id = 0;
    art::PictureCache images;
    std::size_t current = 0;
    std::uint64_t revision = 0;
    std::uint64_t saved_revision = 0;
    bool focus_text = false;

    // --- what this build adds
    // Loading: the job, the file it reads and whether it is a converted deck.
    std::optional<JobHandle<pres::Presentation>> load_job;
    std::filesystem::path loading;
    bool load_imported = false;
    // The one chooser (save as, export, picture) that may be open.
    std::optional<JobHandle<Chosen>> chooser_job;
    // `revision` when the running save took its copy: the saved deck replaces this one only
    // when nothing changed since.
    std::uint64_t save_started_at = 0;
    // A failed edit is told once per gesture (a drag, a stretch of typing, a notes edit).
    bool gesture_reported = false;
    // Thumbnails painted in the last frame (only the rows in view are).
    std::size_t painted_thumbnails = 0;
    // Where the canvas put the slide and the notes panel its field in the last frame
    // (screen points).
    frame_edit::SlideLayout last_canvas;
    std::array<float, 4> notes_rect{};
    // The toolbar's and the format bar's buttons by their tooltip key, as last drawn.
    std::map<std::string, std::array<float, 4>, std::less<>> tool_rects;

    bool saving() const { return save_job.has_value(); }
    bool dirty() const { return revision != saved_revision; }
    bool loaded() const { return deck.has_value(); }

    // --- saving and export
    void save_as(AppCtx& ctx);
    void save_to(const std::filesystem::path& path, AppCtx& ctx);
    void export_pdf(std::optional<std::filesystem::path> target, bool print, AppCtx& ctx);
    // Takes the results of finished jobs (load, save, export, chooser).
    void poll_jobs(AppCtx& ctx);

    // --- the frame
    void show(AppCtx& ctx);
    std::optional<Command> shortcuts();
    void dispatch(const Command& command, AppCtx& ctx);
    // Notes of the current slide changed to `text` (the notes field's commit).
    void edit_notes(std::string_view text, AppCtx& ctx);
    // The in-place editor's whole text changed.
    void edit_text(const TextTarget& target, std::string_view text, AppCtx& ctx);
    // The drag in progress moved the item to `frame`.
    void edit_frame(std::size_t item, const pres::Frame& frame, AppCtx& ctx);
    // The press or click at a slide point (EMU): what the canvas selects and edits.
    void press_at(std::int64_t x, std::int64_t y, ImVec2 screen, ImVec2 slide_min, ImVec2 slide_max);
    void click_at(std::int64_t x, std::int64_t y, ImVec2 screen, ImVec2 slide_min, ImVec2 slide_max);
    // A click on thumbnail `index`.
    void pick_slide(std::size_t index);

    // --- texts and states the panels show
    std::string notice_text(const I18n& i18n) const;
    std::string title_text(const I18n& i18n) const;
    std::string position_text(const I18n& i18n) const;
    std::string assist_source() const;
    FormatState format_state() const;
    // Whether toolbar button `kind` is enabled.
    bool enabled(Command::Kind kind) const;

private:
    void reset_selection();
    void after_insert(std::size_t item);
    void report(const CoreError& error, AppCtx& ctx);
    void report_once(const CoreError& error, AppCtx& ctx);
    void apply_assist(bool replace, std::string_view text, AppCtx& ctx);
    void begin_chooser(Chosen::Purpose purpose, AppCtx& ctx);
    void take_chosen(Chosen chosen, AppCtx& ctx);
    void adopt(Result<pres::Presentation> deck, const I18n& i18n);

    void failure_view();
    void loading_view(AppCtx& ctx);
    void notice(AppCtx& ctx);
    void toolbar(AppCtx& ctx, std::optional<Command>& command);
    void format_bar(AppCtx& ctx, const FormatState& state, std::optional<Command>& command);
    void thumbnails(AppCtx& ctx);
    void notes_panel(AppCtx& ctx);
    void assist_panel(AppCtx& ctx);
    void canvas(AppCtx& ctx);
    void show_editor(AppCtx& ctx, const pres::Slide& slide, const frame_edit::SlideLayout& layout);
};

// A failure's own catalogue text with the core's detail after it; the detail alone when the
// key is empty or not in the catalogue.
std::string failure_text(const I18n& i18n, std::string_view key, std::string_view detail);
// The character style at `caret` of a target's paragraphs (see the format bar).
std::optional<pres::TextRunStyle> style_at(const std::vector<pres::TextParagraph>& paragraphs, std::size_t caret);
// The paragraphs of a target in a slide view; none when the target is not there.
const std::vector<pres::TextParagraph>* target_paragraphs(const pres::Slide& slide, const TextTarget& target);

namespace format_bar {
// The size field's value after dragging `points` across from `value`: 0.25 a point, 1 to 400.
float dragged_size(float value, float points);
// The colour-code field's request, when it holds a colour.
std::optional<pres::RunFormat> hex_format(std::string_view code);
// A swatch's request: the scheme colour, not its RGB.
pres::RunFormat swatch_format(const pres::Color& color);
// The bold button's request for the style at the caret.
pres::RunFormat bold_format(const std::optional<pres::TextRunStyle>& style);
inline constexpr std::array<float, 14> kPresets = {10, 12, 14, 16, 18, 20, 24, 28, 32, 36, 44, 54, 60, 72};
}  // namespace format_bar

// Editors made so far in this process; each takes the next value for its id.
extern std::atomic<std::uint64_t> NEXT_EDITOR;

}  // namespace ovisto::desktop::slide_editor
