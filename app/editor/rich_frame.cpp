// The rich editor's frame: the fit modes, the ruler, the comments panel and the scroll area
// over the pages; the page frame (paper, bands, footnotes, menus, page clicks) and the body
// painter that places the blocks page by page.
#include <algorithm>
#include <cmath>
#include <limits>

#include <imgui_internal.h>

#include "app/editor/fonts.hpp"
#include "app/editor/page.hpp"
#include "app/editor/rich.hpp"
#include "app/editor/ruler.hpp"
#include "app/editor/view.hpp"
#include "app/state/i18n.hpp"
#include "core/spell/speller.hpp"
#include "core/document/chars.hpp"
#include "core/document/edit_stats.hpp"
#include "app/ui/color.hpp"
#include "app/ui/host.hpp"
#include "app/ui/text/text_system.hpp"

namespace ovisto::desktop::editor::rich {

namespace edit = document::edit;

namespace {

// Unlike the page measures, this width is not multiplied by the zoom: ui() takes it from the
// pages' width and gives it to the panel unchanged.
inline constexpr float kCommentsWidth = 260.0f;

// A pixel coordinate as an id part: saturated, NaN as 0.
int id_coord(float v) {
    if (std::isnan(v)) return 0;
    // The largest int becomes 2147483648 as a float, one more than an int can hold. The test is
    // therefore >= and not >, since casting that very value would be undefined behaviour.
    if (v >= static_cast<float>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= static_cast<float>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

ImU32 rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }

// One context menu per editor, opened from whichever story was clicked: its id does not
// depend on the id stack where the click was seen.
ImGuiID context_popup(ImGuiID editor) { return ImHashStr("rich-context-menu", 0, editor); }

// Whether this frame brings a key that edits or moves the caret: typed characters, or one of
// the keys a text area takes.
bool editing_key_waits() {
    if (!ImGui::GetIO().InputQueueCharacters.empty()) return true;
    static constexpr int kKeys[] = {ImGuiKey_Backspace, ImGuiKey_Delete,    ImGuiKey_Enter,   ImGuiKey_KeyPadEnter,
                                    ImGuiKey_LeftArrow, ImGuiKey_RightArrow, ImGuiKey_UpArrow, ImGuiKey_DownArrow,
                                    ImGuiKey_Home,      ImGuiKey_End,        ImGuiKey_PageUp,  ImGuiKey_PageDown,
                                    ImGuiKey_Tab};
    return std::any_of(std::begin(kKeys), std::end(kKeys), [](int k) { return ui::key_pressed(k, true); });
}

// The body or cell story whose text area lies nearest the point (first by height, then
// across), and the caret offset nearest it there.
std::optional<std::pair<StoryId, std::size_t>> nearest_caret(const std::vector<FrameInfo::PlacedStory>& stories,
                                                              ImVec2 point) {
    // Distance from v to the span lo..hi, and 0 inside it. For the span 10..20, v = 4 gives 6, v =
    // 15 gives 0 and v = 23 gives 3.
    auto gap = [](float v, float lo, float hi) { return v < lo ? lo - v : v > hi ? v - hi : 0.0f; };
    const FrameInfo::PlacedStory* best = nullptr;
    float best_dy = 0, best_dx = 0;
    for (const FrameInfo::PlacedStory& s : stories) {
        // A story without a layout is passed over here, which is why laid_out can be read through
        // best below without another test.
        if (!s.laid_out || !(s.story.is(StoryId::Tag::Body) || s.story.is(StoryId::Tag::Cell))) continue;
        const float dy = gap(point.y, s.min.y, s.max.y), dx = gap(point.x, s.min.x, s.max.x);
        // Height decides first, so width matters just for stories equally far up or down, such as
        // cells side by side in a row that holds the point (both dy = 0). On a full tie the
        // earlier story stays, since both comparisons are strict.
        if (!best || dy < best_dy || (dy == best_dy && dx < best_dx)) best = &s, best_dy = dy, best_dx = dx;
    }
    if (!best) return std::nullopt;
    // The layout counts from its own start, so the point is shifted by pos. The min and max used
    // above serve the distance alone.
    return std::pair{best->story, best->laid_out->offset_at(ImVec2(point.x - best->pos.x, point.y - best->pos.y))};
}

}  // namespace

// Runs one frame of the editor. Fonts and a picture waiting to be deleted are dealt with first,
// then the zoom and columns are settled, then the ruler, the pages and the comments panel are
// drawn from them. Changes to the document's blocks have to wait until page_frame is done, because
// it moves paragraphs out of the document while it shows them.
void RichEditor::ui(const i18n::I18n& i18n) {
    ui::text::TextSystem& engine = ui::text::TextSystem::current();
    fonts::install_pending(engine);
    // The request is emptied before delete_image runs, so one request deletes once.
    if (image_to_delete) delete_image(*std::exchange(image_to_delete, std::nullopt));
    collect_images();

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const bool comments = show_comments && !document.comments.empty();
    // With 1000 pixels available and a spacing of 8, the pages get 1000 - 260 - 8 = 732. The lower
    // bound of 1 keeps the width positive in a very narrow window.
    const float main_width = comments ? std::max(avail.x - kCommentsWidth - ImGui::GetStyle().ItemSpacing.x, 1.0f)
                                      : avail.x;

    if (header_footer_page && ui::consume_key(ImGuiKey_Escape)) header_footer_page.reset();

    // A key typed while no text area holds the keyboard (a click elsewhere took it) goes where
    // the caret last was: the caret is put back there before the stories take this frame's keys.
    // A selected picture takes its keys itself.
    if (editable && !focus_request && !selected_image && ImGui::GetCurrentContext()->ActiveId == 0 &&
        ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && editing_key_waits()) {
        // The old selection goes along with the story, so typing replaces selected text just as it
        // would have before the focus was lost. Without a remembered story the caret is left to
        // focus_start.
        if (caret_story) {
            focus_request = std::pair{*caret_story, selection};
        } else {
            focus_start();
        }
    }

    ViewGeometry g;
    g.page = document.section.page;
    g.web = web_layout;
    g.web_width = std::max(main_width - 48, 1.0f);
    // Web layout passes fit mode 0 whatever the user chose. The resulting zoom is written back to
    // zoom_, so the next frame starts from the fitted value and not from the one set before.
    const page::Fit f = page::fit(web_layout ? 0 : fit_mode, web_layout, main_width, g.page.width, zoom_);
    zoom_ = f.zoom;
    g.zoom = zoom_;
    g.columns = f.columns;

    ImGui::BeginGroup();
    if (show_ruler && !g.web && g.columns == 1) {
        const ruler::Indents indents{paragraph_format.indent_left, paragraph_format.indent_right,
                                     paragraph_format.indent_first};
        // frame.page_left is still the value of the previous frame, because page_frame sets it
        // further down. The ruler therefore follows a sideways shift of the page one frame late.
        const auto edit = ruler::show(g, indents, caret_story.has_value() && editable, frame.page_left);
        if (edit) {
            if (const auto* i = std::get_if<ruler::IndentsEdit>(&*edit)) {
                apply(Command::indents(i->left, i->right, i->first));
            } else if (const auto* m = std::get_if<ruler::MarginsEdit>(&*edit)) {
                // The edit carries margins and distances but no paper size, so it is laid over a
                // copy of the current setup. The geometry g was filled before this, so the pages
                // below are still drawn with the old margins in this frame.
                document::PageSetup p = document.section.page;
                p.margin_top = m->top;
                p.margin_right = m->right;
                p.margin_bottom = m->bottom;
                p.margin_left = m->left;
                p.header_distance = m->header_distance;
                p.footer_distance = m->footer_distance;
                apply(Command::page_setup(p));
            }
        }
    }
    ImGui::PushID(static_cast<int>(id));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, 0);
    if (ImGui::BeginChild("scroll", ImVec2(main_width, ImGui::GetContentRegionAvail().y), false,
                          ImGuiWindowFlags_HorizontalScrollbar)) {
        // The flag spans the time in which paragraphs may be away from the document, moved into
        // the story being shown. A style change put off during that time is carried out right
        // after, when the paragraphs are back in their places.
        stories_out = true;
        page_frame(g, i18n);
        stories_out = false;
        if (deferred_paint) {
            // The style is moved to a local and the request emptied before change_runs, so the
            // change is made once.
            const document::RunStyle style = std::move(*deferred_paint);
            deferred_paint.reset();
            change_runs(edit::StyleChange::with_style(style));
        }
    }
    // EndChild is due even when BeginChild returned false, so it stands outside the if. The same
    // holds for the comments panel below.
    ImGui::EndChild();
    ImGui::PopStyleColor();
    // The group makes the ruler and the scroll area one item, so SameLine sets the comments panel
    // beside both. For the same reason the panel takes the height measured before the ruler was
    // drawn.
    ImGui::EndGroup();
    if (comments) {
        ImGui::SameLine();
        if (ImGui::BeginChild("comments", ImVec2(kCommentsWidth, avail.y), true)) comments_panel(i18n);
        ImGui::EndChild();
    }
    ImGui::PopID();
}

// Shows one story and returns its paragraphs after the edits of this frame. The caller moves the
// paragraphs in and must put the returned ones back into the document, as body and the note code
// do, or the text is lost.
Flow RichEditor::run_story(const StoryId& s, Flow paragraphs, story::StoryInput input, story::StoryOutput* kept) {
    const story::RichCopy* rich = nullptr;
    story::RichCopy copy;
    if (clipboard && editable) {
        copy.text = clipboard->first;
        copy.paragraphs = clipboard->second;
        // This points at the local copy, which therefore has to live until show_story returns. In
        // a read-only editor it stays null and no rich paste is offered.
        rich = &copy;
    }
    story::StoryOutput out = story::show_story(std::move(paragraphs), std::move(input), rich);
    if (out.copied && out.has_focus) copy_requested = true;
    finish_story(s, out);
    if (out.secondary_clicked && out.laid_out) {
        // The word under the pointer, for the context menu.
        const ImVec2 at(out.pointer.x - out.laid_out_pos.x, out.pointer.y - out.laid_out_pos.y);
        const std::size_t o = out.laid_out->offset_at(at);
        const std::string text = edit::flow_text(out.paragraphs);
        const auto w = edit::word_at(text, o);
        ContextTarget target;
        // Word bounds count characters while substr counts bytes. In the UTF-8 text "né le" the
        // word "le" is characters 3 to 5 but bytes 4 to 6, since é takes two. The range kept for
        // the menu stays in characters.
        const std::size_t a = document::chars::byte_offset(text, w.start);
        const std::size_t b = document::chars::byte_offset(text, w.end);
        target.word = text.substr(a, b - a);
        target.story = s;
        target.range = {w.start, w.end};
        // An empty word, such as one found at a blank, is not looked up, and without a speller
        // nothing counts as misspelled.
        target.misspelled = !target.word.empty() && speller && !speller->misspelled(target.word).empty();
        // The style of the character under the pointer (the one before offset o + 1).
        target.link = edit::style_at(out.paragraphs, o + 1).link;
        context_target = std::move(target);
        // The target is stored before the popup opens, and the id is the one page_frame passes to
        // BeginPopupEx. A plain OpenPopup here would hash the name with the id stack of the
        // clicked story, and the menu would not be found.
        ImGui::OpenPopupEx(context_popup(id), ImGuiPopupFlags_NoOpenOverExistingPopup);
    }
    // These fields are copied out now because out is moved into commit_story on return. The caller
    // needs the pager to go on after this story, and the focus to know when a note is left.
    if (kept) {
        kept->pager = out.pager;
        kept->text_min = out.text_min;
        kept->text_max = out.text_max;
        kept->has_focus = out.has_focus;
    }
    return commit_story(s, std::move(out));
}

// Draws the pages in an order set by what depends on what: the note heights are needed to break
// the body into pages, and the body must be placed before the number of pages is known. The paper,
// bands and footnotes, which depend on that number, come after the body, and clicks and scrolling
// come last.
void RichEditor::page_frame(const ViewGeometry& g, const i18n::I18n& i18n) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList& draw = *window->DrawList;
    const ImVec2 region = ImGui::GetCursorScreenPos();
    const float available = ImGui::GetContentRegionAvail().x;
    const float z = g.zoom;

