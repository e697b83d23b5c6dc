// app/screens/ocr: the recognition screen: the screen, its toolbar, page blocks, status bar and edited document.
// The recognition screen: open a scan, a photo or a PDF, choose the document languages,
// have the pages recognised in the background and edit the text page by page before
// copying, translating or saving it. `show` polls the jobs and draws; opening, recognising,
// converting the alphabet and saving all run as jobs.
//
//   ocr_screen.cpp    state, opening, polling, the recognition run, saving, the guard
//   ocr_toolbar.cpp   the toolbar: document controls, language chip, output actions
//   ocr_blocks.cpp    the frame, empty card, preview, language panel, text pane, page blocks
//   ocr_status.cpp    the status bar and the discard-edits dialog
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/screens/ocr/ocr_document.hpp"
#include "app/widgets/ocr_start.hpp"
#include "app/screens/screen.hpp"
#include "app/state/kit.hpp"
#include "app/ui/bar_fit.hpp"
#include "app/ui/wrap_field.hpp"
#include "app/viewer/renderer.hpp"
#include "core/jobs/jobs.hpp"
#include "core/ocr/ocr.hpp"
#include "core/translate/transliterate.hpp"

namespace ovisto::desktop::screens::ocr {

using LanguageStep = ocr_start::LanguageStep;
using PageSize = std::array<float, 2>;

// What the open job found: page sizes (points for a PDF, pixels for an image), each page's
// usable own text, and what to recognise.
struct Opened {
    std::vector<PageSize> sizes;
    std::vector<std::optional<std::string>> layers;
    core_ocr::OcrInput input;
};

// Recognised pages travelling from the run's job to the screen. Sends after the screen
// dropped the run are ignored.
struct PageMail {
    std::mutex mutex;
    std::deque<std::pair<std::uint32_t, core_ocr::OcrPage>> queue;
    bool open = true;

    void send(std::uint32_t page, core_ocr::OcrPage result);
    std::vector<std::pair<std::uint32_t, core_ocr::OcrPage>> take();
};

// The receiving end; dropping it closes the mail.
class PageInbox {
public:
    PageInbox() : mail(std::make_shared<PageMail>()) {}
    PageInbox(PageInbox&&) noexcept = default;
    PageInbox& operator=(PageInbox&& other) noexcept;
    PageInbox(const PageInbox&) = delete;
    PageInbox& operator=(const PageInbox&) = delete;
    ~PageInbox() { close(); }
    void close();
    std::shared_ptr<PageMail> mail;
};

// One recognition run.
struct Run {
    JobHandle<void> job;
    PageInbox pages;
    std::vector<std::uint32_t> requested;  // in the order given
};

// The text pane's scroll request, block heights, focus page and rectangle.
struct TextPane {
    std::optional<std::size_t> scroll_to;
    std::vector<float> heights;
    std::size_t focus_page = 0;
    std::optional<ImRect> rect;
};

struct OcrAction {
    struct Browse {};
    struct Open {
        std::filesystem::path path;
    };
    struct Close {};
    std::variant<Browse, Open, Close> value;

    static OcrAction browse() { return {Browse{}}; }
    static OcrAction open(std::filesystem::path p) { return {Open{std::move(p)}}; }
    static OcrAction close() { return {Close{}}; }
};

enum class Export : std::uint8_t { Txt, Docx, Pdf };
std::string_view extension(Export e);

enum class BlockEvent : std::uint8_t { None, Rerun, Focus };

// --- page block geometry (points)

inline constexpr float kWidestPaper = 812.0f;
inline constexpr float kPaperGutter = 32.0f;
inline constexpr float kCardMarginX = 44.0f;
inline constexpr float kCardMarginY = 36.0f;
inline constexpr float kFirstBlockTop = 16.0f;
inline constexpr float kBlockGap = 18.0f;
inline constexpr float kSmallestText = 180.0f;
inline constexpr float kBlockOverhead = 106.0f;
inline constexpr float kHeaderRow = 34.0f;
inline constexpr float kPageTextSize = 16.5f;
inline constexpr float kPageLineHeight = 26.4f;
inline constexpr float kCharWidth = 8.25f;
inline constexpr float kDrawMargin = 400.0f;
inline constexpr float kHeightTolerance = 0.5f;

// min(available, 812) − 32.
float paper_width(float available);
// Rows of 26.4 points: characters per row from the width, each line at least one row.
float estimate_text_height(std::string_view text, float width);
// The estimate raised to the smallest text area, plus the header and card margins.
float estimated_block_height(std::string_view text, float paper);
// Top offsets of the blocks and the content height.
struct BlockLayout {
    std::vector<float> tops;
    float height = kFirstBlockTop;
};
BlockLayout block_layout(const std::vector<float>& heights);
// The last page whose top is at most `line`; 0 when none.
std::size_t focus_page(const std::vector<float>& tops, float line);

// --- the screen

class OcrScreen final : public Screen {
public:
    void show(AppCtx& ctx) override;
    void open_files(std::vector<std::filesystem::path> files, AppCtx& ctx) override;
    bool has_unsaved_changes() const override { return document.has_unsaved_changes(); }

