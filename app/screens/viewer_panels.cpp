// The viewer's regions: the empty state, the toolbar with the navigation cluster and the
// search bar, the thumbnail column, the page view with its highlights, the status bar and
// the document translation panel.
#include "app/screens/viewer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/context/context.hpp"
#include "app/state/files.hpp"
#include "app/state/theme.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/widgets.hpp"
#include "app/viewer/chrome.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/file_picker.hpp"
#include "app/widgets/job_view.hpp"

namespace ovisto::desktop::screens::viewer {

namespace fs = std::filesystem;
namespace v = desktop::viewer;

namespace {

// The two bars take 74 points off the height, and the panels between them share the rest: 800
// points leave a body of 726.
constexpr float kToolbarHeight = 46.0f;
constexpr float kStatusHeight = 28.0f;
constexpr float kThumbnailPanel = 168.0f;
constexpr float kRowHeight = 34.0f;
const ImVec2 kToolSize{34.0f, 34.0f};
constexpr float kGlyph = 18.0f;
// The search field's width, and the least it narrows to on a short row.
constexpr float kSearchField = 140.0f;
// The field can therefore give up at most 76 points before the count has to shrink.
constexpr float kSearchFieldMin = 64.0f;

// Native key codes of the window's backend (GLFW) for the letter and sign keys; the arrows
// and Escape go through the toolkit's key map.
constexpr int kKeyF = 70;
constexpr int kKeyEqual = 61;
constexpr int kKeyMinus = 45;
constexpr int kKeypadPlus = 334;
constexpr int kKeypadMinus = 333;

// The returned reference stays good for the whole run: entries are never erased, and an
// `unordered_map` keeps references to its elements valid when it rehashes.
const std::string& g(char32_t code) {
    static std::unordered_map<char32_t, std::string> cache;
    auto it = cache.find(code);
    if (it == cache.end()) it = cache.emplace(code, ui::utf8(code)).first;
    return it->second;
}

// A vertical rule in its own 9-point slot on the tool row (in the flow, no line break).
void separator_mark(float row_top) {
    ImGui::SetCursorPosY(row_top);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(9, kRowHeight));
    const float x = at.x + 4.5f;
    // Centres a 24-point line in the 34-point row, 5 points from its top; x sits in the middle of
    // the 9-point slot.
    const float top = at.y + (kRowHeight - 24.0f) * 0.5f;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(x, top), ImVec2(x, top + 24.0f),
                                        ImGui::GetColorU32(ImGuiCol_Separator));
}

// A tool button of the row, kept in `places` (by its id without "###") as drawn.
bool toolbar_tool(ui::Places& places, std::string_view id, std::string_view glyph, std::string_view tooltip,
                  bool active) {
    const bool clicked = widgets::sized_tool_button(id, glyph, tooltip, kToolSize, kGlyph, active);
    // Cuts a fixed three characters, so every id passed here has to begin with "###".
    ui::note_drawn(places, id.substr(3));
    return clicked;
}

// Moves the cursor down so a text line sits in the middle of the tool row.
void centre_text_in_row(float row_top) {
    // With 16-point text the cursor goes (34 - 16) / 2 = 9 points below the row's top.
    ImGui::SetCursorPosY(row_top + (kRowHeight - ImGui::GetTextLineHeight()) * 0.5f);
}

// The next text centred in the row as the toolkit aligns a text to framed controls: the line
// starts at the row's top and is the row's height, the text lowered to its middle. (Moving the
// cursor down instead made the line end that much below the row, past the toolbar's bottom.)
void text_in_row(float row_top) {
    ImGui::SetCursorPosY(row_top);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Both values are only raised, so a taller item already on this line keeps its height and
    // baseline.
    window->DC.CurrLineSize.y = std::max(window->DC.CurrLineSize.y, kRowHeight);
    window->DC.CurrLineTextBaseOffset =
        std::max(window->DC.CurrLineTextBaseOffset, (kRowHeight - ImGui::GetTextLineHeight()) * 0.5f);
}

void choose_and_open(AppCtx& ctx) {
    platform::FileDialog dialog = widgets::documents_dialog(platform::FileDialog{}, ctx.i18n);
    const platform::ChooserResult chosen = widgets::choose(dialog);
    // Any outcome other than a chosen file or a failure, such as a cancelled dialog, passes
    // without a message.
    if (chosen)
        ctx.open_document(chosen.path);
    else if (chosen.outcome == platform::ChooserResult::Outcome::Failed)
        ctx.notify(Toast::Kind::Error, "files.chooser_failed");
}

}  // namespace

// --- the empty state