    // 1. Origin.
    const float inset = page::left_inset(g, available, frame.page_count);
    const ImVec2 origin(region.x + inset, region.y + page::kPageGap);
    frame.origin = origin;
    frame.page_left = origin.x;
    frame.geometry = g;

    // 2. The paper goes beneath everything drawn in between.
    draw.ChannelsSplit(2);
    // The body is painted in channel 1 before the size of the paper is known. The paper goes into
    // channel 0 later, and ChannelsMerge puts channel 0 first, so the text still lies on top.
    draw.ChannelsSetCurrent(1);

    // 3. Context menus and the places of images and column borders are collected anew.
    frame.menu_anchors.clear();
    frame.image_rects.clear();
    frame.column_borders.clear();
    frame.stories.clear();

    // 4. Notes.
    const page::Metrics m0 = page::metrics(g, frame.web_height);
    // The part left out is the column for the note's number; the note text is painted at the same
    // offset further down. A text width of 600 at zoom 1 leaves about 581 for the note.
    const float note_width = std::max(m0.text_width - 18.666668f * z, 1.0f);
    layout::FlowStyle note_style;
    note_style.zoom = z;
    // The heights come out of this very layout, so the notes are laid out with an empty list in
    // their place.
    note_style.note_heights = std::make_shared<const std::vector<float>>();
    ui::text::TextSystem& engine = ui::text::TextSystem::current();
    const auto notes = layout_notes(engine, note_width, note_style);
    auto heights = std::make_shared<std::vector<float>>();
    // One entry is added per note, even for one without a layout, so that the list can be indexed
    // by note number. At zoom 1 a note 30 high takes 38 with the gap below it, and a missing one
    // takes 1 + 8 = 9.
    for (const auto& n : notes) heights->push_back(std::max(n ? n->max.y - n->min.y : 0.0f, 1.0f) + 8 * z);

