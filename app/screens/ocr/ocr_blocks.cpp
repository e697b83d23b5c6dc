// The recognition screen's frame: the empty card, the workspace with its panels, the page
// preview, the language panel, the text pane with its page blocks, and the geometry the
// pane lays its blocks out with.
//
//   --- block geometry
//   --- the frame
//   --- the page preview
//   --- the language panel
//   --- the text pane and page blocks
#include <algorithm>
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/screens/ocr/ocr_screen.hpp"
#include "app/context/context.hpp"
#include "app/state/files.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/widgets.hpp"
#include "app/viewer/chrome.hpp"
#include "app/viewer/layout.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/job_view.hpp"

namespace ovisto::desktop::screens::ocr {

namespace fs = std::filesystem;
using files::FileKind;

namespace {

// Shared by the toolbar and the status bar; workspace subtracts it twice to find the height of the
// middle.
constexpr float kPanelHeight = 58.0f;
// Below this window width the preview is left out, even when show_preview is set.
constexpr float kNarrowWindow = 720.0f;

// The work rectangle of the current window narrowed to [left, left + width) while alive.
class NarrowWork {
public:
    // Both right edges are changed, since ImGui measures full-width items against one and the
    // available content width against the other. The left edge isn't touched, so callers place the
    // cursor at left themselves. NarrowWork(100, 300) puts both edges at 400.
    NarrowWork(float left, float width) : window_(ImGui::GetCurrentWindow()) {
        work_ = window_->WorkRect.Max.x;
        content_ = window_->ContentRegionRect.Max.x;
        window_->WorkRect.Max.x = left + width;
        window_->ContentRegionRect.Max.x = left + width;
    }
    // Restores the saved edges, so nested objects must end in reverse order, as block scopes make
    // them do. Each must also end before the EndChild of the window it was made in.
    ~NarrowWork() {
        window_->WorkRect.Max.x = work_;
        window_->ContentRegionRect.Max.x = content_;
    }
    // A copy would restore the edges a second time, possibly after a later change.
    NarrowWork(const NarrowWork&) = delete;
    NarrowWork& operator=(const NarrowWork&) = delete;

private:
    ImGuiWindow* window_;
    float work_ = 0, content_ = 0;
};

// Paints into whatever channel of the draw list is current. Callers that learn their height late
// rely on this: they draw the content first and select the lower channel for this call. A blur of
// 0 leaves the shadow out, and the two alphas are then unused.
void card_background(ImDrawList* draw, ImVec2 min, ImVec2 max, float rounding, ImVec2 shadow_offset, float blur,
                     std::uint8_t dark_alpha, std::uint8_t light_alpha) {
    const theme::Palette& p = theme::current();
    if (blur > 0)
        ui::soft_shadow(draw, min, max, rounding, shadow_offset, blur, 0.0f,
                        ui::with_alpha(ui::rgb(0, 0, 0), p.dark ? dark_alpha : light_alpha));
    draw->AddRectFilled(min, max, ui::to_u32(p.window_fill), rounding);
    draw->AddRect(min, max, ui::to_u32(p.border), rounding);
}

ui::Rgba pane_fill() {
    const theme::Palette& p = theme::current();
    return p.dark ? p.extreme_bg : p.faint_bg;
}

}  // namespace

// --- block geometry

float paper_width(float available) { return std::min(available, kWidestPaper) - kPaperGutter; }

// A guess made without font measurement, for blocks that haven't been drawn yet. Each line of the
// text counts as its characters divided by the characters per row, rounded up: at 10 per row, 25
// characters take 3 rows. A blank line takes one row, and so does an empty text.
float estimate_text_height(std::string_view text, float width) {
    // At least one character per row, so a pane with no width, or a negative one, can't divide by
    // zero or below.
    const float per_row = std::max(width / kCharWidth, 1.0f);
    std::size_t rows = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(at, end - at);
        // In CRLF text the \r belongs to the line break and isn't counted. A \r at the very end,
        // with no newline after it, stays part of the line.
        if (!line.empty() && line.back() == '\r' && !last) line.remove_suffix(1);
        std::size_t chars = 0;
        // Counts UTF-8 code points by skipping continuation bytes, so a two-byte letter counts
        // once.
        for (char c : line)
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
        rows += std::max<std::size_t>(std::size_t(std::ceil(double(chars) / double(per_row))), 1);
        // After the last line this lies beyond the size and ends the loop. A text that ends in a
        // newline gets no extra row for it: "a\n" is one row.
        at = end + 1;
    }
    return float(std::max<std::size_t>(rows, 1)) * kPageLineHeight;
}

