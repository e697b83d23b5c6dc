/*
 * Takes a file from its path to pages on screen: its kind is detected, a background job prepares
 * it, and the finished result becomes `document` and a page renderer. `show` polls these jobs on
 * every frame and draws the empty state until `document` is set, the workspace afterwards.
 * Movement goes through `go_to`, which sets `page` and leaves a request that the page view turns
 * into a scroll; zooming, fitting and rotating call it too, to return to the current page once the
 * layout changes. Search and page copying run as jobs that capture their inputs by value, so the
 * screen may change or be reset while they run.
 */
#include "app/screens/viewer.hpp"

#include <algorithm>

#include <imgui.h>

#include "app/context/recent_files.hpp"
#include "app/state/files.hpp"
#include "app/ui/host.hpp"
#include "core/doc_translate/doc_translate.hpp"
#include "core/document/package/kind.hpp"
#include "core/document/package/kind_office.hpp"

namespace ovisto::desktop::screens::viewer {

namespace fs = std::filesystem;
using desktop::viewer::DocClass;

std::vector<const fs::path*> recent_documents(const std::vector<fs::path>& recent) {
    static constexpr files::FileKind kinds[] = {files::FileKind::Pdf, files::FileKind::Office, files::FileKind::Text,
                                                files::FileKind::Image};
    return files::recent_of(recent, kinds, kRecentShown);
}

std::optional<std::string> ViewerScreen::header_title() const {
    // `path` alone is not enough: it is already set while the file is being prepared, and stays
    // set after a failure.
    if (!document || !path) return std::nullopt;
    return files::file_name(*path);
}

void ViewerScreen::open_files(std::vector<fs::path> files, AppCtx& ctx) {
    if (files.empty()) return;
    // One file is shown at a time, so the rest of the list is dropped.
    fs::path first = std::move(files.front());
    const DocumentKind found = DocumentKind::detect(first);
    open_detected(std::move(first), found, ctx);
}

void ViewerScreen::open_detected(fs::path file, const DocumentKind& found, AppCtx& ctx) {
    // Word-processor and text files belong to the editor.
    if (!desktop::viewer::viewer_class(found.doc_class)) {
        ctx.open_document(file, found);
        return;
    }
    open(std::move(file), found, ctx);
}

void ViewerScreen::open(fs::path file, AppCtx& ctx) {
    const DocumentKind found = DocumentKind::detect(file);
    open(std::move(file), found, ctx);
}

void ViewerScreen::open(fs::path file, DocumentKind found, AppCtx& ctx) {
    ctx.remember_file(file);
    (void)ctx.persist_ui();
    Kit kit = ctx.kit();
    // A fresh screen, keeping the thumbnails, side-by-side and cluster measures and the
    // action bar's job; the old document's render thread ends with its textures.
    const bool keep_thumbnails = thumbnails, keep_side = side_by_side;
    // Whatever is not taken out before the reset below returns to its default: page 0, zoom 1 with
    // fit to width on, no rotation, search closed, no document translation panel.
    const auto keep_segments = segment_widths;
    const float keep_width = translate_width;
    DocumentActions keep_actions = std::move(actions);
    // The side panel keeps its languages; the old document's texts and translations go.
    desktop::viewer::TranslatePanel keep_panel = std::move(side_panel);
    keep_panel.forget_document();
    *this = ViewerScreen();
    side_panel = std::move(keep_panel);
    thumbnails = keep_thumbnails;
    side_by_side = keep_side;
    segment_widths = keep_segments;
    translate_width = keep_width;
    actions = std::move(keep_actions);

    // Set before the early return below, so that the missing-tool card can retry with the same
    // path and kind.
    path = file;
    kind = found;
    absent_tool = desktop::viewer::missing_tool(found, kit);
    if (absent_tool || !ctx.jobs) return;
    // The actions get their PDF from a separate job, so the pages do not wait for it.
    if (found.doc_class == DocClass::Djvu) {
        actions_job.emplace(ctx.jobs->spawn([kit, file](JobContext& job) {
            return desktop::viewer::companion_pdf(kit, file, job);
        }));
    }
    // The kit is moved only here, after the DjVu job has captured its copy; the other order would
    // give that job a moved-from kit.
    opening.emplace(ctx.jobs->spawn([kit = std::move(kit), file, found](JobContext& job) {
        return desktop::viewer::prepare(kit, file, found, job);
    }));
}

void ViewerScreen::poll_opening(AppCtx& ctx) {
    if (!opening) return;
    opening->poll();
    // A failed job stays in `opening` for the empty state to show, so this branch would run on
    // every frame without `refusal_noted`.
    if (opening->completed && opening->result && !opening->result->has_value() && path && !refusal_noted) {
        refusal_noted = true;
        forget_refused(ctx, *path, opening->result->error());
    }
    if (!opening->completed || !opening->result || !opening->result->has_value()) return;
    Prepared prepared = std::move(**opening->result);
    opening.reset();
    ui::Host& host = ui::host();
    const int max_side = host.textures ? host.textures->max_size() : desktop::viewer::kRenderMaxSide;
    std::function<void()> repaint;
    // The callback holds the repaint object itself, not the context or the screen.
    if (ctx.jobs) repaint = [r = ctx.jobs->repaint()] { (*r)(); };
    textures.reset();  // the old thread ends before the new one starts
    textures.emplace(desktop::viewer::PageRenderer::start(ctx.kit(), prepared.source, std::move(repaint), max_side));
    // When preparing gave no path, the present one is kept, as the companion job may already have
    // filled it.
    if (prepared.actions_path) actions_path = prepared.actions_path;
    view_only = prepared.view_only;
    // The source is moved last, because the renderer above still reads it.
    document = OpenedDocument{std::move(prepared.sizes), std::move(prepared.source)};
    // The page view keeps its scroll position across documents: start at the top.
    go_to(0);
}

void ViewerScreen::poll_actions_path() {
    if (!actions_job) return;
    actions_job->poll();
    if (!actions_job->completed) return;
    std::optional<JobResult<fs::path>> result = actions_job->take_result();
    actions_job.reset();
    // A failed companion is not reported: the actions simply stay away.
    if (result && *result) actions_path = **result;
}

void ViewerScreen::poll_text_jobs(AppCtx& ctx) {
    if (search.job) {
        search.job->poll();
        if (search.job->completed) {
            std::optional<JobResult<std::vector<pdf::SearchHit>>> result = search.job->take_result();
            search.job.reset();
            if (result && *result) {
                search.hits = std::move(**result);
                search.current = 0;
                search.done = true;
                search.error.reset();
                if (!search.hits.empty()) go_to(search.hits.front().page);
            } else if (result) {
                search.error = ctx.error_text(result->error());
            }
        }
    }
    if (copy_job) {
        copy_job->poll();
        if (copy_job->completed) {
            std::optional<JobResult<std::string>> result = copy_job->take_result();
            copy_job.reset();
            if (result && *result) {
                const std::string& text = **result;
                // An empty text counts as blank too, as `all_of` is true for an empty range; the
                // clipboard then keeps what it had.
                const bool blank = std::all_of(text.begin(), text.end(), [](char c) {
                    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
                });
                if (blank) {
                    ctx.notify(Toast::Kind::Info, "viewer.no_text");
                } else {
                    ImGui::SetClipboardText(text.c_str());
                    ctx.notify(Toast::Kind::Success, "viewer.text_copied");
                }
            } else if (result) {
                ctx.report(result->error());
            }
        }
    }
}

void ViewerScreen::go_to(std::size_t target) {
    if (!document) return;
    // A target that is turned down leaves both the page and any waiting scroll request as they
    // were.
    if (auto p = desktop::viewer::go_to_target(target, page_count())) {
        page = *p;
        go_to_request = *p;
    }
}

void ViewerScreen::zoom_by(bool in) {
    // While fitting is on, the page view recomputes `zoom` on each frame and would overwrite this
    // step.
    fit_width = false;
    zoom = in ? desktop::viewer::zoom_in(zoom) : desktop::viewer::zoom_out(zoom);
    go_to(page);
}

void ViewerScreen::reset_zoom() {
    fit_width = false;
    zoom = 1.0f;
    go_to(page);
}

void ViewerScreen::toggle_fit_width() {
    // Switching off keeps the last fitted zoom; switching on takes effect when the page view next
    // computes it.
    fit_width = !fit_width;
    go_to(page);
}

void ViewerScreen::toggle_search() {
    if (search.open)
        close_search();
    else
        open_search();
}

void ViewerScreen::rotate() {
    // Counts quarter turns from 0 to 3, so a turn from 3 gives 4 % 4 = 0.
    rotation = std::uint8_t((rotation + 1) % 4);
    if (textures) textures->clear();
    go_to(page);
}

void ViewerScreen::open_search() {
    search.open = true;
    search.focus = true;
}

void ViewerScreen::close_search() {
    // The query is kept, so reopening the bar shows the last text, though without its hits.
    search.open = false;
    search.job.reset();
    search.hits.clear();
    search.done = false;
    search.error.reset();
}

void ViewerScreen::step_hit(bool forward) {
    const std::size_t n = search.hits.size();
    if (n == 0) return;
    // Adding n before subtracting keeps the unsigned index from wrapping: with 5 hits, stepping
    // back from 0 gives (0 + 5 - 1) % 5 = 4.
    search.current = forward ? (search.current + 1) % n : (search.current + n - 1) % n;
    go_to(search.hits[search.current].page);
}

void ViewerScreen::start_search(AppCtx& ctx) {
    if (!document || !ctx.jobs) return;
    const pdf::PdfDocument* pdf = document->source.pdf();
    if (pdf == nullptr) return;
    search.hits.clear();
    search.done = false;
    search.error.reset();
    search.job.emplace(ctx.jobs->spawn([kit = ctx.kit(), doc = *pdf, query = search.query](JobContext&) {
        Result<pdf::PdfEngine> engine = kit.pdf_engine();
        if (!engine) return Result<std::vector<pdf::SearchHit>>(Unexpected(std::move(engine).error()));
        return engine->search(doc, query);
    }));
}

void ViewerScreen::copy_page_text(AppCtx& ctx) {
    if (!document || !ctx.jobs) return;
    // `at` fixes the page at the moment of the click; turning pages while the job runs does not
    // change what is copied.
    copy_job.emplace(ctx.jobs->spawn([kit = ctx.kit(), source = document->source, at = page](JobContext&) {
        return source.page_text(kit, at);
    }));
}

void ViewerScreen::commit_page_field(std::string_view text) {
    if (auto target = desktop::viewer::page_field_target(text, page_count())) go_to(*target);
}

void ViewerScreen::apply_keys(const KeyEffects& keys) {
    if (keys.turn > 0) go_to(page + 1);
    // `page` is unsigned, so page 0 is handled apart instead of computing 0 - 1.
    if (keys.turn < 0) go_to(page == 0 ? 0 : page - 1);
    if (keys.zoom_in) zoom_by(true);
    if (keys.zoom_out) zoom_by(false);
    if (keys.open_search) open_search();
    if (keys.close_search) close_search();
    // The viewer's own menus close here, and take the key; any other list or dialog open over
    // the view closes itself on the same key.
    if (keys.close_menu && (more_shown || actions.menu_shown)) {
        (void)ui::consume_key(ImGuiKey_Escape);
        // A request rather than a direct close: ImGui closes a popup from inside it, so
        // `more_menu` acts on the flag when it draws.
        close_more = more_shown;
        if (actions.menu_shown) actions.close_menu = true;
    }
}

bool ViewerScreen::translate_available() const {
    return view_only && path && doc_translate::supports(*path);
}

void ViewerScreen::toggle_doc_translate(AppCtx& ctx) {
    if (doc_translate) {
        doc_translate.reset();
    } else if (path) {
        const auto office = document::kind::office_kind(kind);
        doc_translate.emplace(widgets::DocTranslatePanel::create(*path, office && office->needs_conversion(), ctx));
    }
}

void ViewerScreen::show(AppCtx& ctx) {
    // Polled before the check below, so a document that has just become ready is drawn in this
    // same frame.
    poll_opening(ctx);
    poll_actions_path();
    actions.poll(ctx);
    if (!document) {
        empty_state(ctx);
        return;
    }
    workspace(ctx);
}

}  // namespace ovisto::desktop::screens::viewer
