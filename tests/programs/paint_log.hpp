// Every text the text engine paints in a frame, for a probe whose run checks what was drawn
// rather than what a screenshot reads as: the characters of the rows in view, their box on
// the screen (cut to the clip) and their size, the font's pixels and the cap height its
// capitals were drawn with. Every probe stands in for the engine's paint, which the editor's
// stories, margins and notes call (text_log.cpp); this log is told of each paint after it.
// Include this in one file of one probe only.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "app/ui/text/text_system.hpp"
#include "core/base/utf8.hpp"
#include "tests/programs/frame_log.hpp"
#include "tests/programs/paint_seen.hpp"

namespace ovisto::test::paint_log {

struct Painted {
    std::string text;  // the rows in view, one space between two
    ImVec2 min{0, 0}, max{0, 0};
    float size = 0;  // the largest font size, px
    float cap = 0;   // the tallest capital Latin letter's ink above the baseline, px; 0 without one
};

using Log = FrameLog<Painted>;

inline Log& log() {
    static Log l;
    return l;
}

// The frame's texts whose box's centre lies inside [left, top, width, height], in the order
// painted.
inline std::vector<const Painted*> inside(float left, float top, float width, float height) {
    std::vector<const Painted*> found;
    if (!log().current()) return found;
    for (const Painted& p : log().entries) {
        const float cx = (p.min.x + p.max.x) / 2, cy = (p.min.y + p.max.y) / 2;
        if (cx >= left && cx <= left + width && cy >= top && cy <= top + height) found.push_back(&p);
    }
    return found;
}

// What was painted inside a rectangle of the state ([left, top, width, height], or null):
// {"text": the texts joined by spaces, "cap": the smallest cap height among them that has one};
// null for a null rectangle.
inline nlohmann::json drawn_in(const nlohmann::json& rect) {
    if (!rect.is_array() || rect.size() != 4) return nullptr;
    std::string text;
    float cap = 0;
    for (const Painted* p : inside(rect[0], rect[1], rect[2], rect[3])) {
        text += (text.empty() ? "" : " ") + p->text;
        if (p->cap > 0) cap = cap > 0 ? std::min(cap, p->cap) : p->cap;
    }
    return {{"text", text}, {"cap", cap}};
}

// Every text painted in the frame: [{"text", "box": [left, top, right, bottom], "size", "cap"}].
inline nlohmann::json frame_json() {
    nlohmann::json painted = nlohmann::json::array();
    if (log().current())
        for (const Painted& t : log().entries)
            painted.push_back({{"text", t.text},
                               {"box", {t.min.x, t.min.y, t.max.x, t.max.y}},
                               {"size", t.size},
                               {"cap", t.cap}});
    return painted;
}

}  // namespace ovisto::test::paint_log

namespace ovisto::test::paint_log {

// The rows the engine painted that meet the clip, as one text: noted after each paint the
// probe's stand-in (text_log.cpp) hands on.
inline void note_paint(desktop::ui::text::TextSystem& system, const desktop::ui::text::Galley& galley, ImVec2 origin,
                       const desktop::ui::text::Rect& clip) {
    using namespace desktop::ui::text;
    Log& l = log();
    l.called();
    Painted p;
    bool any = false;
    const auto [first, end] = galley.rows_between(clip.min.y - origin.y, clip.max.y - origin.y);
    for (std::size_t i = first; i < end; ++i) {
        const Row r = galley.row(i);
        if (r.max.y + origin.y < clip.min.y || r.min.y + origin.y > clip.max.y) continue;
        const std::vector<Slot>& slots = r.slots();
        if (slots.empty()) continue;
        if (!p.text.empty()) p.text += ' ';
        for (std::size_t k = 0; k < slots.size(); ++k) {
            const Slot& s = slots[k];
            append_utf8(p.text, s.chr);
            p.size = std::max(p.size, r.format(k).size);
            p.cap = std::max(p.cap, text_log::capital_top(system, galley, r, k));
        }
        const ImVec2 a(origin.x + r.min.x, origin.y + r.min.y), b(origin.x + r.max.x, origin.y + r.max.y);
        p.min = any ? ImVec2(std::min(p.min.x, a.x), std::min(p.min.y, a.y)) : a;
        p.max = any ? ImVec2(std::max(p.max.x, b.x), std::max(p.max.y, b.y)) : b;
        any = true;
    }
    if (!any) return;
    p.min = ImVec2(std::max(p.min.x, clip.min.x), std::max(p.min.y, clip.min.y));
    p.max = ImVec2(std::min(p.max.x, clip.max.x), std::min(p.max.y, clip.max.y));
    if (p.max.x > p.min.x && p.max.y > p.min.y) l.entries.push_back(std::move(p));
}

namespace {
// Told of every paint from the probe's start.
[[maybe_unused]] const bool noting = (text_log::on_paint(&note_paint), true);
}  // namespace

}  // namespace ovisto::test::paint_log
