/*
 * Keeps one text engine per ImGui context and draws laid-out text with it. `current` finds or
 * makes the engine and, on its first call in an ImGui frame, starts the engine's own frame, which
 * ages the layout cache. `layout` serves galleys from that cache by job and font store version,
 * and `paint` draws one in layers: backgrounds, glyph quads from the atlas, then lines. The frame
 * counter links these steps, as it marks when a layout was last used and is passed on to the
 * atlas.
 */
#include "app/ui/text/text_system.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <span>

namespace ovisto::desktop::ui::text {

namespace {

// A function-local static is built on first use, so it does not depend on the start-up order of
// other globals.
std::map<ImGuiContext*, std::unique_ptr<TextSystem>>& systems() {
    static std::map<ImGuiContext*, std::unique_ptr<TextSystem>> all;
    return all;
}

// Italic slant of synthetic italics: x moves right by this much per pixel above the baseline.
constexpr float kSlant = 0.2f;

}  // namespace

TextSystem::TextSystem(FontDefinitions definitions) : store_(std::move(definitions)) {}

void TextSystem::begin_frame() {
    ++frame_;
    store_.begin_frame();
    // Expired layouts are looked for in shares: a large cache (every line of a long text)
    // costs a share of its size a frame and each entry is still looked at about every
    // kLayoutCacheFrames frames; a small one is looked through whole.
    constexpr std::size_t kWhole = 1024;
    const std::size_t n = cache_.size();
    // 600 entries are looked at in one frame; with 5000 at least 1024 are, and the next frame goes
    // on where this one stopped.
    std::size_t budget = n <= kWhole ? n : std::max(kWhole, n / kLayoutCacheFrames + 1);
    // `sweep_` is kept between frames. Inserting leaves it valid unless the table rehashes, which
    // a changed bucket count gives away; it then starts over.
    if (sweep_buckets_ != cache_.bucket_count()) sweep_ = cache_.begin();  // a rehash moved everything
    for (; budget > 0 && !cache_.empty(); --budget) {
        if (sweep_ == cache_.end()) sweep_ = cache_.begin();
        const Cached& c = sweep_->second;
        // A layout made with an earlier font store version can no longer be matched in `layout`,
        // so it goes at once, whatever its age.
        if (c.version != store_.version() || frame_ - c.used > kLayoutCacheFrames)
            sweep_ = cache_.erase(sweep_);
        else
            ++sweep_;
    }
    sweep_buckets_ = cache_.bucket_count();
}

std::shared_ptr<const Galley> TextSystem::layout(const LayoutJob& job) {
    const std::uint64_t h = job.hash();
    auto [first, last] = cache_.equal_range(h);
    for (auto it = first; it != last; ++it) {
        // Different jobs can share a hash, so the job itself is compared as well. A hit renews
        // `used` and thereby puts off the expiry.
        if (it->second.version == store_.version() && *it->second.galley->job == job) {
            it->second.used = frame_;
            return it->second.galley;
        }
    }
    // Qualified because the member function hides the free one of the same name. Callers share the
    // galley, so it outlives its removal from the cache.
    auto galley = std::make_shared<const Galley>(text::layout(store_, job));
    cache_.emplace(h, Cached{galley, store_.version(), frame_});
    return galley;
}

void TextSystem::paint(ImDrawList& draw, const Galley& g, ImVec2 origin, const Rect& clip, Textures* textures) {
    if (g.row_count() == 0) return;
    draw.PushClipRect(clip.min, clip.max, true);
    auto section = [](const Row& r, std::size_t k) -> const TextFormat& { return r.format(k); };
    auto visible = [&](const Row& r) { return r.max.y + origin.y >= clip.min.y && r.min.y + origin.y <= clip.max.y; };
    // Rows in view: a search in an indexed text, every row otherwise.
    const auto [first_row, end_row] = g.rows_between(clip.min.y - origin.y, clip.max.y - origin.y);
    // A blocked text's rows are placed as they are read.
    std::vector<Row> placed;
    // `in_view` points into `placed`, so the vector must be filled before the span is made and not
    // grown afterwards.
    if (g.blocked())
        for (std::size_t i = first_row; i < end_row; ++i) placed.push_back(g.row(i));
    const std::span<const Row> in_view = g.blocked() ? std::span<const Row>(placed)
                                                     : std::span<const Row>(g.rows.data() + first_row, end_row - first_row);
    // Slots hold plain face pointers while the atlas takes the shared one, which is looked up
    // among the galley's faces. A glyph whose face is not found is left out.
    auto shared_face = [&](const LoadedFace* f) -> const std::shared_ptr<const LoadedFace>* {
        for (const auto& sp : g.faces)
            if (sp.get() == f) return &sp;
        return nullptr;
    };
    // Backgrounds first, in the toolkit's own texture.
    for (const Row& r : in_view) {
        if (!visible(r)) continue;
        const std::vector<Slot>& slots = r.slots();
        for (std::size_t i = 0; i < slots.size();) {
            const ImU32 bg = section(r, i).background;
            std::size_t j = i + 1;
            while (j < slots.size() && section(r, j).background == bg) ++j;
            // Neighbours of equal background share one rectangle; a fully transparent one is not
            // drawn.
            if ((bg & IM_COL32_A_MASK) != 0) {
                const float x0 = r.x(i), x1 = r.x(j - 1) + slots[j - 1].advance;
                draw.AddRectFilled({origin.x + x0, origin.y + r.min.y}, {origin.x + x1, origin.y + r.max.y}, bg);
            }
            i = j;
        }
    }
    // Rasterise what is missing, upload, then one batch of quads per atlas page.
    struct Quad {
        int page;
        ImVec2 a, b;
        ImVec2 uv0, uv1;
        float skew_top, skew_bottom;  // x shifts of the edges: the slant of synthetic italics
        ImU32 color;
    };
    // Quads are collected first, since fetching glyphs may add to the atlas, which has to be
    // uploaded before its textures are drawn.
    std::vector<Quad> quads;
    for (const Row& r : in_view) {
        if (!visible(r)) continue;
        const std::vector<Slot>& slots = r.slots();
        for (std::size_t k = 0; k < slots.size(); ++k) {
            const Slot& s = slots[k];
            if (is_white_space(s.chr) || !s.face) continue;
            const auto* face = shared_face(s.face);
            if (!face) continue;
            const TextFormat& f = section(r, k);
            const AtlasGlyph& ag = atlas_.glyph(*face, s.glyph, f.size, frame_);
            if (ag.page < 0) continue;
            // The pen position is rounded to a whole pixel before the bitmap's offset is added:
            // 10.3 + 4.4 gives 15, and a `left` of 1 puts the edge at 16.
            const float px = std::floor(origin.x + r.x(k) + 0.5f) + float(ag.left);
            const float py = std::floor(origin.y + r.baseline(k) + 0.5f) - float(ag.top);
            Quad q{ag.page, {px, py}, {px + float(ag.width), py + float(ag.height)}, ag.uv0, ag.uv1, 0, 0, f.color};
            if (f.italics) {
                // A glyph reaching 10 above the baseline with height 13 is shifted by 2 at the top
                // and by -0.6 at the bottom, so it leans while its baseline stays put.
                q.skew_top = kSlant * float(ag.top);
                q.skew_bottom = -kSlant * float(ag.height - ag.top);
            }
            quads.push_back(q);
        }
    }
    atlas_.flush(textures);
    for (int page = 0; page < kAtlasMaxPages; ++page) {
        const ImTextureID tex = atlas_.texture(page);
        std::size_t n = 0;
        for (const Quad& q : quads) n += q.page == page;
        if (n == 0 || tex == ImTextureID{}) continue;
        draw.PushTextureID(tex);
        // Reserved in batches: 16-bit indices reach only so far within one reservation.
        constexpr std::size_t kBatch = 4096;
        std::size_t left = 0;
        for (const Quad& q : quads) {
            if (q.page != page) continue;
            if (left == 0) {
                // 10000 quads are reserved as 4096, 4096 and 1808. A reservation has to be filled
                // exactly, so `n` counts the same quads this loop writes.
                left = std::min(n, kBatch);
                n -= left;
                draw.PrimReserve(int(left * 6), int(left * 4));
            }
            --left;
            // Read after `PrimReserve`, which may restart the vertex numbering. The four corners
            // then form the triangles 0-1-2 and 0-2-3.
            const ImDrawIdx base = ImDrawIdx(draw._VtxCurrentIdx);
            draw.PrimWriteVtx({q.a.x + q.skew_top, q.a.y}, q.uv0, q.color);
            draw.PrimWriteVtx({q.b.x + q.skew_top, q.a.y}, {q.uv1.x, q.uv0.y}, q.color);
            draw.PrimWriteVtx({q.b.x + q.skew_bottom, q.b.y}, q.uv1, q.color);
            draw.PrimWriteVtx({q.a.x + q.skew_bottom, q.b.y}, {q.uv0.x, q.uv1.y}, q.color);
            draw.PrimWriteIdx(base);
            draw.PrimWriteIdx(ImDrawIdx(base + 1));
            draw.PrimWriteIdx(ImDrawIdx(base + 2));
            draw.PrimWriteIdx(base);
            draw.PrimWriteIdx(ImDrawIdx(base + 2));
            draw.PrimWriteIdx(ImDrawIdx(base + 3));
        }
        draw.PopTextureID();
    }
    // Underlines and strike-through lines over whole stretches of one section.
    for (const Row& r : in_view) {
        if (!visible(r)) continue;
        const std::vector<Slot>& slots = r.slots();
        for (std::size_t i = 0; i < slots.size();) {
            const std::uint32_t sec = slots[i].section;
            std::size_t j = i + 1;
            while (j < slots.size() && slots[j].section == sec) ++j;
            std::size_t end = j;
            // Hanging spaces at a row's end are not underlined.
            while (end > i && is_white_space(slots[end - 1].chr) && slots[end - 1].x >= r.content_width) --end;
            const TextFormat& f = section(r, i);
            if (end > i && (f.underline > 0 || f.strike > 0)) {
                const Slot& s0 = slots[i];
                const float x0 = origin.x + r.x(i), x1 = origin.x + r.x(end - 1) + slots[end - 1].advance;
                const float asc = s0.face ? s0.face->ascent : 0.8f;
                const float base = origin.y + r.baseline(i);
                if (f.underline > 0) {
                    // Half a pixel is added so that the line is centred on a pixel row: baseline
                    // 100 and size 16 give 101.5. A line colour of 0 falls back to the text
                    // colour.
                    const float y = std::floor(base + f.size * 0.1f) + 0.5f;
                    draw.AddLine({x0, y}, {x1, y}, f.underline_color ? f.underline_color : f.color, f.underline);
                }
                if (f.strike > 0) {
                    const float y = std::floor(base - asc * f.size * 0.3f) + 0.5f;
                    draw.AddLine({x0, y}, {x1, y}, f.strike_color ? f.strike_color : f.color, f.strike);
                }
            }
            i = j;
        }
    }
    draw.PopClipRect();
}

TextSystem& TextSystem::current() {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    auto& all = systems();
    auto it = all.find(ctx);
    if (it == all.end()) it = all.emplace(ctx, std::make_unique<TextSystem>(default_definitions(std::vector<std::string>{}))).first;
    TextSystem& s = *it->second;
    if (ctx) {
        const int f = ImGui::GetFrameCount();
        // Later calls in the same frame skip this, so layouts age by frames and not by calls.
        if (f != s.imgui_frame_) {
            s.imgui_frame_ = f;
            s.begin_frame();
        }
    }
    return s;
}

void TextSystem::install(ImGuiContext* context, std::unique_ptr<TextSystem> system) {
    // An engine already there is destroyed together with what it holds, so references obtained
    // from it must not be used afterwards.
    systems()[context] = std::move(system);
}

// Engines are keyed by address; without this, a new context allocated at the same place would
// inherit the old engine.
void TextSystem::release(ImGuiContext* context) { systems().erase(context); }

}  // namespace ovisto::desktop::ui::text