float estimated_block_height(std::string_view text, float paper) {
    // The text wraps between the card's margins, hence the narrower width. Short pages are raised
    // to the smallest text height before the overhead is added.
    return std::max(estimate_text_height(text, paper - 2 * kCardMarginX), kSmallestText) + kBlockOverhead;
}

// Stacks the blocks from top to bottom. With first top T and gap G, heights of 100 and 50 give
// tops T and T + 100 + G, and a total height of T + 150 + 2G, so a gap also follows the last
// block.
BlockLayout block_layout(const std::vector<float>& heights) {
    BlockLayout out;
    float top = kFirstBlockTop;
    for (float h : heights) {
        out.tops.push_back(top);
        top += h + kBlockGap;
    }
    out.height = heights.empty() ? kFirstBlockTop : top;
    return out;
}

// Gives the last block that starts at or above the line: for tops 0, 100 and 200 and a line at
// 150, it is block 1. A line above all tops, or an empty list, gives 0, so callers must handle the
// empty case themselves.
std::size_t focus_page(const std::vector<float>& tops, float line) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < tops.size(); ++i)
        if (tops[i] <= line) out = i;
    return out;
}

// --- the frame

void OcrScreen::show(AppCtx& ctx) {
    // Runs before the choice of view below, so a change it makes to opened decides what this frame
    // draws.
    poll(ctx);
    if (!opened)
        empty_state(ctx);
    else
        workspace(ctx);
    // Drawn after either view, since a pending open can wait with or without a document.
    if (pending_open) confirm_dialog(ctx);
}

void OcrScreen::empty_state(AppCtx& ctx) {
    static constexpr FileKind kinds[] = {FileKind::Pdf, FileKind::Image};
    const std::vector<const fs::path*> recent = files::recent_of(ctx.ui.recent, kinds, 6);
    const std::string icon = ui::utf8(0xEBB6);
    const std::string title(ctx.i18n.t("ocr.empty_title")), hint(ctx.i18n.t("ocr.empty_hint"));
    const std::string open_text(ctx.i18n.t("ocr.open")), recent_text(ctx.i18n.t("ocr.recent"));
    const viewer::EmptyCardText text{icon, title, hint, open_text, recent_text};
    std::optional<viewer::EmptyPick> pick;
    ImGui::BeginChild("###ocr_empty", ImVec2(0, 0), false);
    pick = viewer::empty_card(ctx.i18n, text, recent, [&] {
        // The card's extra content appears while a file is being opened: its name and the state of
        // that job.
        if (!open_job || !path) return;
        {
            ui::FontScope strong(ui::Family::Strong, 16.0f);
            ui::text(files::file_name(*path));
        }
        widgets::job_view::inline_status(ctx, *open_job);
        ImGui::Dummy(ImVec2(0, 12));
    });
    ImGui::EndChild();
    if (!pick) return;
    // The pick is handled once the child window is closed, and both kinds go through guard instead
    // of opening anything here.
    if (std::holds_alternative<viewer::EmptyPick::Browse>(pick->value))
        guard(OcrAction::browse(), ctx);
    else
        guard(OcrAction::open(std::get<viewer::EmptyPick::Recent>(pick->value).path), ctx);
}