    // --- state changes (ocr_screen.cpp)
    void open(std::filesystem::path path, AppCtx& ctx);
    void poll(AppCtx& ctx);
    void close();
    void perform(OcrAction action, AppCtx& ctx);
    // Holds the action while edits are unsaved, else performs it.
    void guard(OcrAction action, AppCtx& ctx);
    // The dialog's answer for the waiting action.
    void discard_and_perform(AppCtx& ctx);
    void cancel_pending() { pending_open.reset(); }

    void start_recognition(AppCtx& ctx, bool all);
    // `told`: the language step was on screen and said what data is missing.
    void recognize(AppCtx& ctx, std::vector<std::uint32_t> pages, bool told = false);
    std::vector<std::uint32_t> mismatched_layers(const std::vector<std::string>& languages);
    std::vector<std::uint32_t> needed_pages(std::optional<bool> redo, const std::vector<std::uint32_t>& mismatched) const;
    // Every page without a source, ascending (the retry).
    std::vector<std::uint32_t> pages_without_text() const;
    void transliterate(AppCtx& ctx, translate::Transliteration choice);
    void save(AppCtx& ctx, Export format);
    // Saves to a chosen path without a dialog (the dialog's second half).
    void save_to(AppCtx& ctx, Export format, const std::filesystem::path& destination);
    void open_in_editor(AppCtx& ctx);
    void translate_text(AppCtx& ctx);

    // The page being recognised now, from the run's progress.
    std::optional<std::uint32_t> running_page() const;
    // The languages of the last run, else of the step's choice.
    std::vector<std::string> shown_languages() const;
    std::string chip_text(const I18n& i18n) const;
    // "Recognizing page {page} of {total}" or the download text.
    std::string progress_text(const I18n& i18n) const;
    // "Page {current} of {total} · {done} recognized".
    std::string page_status(const I18n& i18n) const;
    // The pages (1-based, comma-separated) that keep no recognised layer, empty when all have one.
    std::string pages_without_layer() const;

    // --- fields
    std::optional<std::size_t> preview_scroll;
    std::optional<viewer::PageTextures> preview;
    std::size_t preview_page = 0;
    std::optional<ImRect> preview_rect;
    TextPane text_pane_state;
    std::optional<JobHandle<Opened>> open_job;
    LanguageStep language_step;
    std::optional<Run> run;
    std::optional<JobHandle<void>> save_job;
    // Per page, the text the file being saved holds for it (none: the page stays as it is).
    std::vector<std::optional<std::string>> save_marks;
    std::optional<JobHandle<std::vector<std::string>>> transliterate_job;
    std::optional<JobHandle<std::filesystem::path>> draft_job;
    OcrDocument document;
    std::optional<std::filesystem::path> path;
    std::optional<Opened> opened;
    std::optional<std::pair<std::vector<std::string>, std::vector<std::uint32_t>>> mismatch_cache;
    std::optional<OcrChoice> last_choice;
    std::optional<OcrAction> pending_open;
    std::optional<JobError> run_error;
    std::size_t current_page = 0;
    bool show_languages = false;
    bool show_preview = true;
    std::optional<bool> redo_text_layer;
    // The text fields of the page blocks, one per page.
    std::vector<ui::WrapField> fields;
    // How the toolbar's groups shared the last frame's row, and where they drew.
    ui::BarFit toolbar_fit;
    ui::BarExtent toolbar_extent;
    ImVec2 languages_at{};  // where the language popup opens

private:
    // Ends the run: queued pages back to done or not recognised.
    void settle_queued();
    void poll_run(AppCtx& ctx);

    // ocr_blocks.cpp
    void empty_state(AppCtx& ctx);
    void workspace(AppCtx& ctx);
    void preview_pane(AppCtx& ctx);
    void language_panel(AppCtx& ctx);
    void text_pane(AppCtx& ctx);
    BlockEvent page_block(AppCtx& ctx, std::size_t index, bool running);
    // ocr_toolbar.cpp
    void toolbar(AppCtx& ctx);
    // The left group's items as the fit shows them; the rest go to the "more" menu.
    void document_controls(AppCtx& ctx, const ui::BarFit& fit);
    std::string chip_label(const I18n& t) const;
    void language_popup(AppCtx& ctx);
    void more_menu(AppCtx& ctx, const ui::BarFit& fit);
    // The right group's width at this frame's labels.
    float output_actions_width(AppCtx& ctx, bool wide) const;
    void output_actions(AppCtx& ctx, bool wide);
    // ocr_status.cpp
    void status_bar(AppCtx& ctx);
    // A failed run's whole message, wrapped, with the retry button; true when that was pressed.
    bool error_band(AppCtx& ctx);
    void confirm_dialog(AppCtx& ctx);
};

// The conversions offered for the recognition codes: those whose language and source
// script one of the codes names (all four when no code is given).
std::vector<translate::Transliteration> script_choices(const std::vector<std::string>& codes);

// The drafts folder's file for the open-in-editor action: "<stem>_ocr.docx", or the
// catalogue's "ocr.document" when there is no stem.
std::filesystem::path draft_name(const std::optional<std::filesystem::path>& path, const I18n& i18n);

// Pixel size of an image file from its header (PNG, JPEG, GIF, BMP, WebP, PNM, TIFF).
Result<PageSize> image_size(const std::filesystem::path& path);

}  // namespace ovisto::desktop::screens::ocr
