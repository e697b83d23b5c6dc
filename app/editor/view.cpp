/*
 * Prepares paragraphs for display and spell checking, and draws the rich editor's comment cards
 * and spelling marks. The view helpers work on copies or return new text, so the document itself
 * stays unchanged. For spelling, paint_spelling finds the paragraphs with rows on screen,
 * misspelled_in turns them into story-wide character ranges through a cache, and the ranges are
 * then drawn row by row. Offsets count characters, with one extra position between paragraphs, and
 * both methods have to count them the same way.
 */
#include "app/editor/view.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/editor/rich.hpp"
#include "app/state/i18n.hpp"
#include "app/state/theme.hpp"
#include "app/ui/color.hpp"
#include "app/ui/fonts.hpp"
#include "core/base/siphash.hpp"
#include "core/spell/speller.hpp"

namespace ovisto::desktop::editor::view {

using document::Paragraph;

// Works on a copy, so the default size never reaches the stored note. Runs with a size of their
// own keep it.
std::vector<Paragraph> note_paragraphs(std::span<const Paragraph> paragraphs) {
    std::vector<Paragraph> out(paragraphs.begin(), paragraphs.end());
    for (auto& p : out)
        for (auto& r : p.runs)
            if (!r.style.size) r.style.size = kNoteSize;
    return out;
}

// Any field other than Page receives the page count: on page 3 of 12, a Page run reads "3" and
// another field run "12".
std::vector<Paragraph> substitute_fields(std::span<const Paragraph> paragraphs, std::size_t page, std::size_t pages) {
    std::vector<Paragraph> out(paragraphs.begin(), paragraphs.end());
    for (auto& p : out)
        for (auto& r : p.runs) {
            if (!r.field) continue;
            r.text = std::to_string(*r.field == document::Field::Page ? page : pages);
            // Without the field mark the run counts as ordinary text, so code that tests r.field,
            // as spell_text does, now reads its digits.
            r.field.reset();
        }
    return out;
}

// The text is drawn unformatted, so a percent sign inside the block appears as it is.
void raw_block(const document::Native& block) {
    const std::string label = ui::utf8(0xE308) + "  " + block.text;
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(138, 147, 160, 255));
    // The interface fonts have no italic face; the colour marks the placeholder.
    ImGui::TextUnformatted(label.c_str(), label.c_str() + label.size());
    ImGui::PopStyleColor();
}

// Keeps the number of characters, not of bytes. An "a", a U+FFFC and a "b" take five bytes and
// become "a b" in three, yet both are three characters long, so ranges counted in characters still
// fit the paragraph.
std::string spell_text(const Paragraph& paragraph) {
    std::string out;
    for (const auto& r : paragraph.runs) {
        if (r.note || r.field || r.native || r.image || r.comment)
            out += ' ';
        else
            out += r.text.str();
    }
    // U+FFFC left in text runs is replaced too: the speller must not glue words across it.
    std::string clean;
    clean.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Near the end compare sees fewer than three bytes and reports a difference, so the last
        // bytes are copied normally.
        if (out.compare(i, 3, "\xEF\xBF\xBC") == 0) {
            clean += ' ';
            // Skips two bytes here and the third through the loop's own increment.
            i += 2;
        } else {
            clean += out[i];
        }
    }
    return clean;
}

// The byte 0xFF cannot occur in valid UTF-8, so it separates the parts clearly: "ab" with "c" and
// "a" with "bc" feed different bytes to the hash. Having the language in the key lets results for
// several languages share one cache.
std::uint64_t text_key(std::string_view language, std::string_view text) {
    SipHash13 h;
    h.update(language);
    h.byte(0xFF);
    h.update(text);
    h.byte(0xFF);
    return h.finish();
}

// The result points into the argument, which must outlive it. A value without a 'T' comes back
// whole.
std::string_view comment_day(std::string_view date) {
    const auto t = date.find('T');
    return t == std::string_view::npos ? date : date.substr(0, t);
}

}  // namespace ovisto::desktop::editor::view

// --- the rich editor's side panel, notes and spelling

namespace ovisto::desktop::editor::rich {

// Counted in cached paragraph texts. Going over it empties the whole cache, not just the oldest
// entries.
inline constexpr std::size_t kSpellingCacheLimit = 20000;

namespace {

// The widgets' weak text (their header cannot sit beside the text engine's namespace).
void weak(std::string_view s) {
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(theme::current().weak_text));
    ImGui::TextUnformatted(s.data(), s.data() + s.size());
    ImGui::PopStyleColor();
}

}  // namespace

