// The document viewer: PDF, DjVu, image, spreadsheet and presentation files shown as pages,
// with thumbnails, zoom, rotation, search, copying a page's text, the action bar and the
// document translation panel. `show` polls the jobs and draws; all slow work (preparing,
// rendering, searching, reading text) runs on other threads.
//
//   viewer.cpp         state, opening, jobs, keys, search and copy
//   viewer_panels.cpp  toolbar, navigation cluster, page view, thumbnails, status bar
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/screens/screen.hpp"
#include "app/ui/controls.hpp"
#include "app/viewer/actions.hpp"
#include "app/viewer/doc_translate_panel.hpp"
#include "app/viewer/layout.hpp"
#include "app/viewer/open.hpp"
#include "app/viewer/renderer.hpp"
#include "app/viewer/translate_panel.hpp"
#include "app/widgets/tool_missing.hpp"
#include "core/jobs/jobs.hpp"
#include "core/pdf/pdf.hpp"

namespace ovisto::desktop::screens::viewer {

using desktop::viewer::DocumentActions;
using desktop::viewer::DocumentKind;
using desktop::viewer::KeyEffects;
using desktop::viewer::KeyInput;
using desktop::viewer::PageSize;
using desktop::viewer::PageSource;
using desktop::viewer::PageTextures;
using desktop::viewer::Prepared;

struct Search {
    std::optional<JobHandle<std::vector<pdf::SearchHit>>> job;
    std::string query;
    std::vector<pdf::SearchHit> hits;
    std::size_t current = 0;
    bool open = false;
    bool focus = false;
    // A search for the query as typed has finished: its count shows, focused field or not.
    bool done = false;
    // Why the last search failed, shown in the bar in place of a spinner.
    std::optional<std::string> error;
};

struct OpenedDocument {
    std::vector<PageSize> sizes;
    PageSource source;
    std::size_t page_count() const { return source.page_count(); }
};

// The kinds of recent files the empty card offers, and how many.
inline constexpr std::size_t kRecentShown = 6;

class ViewerScreen final : public Screen {
public:
    void show(AppCtx& ctx) override;
    void open_files(std::vector<std::filesystem::path> files, AppCtx& ctx) override;
    void open_detected(std::filesystem::path file, const DocumentKind& kind, AppCtx& ctx) override;
    // The open document's file name ("Open document" only while none is open).
    std::optional<std::string> header_title() const override;
    // Resets the screen and starts preparing `path` (taken by value: the screen's own path may
    // be the one passed, and the reset ends it).
    void open(std::filesystem::path path, AppCtx& ctx);
    // The same with the kind already read from the file.
    void open(std::filesystem::path path, DocumentKind kind, AppCtx& ctx);

    // --- pieces of a frame, in the order `show` runs them
    // Takes over a prepared document, or keeps a failed job for the card to show.
    void poll_opening(AppCtx& ctx);
    void poll_actions_path();
    // The search and copy-text jobs.
    void poll_text_jobs(AppCtx& ctx);
    void apply_keys(const KeyEffects& keys);

    // --- navigation and search steps the controls share
    std::size_t page_count() const { return document ? document->page_count() : 0; }
    void go_to(std::size_t target);
    void zoom_by(bool in);
    void reset_zoom();
    void toggle_fit_width();
    void toggle_search();
    void rotate();
    void open_search();
    void close_search();
    void step_hit(bool forward);
    void start_search(AppCtx& ctx);
    void copy_page_text(AppCtx& ctx);
    // The page field lost focus with this text.
    void commit_page_field(std::string_view text);
    void toggle_doc_translate(AppCtx& ctx);
    bool translate_available() const;

    std::optional<std::size_t> go_to_request;
    std::optional<JobHandle<std::filesystem::path>> actions_job;
    std::optional<JobHandle<Prepared>> opening;
    bool refusal_noted = false;  // an open that failed has taken its file out of the recent list
    std::optional<PageTextures> textures;
    Search search;
    std::optional<JobHandle<std::string>> copy_job;
    DocumentActions actions;
    std::optional<widgets::DocTranslatePanel> doc_translate;
    std::string page_text;
    std::optional<std::filesystem::path> path;
    DocumentKind kind;  // of `path`, read once when it was opened
    std::optional<std::filesystem::path> actions_path;
    std::optional<OpenedDocument> document;
    std::size_t page = 0;
    float zoom = 1.0f;
    // The toolbar's left segments as last drawn (the search segment twice: closed, open);
    // hidden ones keep their last width.
    std::array<float, desktop::viewer::kToolSegmentCount + 1> segment_widths{};
    // The segments the toolbar hid this frame: the "more" menu offers them.
    std::array<bool, desktop::viewer::kToolSegmentCount> segment_hidden{};
    // Where the left group's segments must end this frame (from the bar's left edge), and
    // how much the open search bar's field and count gave up to end there.
    float segments_end = 0;
    float search_shrink = 0;
    bool view_only = false;
    bool fit_width = true;
    bool thumbnails = true;
    bool side_by_side = false;
    // The page's text and translation beside the page while side by side is on.
    desktop::viewer::TranslatePanel side_panel;
    std::optional<widgets::MissingTool> absent_tool;
    std::uint8_t rotation = 0;
    float translate_width = 0;  // the document translation panel's width once resized
    // The left group's items as drawn in the last frame, cut to their room, by id, and the
    // "more" menu's entries ("more:" and their catalogue key) while it is open (the actions
    // keep theirs); whether the "more" menu showed in it.
    ui::Places toolbar_places;
    bool more_shown = false;
    bool close_more = false;  // Escape closes the "more" menu in this frame

private:
    // viewer_panels.cpp
    void empty_state(AppCtx& ctx);
    void workspace(AppCtx& ctx);
    void toolbar(AppCtx& ctx, float width);
    // The left group's segments that `fit` shows; true when "open" was clicked.
    bool navigation(AppCtx& ctx, const desktop::viewer::ToolbarFit& fit);
    void more_menu(AppCtx& ctx);
    float& segment_width(desktop::viewer::ToolSegment segment);
    bool segment_present(desktop::viewer::ToolSegment segment) const;
    void search_bar(AppCtx& ctx, float row_top);
    // `failed`: what a page that could not be drawn shows.
    void page_view(float width, float height, std::string_view failed);
    // The side-by-side panel in the right column; turns side by side off when it closes.
    void side_by_side_panel(AppCtx& ctx);
    std::optional<std::size_t> thumbnail_column(float height, std::string_view failed);
    void highlights(std::size_t index, ImRect rect);
    KeyInput read_keys() const;
};

// The recent files the empty card lists: PDFs, office documents, texts and images, at most six.
std::vector<const std::filesystem::path*> recent_documents(const std::vector<std::filesystem::path>& recent);

}  // namespace ovisto::desktop::screens::viewer