void ViewerScreen::empty_state(AppCtx& ctx) {
    if (absent_tool) {
        // Retries with the kind already read, so the file is not detected again. `open` resets the
        // screen, `absent_tool` included, which is why nothing but the return follows.
        if (widgets::tool_missing(ctx, *absent_tool, path.value_or(fs::path())) && path) open(*path, kind, ctx);
        return;
    }
    const std::string title(ctx.i18n.t("viewer.empty_title")), hint(ctx.i18n.t("viewer.empty_hint"));
    const std::string open_text(ctx.i18n.t("viewer.open")), recent_text(ctx.i18n.t("viewer.recent"));
    const v::EmptyCardText text{g(0xE702), title, hint, open_text, recent_text};
    const std::vector<const fs::path*> recent = recent_documents(ctx.ui.recent);
    std::optional<v::EmptyPick> pick;
    ImGui::BeginChild("###viewer_empty", ImVec2(0, 0), false);
    pick = v::empty_card(ctx.i18n, text, recent, [&] {
        // Without an open under way the card has no status part.
        if (!opening || !path) return;
        {
            ui::FontScope strong(ui::Family::Strong, 16.0f);
            ui::text(files::file_name(*path));
        }
        // A completed job that is still here brought no document: `poll_opening` runs earlier in
        // the frame and takes a successful one away.
        if (opening->completed)
            widgets::job_view::inline_status(ctx, *opening);
        else
            widgets::job_view::progress_labeled(ctx.i18n, *opening, std::nullopt);
        ImGui::Dummy(ImVec2(0, 12));
    });
    ImGui::EndChild();
    // The pick is handled after the child window has ended, so neither the dialog nor the opening
    // runs between its begin and end.
    if (!pick) return;
    if (std::holds_alternative<v::EmptyPick::Browse>(pick->value))
        choose_and_open(ctx);
    else
        ctx.open_document(std::get<v::EmptyPick::Recent>(pick->value).path);
}

// --- the workspace

KeyInput ViewerScreen::read_keys() const {
    // Collects raw input and decides nothing; `key_effects` weighs it against text focus and open
    // menus, and `apply_keys` carries out the outcome.
    const ImGuiIO& io = ImGui::GetIO();
    KeyInput keys;
    keys.text_focus = io.WantTextInput;
    keys.right = ui::key_pressed(ImGuiKey_RightArrow, true);
    keys.left = ui::key_pressed(ImGuiKey_LeftArrow, true);
    keys.escape = ui::key_pressed(ImGuiKey_Escape);
    // With the AnyPopup flag ImGui ignores the name and reports a popup at any level.
    keys.menu_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup);
    if (io.KeyCtrl) {
        // ImGui repeats a held key by default, so holding the combination keeps zooming; Ctrl+F
        // below turns the repeat off.
        keys.zoom_in = ImGui::IsKeyPressed(kKeyEqual) || ImGui::IsKeyPressed(kKeypadPlus);
        keys.zoom_out = ImGui::IsKeyPressed(kKeyMinus) || ImGui::IsKeyPressed(kKeypadMinus);
        keys.find = ImGui::IsKeyPressed(kKeyF, false);
    }
    return keys;
}

void ViewerScreen::workspace(AppCtx& ctx) {
    ui::Host& host = ui::host();
    // Finished pages are taken over before anything is drawn, so they can show in this frame. Jobs
    // and keys come next, ahead of the layout, so that their page and zoom changes count in it.
    if (textures && host.textures) textures->receive(*host.textures);
    poll_text_jobs(ctx);
    apply_keys(v::key_effects(read_keys(), search.open));
    if (!document) return;

    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float W = std::max(1.0f, avail.x);
    // Kept at one point or more because ImGui reads a child size of 0 as "all the room left" and a
    // negative one as a distance from the far edge.
    const float body = std::max(1.0f, avail.y - kToolbarHeight - kStatusHeight);
    const theme::Palette& p = theme::current();
    constexpr ImGuiWindowFlags fixed = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

    // Toolbar.
    ImGui::SetCursorScreenPos(origin);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ui::to_vec4(p.panel_fill));
    ImGui::BeginChild("###viewer_toolbar", ImVec2(W, kToolbarHeight), false, fixed);
    toolbar(ctx, W);
    ImGui::EndChild();
    ImGui::PopStyleColor();

    // Right panel: the document translation panel, else the side-by-side panel of a PDF.
    float right = 0;
    // The document translation panel takes precedence without clearing `side_by_side`, so the
    // other panel returns once it closes.
    const bool side_open = !doc_translate && side_by_side && document->source.pdf() != nullptr;
    if (doc_translate || side_open) {
        // At W = 1000 the panel starts at 400 points and may grow to 700. At W = 400, 0.7 * W is
        // just 280, so the limit is lifted to 300; `std::clamp` needs an upper bound that is not
        // below the lower one.
        const float hi = std::max(0.7f * W, 300.0f);
        if (translate_width <= 0) translate_width = std::clamp(0.4f * W, 300.0f, hi);
        translate_width = std::clamp(translate_width, 300.0f, hi);
        // Caps the drawn width alone: `translate_width` keeps the larger value for when the window
        // grows again.
        right = std::min(translate_width, W - 1.0f);
    }
    // Left panel: thumbnails.
    const float left = thumbnails ? std::min(kThumbnailPanel, std::max(0.0f, W - right - 1.0f)) : 0.0f;
    const float top = origin.y + kToolbarHeight;

    const std::string failed(ctx.i18n.t("viewer.page_failed"));
    std::optional<std::size_t> clicked;
    if (thumbnails && left > 0) {
        ImGui::SetCursorScreenPos(ImVec2(origin.x, top));
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ui::to_vec4(p.faint_bg));
        ImGui::BeginChild("###viewer_thumbnails", ImVec2(left, body), false);
        clicked = thumbnail_column(body, failed);
        ImGui::EndChild();
        ImGui::PopStyleColor();
    }
    const float centre_w = std::max(1.0f, W - left - right);
    ImGui::SetCursorScreenPos(ImVec2(origin.x + left, top));
    // ImGui reads a window's padding when it begins, so the style can be popped right after
    // `BeginChild` and the contents keep the normal one.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::BeginChild("###viewer_pages", ImVec2(centre_w, body), false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysVerticalScrollbar);
    ImGui::PopStyleVar();
    page_view(centre_w, body, failed);
    ImGui::EndChild();
    // Applied after the page view, which sets `page` from the scroll position. The page number
    // changes now, and the scroll follows when the next frame's page view picks up the request.
    if (clicked) go_to(*clicked);

    if (doc_translate || side_open) {
        const float x = origin.x + W - right;
        // A grip on the panel's edge to resize it.
        ImGui::SetCursorScreenPos(ImVec2(x - 3, top));
        ImGui::InvisibleButton("###viewer_translate_grip", ImVec2(6, body));
        if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        // Dragging left gives a negative delta and so widens the panel. The value may leave its
        // range here; the clamp above brings it back on the next frame before it is used.
        if (ImGui::IsItemActive()) translate_width -= ImGui::GetIO().MouseDelta.x;
        ImGui::SetCursorScreenPos(ImVec2(x, top));
        ImGui::BeginChild("###viewer_translate", ImVec2(right, body), true);
        if (doc_translate) {
            // The answer is kept until the child has ended, because the reset destroys the panel
            // that is drawing in it.
            const bool open = doc_translate->ui(ctx, false);
            ImGui::EndChild();
            // Closing while a translation runs keeps the panel.
            if (!open && !doc_translate->translate_job) doc_translate.reset();
        } else {
            side_by_side_panel(ctx);
            ImGui::EndChild();
        }
    }

    // Status bar.
    ImGui::SetCursorScreenPos(ImVec2(origin.x, top + body));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ui::to_vec4(p.panel_fill));
    ImGui::BeginChild("###viewer_status", ImVec2(W, kStatusHeight), false, fixed);
    // Drawn last, so it shows the page and zoom that this frame's scrolling, fitting and clicks
    // have settled.
    v::status_bar(ctx.i18n, v::ViewerStatus{path, page, page_count(), zoom, view_only});
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