// Returns ranges in story offsets, ordered by paragraph, and nothing when no speller is set. Only
// paragraphs listed in visible are checked.
std::vector<std::pair<std::size_t, std::size_t>> RichEditor::misspelled_in(
    std::span<const document::Paragraph> paragraphs, std::span<const std::size_t> visible) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    if (!speller) return out;
    std::vector<std::size_t> starts;
    starts.reserve(paragraphs.size());
    std::size_t at = 0;
    // The extra 1 stands for the break between paragraphs: lengths 5 and 3 give starts 0 and 6, so
    // a range 1 to 3 in the second paragraph comes out as 7 to 9.
    for (const auto& p : paragraphs) {
        starts.push_back(at);
        at += p.char_len() + 1;
    }
    // Checked once before the loop, so no entry is dropped while this call is using it; the cache
    // may pass the limit by what one call adds.
    if (spelling_cache.size() > kSpellingCacheLimit) spelling_cache.clear();
    // A wrapped paragraph is listed once for each of its visible rows. Without removing the
    // repeats its ranges would be returned, and drawn, several times.
    std::vector<std::size_t> order(visible.begin(), visible.end());
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    for (std::size_t i : order) {
        if (i >= paragraphs.size()) continue;
        const std::string text = view::spell_text(paragraphs[i]);
        const std::uint64_t key = view::text_key(speller->code(), text);
        auto it = spelling_cache.find(key);
        // Cached ranges are relative to the paragraph, so an entry stays valid when text before it
        // changes and the paragraph moves.
        if (it == spelling_cache.end()) it = spelling_cache.emplace(key, speller->misspelled(text)).first;
        for (const auto& [a, b] : it->second) out.emplace_back(starts[i] + a, starts[i] + b);
    }
    return out;
}

void RichEditor::paint_spelling(const story::StoryOutput& out) {
    const ui::text::Galley& g = *out.laid_out;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 clip_min = list->GetClipRectMin(), clip_max = list->GetClipRectMax();
    const ImVec2 pos = out.laid_out_pos;
    // Takes corners relative to the galley and adds pos itself. Edges that just touch the clip
    // rectangle count as overlapping.
    auto overlaps = [&](ImVec2 a, ImVec2 b) {
        return a.x + pos.x <= clip_max.x && b.x + pos.x >= clip_min.x && a.y + pos.y <= clip_max.y &&
               b.y + pos.y >= clip_min.y;
    };
    std::vector<std::size_t> starts;
    std::size_t at = 0;
    for (const auto& p : out.paragraphs) {
        starts.push_back(at);
        at += p.char_len() + 1;
    }
    std::vector<std::size_t> visible;
    std::size_t offset = 0;
    for (const auto& row : g.rows) {
        if (overlaps(row.min, row.max) && !starts.empty()) {
            // The paragraph is the last one starting at or before the row's offset. With starts 0
            // and 6, offset 4 gives index 0 and offset 6 gives index 1. The first start is 0, so
            // the subtraction cannot go below zero.
            const auto it = std::upper_bound(starts.begin(), starts.end(), offset);
            visible.push_back(static_cast<std::size_t>(it - starts.begin()) - 1);
        }
        offset += row.char_count();
    }
    const auto ranges = misspelled_in(out.paragraphs, visible);
    const ImU32 red = IM_COL32(224, 47, 47, 255);
    for (const auto& [a, b] : ranges) {
        std::size_t o = 0;
        for (const auto& row : g.rows) {
            const std::size_t n = row.slots().size();
            // Cuts the range to this row. For a row at offset 10 with 8 slots, a range of 15 to 21
            // gives 15 to 18, and the rest falls to later rows.
            const std::size_t from = std::max(a, o), to = std::min(b, o + n);
            if (from < to) {
                const float x0 = row.x(from - o) + pos.x;
                // A range that reaches the row's end has no following slot to measure from, so the
                // row's right edge is used.
                const float x1 = (to - o < n ? row.x(to - o) : row.max.x) + pos.x;
                const ImVec2 rmin(x0, row.min.y + pos.y), rmax(x1, row.max.y + pos.y);
                // Needed although only visible paragraphs were checked: a long paragraph can have
                // other rows outside the clip area. pos is taken off because overlaps adds it
                // again.
                if (overlaps(ImVec2(rmin.x - pos.x, rmin.y - pos.y), ImVec2(rmax.x - pos.x, rmax.y - pos.y))) {
                    std::vector<ImVec2> points;
                    bool up = true;
                    // A zigzag with a point every 2 pixels, alternating between 3 pixels above the
                    // row's bottom and the bottom itself. A width of 5 gives points at 0, 2 and 4;
                    // below 2 there is a single point and nothing is drawn.
                    for (float x = rmin.x; x <= rmax.x; x += 2.0f, up = !up)
                        points.emplace_back(x, up ? rmax.y - 3.0f : rmax.y);
                    if (points.size() >= 2)
                        list->AddPolyline(points.data(), static_cast<int>(points.size()), red, ImDrawFlags_None, 1.0f);
                }
            }
            // The offset advances by char_count, the same measure as in the visibility loop above,
            // while slots limits what can be underlined.
            o += row.char_count();
            if (o >= b) break;
        }
    }
}