void OcrScreen::workspace(AppCtx& ctx) {
    const theme::Palette& p = theme::current();
    // Read once, before the panels move the cursor; all heights and widths below are shares of
    // this one size.
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Draws a fixed-height band with a card in it and runs the body inside that card. Toolbar and
    // status bar share it, which keeps their heights equal to what the middle is computed from.
    auto panel = [&](const char* id, float height, auto&& body) {
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ui::to_vec4(p.panel_fill));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 6));
        // ImGui ignores the window padding of a child without a border unless this flag asks for
        // it.
        ImGui::BeginChild(id, ImVec2(avail.x, height), false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                                              ImGuiWindowFlags_AlwaysUseWindowPadding);
        const ImVec2 min = ImGui::GetCursorScreenPos();
        const ImVec2 max(min.x + ImGui::GetContentRegionAvail().x, min.y + ImGui::GetContentRegionAvail().y);
        card_background(ImGui::GetWindowDrawList(), min, max, 10.0f, ImVec2(0, 0), 0.0f, 0, 0);
        ImGui::SetCursorScreenPos(ImVec2(min.x + 8, min.y + 6));
        {
            // Leaves 8 points on either side: a card from x 100 to 500 gives the body 108 to 492.
            NarrowWork narrow(min.x + 8, max.x - min.x - 16);
            body();
        }
        ImGui::EndChild();
        ImGui::PopStyleVar();
        ImGui::PopStyleColor();
    };
    panel("###ocr_toolbar", kPanelHeight, [&] { toolbar(ctx); });
    // What remains after both bands and the two gaps between the three rows: 700 high with a
    // spacing of 4 leaves 700 - 116 - 8 = 576. The floor of 40 keeps the height positive in a tiny
    // window, where a zero or negative value would mean something else to BeginChild.
    const float middle = std::max(avail.y - 2 * kPanelHeight - 2 * ImGui::GetStyle().ItemSpacing.y, 40.0f);

    ImGui::PushStyleColor(ImGuiCol_ChildBg, ui::to_vec4(pane_fill()));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    const bool side = avail.x >= kNarrowWindow && show_preview;
    float side_width = 0;
    if (side) {
        // A window 1000 wide gives the preview 420. The clamp needs its lower bound below its
        // upper one; the narrow-window limit ensures that, as 0.58 of 720 is already about 417.
        side_width = std::clamp(avail.x * 0.42f, 240.0f, avail.x * 0.58f);
        ImGui::BeginChild("###ocr_preview_panel", ImVec2(side_width, middle), false, ImGuiWindowFlags_NoScrollbar);
        preview_pane(ctx);
        ImGui::EndChild();
        ImGui::SameLine(0, 1);
    } else {
        // No preview is drawn, so its old rectangle must not catch the pointer in the test at the
        // end.
        preview_rect.reset();
    }
    // Only noted while drawing; the recognition starts after the panels are done, so the pages
    // don't change under the code that draws them.
    bool retry = false;
    ImGui::BeginChild("###ocr_central", ImVec2(0, middle), false, ImGuiWindowFlags_NoScrollbar);
    if (show_languages) {
        language_panel(ctx);
    } else {
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        if (run) {
            const bool dark = p.dark;
            draw->AddRectFilled(at, ImVec2(at.x + width, at.y + 3), ui::to_u32(widgets::accent_at(dark, 38.0f / 255.0f)));
            // Stays 0 until the job has reported a total, which leaves just the pale track
            // visible.
            float fraction = 0;
            if (run->job.progress && run->job.progress->total > 0)
                fraction = std::min(1.0f, float(run->job.progress->done) / float(run->job.progress->total));
            draw->AddRectFilled(at, ImVec2(at.x + width * fraction, at.y + 3), ui::to_u32(widgets::accent(dark)));
        }
        // The strip's 3 points are reserved with or without a run, so the text doesn't jump when
        // one starts or ends.
        ImGui::Dummy(ImVec2(width, 3));
        retry = error_band(ctx);
        const ImVec2 pane_min = ImGui::GetCursorScreenPos();
        const ImVec2 pane_avail = ImGui::GetContentRegionAvail();
        // Taken below the error band, so a pointer over the band doesn't count as being over the
        // text.
        text_pane_state.rect = ImRect(pane_min, ImVec2(pane_min.x + pane_avail.x, pane_min.y + pane_avail.y));
        text_pane(ctx);
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();

    panel("###ocr_status", kPanelHeight, [&] { status_bar(ctx); });
    if (retry) recognize(ctx, pages_without_text());

    // The pane under the pointer leads; the other follows on the next frame.
    const ImVec2 q = ImGui::GetIO().MousePos;
    // ImGui reports an invalid position when there is no mouse to follow; neither pane leads then.
    if (!ImGui::IsMousePosValid(&q)) return;
    auto inside = [&](const ImRect& r) { return q.x >= r.Min.x && q.x <= r.Max.x && q.y >= r.Min.y && q.y <= r.Max.y; };
    // One pane at most writes current_page here, so the two can't chase each other's scrolling.
    // The comparison with current_page matters as well: without it a scroll request would be made
    // on each frame and would hold the other pane in place. The text rectangle outlives its frame
    // while the language panel is open, hence the show_languages test in the second branch.
    if (preview_rect && inside(*preview_rect)) {
        if (preview_page != current_page) {
            current_page = preview_page;
            text_pane_state.scroll_to = preview_page;
        }
    } else if (text_pane_state.rect && !show_languages && inside(*text_pane_state.rect) &&
               text_pane_state.focus_page != current_page) {
        current_page = text_pane_state.focus_page;
        // The preview was already drawn in this frame, so it picks up the request in the next one.
        preview_scroll = current_page;
    }
}