void ViewerScreen::side_by_side_panel(AppCtx& ctx) {
    // A panel that reports itself closed clears the same flag that the toolbar's side-by-side
    // action toggles.
    const pdf::PdfDocument* pdf = document ? document->source.pdf() : nullptr;
    if (pdf == nullptr || !path) return;
    if (!side_panel.ui(ctx, *pdf, page, *path)) side_by_side = false;
}

float& ViewerScreen::segment_width(v::ToolSegment segment) {
    // The open search bar has its own slot past the regular segments. Opening or closing it thus
    // gives the fit the last width known for that state, not the width of the other one.
    if (segment == v::ToolSegment::Search && search.open) return segment_widths[v::kToolSegmentCount];
    return segment_widths[std::size_t(segment)];
}

bool ViewerScreen::segment_present(v::ToolSegment segment) const {
    // Presence depends on the document alone, not on room: a present segment that does not fit
    // goes to the "more" menu, an absent one appears nowhere.
    switch (segment) {
        case v::ToolSegment::Search:
            return document && document->source.pdf() != nullptr;
        case v::ToolSegment::ViewOnly:
            return view_only;
        case v::ToolSegment::TranslateDocument:
            return view_only && translate_available();
        default:
            return true;
    }
}

void ViewerScreen::toolbar(AppCtx& ctx, float width) {
    // The 4-point spacing is also written into the sums below and in `navigation` as 4.0f;
    // changing one without the others would make the measured widths wrong.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
    const float row_top = (kToolbarHeight - kRowHeight) * 0.5f;
    // The right group first: its width decides the left group's room, so the two never meet.
    std::array<v::ActionWidth, v::kActionCount> widths{};
    if (actions_path) widths = actions.widths(ctx.i18n);
    std::array<float, v::kToolSegmentCount> present{};
    for (std::size_t i = 0; i < v::kToolSegmentCount; ++i) {
        const v::ToolSegment s = v::ToolSegment(i);
        // -1 marks an absent segment. A present one that was never drawn has width 0, and its real
        // width is learnt when it is first drawn.
        present[i] = segment_present(s) ? segment_width(s) : -1.0f;
    }
    const float spinner = ImGui::GetFontSize() + 4.0f;
    const float extra = (actions_job && !actions_job->completed ? spinner : 0.0f) + (actions.busy() ? spinner : 0.0f);
    // The bar keeps 8 points free at both ends, hence the 16: a 1000-point bar offers 984.
    const v::ToolbarFit fit = v::fit_toolbar(present, widths, extra, std::max(0.0f, width - 16.0f),
                                             kToolSize.x + 4.0f, 8.0f);
    // Emptied before the first tool is noted, so the places describe this frame alone.
    toolbar_places.clear();
    ImGui::SetCursorPos(ImVec2(8, row_top));
    {
        ui::RightToLeft row("viewer_actions_row", kRowHeight, 4);
        if (actions_job && !actions_job->completed) {
            row.next();
            ui::spinner();
            if (ImGui::IsItemHovered()) ui::hover_text(ctx.i18n.t("viewer.preparing_actions"));
        }
        if (actions_path) {
            // Side by side needs a PDF as the page source. An image or DjVu view can have an
            // actions path and still not offer it.
            const bool side_available = document && document->source.pdf() != nullptr;
            if (actions.ui(ctx, *actions_path, side_by_side, fit.labeled.actions, row, side_available) &&
                side_available) {
                side_by_side = !side_by_side;
                // The panel changes the width of the page view, and with it a fitted zoom, so the
                // current page is scrolled to again.
                go_to(page);
            }
        }
    }
    if (actions_path) actions.menus(ctx, *actions_path);
    // The left group draws and takes clicks only inside its room; the "more" button keeps the
    // room's end, so it shows however wide the segments that always stay are.
    const ImVec2 at = ImGui::GetWindowPos();
    const float more_width = fit.more ? kToolSize.x + 4.0f : 0.0f;
    // With left_room = 500 and the "more" button shown, the segments end at 8 + 500 - 38 = 470.
    // The button then spans 474 to 508, which is where the room ends.
    segments_end = 8 + std::max(0.0f, fit.left_room - more_width);
    ImGui::PushClipRect(ImVec2(at.x + 8, at.y), ImVec2(at.x + segments_end, at.y + kToolbarHeight), true);
    ImGui::SetCursorPos(ImVec2(8, row_top));
    const bool open_clicked = navigation(ctx, fit);
    ImGui::PopClipRect();
    if (fit.more) {
        ImGui::SetCursorPos(ImVec2(segments_end + 4.0f, row_top));
        if (toolbar_tool(toolbar_places, "###viewer_more", g(0xE1FE), ctx.i18n.t("doc_screens.more"), false))
            ImGui::OpenPopup("viewer_more_menu");
    }
    // Called on every frame, with or without the button, because it also refreshes `more_shown`
    // and clears `close_more`.
    more_menu(ctx);
    ImGui::PopStyleVar();
    // The click is carried out here rather than inside `navigation`, after the clip rectangle, the
    // popup and the style have been closed.
    if (open_clicked) choose_and_open(ctx);
}

