#include "app/editor/plain.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include <imgui_internal.h>

#include "app/ui/host.hpp"
#include "app/ui/text/font_store.hpp"
#include "app/ui/text/text_area.hpp"
#include "app/ui/text/text_system.hpp"
#include "core/document/edit_find.hpp"
#include "core/document/edit_stats.hpp"
#include "core/document/text/delimited.hpp"

namespace ovisto::desktop::editor::plain {

namespace {

namespace txt = ui::text;

document::edit::SearchOptions search_options(const FindOptions& o) {
    return {o.match_case, o.whole_word, o.regex};
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

constexpr float kLineHeight = 1.35f;
constexpr ImU32 kTextColour = IM_COL32(31, 35, 40, 255);

}  // namespace

std::optional<Delimiter> Delimiter::for_extension(std::string_view extension) {
    if (ascii_iequals(extension, "csv")) return Delimiter{Comma};
    if (ascii_iequals(extension, "tsv") || ascii_iequals(extension, "tab")) return Delimiter{Tab};
    return std::nullopt;
}

// Edits `text` for the text area and counts every change, so a layout made earlier in the
// same frame is known to be stale.
class PlainEditor::Buffer : public TextBuffer {
public:
    explicit Buffer(PlainEditor& e) : e_(e) {}
    bool is_mutable() const override { return !e_.read_only_; }
    std::string_view as_str() const override { return e_.text; }
    std::size_t insert_text(std::string_view t, std::size_t at) override {
        if (e_.read_only_) return 0;
        ++e_.text_version_;
        const std::size_t n = txt::StringBuffer(e_.text).insert_text(t, at);
        // The hits move with the text until the next search, so the lines after an edit keep
        // their layouts in the frame of the edit.
        for (auto& h : e_.hits) {
            if (h.start >= at) h.start += n;
            if (h.end > at) h.end += n;
        }
        return n;
    }
    void delete_char_range(std::size_t a, std::size_t b) override {
        if (e_.read_only_) return;
        ++e_.text_version_;
        txt::StringBuffer(e_.text).delete_char_range(a, b);
        if (b <= a) return;
        auto moved = [&](std::size_t x) { return x <= a ? x : x >= b ? x - (b - a) : a; };
        for (auto& h : e_.hits) h = {moved(h.start), moved(h.end)};
        std::erase_if(e_.hits, [](const document::edit::Range& h) { return h.empty(); });
        if (e_.current >= e_.hits.size()) e_.current = e_.hits.empty() ? 0 : e_.hits.size() - 1;
    }

private:
    PlainEditor& e_;
};

PlainEditor::PlainEditor(std::string text_in, document::text::TextEncoding encoding_in,
                         std::vector<std::uint8_t> extra_in, bool read_only, ImGuiID id_in)
    : text(std::move(text_in)), encoding(std::move(encoding_in)), extra(std::move(extra_in)), id(id_in),
      read_only_(read_only) {
    if (read_only_) build_lines();
}

ImGuiID PlainEditor::text_id() const { return ImHashStr("text", 0, id); }

void PlainEditor::build_lines() {
    lines.clear();
    std::size_t start = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
        lines.emplace_back(start, at);
        start = at + 1;
    }
    lines.emplace_back(start, text.size());
}

std::size_t PlainEditor::line_of_byte(std::size_t byte) const {
    if (lines.empty()) return 0;
    // The last line starting at or before the byte.
    auto it = std::upper_bound(lines.begin(), lines.end(), byte,
                               [](std::size_t b, const auto& line) { return b < line.first; });
    return it == lines.begin() ? 0 : static_cast<std::size_t>(it - lines.begin()) - 1;
}

void PlainEditor::edited() {
    modified = true;
    ++revision;
}

Stats PlainEditor::stats() {
    if (stats_cache_ && stats_cache_->first == revision) return stats_cache_->second;
    const document::edit::TextStats s = document::edit::stats(text);
    const Stats out{s.words, s.chars, s.chars_no_spaces, s.paragraphs};
    stats_cache_ = {revision, out};
    ++stats_counted_;
    return out;
}

void PlainEditor::set_zoom(float factor) {
    if (!std::isfinite(factor)) return;
    zoom_ = std::clamp(factor, 0.5f, 3.0f);
}

// --- search

std::pair<std::size_t, std::size_t> PlainEditor::search(std::string_view q, const FindOptions& o) {
    if (!(q == query && o == options && search_revision == revision)) {
        std::vector<document::edit::Range> found = document::edit::find_with(text, q, search_options(o));
        // After typing the hits usually moved with the text already: then the layout stays.
        if (found != hits) ++hits_version_;
        hits = std::move(found);
        query = std::string(q);
        options = o;
        search_revision = revision;
    }
    current = hits.empty() ? 0 : std::min(current, hits.size() - 1);
    return {current, hits.size()};
}

void PlainEditor::step_search(bool forward) {
    if (hits.empty()) return;
    const std::size_t n = hits.size();
    current = forward ? (current + 1) % n : (current + n - 1) % n;
    reveal = hits[current].start;
}

void PlainEditor::reveal_current() {
    if (current < hits.size())
        reveal = hits[current].start;
    else
        reveal.reset();
}

void PlainEditor::clear_search() {
    hits.clear();
    query.clear();
    options = {};
    search_revision = std::numeric_limits<std::uint64_t>::max();
    ++hits_version_;
}

void PlainEditor::replace_current(std::string_view replacement) {
    if (read_only_ || current >= hits.size()) return;
    const document::edit::Range hit = hits[current];
    const std::string with = document::edit::expand_replacement(text, hit, query, replacement, search_options(options));
    Buffer buffer(*this);
    buffer.delete_char_range(hit.start, hit.end);
    buffer.insert_text(with, hit.start);
    edited();
    ++outside_edits_;
    const std::string q = query;
    search(q, options);
    reveal_current();
}

std::size_t PlainEditor::replace_all(std::string_view replacement) {
    if (read_only_) return 0;
    const std::vector<document::edit::Range> todo = hits;
    Buffer buffer(*this);
    // From the last hit back, so the earlier offsets stay valid.
    for (auto it = todo.rbegin(); it != todo.rend(); ++it) {
        const std::string with =
            document::edit::expand_replacement(text, *it, query, replacement, search_options(options));
        buffer.delete_char_range(it->start, it->end);
        buffer.insert_text(with, it->start);
    }
    if (!todo.empty()) {
        edited();
        ++outside_edits_;
    }
    return todo.size();
}

// --- frame

txt::TextFormat PlainEditor::format() const {
    txt::TextFormat f;
    f.family = monospace ? txt::kMonospace : txt::kProportional;
    f.size = font_size();
    f.color = kTextColour;
    f.line_height = font_size() * kLineHeight;
    return f;
}

const std::vector<std::vector<std::string>>& PlainEditor::preview_rows() {
    if (!preview_revision_ || *preview_revision_ != revision) {
        preview_ = delimiter ? document::delimited::rows(text, delimiter->character(), kPreviewRows)
                             : std::vector<std::vector<std::string>>{};
        preview_revision_ = revision;
    }
    return preview_;
}

void PlainEditor::ui() {
    ImGui::PushID(static_cast<int>(id));
    if (table_view && delimiter)
        ui_table();
    else if (read_only_ && !lines.empty())
        ui_lines();
    else
        ui_edit();
    ImGui::PopID();
}

void PlainEditor::ui_table() {
    const auto& rows = preview_rows();
    std::size_t columns = 1;
    for (const auto& r : rows) columns = std::max(columns, r.size());
    columns = std::min<std::size_t>(columns, 64);  // the toolkit's table limit
    if (ImGui::BeginChild("table", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar)) {
        if (ImGui::BeginTable("grid", static_cast<int>(columns),
                              ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders | ImGuiTableFlags_SizingFixedFit)) {
            ImGuiListClipper clipper;
            clipper.Begin(static_cast<int>(rows.size()));
            while (clipper.Step()) {
                for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                    ImGui::TableNextRow();
                    const auto& row = rows[static_cast<std::size_t>(i)];
                    for (std::size_t c = 0; c < row.size() && c < columns; ++c) {
                        ImGui::TableSetColumnIndex(static_cast<int>(c));
                        ImGui::TextUnformatted(row[c].data(), row[c].data() + row[c].size());
                    }
                }
            }
            ImGui::EndTable();
        }
    }
    ImGui::EndChild();
}