    // 5.-6. The body and the page count.
    const layout::Pager pager = body(g, heights, origin);
    // The pager ends on the index of the last page, counted from 0: an index of 2 means three
    // pages. Web layout is a single page, as tall as what the body used.
    const std::size_t count = g.web ? 1 : pager.page + 1;
    frame.page_count = count;
    frame.page_sections = page::page_sections(count, pager.section_pages);
    frame.web_height = g.web ? pager.used : 0;
    // Measured again because the web height has just changed; m0 was made with the height of the
    // previous frame.
    const page::Metrics m = page::metrics(g, frame.web_height);

    // 7.-8. What the clip rectangle shows.
    const ImRect clip = window->ClipRect;
    const std::vector<std::size_t> visible =
        g.web ? std::vector<std::size_t>{0} : page::visible_pages(g, origin, count, clip.Min, clip.Max);
    frame.page_in_view = g.web ? 0 : page::page_at(g, origin, count, clip.GetCenter());
    frame.visible_pages = visible;
    frame.note_areas.clear();

    // 9. Paper.
    draw.ChannelsSetCurrent(0);
    for (std::size_t p : visible) {
        const ImVec2 corner = g.web ? origin : page::page_corner(g, origin, p);
        const ImVec2 size = g.web ? ImVec2(g.web_width, frame.web_height + 96 * z) : ImVec2(m.width, m.height);
        const ImVec2 max(corner.x + size.x, corner.y + size.y);
        for (const page::Shape& s : page::page_shapes(corner, max, rgb(213, 218, 225))) {
            switch (s.kind) {
                case page::Shape::Kind::Shadow:
                    // A soft shadow: a few widening rectangles of falling alpha.
                    for (int i = 3; i >= 1; --i) {
                        // With a blur of 12 the rectangles grow by 6, 4 and 2, with alphas 28/4 =
                        // 7, 28/3 = 9 and 28/2 = 14 in whole numbers. They overlap, so the shadow
                        // darkens towards the paper.
                        const float grow = s.blur * static_cast<float>(i) / 6.0f;
                        draw.AddRectFilled(ImVec2(s.min.x - grow, s.min.y - grow), ImVec2(s.max.x + grow, s.max.y + grow),
                                           IM_COL32(0, 0, 0, 28 / (i + 1)), grow);
                    }
                    draw.AddRectFilled(s.min, s.max, ui::to_u32(ui::Rgba{0, 0, 0, 28}));
                    break;
                case page::Shape::Kind::Paper: draw.AddRectFilled(s.min, s.max, s.fill); break;
                case page::Shape::Kind::Border:
                    // AddRect draws its line half a pixel inside the rectangle it gets. Growing
                    // the rectangle by that half puts the line on the paper's edge.
                    draw.AddRect(ImVec2(s.min.x - 0.5f, s.min.y - 0.5f), ImVec2(s.max.x + 0.5f, s.max.y + 0.5f), s.stroke,
                                 0, 0, s.stroke_width);
                    break;
            }
        }
        if (!g.web) {
            const float l = corner.x + m.left, t = corner.y + m.top;
            const float r = corner.x + m.width - m.right, b = corner.y + m.height - m.bottom;
            // The second vector of each pair points away from the text area, so that the marks lie
            // in the margins and not over the text.
            const std::pair<ImVec2, ImVec2> corners[4] = {
                {ImVec2(l, t), ImVec2(-1, -1)}, {ImVec2(r, t), ImVec2(1, -1)},
                {ImVec2(l, b), ImVec2(-1, 1)}, {ImVec2(r, b), ImVec2(1, 1)}};
            for (const page::Segment& s : page::corner_marks(corners, 16 * z)) draw.AddLine(s.a, s.b, rgb(184, 192, 204));
        }
    }
    draw.ChannelsSetCurrent(1);