bool ViewerScreen::navigation(AppCtx& ctx, const v::ToolbarFit& fit) {
    const I18n& t = ctx.i18n;
    const float row_top = ImGui::GetCursorPosY();
    const std::size_t count = page_count();
    bool open_clicked = false;
    bool first = true;
    bool remeasure = false;
    // One segment: drawn when the fit shows it, measured as drawn.
    auto segment = [&](v::ToolSegment s, const auto& body) {
        // Recorded before the early return, since `more_menu` offers exactly the segments that
        // this marks as hidden.
        segment_hidden[std::size_t(s)] = segment_present(s) && !fit.shown[std::size_t(s)];
        if (!fit.shown[std::size_t(s)]) return;
        if (!first) ImGui::SameLine();
        // A start beyond 8 means that something stands before the segment, so its 4 points of
        // spacing are added to the measured width: a 100-point group then counts as 104.
        const float x0 = ImGui::GetCursorPosX();
        ImGui::BeginGroup();
        // The rule is drawn inside the group, so its slot is part of the segment's width; the
        // first segment drawn has none.
        if (!first) separator_mark(row_top);
        ImGui::SetCursorPosY(row_top);
        body();
        ImGui::EndGroup();
        first = false;
        // The search bar is measured at its full width, not as narrowed to its room.
        const float w = ImGui::GetItemRectSize().x + (x0 > 8.0f ? 4.0f : 0.0f) +
                        (s == v::ToolSegment::Search && search.open ? search_shrink : 0.0f);
        float& known = segment_width(s);
        // Differences up to half a point ask for no new frame, so rounding cannot keep the window
        // repainting.
        if (std::abs(known - w) > 0.5f) remeasure = true;
        known = w;
    };
    segment(v::ToolSegment::Navigation, [&] {
        if (toolbar_tool(toolbar_places, "###viewer_thumbs", g(0xEAB6), t.t("viewer.thumbnails"), thumbnails))
            thumbnails = !thumbnails;
        ImGui::SameLine();
        if (toolbar_tool(toolbar_places, "###viewer_open", g(0xE256), t.t("viewer.open"), false))
            open_clicked = true;
        ImGui::SameLine();
        separator_mark(row_top);
        ImGui::SameLine();
        {
            // Kept in a constant because the click below changes `page`: testing it again could
            // leave `BeginDisabled` and `EndDisabled` unpaired. A disabled button reports no
            // click, so page - 1 cannot wrap at page 0.
            const bool enabled = page > 0;
            if (!enabled) ImGui::BeginDisabled();
            if (toolbar_tool(toolbar_places, "###viewer_prev", g(0xE13C), t.t("viewer.previous"), false))
                go_to(page - 1);
            if (!enabled) ImGui::EndDisabled();
        }
        ImGui::SameLine();
        {
            // The page field: shows the current page unless the user is typing in it.
            char buffer[32] = {};
            // Must be the same label as the field's, under the same ID stack, or the comparison
            // would never find the field active.
            const ImGuiID id = ImGui::GetID("##viewer-page-field");
            const bool focused = ImGui::GetActiveID() == id;
            if (!focused) page_text = std::to_string(page + 1);
            // The buffer starts zeroed and its last byte is never written, so a longer text is cut
            // and still terminated.
            std::strncpy(buffer, page_text.c_str(), sizeof buffer - 1);
            // The helper centres a bare line of text, so the row's top is first raised by half the
            // frame's extra height. With 16-point text in a 24-point frame that is 4, and 9 - 4 =
            // 5 is the right offset for 24 in 34.
            centre_text_in_row(row_top - (ImGui::GetFrameHeight() - ImGui::GetTextLineHeight()) * 0.5f);
            ImGui::SetNextItemWidth(44);
            if (ui::outlined([&] { return ImGui::InputText("##viewer-page-field", buffer, sizeof buffer); }))
                page_text = buffer;
            ui::note_drawn(toolbar_places, "viewer_page_field");
            if (ImGui::IsItemHovered()) ui::hover_text(t.t("viewer.page_field"));
            // The typed number takes effect when the field is left, not at each keystroke, so
            // typing 12 does not visit page 1 on the way.
            if (ImGui::IsItemDeactivated()) commit_page_field(page_text);
        }
        ImGui::SameLine();
        text_in_row(row_top);
        ui::text_weak(t.tf("viewer.of_pages", {{"count", std::to_string(count)}}));
        ui::note_drawn(toolbar_places, "viewer_of_pages");
        ImGui::SameLine();
        ImGui::SetCursorPosY(row_top);
        {
            // Written as a sum because both values are unsigned: count - 1 would wrap for an empty
            // document.
            const bool enabled = page + 1 < count;
            if (!enabled) ImGui::BeginDisabled();
            if (toolbar_tool(toolbar_places, "###viewer_next", g(0xE136), t.t("viewer.next"), false))
                go_to(page + 1);
            if (!enabled) ImGui::EndDisabled();
        }
    });
    segment(v::ToolSegment::Zoom, [&] {
        ImGui::SameLine();
        if (toolbar_tool(toolbar_places, "###viewer_zoom_out", g(0xE30E), t.t("viewer.zoom_out"), false))
            zoom_by(false);
        ImGui::SameLine();
        {
            const std::string label = ui::label_id(v::zoom_text(zoom), "viewer_zoom_reset");
            // The 52-point minimum keeps the neighbouring tools still while the figure changes: a
            // 30-point text needs 46 and gets 52, a 40-point text gets 56.
            const float w = std::max(52.0f, ImGui::CalcTextSize(v::zoom_text(zoom).c_str()).x + 16.0f);
            const bool reset = ImGui::Button(label.c_str(), ImVec2(w, kRowHeight));
            ui::note_drawn(toolbar_places, "viewer_zoom_reset");
            if (reset) reset_zoom();
            if (ImGui::IsItemHovered()) ui::hover_text(t.t("viewer.zoom_reset"));
        }
        ImGui::SameLine();
        if (toolbar_tool(toolbar_places, "###viewer_zoom_in", g(0xE310), t.t("viewer.zoom_in"), false))
            zoom_by(true);
        ImGui::SameLine();
        if (toolbar_tool(toolbar_places, "###viewer_fit", g(0xE534), t.t("viewer.fit_width"), fit_width))
            toggle_fit_width();
    });
    segment(v::ToolSegment::Turn, [&] {
        ImGui::SameLine();
        if (toolbar_tool(toolbar_places, "###viewer_rotate", g(0xE036), t.t("viewer.rotate"), false))
            rotate();
        ImGui::SameLine();
        if (toolbar_tool(toolbar_places, "###viewer_copy", g(0xE1CA), t.t("viewer.copy_text"), false))
            copy_page_text(ctx);
    });
    segment(v::ToolSegment::Search, [&] {
        ImGui::SameLine();
        // The click changes `search.open` before the bar is drawn and the segment measured. The
        // bar thus appears or goes at once, and the width is stored in the slot of the state just
        // drawn.
        if (toolbar_tool(toolbar_places, "###viewer_search", g(0xE30C),
                         t.t(search.open ? "viewer.search_close" : "viewer.search"), search.open))
            toggle_search();
        if (search.open) {
            ImGui::SameLine();
            search_bar(ctx, row_top);
        }
    });
    segment(v::ToolSegment::ViewOnly, [&] {
        ImGui::SameLine();
        text_in_row(row_top);
        ui::text_weak(ui::icon_caption(0xE220, t.t("viewer.view_only")));
        ui::note_drawn(toolbar_places, "viewer_view_only");
        if (ImGui::IsItemHovered()) ui::hover_text(t.t("viewer.view_only_hint"));
    });
    segment(v::ToolSegment::TranslateDocument, [&] {
        ImGui::SameLine();
        ImGui::SetCursorPosY(row_top);
        // Read once, so that the colour is popped exactly when it was pushed; the toggle, which
        // changes the answer, waits until after the pop.
        const bool selected = doc_translate.has_value();
        if (selected) ImGui::PushStyleColor(ImGuiCol_Button, ui::to_vec4(theme::current().selected_fill));
        const bool pressed = ImGui::Button(
            ui::label_id(ui::icon_caption(0xE4A2, t.t("doc_translate.title")), "viewer_doc_translate").c_str(),
            ImVec2(0, kRowHeight));
        ui::note_drawn(toolbar_places, "viewer_doc_translate");
        if (selected) ImGui::PopStyleColor();
        if (pressed) toggle_doc_translate(ctx);
    });
    // A width learnt this frame changes the next frame's fit: draw it at once.
    if (remeasure) ui::host().repaint->request_after(std::chrono::milliseconds(0));
    return open_clicked;
}