// --- the page preview

void OcrScreen::preview_pane(AppCtx& ctx) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    preview_rect = ImRect(min, ImVec2(min.x + avail.x, min.y + avail.y));
    ui::Host& host = ui::host();
    if (preview && host.textures) preview->receive(*host.textures);
    if (!opened) return;
    // Laid out once at scale 1 to learn the widest page, then again at the scale that fits it.
    const viewer::PageLayout natural = viewer::PageLayout::make(opened->sizes, 0, 1.0f, viewer::kPageGap);
    // 32 points are kept free beside the widest page: 632 available and a page of 800 give 600 /
    // 800 = 0.75. Without a width the scale is 1, which avoids dividing by zero.
    float s = natural.widest > 0 ? std::clamp((avail.x - 32.0f) / natural.widest, 0.25f, 5.0f) : 1.0f;
    const viewer::PageLayout layout = viewer::PageLayout::make(opened->sizes, 0, s, viewer::kPageGap);

    ImGui::BeginChild("###ocr_preview", ImVec2(0, 0), false);
    // Served inside the child, because SetScrollY acts on the current window, and cleared at once,
    // so the user can scroll freely afterwards. A page outside the layout scrolls to the top.
    if (preview_scroll) {
        const std::size_t target = *preview_scroll;
        preview_scroll.reset();
        ImGui::SetScrollY(target < layout.tops.size() ? std::max(layout.tops[target] - viewer::kPageGap, 0.0f) : 0.0f);
    }
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // One empty item as tall as the whole document gives the child its full scroll range, although
    // just the visible pages are painted.
    ImGui::Dummy(ImVec2(width, layout.height));
    const float top = ImGui::GetScrollY(), height = ImGui::GetWindowHeight();
    const viewer::PageLayout::Visible visible = layout.visible(top, top + height);
    const std::optional<std::uint32_t> running = running_page();
    const bool dark = theme::current().dark;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    std::optional<std::size_t> clicked;
    // The range is half open: end is the first page that is no longer visible.
    for (std::size_t i = visible.first; i < visible.end; ++i) {
        const viewer::PageSize size = layout.sizes[i];
        const ImVec2 a(origin.x + (width - size[0]) * 0.5f, origin.y + layout.tops[i]);
        const ImRect rect(a, ImVec2(a.x + size[0], a.y + size[1]));
        viewer::paint_page(preview ? preview->get(viewer::Surface::Page, i) : nullptr, rect, 0, false,
                           preview && preview->failed_page(viewer::Surface::Page, i)
                               ? std::string_view(ctx.i18n.t("viewer.page_failed"))
                               : std::string_view{});
        if (running && *running == i) {
            draw->AddRectFilled(rect.Min, rect.Max, ui::to_u32(widgets::accent_at(dark, 20.0f / 255.0f)));
            const ImVec2 keep = ImGui::GetCursorScreenPos();
            // Puts the spinner's centre 18 points in from the top and right edges; the 8 is its
            // radius. The cursor is put back afterwards, so the overlay doesn't affect the layout.
            ImGui::SetCursorScreenPos(ImVec2(rect.Max.x - 18 - 8, rect.Min.y + 18 - 8));
            ui::spinner(8.0f);
            ImGui::SetCursorScreenPos(keep);
        }
        if (i == current_page)
            draw->AddRect(ImVec2(rect.Min.x - 3, rect.Min.y - 3), ImVec2(rect.Max.x + 3, rect.Max.y + 3),
                          ui::to_u32(widgets::accent_at(dark, 179.0f / 255.0f)), 2.0f, 0, 2.0f);
        const ImVec2 keep = ImGui::GetCursorScreenPos();
        ImGui::SetCursorScreenPos(rect.Min);
        // The buttons share one label, so the page index has to tell them apart.
        ImGui::PushID(int(i));
        // ImGui doesn't accept an invisible button of zero size, hence the minimum of 1.
        if (ImGui::InvisibleButton("ocr-page", ImVec2(std::max(size[0], 1.0f), std::max(size[1], 1.0f)))) clicked = i;
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::PopID();
        ImGui::SetCursorScreenPos(keep);
    }
    preview_page = std::min(focus_page(layout.tops, top + 0.3f * height), layout.tops.empty() ? 0 : layout.tops.size() - 1);
    if (preview && visible.end > visible.first) {
        const float ppp = ImGui::GetIO().DisplayFramebufferScale.x;
        // Rounded up to quarter steps, so small resizes mostly ask for the same scale: 0.6 on a
        // display with 2 pixels per point gives 1.2, requested as 1.25. Rounding up means the page
        // is not enlarged when shown, as long as the floor and the step suffice.
        const float scale = std::max(std::ceil(s * ppp * 4.0f) / 4.0f, 0.25f);
        preview->request_visible(viewer::Surface::Page, visible.first, visible.end, scale);
    }
    ImGui::EndChild();
    if (clicked) {
        current_page = *clicked;
        text_pane_state.scroll_to = *clicked;
    }
}