    // 10. Bands and footnotes.
    if (!g.web) {
        for (std::size_t p : visible) {
            // The pair the export puts on this page; the stories edit only the document's own
            // section's first-page and default pairs, on the pages that show them.
            const page::PageBands bands = page::page_bands(document, frame.page_sections, p);
            const bool is_first = bands.pair == page::PageBands::Pair::First;
            const bool own_pair = bands.pair != page::PageBands::Pair::Even;
            const bool header_story = own_pair && bands.header_own;
            const bool footer_story = own_pair && bands.footer_own;
            const ImVec2 corner = page::page_corner(g, origin, p);
            const float text_left = corner.x + m.left, text_top = corner.y + m.top;
            const float text_bottom = corner.y + m.height - m.bottom;
            const float page_bottom = corner.y + m.height;
            // The header and footer distances are in points and need the conversion and the zoom;
            // the values in m are already in pixels at this zoom. The header is measured from the
            // top edge of the page, the footer from the bottom edge.
            const float header_y = corner.y + g.page.header_distance * kPxPerPt * z;
            const float footer_y = page_bottom - g.page.footer_distance * kPxPerPt * z;
            ImGui::PushID(static_cast<int>(p));
            // Both bands must be editable here, since the header and the footer are opened
            // together. An empty header_footer_page equals no page, so normal viewing takes the
            // other branch.
            if (header_footer_page == p && header_story && footer_story) {
                for (std::size_t q : visible) {
                    const ImVec2 cq = page::page_corner(g, origin, q);
                    // The text area of each visible page is greyed, not just that of the page
                    // being edited, since the body takes no input in this mode.
                    draw.AddRectFilled(ImVec2(cq.x + m.left, cq.y + m.top),
                                       ImVec2(cq.x + m.width - m.right, cq.y + m.height - m.bottom),
                                       ui::to_u32(ui::Rgba{140, 140, 140, 140}));
                }
                edit_margin(StoryId::header(is_first), false, text_left, header_y, m.text_width, z);
                edit_margin(StoryId::footer(is_first), true, text_left, footer_y, m.text_width, z);
                const std::string caption(i18n.t(is_first ? "editor.first_page_header" : "editor.header_footer"));
                ui::text::LayoutJob job;
                ui::text::TextFormat format;
                format.size = 12 * z;
                format.color = rgb(37, 99, 235);
                job.append(caption, 0, format);
                const auto laid = engine.layout(job);
                // The caption is raised by its own height, so its lower edge meets the top of the
                // text area.
                engine.paint(draw, *laid, ImVec2(text_left, text_top - (laid->max.y - laid->min.y)),
                             ui::text::Rect{clip.Min, clip.Max}, ui::host().textures);
            } else {
                if (header_story) paint_margin(StoryId::header(is_first), p, count, false, text_left, header_y, m.text_width, z);
                else paint_margin(*bands.header, p, count, false, text_left, header_y, m.text_width, z);
                if (footer_story) paint_margin(StoryId::footer(is_first), p, count, true, text_left, footer_y, m.text_width, z);
                else paint_margin(*bands.footer, p, count, true, text_left, footer_y, m.text_width, z);
                const ImGuiID header_id = ImGui::GetID("margin");
                // Makes an area of the margin answer to a double click without taking room in the
                // layout, hence the item size of 0. The header and footer bands share the name
                // "band", so the coordinate is pushed to give them different ids.
                auto band = [&](ImVec2 a, ImVec2 b, int coord, const StoryId& story) {
                    ImGui::PushID(coord);
                    const ImGuiID bid = ImGui::GetID("band");
                    ImGui::PopID();
                    const ImRect bb(a, b);
                    if (bb.GetWidth() <= 0 || bb.GetHeight() <= 0) return;
                    ImGui::SetCursorScreenPos(a);
                    ImGui::ItemSize(ImVec2(0, 0));
                    if (!ImGui::ItemAdd(bb, bid)) return;
                    const bool hovered = ImGui::ItemHoverable(bb, bid);
                    if (hovered && editable && header_story && footer_story &&
                        ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
                        // The branch for this page is already chosen, so editing starts in the
                        // next frame, when the focus request puts the caret at the start of the
                        // band that was clicked.
                        header_footer_page = p;
                        focus_request = std::pair{story, edit::Range{0, 0}};
                    }
                };
                (void)header_id;
                band(ImVec2(text_left, corner.y), ImVec2(corner.x + m.width - m.right, text_top), id_coord(corner.y),
                     StoryId::header(is_first));
                band(ImVec2(text_left, text_bottom), ImVec2(corner.x + m.width - m.right, page_bottom),
                     id_coord(page_bottom - m.bottom), StoryId::footer(is_first));
            }

            // Footnotes of this page stack upwards from the foot of its text area.
            std::vector<std::size_t> on_page;
            for (const auto& [pg, n] : pager.note_pages)
                if (pg == p) on_page.push_back(n);
            if (!on_page.empty()) {
                float total = 0;
                for (std::size_t n : on_page) total += n < heights->size() ? (*heights)[n] : 0;
                const float x = text_left;
                // The total is taken first so that the notes can be drawn downwards and still end
                // at the foot of the text. With heights 38 and 24 and a foot at 900, the first
                // starts at 838, the second at 876, and the last ends at 900.
                float y = text_bottom - total;
                draw.AddLine(ImVec2(x, y - 4), ImVec2(x + 0.33f * m.text_width, y - 4), rgb(201, 207, 216));
                for (std::size_t n : on_page) {
                    const float h = n < heights->size() ? (*heights)[n] : 0;
                    ui::text::LayoutJob job;
                    ui::text::TextFormat format;
                    format.size = 12 * z;
                    job.append(std::to_string(n + 1), 0, format);
                    engine.paint(draw, *engine.layout(job), ImVec2(x, y), ui::text::Rect{clip.Min, clip.Max},
                                 ui::host().textures);
                    const ImVec2 a(x + 18.666668f * z, y), b(x + m.text_width, y + h);
                    // The area starts at x, so a click on the note's number also counts as a click
                    // on the note.
                    frame.note_areas.push_back({p, n, ImVec2(x, y), b});
                    ImGui::PushID(static_cast<int>(n));
                    if (revealed_note == n && n < document.notes.size()) {
                        story::StoryInput input = story_input(StoryId::note(n), b.x - a.x, z);
                        // The paragraphs are moved out for the time of the story, and the clear
                        // leaves the note's list surely empty after the move. put_story brings
                        // them back below; leaving this block before that would empty the note.
                        Flow ps = std::move(document.notes[n].paragraphs);
                        document.notes[n].paragraphs.clear();
                        ImGui::SetCursorScreenPos(a);
                        story::StoryOutput kept;
                        Flow back = run_story(StoryId::note(n), std::move(ps), std::move(input), &kept);
                        // A click while the note has no focus ends its editing, and from the next
                        // frame it is painted as plain text again.
                        if (!kept.has_focus && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) revealed_note.reset();
                        put_story(StoryId::note(n), std::move(back));
                    } else {
                        if (n < notes.size() && notes[n] && !notes[n]->rows.empty())
                            engine.paint(draw, *notes[n], a, ui::text::Rect{clip.Min, clip.Max}, ui::host().textures);
                        const ImRect bb(a, b);
                        const ImGuiID nid = ImGui::GetID("note");
                        ImGui::SetCursorScreenPos(a);
                        ImGui::ItemSize(ImVec2(0, 0));
                        if (ImGui::ItemAdd(bb, nid) && ImGui::ItemHoverable(bb, nid) && editable &&
                            ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
                            revealed_note = n;
                            focus_request = std::pair{StoryId::note(n), edit::Range{0, 0}};
                        }
                    }
                    ImGui::PopID();
                    y += h;
                }
            }
            ImGui::PopID();
        }
    }
    draw.ChannelsMerge();