void PlainEditor::ui_lines() {
    const float size = font_size();
    const float row_h = size * kLineHeight + ImGui::GetStyle().ItemSpacing.y;
    if (ImGui::BeginChild("lines", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar)) {
        // The line of the current hit: its character offset to a byte offset, then the line.
        std::optional<std::size_t> hit_line;
        if (current < hits.size()) {
            const std::size_t byte = txt::byte_of_char(text, hits[current].start);
            hit_line = line_of_byte(byte);
        }
        if (reveal) {
            reveal.reset();
            // Row pitch, spacing included, so the line lands at the top however far down it is.
            if (hit_line) ImGui::SetScrollY(static_cast<float>(*hit_line) * row_h);
        }
        txt::TextSystem& engine = txt::TextSystem::current();
        const txt::TextFormat f = format();
        ImDrawList& draw = *ImGui::GetWindowDrawList();
        const ImRect clip = ImGui::GetCurrentWindow()->ClipRect;
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(lines.size()), row_h);
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const auto [a, b] = lines[static_cast<std::size_t>(i)];
                std::size_t end = std::min(b, a + kLineViewLineBytes);
                while (end > a && end < b && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
                txt::LayoutJob job;
                job.append(std::string_view(text).substr(a, end - a), 0, f);
                const auto galley = engine.layout(job);
                const ImVec2 at = ImGui::GetCursorScreenPos();
                if (hit_line && *hit_line == static_cast<std::size_t>(i))
                    draw.AddRectFilled(at, ImVec2(at.x + std::max(galley->max.x, 4.0f), at.y + size * kLineHeight),
                                       kCurrentHit);
                engine.paint(draw, *galley, at, txt::Rect{clip.Min, clip.Max}, ui::host().textures);
                ImGui::Dummy(ImVec2(galley->max.x, size * kLineHeight));
            }
        }
    }
    ImGui::EndChild();
}