// --- the language panel

void OcrScreen::language_panel(AppCtx& ctx) {
    bool start = false;
    ImGui::BeginChild("###ocr_languages", ImVec2(0, 0), false);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    ImGui::Dummy(ImVec2(0, std::max(avail.y * 0.03f, 24.0f)));
    // At most 620 wide and centred in what is left; in a narrow window the card shrinks and starts
    // at the left edge.
    const float width = std::min(avail.x - 24.0f, 620.0f);
    const float left = ImGui::GetCursorScreenPos().x + std::max(0.0f, (avail.x - width) * 0.5f);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The card's height is known only after its content is laid out. The content therefore goes to
    // channel 1 first and the background to channel 0 later; the merge then puts the background
    // underneath.
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    const ImVec2 card_min(left, ImGui::GetCursorScreenPos().y);
    ImGui::SetCursorScreenPos(ImVec2(left + 22, card_min.y + 22));
    {
        NarrowWork narrow(left + 22, width - 44);
        // The group turns the whole content into one item whose rectangle gives the card's bottom
        // edge below.
        ImGui::BeginGroup();
        const std::size_t found = document.with_source(), total = document.pages.size();
        // With no language choice yet the list is empty, and the mismatch count is worked out from
        // that.
        const std::vector<std::string> codes =
            language_step.choice ? language_step.choice->languages : std::vector<std::string>{};
        const std::size_t mismatched = mismatched_layers(codes).size();
        start = language_step.ui_with(ctx, ctx.i18n.t("ocr_start.start"), [&] {
            (void)ocr_start::text_layer_notice(ctx.i18n, found, mismatched, total, redo_text_layer);
        });
        ImGui::EndGroup();
    }
    // Must directly follow EndGroup; any item in between would replace the rectangle read here.
    const float bottom = ImGui::GetItemRectMax().y + 22;
    draw->ChannelsSetCurrent(0);
    card_background(draw, card_min, ImVec2(left + width, bottom), 10.0f, ImVec2(0, 6), 24.0f, 90, 26);
    draw->ChannelsMerge();
    ImGui::SetCursorScreenPos(ImVec2(card_min.x, bottom));
    // Moving the cursor alone doesn't extend the scroll range; this item does, and leaves room for
    // the shadow under the card.
    ImGui::Dummy(ImVec2(width, 24));
    ImGui::EndChild();
    // Left until the child is closed and the card is complete.
    if (start) start_recognition(ctx, false);
}

// --- the text pane and page blocks