    // A click on the page that nothing took (a margin, the blank page below the text, the gap
    // between paragraphs) puts the caret on the nearest line, as typing next goes there.
    if (g.columns == 1 && !header_footer_page && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
        ImGui::GetCurrentContext()->ActiveId == 0 && ImGui::IsWindowHovered()) {
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        const bool on_object = std::any_of(frame.image_rects.begin(), frame.image_rects.end(), [&](const auto& r) {
            return ImRect(r.second.first, r.second.second).Contains(mouse);
        }) || std::any_of(frame.note_areas.begin(), frame.note_areas.end(), [&](const FrameInfo::NoteArea& n) {
            return ImRect(n.min, n.max).Contains(mouse);
        });
        // Pictures and notes are left out because they only paint and watch for clicks of their
        // own; without this test such a click would also move the caret into the text.
        if (!on_object) {
            if (auto at = nearest_caret(frame.stories, mouse)) {
                // The range is empty, a caret and no selection. The stories have already been
                // shown, so the request is met in the next frame, and the repaint makes sure that
                // one comes.
                focus_request = std::pair{at->first, edit::Range{at->second, at->second}};
                ui::host().repaint->request();
            }
        }
    }

    // 11. The context menu of every story shown.
    if (ImGui::BeginPopupEx(context_popup(id), ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                                           ImGuiWindowFlags_NoSavedSettings)) {
        context_menu_ui(i18n);
        ImGui::EndPopup();
    }