// Lays the text out line by line: every line is its own job through the engine's cache
// and this editor's own, so an edit lays out only the lines it changed.
std::shared_ptr<const txt::Galley> PlainEditor::layout_text(float wrap_width) {
    txt::TextSystem& engine = txt::TextSystem::current();
    const Key key{text_version_, hits_version_, engine.store().version(), current, hits.size(),
                  wrap_width, font_size(), monospace, wrap};
    if (layout_key_ == key && edit_galley_) return edit_galley_;
    layout_key_ = key;

    const txt::TextFormat normal = format();
    txt::TextFormat other = normal, now = normal;
    other.background = kOtherHit;
    now.background = kCurrentHit;

    std::vector<LineLayout> previous = std::move(line_layouts_);
    line_layouts_.clear();
    line_layouts_.reserve(previous.size() + 1);
    // Layouts of another width, font or wrap mode are of no use.
    const Key shape{0, 0, key.fonts, 0, 0, wrap_width, font_size(), monospace, wrap};
    if (!(layout_shape_ == shape)) previous.clear();
    layout_shape_ = shape;

    // A section of a line: its byte range and its background.
    struct Piece {
        std::size_t start, end;
        ImU32 background;
    };
    std::vector<Piece> pieces;
    // Whether an earlier line's job is this line with these pieces.
    auto same = [&](const LineLayout& old, std::string_view line) {
        const txt::LayoutJob& j = *old.job;
        if (j.text.size() != line.size() || j.sections.size() != pieces.size()) return false;
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const txt::LayoutSection& sec = j.sections[k];
            if (sec.start != pieces[k].start || sec.end != pieces[k].end ||
                sec.format.background != pieces[k].background)
                return false;
        }
        return std::memcmp(j.text.data(), line.data(), line.size()) == 0;
    };

    std::vector<std::shared_ptr<const txt::Galley>> parts;
    parts.reserve(previous.size() + 1);
    std::size_t hit = 0, chars = 0, start = 0, index = 0;
    const std::string_view all(text);
    // An edit changes a few lines in one place: the lines after it are the earlier ones
    // shifted by the change of the line count.
    const std::size_t new_lines = static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')) + 1;
    while (true) {
        const std::size_t nl = all.find('\n', start);
        const std::size_t end = nl == std::string_view::npos ? all.size() : nl;
        const std::string_view line = all.substr(start, end - start);
        const std::size_t line_chars = txt::char_count(line);
        // Hits that fall in this line become sections of their own.
        pieces.clear();
        std::size_t done = 0, done_byte = 0;
        while (hit < hits.size() && hits[hit].start < chars + line_chars) {
            const document::edit::Range h = hits[hit];
            const std::size_t a = std::max(h.start, chars) - chars;
            const std::size_t b = std::min(h.end, chars + line_chars) - chars;
            if (b > a) {
                const std::size_t ab = done_byte + txt::byte_of_char(line.substr(done_byte), a - done);
                const std::size_t bb = ab + txt::byte_of_char(line.substr(ab), b - a);
                if (ab > done_byte) pieces.push_back({done_byte, ab, 0});
                pieces.push_back({ab, bb, hit == current ? kCurrentHit : kOtherHit});
                done = b;
                done_byte = bb;
            }
            if (h.end > chars + line_chars) break;  // goes on in the next line
            ++hit;
        }
        if (done_byte < line.size() || pieces.empty()) pieces.push_back({done_byte, line.size(), 0});

        const LineLayout* reuse = nullptr;
        if (index < previous.size() && same(previous[index], line)) {
            reuse = &previous[index];
        } else if (previous.size() + index >= new_lines) {
            const std::size_t back = previous.size() + index - new_lines;
            if (back < previous.size() && same(previous[back], line)) reuse = &previous[back];
        }
        if (reuse != nullptr) {
            line_layouts_.push_back(*reuse);
        } else {
            auto job = std::make_shared<txt::LayoutJob>();
            if (wrap) job->wrap_width = wrap_width;
            for (const Piece& piece : pieces)
                job->append(line.substr(piece.start, piece.end - piece.start), 0,
                            piece.background == kCurrentHit ? now : piece.background == kOtherHit ? other : normal);
            auto galley = engine.layout(*job);
            line_layouts_.push_back({std::move(job), std::move(galley)});
        }
        parts.push_back(line_layouts_.back().galley);

        chars += line_chars + 1;
        ++index;
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    edit_galley_ = std::make_shared<const txt::Galley>(txt::Galley::concat(parts));
    return edit_galley_;
}