void RichEditor::comments_panel(const i18n::I18n& i18n) {
    const auto& palette = theme::current();
    ImGui::Dummy(ImVec2(0, 8));
    {
        ui::FontScope icon(ui::Family::Proportional, 16.0f);
        ImGui::TextUnformatted(ui::utf8(0xE166).c_str());
    }
    ImGui::SameLine();
    {
        ui::FontScope strong(ui::Family::Strong, ImGui::GetFontSize());
        const std::string_view title = i18n.t("editor.comments");
        ImGui::TextUnformatted(title.data(), title.data() + title.size());
    }
    ImGui::SameLine();
    weak(std::to_string(document.comments.size()));
    weak(i18n.t("editor.comments_read_only"));
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 6));
    std::optional<std::size_t> clicked;
    // The editor's id seeds the hash, so editors with different ids keep separate scroll regions.
    if (ImGui::BeginChild(ImHashStr("comments-scroll", 0, id), ImVec2(0, 0), false)) {
        ImDrawList* list = ImGui::GetWindowDrawList();
        for (std::size_t i = 0; i < document.comments.size(); ++i) {
            const auto& c = document.comments[i];
            ImGui::PushID(static_cast<int>(i));
            // The background's height is known only once the text is laid out. The text therefore
            // goes to channel 1 first, the background to channel 0 afterwards, and the merge puts
            // the background underneath.
            list->ChannelsSplit(2);
            list->ChannelsSetCurrent(1);
            const ImVec2 top = ImGui::GetCursorScreenPos();
            const float width = ImGui::GetContentRegionAvail().x;
            ImGui::SetCursorScreenPos(ImVec2(top.x + 8, top.y + 8));
            ImGui::BeginGroup();
            ImGui::PushTextWrapPos(top.x + width - 8);
            {
                ui::FontScope strong(ui::Family::Strong, ImGui::GetFontSize());
                ImGui::TextUnformatted(c.author.c_str());
            }
            if (c.date) {
                ImGui::SameLine();
                weak(view::comment_day(*c.date));
            }
            ImGui::TextUnformatted(c.text.c_str());
            ImGui::PopTextWrapPos();
            ImGui::EndGroup();
            // After EndGroup the last item is the whole group, so this is the lower edge of the
            // text plus the same 8 pixels of padding as at the top.
            const ImVec2 bottom(top.x + width, ImGui::GetItemRectMax().y + 8);
            list->ChannelsSetCurrent(0);
            list->AddRectFilled(top, bottom, ui::to_u32(palette.faint_bg), 6.0f);
            list->ChannelsMerge();
            // Going back to the top lays the button over the whole card and lets it reserve the
            // card's space in the list. ImGui does not accept a zero-sized invisible button, hence
            // the minimum of 1.
            ImGui::SetCursorScreenPos(top);
            if (ImGui::InvisibleButton("card", ImVec2(std::max(width, 1.0f), std::max(bottom.y - top.y, 1.0f))))
                clicked = i;
            ImGui::Dummy(ImVec2(0, 6));
            ImGui::PopID();
        }
    }
    // ImGui requires EndChild even when BeginChild returned false.
    ImGui::EndChild();
    // Runs after the loop and the child region are finished, so revealing a comment cannot disturb
    // either.
    if (clicked) reveal_comment(*clicked);
}

// Gives one galley per note in the order of document.notes, so an index into one fits the other.
std::vector<std::shared_ptr<const ui::text::Galley>> RichEditor::layout_notes(ui::text::TextSystem& ui, float width,
                                                                             const layout::FlowStyle& style) const {
    std::vector<std::shared_ptr<const ui::text::Galley>> out;
    out.reserve(document.notes.size());
    for (const auto& note : document.notes) {
        const auto paragraphs = view::note_paragraphs(note.paragraphs);
        out.push_back(layout::layout_flow(ui, paragraphs, style, std::nullopt, width).laid_out);
    }
    return out;
}

}  // namespace ovisto::desktop::editor::rich