    // 12. The scrolled content.
    const ImVec2 size = page::content_size(g, count, frame.web_height);
    const ImRect content(region, ImVec2(region.x + inset + size.x + page::kPageGap, region.y + size.y + 48));
    // Drawing the stories has moved the cursor about, so it is set back before the whole content
    // is reported as one item. That item gives the scroll area its full extent, including pages
    // outside the view.
    ImGui::SetCursorScreenPos(region);
    ImGui::ItemSize(content);
    if (g.columns > 1) {
        const ImGuiID cid = ImGui::GetID("pages");
        if (ImGui::ItemAdd(content, cid) && ImGui::ItemHoverable(content, cid) &&
            ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
            // The clicked page is opened at zoom 1. The columns of this frame are already fixed,
            // so the request passes through step 13 unmet and waits until a later frame shows a
            // single column.
            page_request = page::page_at(g, origin, count, ImGui::GetIO().MousePos);
            fit_mode = 0;
            zoom_ = 1.0f;
        }
    }

    // 13. A page asked for is scrolled into view once one column shows.
    if (page_request) {
        const std::size_t p = *page_request;
        page_request.reset();
        if (g.columns == 1) {
            const ImVec2 a = g.web ? origin : page::page_corner(g, origin, p);
            // In web layout the whole page may be far taller than the window, so just a strip at
            // its top is scrolled into view.
            const ImVec2 b = g.web ? ImVec2(a.x + g.web_width, a.y + 96 * z) : ImVec2(a.x + m.width, a.y + m.height);
            ImGui::ScrollToRect(window, ImRect(a, b));
        } else {
            // The request is put back, as the place of the page will change once the columns do.
            page_request = p;
        }
    }
}