void ViewerScreen::more_menu(AppCtx& ctx) {
    // `apply_keys` reads this on the next frame to decide whether Escape belongs to the menu, so
    // it is true only if the popup really drew.
    more_shown = false;
    // The request is cleared even when the popup is not open; left standing, it would shut the
    // menu the next time it opens.
    const bool closing = std::exchange(close_more, false);
    if (!ImGui::BeginPopup("viewer_more_menu")) return;
    if (closing) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    more_shown = true;
    const I18n& t = ctx.i18n;
    bool any = false;
    auto item = [&](char32_t icon, std::string_view key, bool selected = false) {
        any = true;
        // The catalogue key identifies the entry, so two entries with the same caption stay
        // distinct and a changed caption keeps its identity.
        ImGui::PushID(key.data(), key.data() + key.size());
        const std::string label = ui::icon_caption(icon, t.t(key));
        // ImGui closes the popup when a Selectable in it is clicked, so a zoom step from this menu
        // also ends it.
        const bool clicked = ImGui::Selectable(label.c_str(), selected);
        ui::note_drawn(toolbar_places, "more:" + std::string(key));
        ImGui::PopID();
        return clicked;
    };
    // Reads what `navigation` stored earlier in this frame, so the toolbar's segments have to be
    // drawn before the menu.
    auto hidden = [&](v::ToolSegment s) { return segment_hidden[std::size_t(s)]; };
    if (hidden(v::ToolSegment::Zoom)) {
        if (item(0xE30E, "viewer.zoom_out")) zoom_by(false);
        if (item(0xE310, "viewer.zoom_in")) zoom_by(true);
        if (item(0xE30C, "viewer.zoom_reset")) reset_zoom();
        if (item(0xE534, "viewer.fit_width", fit_width)) toggle_fit_width();
    }
    if (hidden(v::ToolSegment::Turn)) {
        if (item(0xE036, "viewer.rotate")) rotate();
        if (item(0xE1CA, "viewer.copy_text")) copy_page_text(ctx);
    }
    if (hidden(v::ToolSegment::Search) && item(0xE30C, "viewer.search", search.open)) toggle_search();
    if (hidden(v::ToolSegment::TranslateDocument) && item(0xE4A2, "doc_translate.title", doc_translate.has_value()))
        toggle_doc_translate(ctx);
    if (hidden(v::ToolSegment::ViewOnly)) {
        ImGui::Separator();
        ui::text_weak(ui::icon_caption(0xE220, t.t("viewer.view_only")));
    }
    // Once the bar is wide enough for everything, the menu has nothing left to offer and closes
    // itself.
    if (!any && !hidden(v::ToolSegment::ViewOnly)) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void ViewerScreen::search_bar(AppCtx& ctx, float row_top) {
    const I18n& t = ctx.i18n;
    char buffer[512] = {};
    std::strncpy(buffer, search.query.c_str(), sizeof buffer - 1);
    // The count keeps one width whatever it shows, so the arrows after it stay where the
    // pointer is when a click takes the focus from the field.
    const std::string total = std::to_string(search.hits.size());
    // The total stands in for the current number as well, since a position never has more digits
    // than the total: for 120 hits the slot fits "120" twice. The "no matches" text sets the lower
    // limit.
    const float slot = std::max(
        ImGui::CalcTextSize(t.tf("viewer.match_of", {{"current", total}, {"total", total}}).c_str()).x,
        ImGui::CalcTextSize(std::string(t.t("viewer.no_matches")).c_str()).x);
    // The field, the count and the arrows share the room up to the segments' end: the arrows
    // stay whole, the field narrows first (down to a few letters), then the count, cut with
    // "…" and whole on hover.
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Worked through with spacing 4 and a slot of 60: natural is 140 + 4 + 60 + 4 + 68 + 4 = 280.
    // With 200 points of room, over is 80; the field gives 76 and stands at 64, and the count
    // gives the other 4 and keeps 56.
    const float natural = kSearchField + spacing + slot + spacing + 2 * kToolSize.x + spacing;
    const float over = std::max(0.0f, natural - (segments_end - ImGui::GetCursorPosX()));
    const float field_width = kSearchField - std::min(over, kSearchField - kSearchFieldMin);
    const float slot_width = std::max(0.0f, slot - (over - (kSearchField - field_width)));
    // `navigation` adds this back to the measured width. Otherwise the narrowed bar would be taken
    // for its natural size and the toolbar would be fitted to that.
    search_shrink = (kSearchField - field_width) + (slot - slot_width);

    ImGui::SetNextItemWidth(field_width);
    centre_text_in_row(row_top - (ImGui::GetFrameHeight() - ImGui::GetTextLineHeight()) * 0.5f);
    // ImGui gives the focus to the next widget submitted, so this has to come before the field;
    // the flag is cleared so that it does not seize the focus again on later frames.
    if (search.focus) {
        search.focus = false;
        ImGui::SetKeyboardFocusHere();
    }
    const std::string hint(t.t("viewer.search"));
    const bool changed = ui::outlined([&] {
        return ImGui::InputTextWithHint("##viewer_search_field", hint.c_str(), buffer, sizeof buffer);
    });
    ui::note_drawn(toolbar_places, "viewer_search_field");
    if (changed) search.query = buffer;
    // Leaving the field by a click or Tab deactivates it too; the key test singles out Enter. With
    // hits at hand Enter moves to the next one, otherwise it starts a search.
    if (ImGui::IsItemDeactivated() && ui::key_pressed(ImGuiKey_Enter)) {
        if (!search.hits.empty() && !search.job) {
            step_hit(true);
        } else {
            start_search(ctx);
        }
        // Enter took the focus away; it is given back on the next frame so that pressing Enter
        // repeatedly steps through the hits.
        search.focus = true;
    }
    if (changed) {
        // The hits belong to the earlier text, and keeping them would leave its highlights on the
        // pages under a different query.
        search.hits.clear();
        search.done = false;
        search.error.reset();
    }
    ImGui::SameLine();
    ImGui::SetCursorPosY(row_top);
    const float slot_x = ImGui::GetCursorPosX();
    // A running search comes before an error, and an error before the count; with none of them the
    // slot is left blank.
    if (search.job) {
        centre_text_in_row(row_top);
        ui::spinner();
    } else if (search.error) {
        text_in_row(row_top);
        ui::text_colored(ui::fit_text(*search.error, slot_width), theme::error_text());
        ui::hover_text(*search.error);
    } else if (search.done && !search.query.empty() && slot_width > 0.0f) {
        text_in_row(row_top);
        const std::string status =
            search.hits.empty() ? std::string(t.t("viewer.no_matches"))
                                : t.tf("viewer.match_of",
                                       {{"current", std::to_string(search.current + 1)}, {"total", total}});
        const std::string shown = ui::fit_text(status, slot_width);
        ui::text_weak(shown);
        ui::note_drawn(toolbar_places, "viewer_search_status");
        if (shown != status) ui::hover_text(status);
    } else {
        // Has no width but the row's height, so there is still an item for the following
        // `SameLine` to continue from.
        ImGui::Dummy(ImVec2(0, kRowHeight));
    }
    {
        // No spacing is added here, so `used` is exactly what the status took, and the filler
        // makes up the rest: a status of 30 in a slot of 56 gets 26. The arrows therefore do not
        // move when the status changes.
        ImGui::SameLine(0, 0);
        const float used = ImGui::GetCursorPosX() - slot_x;
        ImGui::SetCursorPosY(row_top);
        ImGui::Dummy(ImVec2(std::max(0.0f, slot_width - used), kRowHeight));
    }

    const bool any = !search.hits.empty();
    ImGui::SameLine();
    ImGui::SetCursorPosY(row_top);
    if (!any) ImGui::BeginDisabled();
    if (toolbar_tool(toolbar_places, "###viewer_search_prev", g(0xE138), t.t("viewer.search_prev"), false))
        step_hit(false);
    ImGui::SameLine();
    if (toolbar_tool(toolbar_places, "###viewer_search_next", g(0xE13A), t.t("viewer.search_next"), false))
        step_hit(true);
    if (!any) ImGui::EndDisabled();
    // The search button before the field, lit while it is open, closes it (so does Escape).
}

// --- pages

void ViewerScreen::page_view(float width, float height, std::string_view failed) {
    // Pixels per point, used to render pages at the screen's own resolution; a scale of zero is
    // replaced by 1.
    const float ppp = ImGui::GetIO().DisplayFramebufferScale.x > 0 ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0f;
    // The room inside the view, less its vertical scroll bar (always shown, so fitting the
    // width never turns it on and off): a page fitted to `width` itself would overflow into
    // a horizontal scroll bar.
    width = std::max(1.0f, std::min(width, ImGui::GetContentRegionAvail().x));
    if (fit_width) {
        // At zoom 1 the layout gives the widest page in its own size, with the rotation counted
        // in. The result is stored in `zoom`, so a later zoom step starts from the fitted size.
        const v::PageLayout unit = v::PageLayout::make(document->sizes, rotation, 1.0f);
        zoom = v::fit_zoom(unit.widest, width);
    }
    const v::PageLayout layout = v::PageLayout::make(document->sizes, rotation, zoom);
    // Remembered before the request is cleared, as the choice at the end of this method still
    // depends on it.
    const bool jumped = go_to_request.has_value();
    if (go_to_request) {
        const std::size_t p = *go_to_request;
        go_to_request.reset();
        // Stops one gap above the page so that its edge shows. An index past the end gives a
        // negative offset, which ImGui limits to the top.
        ImGui::SetScrollY(p < layout.tops.size() ? layout.tops[p] - v::kPageGap : -v::kPageGap);
    }
    // Pages wider than the view get 16 points on either side; narrower ones are centred in the
    // view's width.
    const float content_w = std::max(layout.widest + 32.0f, width);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // Reserves the full height of the document, so the scroll bar covers all pages although just
    // the visible ones are painted.
    ImGui::Dummy(ImVec2(content_w, layout.height));
    const float y0 = ImGui::GetScrollY();
    const v::PageLayout::Visible visible = layout.visible(y0, y0 + height);
    for (std::size_t i = visible.first; i < visible.end && i < layout.sizes.size(); ++i) {
        const auto [w, h] = layout.sizes[i];
        const ImVec2 min(origin.x + (content_w - w) * 0.5f, origin.y + layout.tops[i]);
        const ImRect rect(min, ImVec2(min.x + w, min.y + h));
        v::paint_page(textures ? textures->get(v::Surface::Page, i) : nullptr, rect, rotation, false,
                      textures && textures->failed_page(v::Surface::Page, i) ? failed : std::string_view{});
        // Drawn after the page so that the marks lie on top of it.
        highlights(i, rect);
    }
    // A new scroll position takes effect on the next frame, so in the frame of a jump `visible`
    // still describes the old place. Without the test, a jump from page 0 to page 9 would set
    // `page` straight back.
    if (!jumped && !go_to_request && !layout.tops.empty()) page = visible.centre;
    if (textures && !layout.tops.empty())
        textures->request_visible(v::Surface::Page, visible.first, visible.end, v::render_scale(zoom, ppp));
}

void ViewerScreen::highlights(std::size_t index, ImRect rect) {
    // The job's hits are matched to pages by index, so an index without a known size has nothing
    // to scale by.
    if (search.hits.empty() || index >= document->sizes.size()) return;
    const bool dark = theme::current().dark;
    const ui::Rgba selected = dark ? ui::Rgba{43, 70, 113, 115} : ui::Rgba{17, 45, 106, 115};
    const ui::Rgba other{180, 140, 0, 96};
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (std::size_t h = 0; h < search.hits.size(); ++h) {
        const pdf::SearchHit& hit = search.hits[h];
        // Every visible page goes through the whole list, so the cost grows with hits times
        // visible pages.
        if (hit.page != index) continue;
        for (const auto& r : hit.rects) {
            // The box is relative to the page's top left corner, in the order left, top, right,
            // bottom, with zoom and rotation already applied.
            const auto box = v::highlight_rect(r, zoom, document->sizes[index], rotation);
            draw->AddRectFilled(ImVec2(rect.Min.x + box[0], rect.Min.y + box[1]),
                                ImVec2(rect.Min.x + box[2], rect.Min.y + box[3]),
                                ui::to_u32(h == search.current ? selected : other), 2.0f);
        }
    }
}

std::optional<std::size_t> ViewerScreen::thumbnail_column(float height, std::string_view failed) {
    const float ppp = ImGui::GetIO().DisplayFramebufferScale.x > 0 ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0f;
    const v::PageLayout unit = v::PageLayout::make(document->sizes, rotation, 1.0f);
    // One scale for the whole column, taken from its widest page, so the thumbnails keep their
    // sizes relative to each other.
    const float t = v::thumbnail_zoom(unit.widest);
    const v::PageLayout layout = v::PageLayout::make(document->sizes, rotation, t);
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, layout.height));
    const float y0 = ImGui::GetScrollY();
    const v::PageLayout::Visible visible = layout.visible(y0, y0 + height);
    const bool dark = theme::current().dark;
    const theme::Palette& p = theme::current();
    // The click is returned instead of acted on, so `page` stays the same while the column is
    // being drawn.
    std::optional<std::size_t> clicked;
    for (std::size_t i = visible.first; i < visible.end && i < layout.sizes.size(); ++i) {
        const auto [w, h] = layout.sizes[i];
        const ImVec2 min(origin.x + (width - w) * 0.5f, origin.y + layout.tops[i]);
        const ImRect rect(min, ImVec2(min.x + w, min.y + h));
        ImGui::SetCursorScreenPos(min);
        ImGui::PushID("thumb");
        // Every thumbnail uses the same button label; the page index keeps their ImGui ids apart.
        ImGui::PushID(int(i));
        // ImGui does not accept an invisible button with a zero side, so a very thin page still
        // gets one point.
        if (ImGui::InvisibleButton("##thumb", ImVec2(std::max(1.0f, w), std::max(1.0f, h)))) clicked = i;
        const bool hovered = ImGui::IsItemHovered();
        ImGui::PopID();
        ImGui::PopID();
        const bool cut =
            v::paint_page(textures ? textures->get(v::Surface::Thumbnail, i) : nullptr, rect, rotation, true,
                          textures && textures->failed_page(v::Surface::Thumbnail, i) ? failed : std::string_view{});
        // The thumbnail's button is still the last item: its tooltip gives what the page could not hold.
        if (cut) ui::hover_text(failed);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const bool current = i == page;
        // The frame lies 3 points outside the page: 2 points thick for the current page, 1 point
        // in a weaker tint for one under the pointer. The current page keeps its own look when
        // hovered.
        if (current || hovered) {
            const ui::Rgba colour = current ? widgets::accent(dark) : ui::scaled(widgets::accent(dark), 0.5f);
            draw->AddRect(ImVec2(rect.Min.x - 3, rect.Min.y - 3), ImVec2(rect.Max.x + 3, rect.Max.y + 3),
                          ui::to_u32(colour), 3.0f, 0, current ? 2.0f : 1.0f);
        }
        const std::string number = std::to_string(i + 1);
        ImFont* font = current ? ui::font(ui::Family::Strong, 12.0f) : ui::font(ui::Family::Proportional, 12.0f);
        const float size = current ? 11.5f : 11.0f;
        // Measured at the size it is drawn at, 11.5 or 11, not at the font's 12; otherwise the
        // number would sit off centre.
        const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, number.c_str());
        draw->AddText(font, size, ImVec2(rect.GetCenter().x - extent.x * 0.5f, rect.Max.y + 5.0f),
                      ui::to_u32(current ? widgets::accent(dark) : p.weak_text), number.c_str());
    }
    // Just the thumbnails in view are asked for, at the column's own scale and apart from the page
    // view's requests.
    if (textures && !layout.tops.empty())
        textures->request_visible(v::Surface::Thumbnail, visible.first, visible.end, v::render_scale(t, ppp));
    return clicked;
}

}  // namespace ovisto::desktop::screens::viewer