void PlainEditor::ui_edit() {
    const float size = font_size();
    if (ImGui::BeginChild("scroll", ImVec2(0, 0), false)) {
        const float margin = std::min(127.0f, std::trunc(37.333336f * zoom_));
        const float avail_h = ImGui::GetContentRegionAvail().y;
        ImGui::Dummy(ImVec2(0, 16 - ImGui::GetStyle().ItemSpacing.y));
        const ImVec2 page_min = ImGui::GetCursorScreenPos();
        const float page_w = std::max(2 * margin + 20, ImGui::GetContentRegionAvail().x);
        ImDrawList& draw = *ImGui::GetWindowDrawList();
        draw.ChannelsSplit(2);
        draw.ChannelsSetCurrent(1);
        ImGui::SetCursorScreenPos(ImVec2(page_min.x + margin, page_min.y + margin));
        Buffer buffer(*this);
        ui::text::TextAreaOptions opts;
        opts.width = page_w - 2 * margin;
        opts.min_height = std::max(size, avail_h - 16 - 2 * margin);
        opts.undo = true;
        const ImGuiID area = text_id();
        // The area's history knows nothing of replacements: its offsets would be wrong.
        if (outside_edits_ != outside_edits_seen_) {
            outside_edits_seen_ = outside_edits_;
            ui::text::TextArea::state(area).undo.clear();
            ui::text::TextArea::state(area).redo.clear();
        }
        const auto layouter = [this](const TextBuffer&, float width) { return layout_text(width); };
        ui::text::TextAreaResponse r = ui::text::TextArea::show(area, buffer, layouter, opts);
        bool changed = r.changed;
        if (r.clipboard != ui::text::Clipboard::None && ui::text::TextArea::apply_clipboard(area, buffer, r, true))
            changed = true;
        if (changed) edited();
        const ImVec2 area_max = ImGui::GetItemRectMax();
        const ImVec2 page_max(page_min.x + page_w, area_max.y + margin);
        ImGui::SetCursorScreenPos(ImVec2(page_min.x, page_max.y));
        ImGui::Dummy(ImVec2(page_w, 16));
        draw.ChannelsSetCurrent(0);
        draw.AddRectFilled(page_min, page_max, IM_COL32(255, 255, 255, 255));
        draw.AddRect(page_min, page_max, IM_COL32(208, 215, 222, 255));
        draw.ChannelsMerge();
        if (reveal) {
            const std::size_t at = *reveal;
            reveal.reset();
            const std::shared_ptr<const txt::Galley> g = changed ? layout_text(opts.width) : r.galley;
            const txt::Rect c = g->caret_rect(at);
            const ImVec2 o = r.origin;
            ImGui::ScrollToRect(ImGui::GetCurrentWindow(),
                                ImRect(ImVec2(o.x + c.min.x, o.y + c.min.y), ImVec2(o.x + c.max.x + 1, o.y + c.max.y)),
                                ImGuiScrollFlags_KeepVisibleCenterY | ImGuiScrollFlags_KeepVisibleEdgeX);
        }
        edit_galley_ = changed ? layout_text(opts.width) : r.galley;
    }
    ImGui::EndChild();
}

}  // namespace ovisto::desktop::editor::plain