// Places the blocks one after another and returns the pager as it stands at the end. The pager st
// carries the current page, the height used on it and the space taken by notes from block to
// block. Paragraphs that form a flow are handed to a text story that breaks them over pages
// itself; other blocks are fitted whole.
layout::Pager RichEditor::body(const ViewGeometry& g, std::shared_ptr<const std::vector<float>> note_heights,
                               ImVec2 origin) {
    const page::Metrics m = page::metrics(g);
    const float z = g.zoom;
    layout::Pager st;
    st.geometry = g;
    st.body_height = m.text_height;
    if (document.sections.size() > 1) {
        auto starts = std::make_shared<std::vector<bool>>();
        for (const document::BodySection& s : document.sections) starts->push_back(s.new_page);
        st.section_new_page = std::move(starts);
    }

    // This works on st and may change where the next block goes, so place() has to be asked after
    // it. Asking before would draw the block at its old position.
    auto fit = [&](float h) { page::fit_block(st, h); };
    auto gap = [&] {
        // Nothing is added at the top of a page, so its first block starts at the text edge. The
        // cap stops a gap from running past the page: with a text height of 900 and 896 used, the
        // result is 900 and not 904.
        if (st.used > 0) st.used = std::min(st.used + 8 * z, m.text_height);
    };
    auto place = [&] { return page::current_place(g, origin, st); };
    ImDrawList& draw = *ImGui::GetWindowDrawList();

    const auto segments = edit::segments(document.blocks);
    // The segments are computed once, but editing a flow can change the number of blocks. If a
    // flow of blocks 0 to 3 comes back as five paragraphs, shift becomes 2, and a segment recorded
    // as 3 to 4 is then read at 5 to 6.
    std::ptrdiff_t shift = 0;
    std::map<std::size_t, std::shared_ptr<layout::FlowMemo>> memos;
    for (const edit::FlowSegment& seg : segments) {
        const auto first = static_cast<std::ptrdiff_t>(seg.first) + shift;
        const auto last = static_cast<std::ptrdiff_t>(seg.last) + shift;
        // After the shift a range may no longer lie within the blocks; it is then skipped for this
        // frame instead of being read out of bounds.
        if (first < 0 || last > static_cast<std::ptrdiff_t>(document.blocks.size()) || first >= last) continue;
        const auto s = static_cast<std::size_t>(first), e = static_cast<std::size_t>(last);
        if (seg.kind == edit::FlowSegment::Kind::Flow) {
            const StoryId sid = StoryId::body(s);
            Flow ps;
            ps.reserve(e - s);
            // Taken out, not copied: the text area hands them back through put_body.
            for (std::size_t b = s; b < e; ++b)
                if (auto* p = std::get_if<document::Paragraph>(&document.blocks[b])) ps.push_back(std::move(*p));
            story::StoryInput input = story_input(sid, m.text_width, z);
            // With several columns a click has to reach the page chooser, and while a header or
            // footer is open the body is only shown.
            input.interactive = g.columns == 1 && !header_footer_page;
            const ImVec2 at = place();
            layout::Pager pg = st;
            // The story receives a copy of the pager with its own starting place, relative to the
            // origin of the first page.
            pg.origin = ImVec2(at.x - origin.x, at.y - origin.y);
            input.pager = pg;
            input.style.note_heights = note_heights;
            auto& memo = memos[s];
            // A flow that starts at the same block as in the previous frame takes over that
            // frame's memo, so its layout can be used again. The new map replaces the old one at
            // the end, which drops the memos not asked for.
            if (auto kept_memo = frame.flow_memos.find(s); kept_memo != frame.flow_memos.end()) memo = kept_memo->second;
            if (!memo) memo = std::make_shared<layout::FlowMemo>();
            input.memo = memo;
            ImGui::PushID(static_cast<int>(s));
            ImGui::SetCursorScreenPos(at);
            story::StoryOutput kept;
            Flow back = run_story(sid, std::move(ps), std::move(input), &kept);
            ImGui::PopID();
            if (kept.pager) {
                const ImVec2 o = st.origin;
                // The story may have run over several pages, so the next block continues from the
                // page and height where it stopped.
                st = *kept.pager;
                st.origin = o;
            }
            st.origin = pg.origin;
            // The size is read before back is moved away. A flow that comes back empty still
            // counts as one block: if it had two, shift goes down by 1 and not by 2.
            const std::size_t returned = std::max<std::size_t>(back.size(), 1);
            put_body(sid, std::move(back));
            shift += static_cast<std::ptrdiff_t>(returned) - static_cast<std::ptrdiff_t>(e - s);
            continue;
        }
        document::Block& block = document.blocks[s];
        if (std::holds_alternative<document::PageBreak>(block)) {
            if (!g.web) {
                gap();
                // A break always starts a new page, even on an empty one. The space reserved for
                // notes belongs to the page just left, so it is cleared along with the used
                // height.
                ++st.page;
                st.used = 0;
                st.notes_height = 0;
            } else {
                gap();
                fit(24 * z);
                const ImVec2 a = place();
                const float y = a.y + 12 * z;
                // Dashes of 6 pixels repeat every 12, and the last one is cut at the text edge:
                // with a width of 100 the dash starting at 96 ends at 100, not 102.
                for (float x = 0; x < m.text_width; x += 12)
                    draw.AddLine(ImVec2(a.x + x, y), ImVec2(a.x + std::min(x + 6, m.text_width), y), rgb(201, 207, 216));
                st.used += 24 * z;
                gap();
            }
            continue;
        }
        gap();
        if (std::holds_alternative<document::Rule>(block)) {
            fit(16 * z);
            const ImVec2 a = place();
            draw.AddLine(ImVec2(a.x, a.y + 8 * z), ImVec2(a.x + m.text_width, a.y + 8 * z), rgb(201, 207, 216), z);
            st.used += 16 * z;
        } else if (const auto* native = std::get_if<document::Native>(&block)) {
            const auto known = frame.native_heights.find(s);
            // The height of such a block is known only after it is drawn, so the one measured in
            // an earlier frame is used, or a guess of 24 at zoom 1.
            const float h = known != frame.native_heights.end() ? known->second : 24 * z;
            fit(h);
            const ImVec2 a = place();
            ImGui::PushID("raw");
            ImGui::PushID(static_cast<int>(s));
            ImGui::SetCursorScreenPos(a);
            ImGui::BeginGroup();
            ImGui::PushTextWrapPos(a.x + m.text_width);
            view::raw_block(*native);
            ImGui::PopTextWrapPos();
            ImGui::EndGroup();
            ImGui::PopID();
            ImGui::PopID();
            const float measured = ImGui::GetItemRectSize().y;
            // A changed height is stored and a repaint asked for, so that the next frame places
            // the blocks below correctly. The tolerance of half a pixel keeps rounding from
            // causing repaints without end.
            if (known == frame.native_heights.end() || std::abs(known->second - measured) > 0.5f) {
                frame.native_heights[s] = measured;
                ui::host().repaint->request();
            }
            // The height used for fitting is added, not the one just measured, so this frame stays
            // consistent with the page break it already chose.
            st.used += h;
        } else if (std::holds_alternative<document::Table>(block)) {
            table_block(s, st, origin);
        } else if (const auto* p = std::get_if<document::Paragraph>(&block)) {
            // Copied before the call, because image_paragraph works on the block by its index and
            // p should not be relied on afterwards.
            const std::optional<std::size_t> ended = p->inherited.section_end;
            image_paragraph(s, st, origin);
            if (ended) {
                gap();
                layout::end_section(st, *ended);
                // The section end has settled the position for what follows, so the usual gap
                // after a block is left out.
                continue;
            }
        }
        gap();
    }
    // Flows no longer shown let their layouts go.
    frame.flow_memos = std::move(memos);
    return st;
}

}  // namespace ovisto::desktop::editor::rich