void OcrScreen::text_pane(AppCtx& ctx) {
    // Draws the blocks near the view at positions computed from stored heights. Blocks that were
    // never drawn have an estimate, drawn ones their measured height, and each correction takes
    // effect in the next frame's layout.
    TextPane& tp = text_pane_state;
    const std::size_t n = document.pages.size();
    // Resizing keeps the heights already known; new pages get 0, which marks them for the estimate
    // below.
    tp.heights.resize(n, 0.0f);
    fields.resize(n);
    ImGui::BeginChild("###ocr_text_pane", ImVec2(0, 0), false);
    const float avail = ImGui::GetContentRegionAvail().x;
    const float paper = paper_width(avail);
    for (std::size_t i = 0; i < n; ++i)
        if (!(tp.heights[i] > 0)) tp.heights[i] = estimated_block_height(document.pages[i].text, paper);
    const BlockLayout layout = block_layout(tp.heights);
    if (tp.scroll_to) {
        const std::size_t target = *tp.scroll_to;
        tp.scroll_to.reset();
        // Scrolls so that the block sits as far below the pane's top as the first block does. An
        // index past the last page goes to the top.
        ImGui::SetScrollY(target < n ? layout.tops[target] - kFirstBlockTop : 0.0f);
    }
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(avail, layout.height));
    const float top = ImGui::GetScrollY(), height = ImGui::GetWindowHeight();
    const std::optional<std::uint32_t> running = running_page();
    std::optional<std::size_t> rerun, focused;
    for (std::size_t i = 0; i < n; ++i) {
        const float block_top = layout.tops[i];
        // Blocks well outside the view are skipped and keep their stored height. The margin draws
        // a little more than is visible, so blocks are measured before they scroll in.
        if (block_top + tp.heights[i] < top - kDrawMargin || block_top > top + height + kDrawMargin) continue;
        const float left = origin.x + (avail - paper) * 0.5f;
        ImGui::SetCursorScreenPos(ImVec2(left, origin.y + block_top));
        BlockEvent event = BlockEvent::None;
        {
            NarrowWork narrow(left, paper);
            ImGui::PushID(int(i));
            ImGui::BeginGroup();
            event = page_block(ctx, i, running && *running == i);
            ImGui::EndGroup();
            ImGui::PopID();
        }
        // Reads the group's rectangle, so no other item may come between EndGroup and this line.
        const float measured = ImGui::GetItemRectSize().y;
        // This frame was laid out with the old height, so a repaint is requested to place the
        // blocks below correctly. The tolerance stops tiny differences from asking for repaints
        // without end.
        if (std::abs(measured - tp.heights[i]) > kHeightTolerance) {
            tp.heights[i] = measured;
            ui::host().repaint->request();
        }
        if (event == BlockEvent::Rerun) rerun = i;
        if (event == BlockEvent::Focus) focused = i;
    }
    tp.focus_page = n == 0 ? 0 : std::min(focus_page(layout.tops, top + 0.3f * height), n - 1);
    ImGui::EndChild();
    // Entering or editing a text field makes its page current and brings the preview along.
    if (focused && *focused != current_page) {
        current_page = *focused;
        preview_scroll = *focused;
    }
    // Waits until the loop and the child are finished, because the loop still reads the document's
    // pages.
    if (rerun) recognize(ctx, {std::uint32_t(*rerun)});
}

// Draws one page's header row and card at the cursor and reports what the user did; text_pane acts
// on it. The caller must have narrowed the window to the paper's width, since that is where paper
// gets its value.
BlockEvent OcrScreen::page_block(AppCtx& ctx, std::size_t index, bool running) {
    if (index >= document.pages.size()) return BlockEvent::None;
    DocumentPage& page = document.pages[index];
    const I18n& t = ctx.i18n;
    const theme::Palette& palette = theme::current();
    BlockEvent event = BlockEvent::None;
    const float paper = ImGui::GetContentRegionAvail().x;
    const float left = ImGui::GetCursorScreenPos().x;

    // Header row.
    const float row_top = ImGui::GetCursorPosY();
    const float row_screen = ImGui::GetCursorScreenPos().y;
    const float line = ImGui::GetTextLineHeight();
    // Centres the line in the header row, with the item spacing that ImGui adds below it taken off
    // first.
    ImGui::SetCursorPosY(row_top + (kHeaderRow - ImGui::GetStyle().ItemSpacing.y - line) * 0.5f);
    {
        ui::FontScope strong(ui::Family::Strong, 16.0f);
        ui::text_weak(t.tf("ocr.page", {{"number", std::to_string(index + 1)}}));
    }
    if (page.from_text_layer()) {
        ImGui::SameLine(0, 12);
        ui::text_weak(ui::icon_caption(0xE702, t.t("ocr.text_layer")));
        ui::hover_text(t.t("ocr.text_layer_hint"));
    }
    if (page.edited()) {
        ImGui::SameLine(0, 12);
        ui::text_colored(ui::icon_caption(0xE3B4, t.t("ocr.edited")), widgets::accent(palette.dark));
    }
    // A page can be recognised again once it has text and is neither queued nor being worked on.
    if (page.source && page.state == PageState::Done) {
        ImGui::SameLine();
        ImGui::SetCursorScreenPos(ImVec2(left + paper - kHeaderRow, row_screen));
        if (widgets::sized_tool_button("ocr_rerun", ui::utf8(0xE036), t.t("ocr.rerun_page"), ImVec2(34, 34), 18.0f, false))
            event = BlockEvent::Rerun;
    }
    // Set outright, so the card starts at the same offset whichever badges or buttons the header
    // has.
    ImGui::SetCursorScreenPos(ImVec2(left, row_screen + kHeaderRow));

    // The card.
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Same order as in the language panel: content above, background added once the height is
    // known. The merge must come before the next block splits this same draw list.
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    const ImVec2 card_min = ImGui::GetCursorScreenPos();
    const float inner = paper - 2 * kCardMarginX;
    ImGui::SetCursorScreenPos(ImVec2(left + kCardMarginX, card_min.y + kCardMarginY));
    {
        NarrowWork narrow(left + kCardMarginX, inner);
        ImGui::BeginGroup();
        // A page with a source gets an editable field, even if its text is empty; the others get a
        // placeholder.
        if (page.source) {
            ui::FontScope text_font(ui::Family::Proportional, kPageTextSize);
            ui::WrapField& field = fields[index];
            // The field has nothing to display before it is first shown, so the page's own text
            // stands in for counting lines.
            const std::string& shown = field.display().empty() ? page.text : field.display();
            const std::size_t lines = std::size_t(std::count(shown.begin(), shown.end(), '\n')) + 1;
            // Height is the number of lines times the line height, plus the frame padding: 3 lines
            // of 20 with a padding of 3 make 66. On the first showing a long paragraph may contain
            // no newline and would count as one line, so the estimate sets a lower limit.
            const float field_height =
                std::max(float(lines) * ImGui::GetTextLineHeight(),
                         field.display().empty() ? estimate_text_height(page.text, inner) : 0.0f) +
                2 * ImGui::GetStyle().FramePadding.y;
            ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
            ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(palette.text));
            const ImVec2 field_at = ImGui::GetCursorScreenPos();
            const bool changed = field.show("##ocr-text", page.text, ImVec2(inner, field_height), false);
            // Refers to the last item, so it has to follow the field directly.
            const bool active = ImGui::IsItemActive();
            if (ImGui::IsItemActivated() || (active && changed)) event = BlockEvent::Focus;
            ImGui::PopStyleColor(2);
            // Painted straight into the draw list over the empty field, so it takes no space, and
            // hidden as soon as the field is being edited.
            if (page.text.empty() && !active) {
                const ImGuiStyle& style = ImGui::GetStyle();
                draw->AddText(ImVec2(field_at.x + style.FramePadding.x, field_at.y + style.FramePadding.y),
                              ui::to_u32(palette.weak_text), std::string(t.t("ocr.page_empty")).c_str());
            }
            if (running) ui::text_weak(t.t("ocr.page_running"));
        } else {
            const float start = ImGui::GetCursorPosY();
            ImGui::Dummy(ImVec2(inner, 60));
            const std::string label(running                          ? t.t("ocr.page_running")
                                    : page.state == PageState::Queued ? t.t("ocr.page_waiting")
                                                                      : t.t("ocr.page_pending"));
            // While running, the label shares its line with a spinner of one line height and a gap
            // of 8; both are included so that the pair is centred together.
            const float w = ImGui::CalcTextSize(label.c_str()).x + (running ? line + 8 : 0);
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (inner - w) * 0.5f));
            if (running) {
                ui::spinner(line * 0.5f);
                ImGui::SameLine(0, 8);
            }
            ui::text_weak(label);
            const float used = ImGui::GetCursorPosY() - start;
            // Fills the placeholder up to the smallest text height, the same minimum that the
            // estimate uses. The spacing is taken off because ImGui adds it after the item.
            if (used < kSmallestText) ImGui::Dummy(ImVec2(inner, kSmallestText - used - ImGui::GetStyle().ItemSpacing.y));
        }
        ImGui::EndGroup();
    }
    const float bottom = ImGui::GetItemRectMax().y + kCardMarginY;
    draw->ChannelsSetCurrent(0);
    card_background(draw, card_min, ImVec2(left + paper, bottom), 3.0f, ImVec2(0, 2), 10.0f, 90, 22);
    draw->ChannelsMerge();
    ImGui::SetCursorScreenPos(ImVec2(left, bottom));
    // An item without height at the card's bottom makes the caller's group end exactly there, so
    // the measured height includes the lower margin.
    ImGui::Dummy(ImVec2(paper, 0));
    return event;
}

}  // namespace ovisto::desktop::screens::ocr
