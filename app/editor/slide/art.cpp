/*
 * Turns a slide's shapes, tables, pictures and charts into Dear ImGui draw calls at one scale,
 * pixels per slide unit, taken from the width of the rectangle it is given. Text runs from
 * Styler::make, which lists formats by character, through lay_out and place_text to paint_text;
 * the body passed along must be the text of the very paragraphs the styler was made from, or the
 * formats slide off their characters. Pictures come from PictureCache, lookup first for the bytes,
 * then texture, which decodes in a background job and is polled by later paints. Drawing follows
 * the shape tree's order, with the backdrop's entries under the slide's.
 */
#include "app/editor/slide/art.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "app/editor/fonts.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/text/text_system.hpp"
#include "app/ui/textures.hpp"
#include "core/base/image_decode.hpp"
#include "core/base/limits.hpp"
#include "core/document/chars.hpp"
#include "core/document/image_info.hpp"

namespace ovisto::desktop::slide_editor::art {

// --- units and small geometry

ImU32 to_u32(const pres::Rgb& c) { return IM_COL32(c.r, c.g, c.b, 255); }

// Sizes here are in points, used when a shape states none of its own; char_format later turns them
// into pixels. A role the switch does not name ends at the last return like Other.
float role_size(pres::PlaceholderRole role) {
    switch (role) {
        case pres::PlaceholderRole::Title:
            return 44.0f;
        case pres::PlaceholderRole::Body:
            return 24.0f;
        case pres::PlaceholderRole::Other:
            break;
    }
    return 18.0f;
}

float default_size(const pres::TextShape& shape) { return shape.size.value_or(role_size(shape.role)); }

// A share of the shorter side, rounded to a whole pixel: a box of 120 by 60 gives 60 * 0.1667 =
// 10.002, so 10. The clamp keeps a box with a negative side at 0.
float round_rect_radius(float width, float height) {
    const double r = std::round(double(std::min(width, height)) * 0.1667);
    return float(std::clamp(r, 0.0, 255.0));
}

// Worked case: a frame of 100 by 40 at the origin has a head 20 long, so the neck is at x = 80,
// the shaft runs from y = 10 to 30 and the tip sits at (100, 20). The shaft and head are separate
// pieces for filling, and the outline is the same figure in one line for stroking.
Arrow right_arrow(ImVec2 min, ImVec2 max) {
    const float w = max.x - min.x, h = max.y - min.y;
    const float cy = (min.y + max.y) * 0.5f;
    // DrawingML's "rightArrow" at its default adjustments: the head as long as half the
    // shorter side, so a frame narrower than tall keeps a shaft as LibreOffice draws it.
    const float head = std::min(w, h) * 0.5f;
    const float neck = max.x - head;
    Arrow a;
    a.head_length = head;
    a.shaft_min = {min.x, cy - h / 4};
    a.shaft_max = {neck, cy + h / 4};
    a.head = {ImVec2(neck, min.y), ImVec2(max.x, cy), ImVec2(neck, max.y)};
    // Seven corners, clockwise on the screen from the shaft's upper left. The last is not joined
    // to the first here, so whoever strokes them has to close the line.
    a.outline = {ImVec2(min.x, cy - h / 4), ImVec2(neck, cy - h / 4), ImVec2(neck, min.y), ImVec2(max.x, cy),
                 ImVec2(neck, max.y),       ImVec2(neck, cy + h / 4), ImVec2(min.x, cy + h / 4)};
    return a;
}

// Fixed at 160 wide with the height following the slide's ratio: 4 to 3 gives 120, 16 to 9 gives
// 90. A size with a zero or negative side falls back to 90, which also keeps the division away
// from zero.
ImVec2 thumbnail_size(std::pair<std::int64_t, std::int64_t> size) {
    if (size.first > 0 && size.second > 0) return {160.0f, float(160.0 * double(size.second) / double(size.first))};
    return {160.0f, 90.0f};
}

// The width asked for is held between 16 and the full 160, and the height shrinks by the same
// factor: a 16 to 9 slide at width 80 is 45 high.
ImVec2 thumbnail_size(std::pair<std::int64_t, std::int64_t> size, float width) {
    const ImVec2 full = thumbnail_size(size);
    const float w = std::clamp(width, 16.0f, full.x);
    return {w, full.y * w / full.x};
}

// --- Styler and text

text::TextFormat char_format(const pres::TextRunStyle& style, ImU32 default_color, float default_size, double scale,
                             std::optional<float> minimum, std::optional<document::Symbol> face) {
    text::TextFormat f;
    // Points become slide units through kEmuPerPoint and then pixels through the scale. The
    // minimum is compared after that, so it is a size in pixels and not in points.
    float size = float(double(style.size.value_or(default_size)) * kEmuPerPoint * scale);
    if (minimum) size = std::max(size, *minimum);
    f.size = size;
    const bool bold = style.bold.value_or(false), italic = style.italic.value_or(false);
    f.family = bold ? text::kStrong : text::kProportional;
    // The run's own font goes before the face handed in, and with neither the built-in family
    // chosen above stays. Resolving replaces that family altogether, which is why bold has to be
    // part of the request too.
    if (const std::optional<document::Symbol> font = style.font ? style.font : face) {
        editor::fonts::FaceRequest request;
        request.font = *font;
        request.bold = bold;
        request.italic = italic;
        request.generic = ::ovisto::fonts::guess(font->name());
        f.family = editor::fonts::resolve(text::TextSystem::current(), request).family;
    }
    f.color = style.color ? to_u32(*style.color) : default_color;
    f.italics = italic;
    // Slides are set with their faces' kerning, as the programs that made them set them.
    f.kerning = true;
    // The underline is one pixel thick at any scale and takes the final text colour, so it has to
    // come after the colour is set.
    if (style.underline) {
        f.underline = 1.0f;
        f.underline_color = f.color;
    }
    return f;
}

// Makes one format for each character of the joined paragraphs, the breaks between them included,
// so that a character's index in the body is its index in formats. Paragraphs "ab" and "c" give
// four entries: a, b, the break, c. The lists levels, aligns, hangs, starts and gaps get exactly
// one entry for each paragraph; code that adds a paragraph to one must add it to all of them.
Styler Styler::make(const std::vector<pres::TextParagraph>& paragraphs, ImU32 default_color, float default_size,
                    double scale, std::optional<float> minimum, float line_reduction) {
    Styler s;
    const double point = kEmuPerPoint * scale;
    for (std::size_t p = 0; p < paragraphs.size(); ++p) {
        const pres::TextParagraph& para = paragraphs[p];
        // Runs that state no size take their level's, else the body's.
        const float size = para.size.value_or(default_size);
        // The style is taken by value because the gaps in it are filled from the paragraph before
        // it is turned into a format; the document's own run stays as it is.
        auto format = [&](pres::TextRunStyle style) {
            // Bold and italic that the run leaves unsaid are its level's.
            if (!style.bold) style.bold = para.bold;
            if (!style.italic) style.italic = para.italic;
            text::TextFormat f = char_format(style, default_color, size, scale, minimum, para.font);
            if (para.line && !para.line->share) {
                f.line_height = float(double(para.line->value) * point) * (1.0f - line_reduction);
            } else {
                // Here the reduction is subtracted from the share, while a fixed height above is
                // multiplied: with a reduction of 0.2, single spacing becomes 0.8 of a line and a
                // fixed 20 points becomes 16. The floor of 0.1 keeps rows from shrinking to
                // nothing or turning negative.
                const float share = para.line ? std::clamp(para.line->value, 0.1f, 10.0f) : 1.0f;
                f.line_height = f.size * kSingleLine * std::max(0.1f, share - line_reduction);
            }
            return f;
        };
        // Where this paragraph's formats begin in the shared list; the spacing further down needs
        // it to find the paragraph's first character.
        const std::size_t first = s.formats.size();
        // A label shown before the text (shown_paragraphs) in its bullet's own colour and size.
        const bool labelled = !para.label.empty() && !para.runs.empty() && para.runs.front().text == para.label + " ";
        for (std::size_t r = 0; r < para.runs.size(); ++r) {
            pres::TextRunStyle style = para.runs[r].style;
            if (r == 0 && labelled) {
                if (para.label_color) style.color = para.label_color;
                // The bullet's scale applies to the size its run would have had: 0.8 of a 20 point
                // paragraph gives 16. Writing it into the style makes it win over the paragraph's
                // size in format.
                if (para.label_scale) style.size = style.size.value_or(size) * *para.label_scale;
            }
            // Counted in characters and not in bytes, since Styler::job steps through the body by
            // decoded character. A run of empty text adds no entry.
            s.formats.insert(s.formats.end(), pres::runs::char_count(para.runs[r].text), format(style));
        }
        const text::TextFormat end = format(para.end);
        // A share of the paragraph's size: its first character's, else its break's.
        const std::size_t text_first = labelled ? first + pres::runs::char_count(para.runs.front().text) : first;
        // The label is stepped over because its size may be scaled by the bullet. The length
        // checks cover a paragraph with only a label, which uses the label's size, and one with no
        // characters, which uses its break's.
        const float em = s.formats.size() > text_first ? s.formats[text_first].size
                         : s.formats.size() > first    ? s.formats[first].size
                                                       : end.size;
        auto space = [&](const std::optional<pres::TextParagraph::Spacing>& sp) {
            if (!sp) return 0.0f;
            // A share multiplies a size that is already in pixels, while a fixed value is in
            // points and still needs converting: a share of 0.5 on 24 pixel text is 12 pixels.
            // Negative spacing counts as none.
            return std::max(0.0f, sp->share ? sp->value * em : float(double(sp->value) * point));
        };
        s.gaps.emplace_back(p == 0 ? 0.0f : space(para.before), space(para.after));
        // Set only by a gap that can be seen: space above the first paragraph and below the last
        // does not count. One such gap is enough to send lay_out down its paragraph by paragraph
        // way.
        s.spaced = s.spaced || s.gaps.back().first > 0 || (p + 1 < paragraphs.size() && s.gaps.back().second > 0);
        // The break's format stands for the newline between two paragraphs. The last paragraph has
        // no newline in the body, so an entry for it would have no character to belong to.
        if (p + 1 < paragraphs.size()) s.formats.push_back(end);
        s.levels.push_back(para.level);
        s.aligns.push_back(para.align);
        // An empty entry first, so that the list keeps its place by paragraph; a hanging label
        // then overwrites it. The label's length is kept in bytes, since lay_out cuts the text
        // with it: "1. " is 3.
        s.hangs.emplace_back(0, 0.0f);
        if (para.margin && para.indent < 0 && !para.label.empty() && !para.runs.empty() &&
            para.runs.front().text == para.label + " ")
            s.hangs.back() = {para.runs.front().text.size(), float(double(-para.indent) * scale)};
        if (para.margin) {
            // The pair holds the first line's start and the other lines' start, in pixels. A
            // margin of 400000 with an indent of -300000 starts the first line at 100000 and the
            // rest at 400000, both times the scale. An indent reaching further back than the
            // margin is stopped at 0.
            const double margin = double(*para.margin) * scale;
            s.starts.emplace_back(float(std::max(0.0, margin + double(para.indent) * scale)), float(margin));
            s.margins = true;
        } else {
            // Without a margin the level moves the first line only; wrapped lines go back to 0.
            // This matches what Styler::job does with levels, so such a paragraph looks alike in
            // both ways through lay_out.
            s.starts.emplace_back(float(double(para.level) * 457200.0 * scale), 0.0f);
        }
    }
    // The trailing format dresses characters beyond the list and gives an empty body its row.
    // place_text also reads its size to decide whether the text is large enough to draw.
    if (!s.formats.empty()) {
        s.trailing = s.formats.back();
    } else {
        // Reached when there is no character and no break, so with no paragraph or a single empty
        // one. The line height is set by hand below because char_format leaves it alone.
        s.trailing = paragraphs.empty() ? char_format({}, default_color, default_size, scale, minimum)
                                        : char_format(paragraphs.back().end, default_color, default_size, scale, minimum,
                                                      paragraphs.back().font);
        s.trailing.line_height = s.trailing.size * kSingleLine * std::max(0.1f, 1.0f - line_reduction);
    }
    s.indent = float(457200.0 * scale);
    return s;
}

// Cuts the body into sections of equal format. Two counters run side by side: `at` in bytes for
// the section bounds, `index` in characters for the formats. A new paragraph opens a section even
// when the format stays the same, because the leading space belongs to a section: "ab\ncd" in one
// format becomes bytes 0 to 3 and 3 to 5.
text::LayoutJob Styler::job(std::string_view body, float width) const {
    text::LayoutJob job;
    job.text = std::string(body);
    // A frame narrower than its insets gives a width of zero or less, so at least one pixel is
    // kept for wrapping.
    job.wrap_width = std::max(width, 1.0f);
    std::size_t paragraph = 0;
    std::size_t index = 0;
    bool paragraph_start = true;
    const text::TextFormat* current = nullptr;
    for (std::size_t at = 0; at < body.size();) {
        std::size_t len = 1;
        const char32_t c = document::chars::decode(body, at, &len);
        const text::TextFormat& f = index < formats.size() ? formats[index] : trailing;
        // Formats are compared by value, so neighbouring runs that look the same share one
        // section. The pointer stays good through the loop, as it points into formats or at
        // trailing and neither changes here.
        if (paragraph_start || current == nullptr || !(f == *current)) {
            if (!job.sections.empty()) job.sections.back().end = at;
            text::LayoutSection section;
            section.start = at;
            // Only a first guess: the next section, or the line after the loop, sets the real end.
            section.end = body.size();
            section.format = f;
            if (paragraph_start) section.leading_space = paragraph < levels.size() ? float(levels[paragraph]) * indent : 0.0f;
            job.sections.push_back(std::move(section));
            current = &f;
        }
        paragraph_start = c == U'\n';
        if (paragraph_start) ++paragraph;
        at += len;
        ++index;
    }
    if (!job.sections.empty()) job.sections.back().end = body.size();
    // An empty body still has the height of one row in the trailing format (the caret's).
    if (job.sections.empty()) {
        text::LayoutSection section;
        section.format = trailing;
        section.leading_space = levels.empty() ? 0.0f : float(levels[0]) * indent;
        job.sections.push_back(std::move(section));
    }
    return job;
}

// Puts a newline between paragraphs and none after the last, which is the same count of characters
// that Styler::make lists formats for.
std::string paragraphs_text(const std::vector<pres::TextParagraph>& paragraphs) {
    std::string out;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        if (i) out += '\n';
        out += paragraphs[i].text();
    }
    return out;
}

// Shifts rows inside the width by each paragraph's own alignment, or by the shape's where the
// paragraph has none. When everything is left aligned the same galley is handed back without a
// copy; otherwise a copy is moved, since the one passed in is shared and const.
std::shared_ptr<const text::Galley> aligned(std::shared_ptr<const text::Galley> galley, pres::TextAlign align,
                                            float width, const std::vector<std::optional<pres::TextAlign>>& paragraphs) {
    auto of = [&](std::size_t p) { return p < paragraphs.size() && paragraphs[p] ? *paragraphs[p] : align; };
    bool all_left = align == pres::TextAlign::Left;
    for (std::size_t p = 0; p < paragraphs.size() && all_left; ++p) all_left = of(p) == pres::TextAlign::Left;
    if (!galley || all_left) return galley;
    auto out = std::make_shared<text::Galley>(*galley);
    std::size_t paragraph = 0;
    for (text::Row& r : out->rows) {
        const pres::TextAlign a = of(paragraph);
        if (a != pres::TextAlign::Left) {
            const float f = a == pres::TextAlign::Center ? 0.5f : 1.0f;
            // Half or all of the free room: in a width of 200, a row of 120 moves by 40 when
            // centred and by 80 when right aligned. A row wider than the width gets a negative
            // shift and sticks out to the left.
            r.translate(ImVec2(std::floor((width - r.content_width) * f), 0));
        }
        // Counts paragraphs and not rows, so the wrapped rows of one paragraph keep its alignment.
        // Stepping on only after the shift leaves the row that ends the paragraph in it.
        if (r.ends_with_newline) ++paragraph;
    }
    // The rows were moved one by one, so the bounds of the whole are worked out again from them.
    out->update_bounds();
    return out;
}

// Lays the body out in one job when no paragraph has a margin or a visible gap. Otherwise each
// paragraph is laid out alone, shifted into place and stacked, because one job has a single wrap
// width and cannot give paragraphs different ones.
std::shared_ptr<const text::Galley> lay_out(const Styler& styler, std::string_view body, pres::TextAlign align,
                                            float width) {
    if (!styler.margins && !styler.spaced) {
        const text::LayoutJob job = styler.job(body, width);
        return aligned(text::TextSystem::current().layout(job), align, std::max(width, 1.0f), styler.aligns);
    }
    // Paragraphs with margins: each laid out apart within what its margin leaves, its first line
    // at its first start and the others at its margin, then stacked.
    std::vector<std::shared_ptr<const text::Galley>> parts;
    std::size_t at = 0, index = 0, paragraph = 0;
    // The comparison includes the end of the body so that an empty last paragraph gets its row:
    // "a\n" takes a second turn at position 2 with empty text. The break at the bottom ends the
    // loop once a paragraph reaches the body's end.
    while (at <= body.size()) {
        const std::size_t end = std::min(body.find('\n', at), body.size());
        const std::string_view text = body.substr(at, end - at);
        const std::size_t chars = pres::runs::char_count(text);
        // This styler has formats for one paragraph and no levels, so job adds no indent of its
        // own; the position comes from starts instead.
        Styler one;
        for (std::size_t i = index; i < index + chars && i < styler.formats.size(); ++i) one.formats.push_back(styler.formats[i]);
        // An empty paragraph is as tall as its break's format.
        one.trailing = index + chars < styler.formats.size() ? styler.formats[index + chars]
                       : one.formats.empty()                 ? styler.trailing
                                                             : one.formats.back();
        // The first line's start and the other lines' start, as Styler::make stored them.
        const auto [first, rest] = paragraph < styler.starts.size() ? styler.starts[paragraph] : std::pair{0.0f, 0.0f};
        // Lines wrap within what the margin leaves; the first line starts its own way from it
        // (before it, for a hanging bullet), so it has that much more room, or less.
        const float room = std::max(width - rest, 1.0f);
        const pres::TextAlign a =
            paragraph < styler.aligns.size() && styler.aligns[paragraph] ? *styler.aligns[paragraph] : align;
        text::LayoutJob job = one.job(text, room);
        // Negative for a hanging first line: starts of 10 and 40 give -30, so that line begins 30
        // pixels before the margin and has that much more room before it wraps. The section start
        // is put right again further down.
        if (!job.sections.empty()) job.sections.front().leading_space += first - rest;
        if (const auto [bytes, hang] = paragraph < styler.hangs.size() ? styler.hangs[paragraph] : std::pair{std::size_t(0), 0.0f};
            bytes > 0 && bytes < text.size()) {
            // The text after the label starts where the label's room ends.
            text::LayoutJob label = one.job(text.substr(0, bytes), std::numeric_limits<float>::infinity());
            const std::shared_ptr<const text::Galley> g = text::TextSystem::current().layout(label);
            // The label's whole advance, the space after it included.
            const float label_width = g->rows.empty() || g->rows.front().slots().empty()
                                          ? 0.0f
                                          : g->rows.front().slots().back().x + g->rows.front().slots().back().advance;
            // What is left of the hang after the label: 30 less a label of 18 leaves 12. A label
            // wider than its hang leaves 0, and the text then follows straight after it.
            const float lead = std::max(0.0f, hang - label_width);
            for (std::size_t k = 0; k < job.sections.size() && lead > 0; ++k) {
                text::LayoutSection& section = job.sections[k];
                // Label and text differ in format here, so a section already begins at the label's
                // end and only needs the extra space.
                if (section.start == bytes) {
                    section.leading_space += lead;
                    break;
                }
                // Label and text share one format and so one section, which is split at the
                // label's end. The first part is shortened before the insert, because inserting
                // may move the vector's elements and leave the reference pointing at nothing.
                if (section.start < bytes && bytes < section.end) {
                    text::LayoutSection rest = section;
                    rest.start = bytes;
                    rest.leading_space = lead;
                    section.end = bytes;
                    job.sections.insert(job.sections.begin() + std::ptrdiff_t(k) + 1, std::move(rest));
                    break;
                }
            }
        }
        // Copied because the layout is shared and const and its rows are changed below. Alignment
        // works within the room beside the margin and not the full width, since the margin is
        // added to the rows afterwards.
        auto laid = std::make_shared<text::Galley>(*aligned(text::TextSystem::current().layout(job), a, room));
        // Its space before and the space after the paragraph above lie between them.
        const float gap = paragraph == 0 || paragraph >= styler.gaps.size()
                              ? 0.0f
                              : styler.gaps[paragraph].first + styler.gaps[paragraph - 1].second;
        // The first row starts where its first character does: the lead it was laid out with
        // moves the row instead.
        if (const float delta = first - rest; delta != 0 && !laid->rows.empty()) {
            text::Row& row = laid->rows.front();
            if (!row.slots().empty()) {
                // The row's glyphs are shared with the layout this galley was copied from, so a
                // new list is made instead of shifting them in place. Slots and row move in
                // opposite directions, which leaves the characters where they were: with a delta
                // of -30 the slots gain 30 and the row starts 30 further left.
                auto slots = std::make_shared<std::vector<text::Slot>>(row.slots());
                for (text::Slot& slot : *slots) slot.x -= delta;
                row.glyphs = std::move(slots);
                row.content_width -= delta;
                row.size.x -= delta;
                row.min.x += delta;
            } else {
                // A row without characters has no slots to correct, so it is moved whole.
                row.translate(ImVec2(delta, 0));
            }
        }
        // The gap is added inside this paragraph's own part, above its first row, so that stacking
        // the parts leaves it between the two paragraphs.
        for (text::Row& r : laid->rows) r.translate(ImVec2(rest, gap));
        laid->starts.clear();
        laid->update_bounds();
        parts.push_back(std::move(laid));
        // One more than the characters, to step over the format of the paragraph's break as well.
        index += chars + 1;
        ++paragraph;
        if (end == body.size()) break;
        at = end + 1;
    }
    return std::make_shared<text::Galley>(text::Galley::concat(parts));
}

// Makes a copy for display only: capitals are applied and labels become real text. Positions in
// the result no longer match the document's text once a label is added, so they must not be used
// for editing.
std::vector<pres::TextParagraph> shown_paragraphs(const std::vector<pres::TextParagraph>& paragraphs) {
    std::vector<pres::TextParagraph> out = paragraphs;
    for (pres::TextParagraph& p : out) {
        for (pres::TextRun& r : p.runs) {
            // What the run says about capitals wins, even when it says no; the paragraph's setting
            // counts only where the run is silent. The label goes in after this pass and so keeps
            // its own spelling.
            if (r.style.caps.value_or(p.caps)) r.text = pres::runs::upper_case(r.text);
        }
        if (!p.label.empty()) {
            // The number in the look of the text it stands before, a space between.
            pres::TextRun label{p.label + " ", p.runs.empty() ? p.end : p.runs.front().style};
            label.style.underline = false;
            // The run must come first and be the label plus one space, since Styler::make
            // recognises a label by exactly that text.
            p.runs.insert(p.runs.begin(), std::move(label));
        }
    }
    return out;
}

// Gives the laid out text and the point to draw it from, or nothing when the body is empty or its
// trailing size is too small to read. The scale turns the insets into pixels; the styler must
// already have been made for the same scale.
std::optional<TextPlacement> place_text(ImVec2 min, ImVec2 max, const Styler& styler, std::string_view body,
                                        pres::TextAlign align, double scale, pres::TextAnchor anchor) {
    if (body.empty() || styler.trailing.size < kSmallestText) return std::nullopt;
    TextPlacement p;
    const float ix = float(kInsetX * scale), iy = float(kInsetY * scale);
    p.inner_min = {min.x + ix, min.y + iy};
    p.inner_max = {max.x - ix, max.y - iy};
    p.galley = lay_out(styler, body, align, p.inner_max.x - p.inner_min.x);
    // The height is not held to the frame. Text of 140 in an inner height of 100 anchored in the
    // middle starts 20 above the inner box and ends 20 below it.
    const float h = p.galley->max.y;
    float y = p.inner_min.y;
    if (anchor == pres::TextAnchor::Bottom)
        y = p.inner_max.y - h;
    else if (anchor == pres::TextAnchor::Middle)
        y = (p.inner_min.y + p.inner_max.y) * 0.5f - h * 0.5f;
    p.origin = {p.inner_min.x, y};
    return p;
}

void paint_text(ImDrawList& draw, ImVec2 min, ImVec2 max, const Styler& styler, std::string_view body,
                pres::TextAlign align, double scale, pres::TextAnchor anchor, bool frame_clip) {
    const std::optional<TextPlacement> p = place_text(min, max, styler, body, align, scale, anchor);
    if (!p) return;
    // The list's current clip rectangle is the outer limit in either case; frame_clip narrows it
    // further to the frame. With nothing left to show, the painting is skipped.
    const ImVec2 cmin = draw.GetClipRectMin(), cmax = draw.GetClipRectMax();
    text::Rect clip{cmin, cmax};
    if (frame_clip) {
        clip = text::Rect{ImVec2(std::max(cmin.x, min.x), std::max(cmin.y, min.y)),
                          ImVec2(std::min(cmax.x, max.x), std::min(cmax.y, max.y))};
    }
    if (clip.max.x <= clip.min.x || clip.max.y <= clip.min.y) return;
    text::TextSystem::current().paint(draw, *p->galley, p->origin, clip, ui::host().textures);
}

// --- Grid

namespace {

// The far edge index of a span starting at `first`, clamped to the last edge.
std::size_t span_end(std::size_t first, std::uint64_t span, std::size_t edges) {
    // The first edge must exist, or this unsigned subtraction wraps round. A span of 0 counts as
    // 1, and one too long stops at the last edge: with 4 edges, first 1 and span 5 the room is 2,
    // so the result is 3.
    const std::uint64_t room = edges - 1 - first;
    return first + std::size_t(std::min<std::uint64_t>(std::max<std::uint64_t>(span, 1), room));
}

// The height the tallest text of a row's own cells (not those spanning rows) takes, its insets
// with it, at scale g; an empty cell holds one line.
double row_text_height(const pres::TableRow& row, const std::vector<float>& xs, double g) {
    double tallest = 0;
    for (std::size_t k = 0; k < row.cells.size() && k + 1 < xs.size(); ++k) {
        const pres::TableCell& cell = row.cells[k];
        // A merged cell is covered by another, and a cell over several rows has their heights to
        // share, so neither may stretch this row.
        if (cell.merged || cell.row_span > 1) continue;
        const Styler styler = Styler::make(cell.paragraphs, kText, kTableTextSize, g);
        if (styler.trailing.size < kSmallestText) continue;
        // The wrap width covers all the columns the cell spans, less both insets, so that the
        // height measured here belongs to the lines that paint_table will draw.
        const float width = float(double(xs[span_end(k, cell.grid_span, xs.size())] - xs[k]) - 2 * kInsetX * g);
        const std::shared_ptr<const text::Galley> galley = lay_out(styler, cell.text(), pres::TextAlign::Left, width);
        tallest = std::max(tallest, double(galley->max.y) + 2 * kInsetY * g);
    }
    return tallest;
}

}  // namespace

// Works out the edges of columns and rows in pixels, one more edge than there are columns or rows.
// Columns of 100 and 200 at half scale from x = 10 give 10, 60 and 160. The column edges have to
// be complete before the rows, since row heights depend on where text wraps. Every call lays out
// the text of the cells, so a grid is worth keeping while it is in use.
std::optional<Grid> Grid::make(const pres::SlideTable& table, ImVec2 slide_min, ImVec2 slide_max, std::int64_t cx) {
    if (!table.frame || table.columns.empty() || table.rows.empty()) return std::nullopt;
    const double g = double(slide_max.x - slide_min.x) / double(cx < 2 ? 1 : cx);
    Grid out;
    double x = double(slide_min.x) + double(table.frame->x) * g;
    out.xs.push_back(float(x));
    // The running sum stays in double and only the stored edge is narrowed, so rounding does not
    // build up across many columns.
    for (std::int64_t w : table.columns) out.xs.push_back(float(x += double(w) * g));
    double y = double(slide_min.y) + double(table.frame->y) * g;
    out.ys.push_back(float(y));
    // A row is at least as tall as the text of its cells, whatever height it states: pandoc
    // writes every row 0 high, and office programs draw them grown to their text.
    for (const pres::TableRow& r : table.rows) out.ys.push_back(float(y += std::max(double(r.height) * g, row_text_height(r, out.xs, g))));
    return out;
}

// The bounds are checked against both the table and the grid, so a position outside either gives
// nothing. A merged cell still gets a rectangle here; hit and paint_table skip those themselves.
std::optional<std::pair<ImVec2, ImVec2>> Grid::cell(const pres::SlideTable& table, std::size_t row,
                                                    std::size_t column) const {
    if (row >= table.rows.size() || row + 1 >= ys.size()) return std::nullopt;
    const auto& cells = table.rows[row].cells;
    if (column >= cells.size() || column + 1 >= xs.size()) return std::nullopt;
    const pres::TableCell& c = cells[column];
    const std::size_t k2 = span_end(column, c.grid_span, xs.size());
    const std::size_t r2 = span_end(row, c.row_span, ys.size());
    return std::pair{ImVec2(xs[column], ys[row]), ImVec2(xs[k2], ys[r2])};
}

// All four borders belong to the cell, and rows are searched from the top and cells from the left,
// so a point on a shared border goes to the upper or left cell. Skipping merged cells lets the
// cell that spans over them answer for their area.
std::optional<std::pair<std::size_t, std::size_t>> Grid::hit(const pres::SlideTable& table, ImVec2 p) const {
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        const auto& cells = table.rows[r].cells;
        for (std::size_t k = 0; k < cells.size(); ++k) {
            if (cells[k].merged) continue;
            const auto rect = cell(table, r, k);
            if (!rect) continue;
            if (rect->first.y <= p.y && p.y <= rect->second.y && rect->first.x <= p.x && p.x <= rect->second.x)
                return std::pair{r, k};
        }
    }
    return std::nullopt;
}

// --- pictures

ImageFormat sniff_image(std::string_view b) {
    // The format is read from the leading bytes alone, never from a name. Each length check comes
    // before the comparison, so short or empty data falls through to Other.
    if (b.size() >= 8 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n") return ImageFormat::Png;
    if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return ImageFormat::Jpeg;
    if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return ImageFormat::Gif;
    // RIFF is a container used for other kinds of file too, so the tag at byte 8 has to match as
    // well.
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return ImageFormat::WebP;
    if (b.size() >= 2 && b.substr(0, 2) == "BM") return ImageFormat::Bmp;
    return ImageFormat::Other;
}

// A picture on its way from bytes to texture. While the job is there it is still decoding; once
// the job is gone, either the texture is there or failed is set.
struct PictureCache::Entry {
    std::optional<JobHandle<Decoded>> job;
    ui::Texture texture;
    bool failed = false;
};

// Reads a part once and remembers the answer, including a null for a part that is absent or in no
// format known here, so that painting does not read it again every frame.
std::shared_ptr<const std::string> PictureCache::lookup(pres::Presentation& deck, const std::string& part) {
    if (auto it = bytes.find(part); it != bytes.end()) return it->second;
    std::shared_ptr<const std::string> found;
    if (std::optional<std::string> data = deck.part_bytes(part);
        data && (sniff_image(*data) != ImageFormat::Other || document::is_metafile(*data)))
        found = std::make_shared<const std::string>(std::move(*data));
    bytes.emplace(part, found);
    return found;
}

// Meant to be called on every paint: the first call starts the decoding, later ones poll it, and
// the id stays empty until the upload is done. Without a runner, uploads or data nothing is
// stored, so a later call can still begin.
ImTextureID PictureCache::texture(const std::string& part, const std::shared_ptr<const std::string>& data) {
    auto it = textures.find(part);
    if (it == textures.end()) {
        if (!runner || !uploads || !data) return ImTextureID{};
        auto entry = std::make_shared<Entry>();
        const int limit = std::max(1, uploads->max_size());
        ++decodes_started;
        // The job holds its own reference to the bytes and a copy of the size limit, so it does
        // not depend on this cache while it runs.
        entry->job.emplace(runner->spawn([data, limit](JobContext&) -> Result<Decoded> {
            Decoded out;
            auto fit = [&](int width, int height, std::span<const std::uint8_t> px) {
                // Only a picture over the limit on one of its sides is made smaller; others are
                // copied as they are.
                if (width > limit || height > limit) {
                    out.rgba = ui::fit_within(width, height, px, limit, &out.width, &out.height);
                } else {
                    out.width = width, out.height = height;
                    out.rgba.assign(px.begin(), px.end());
                }
            };
            // A metafile (an embedded object's preview, most often) drawn to pixels.
            if (document::is_metafile(*data)) {
                std::optional<document::RgbaPixels> drawn = document::decode_metafile(*data, limits::kImageMaxPixels);
                if (!drawn) return Unexpected(CoreError::convert("the metafile draws nothing"));
                fit(int(drawn->size.width), int(drawn->size.height), drawn->pixels);
                return out;
            }
            Result<image::Rgba> img = image::decode_rgba(*data);
            if (!img) return Unexpected(img.error());
            fit(int(img->width), int(img->height),
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(img->pixels.data()), img->pixels.size()));
            return out;
        }));
        it = textures.emplace(part, std::move(entry)).first;
    }
    Entry& e = *it->second;
    if (e.job) {
        e.job->poll();
        // Gives nothing until the job has finished. Dropping the job then marks the entry as
        // settled and keeps the result from being taken twice.
        if (std::optional<JobResult<Decoded>> r = e.job->take_result()) {
            e.job.reset();
            if (*r && uploads)
                e.texture = uploads->upload((*r)->width, (*r)->height, (*r)->rgba);
            // Covers both a decoding that failed and an upload that made no texture. The entry
            // stays in the map, so a failed picture is not decoded again.
            e.failed = !e.texture;
        }
    }
    return e.texture ? e.texture.id() : ImTextureID{};
}

// Tells whether waiting longer can change the picture. A part never looked up is not settled; one
// without usable bytes is settled at once; the others settle when their job is gone, whether it
// worked or not.
bool PictureCache::settled(const std::string& part) const {
    auto b = bytes.find(part);
    if (b == bytes.end()) return false;
    if (!b->second) return true;
    auto t = textures.find(part);
    return t != textures.end() && !t->second->job;
}

// Reads a chart once by its part name, and remembers a null for one that cannot be read or has no
// plots. The pointer belongs to the cache, so it must not be kept beyond the entry's life. The
// colours are fixed at the first read, from the palette of the slide that asked first.
const pres::chart::Chart* PictureCache::chart(pres::Presentation& deck, const std::string& part,
                                              const pres::Slide& slide) {
    if (auto it = charts.find(part); it != charts.end()) return it->second.get();
    std::shared_ptr<const pres::chart::Chart> found;
    if (std::optional<std::string> data = deck.part_bytes(part)) {
        pres::Palette palette;
        for (std::size_t i = 0; i < deck.slides.size(); ++i) {
            // Slides are matched by part name and not by address, so a copy of a slide finds its
            // palette too. With no match the default palette is used.
            if (deck.slides[i].part == slide.part) {
                palette = deck.palette(i);
                break;
            }
        }
        if (Result<pres::chart::Chart> read = pres::chart::read(*data, palette); read && !read->plots.empty())
            found = std::make_shared<const pres::chart::Chart>(std::move(*read));
    }
    charts.emplace(part, found);
    return found.get();
}

// Code points from Unicode's private use area, which mean something only in the font that holds
// the icons; paint_object draws them with the proportional family.
char32_t object_icon(pres::ObjectKind kind) {
    switch (kind) {
        case pres::ObjectKind::Picture:
            return 0xE2CA;
        case pres::ObjectKind::Chart:
            return 0xE150;
        case pres::ObjectKind::Diagram:
            return 0xE67C;
        case pres::ObjectKind::Embedded:
        case pres::ObjectKind::Other:
            break;
    }
    return 0xE1DA;
}

// --- SlideArt

namespace {

// Only adds points to the list's current path; the caller must then fill or stroke it, and either
// one empties the path. The end is left open for the caller to close.
void ellipse_path(ImDrawList& draw, ImVec2 min, ImVec2 max) {
    const ImVec2 c{(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f};
    const float rx = (max.x - min.x) * 0.5f, ry = (max.y - min.y) * 0.5f;
    // Half as many segments as the larger radius has pixels, within limits: a radius of 10 gets
    // 12, one of 100 gets 50 and one of 400 gets 96.
    const int segments = std::clamp(int(std::max(rx, ry) * 0.5f), 12, 96);
    for (int i = 0; i < segments; ++i) {
        const float t = 2.0f * std::numbers::pi_v<float> * float(i) / float(segments);
        draw.PathLineTo(ImVec2(c.x + rx * std::cos(t), c.y + ry * std::sin(t)));
    }
}

}  // namespace

namespace {

// One entry of a view's three lists, by its place in the shape tree.
struct Drawn {
    // Says which of the three lists the index belongs to; the index means nothing without it.
    enum class Kind : std::uint8_t { Object, Table, Shape };
    std::uint32_t order = 0;
    Kind kind = Kind::Object;
    std::size_t index = 0;
};

// A template because it serves both a slide and the backdrop's view lists, which have the same
// three lists. Lower orders come first and so lie underneath; entries with equal order stay as
// objects, then tables, then shapes.
template <class Lists>
std::vector<Drawn> tree_order(const Lists& lists) {
    std::vector<Drawn> out;
    out.reserve(lists.objects.size() + lists.tables.size() + lists.shapes.size());
    for (std::size_t i = 0; i < lists.objects.size(); ++i) out.push_back({lists.objects[i].order, Drawn::Kind::Object, i});
    for (std::size_t i = 0; i < lists.tables.size(); ++i) out.push_back({lists.tables[i].order, Drawn::Kind::Table, i});
    for (std::size_t i = 0; i < lists.shapes.size(); ++i) out.push_back({lists.shapes[i].order, Drawn::Kind::Shape, i});
    // Views made before every entry had its place (all 0) keep the lists' order.
    std::stable_sort(out.begin(), out.end(), [](const Drawn& a, const Drawn& b) { return a.order < b.order; });
    return out;
}

}  // namespace

// Fills any outline, hollow or crossing itself, by rows of rectangles, where ImGui's convex fill
// would not do. For the triangle (0,0), (10,0), (0,10) the row at y = 4 is tested at 4.5, crosses
// the sides at 0 and 5.5, and is filled between them.
void fill_polygon(ImDrawList& draw, const std::vector<ImVec2>& points, ImU32 colour) {
    if (points.size() < 3 || (colour >> IM_COL32_A_SHIFT) == 0) return;
    struct Edge {
        float top, bottom, x_at_top, slope;  // x = x_at_top + (y - top) * slope
    };
    std::vector<Edge> edges;
    edges.reserve(points.size());
    // The trailing index j pairs the first point with the last, so the outline is closed even if
    // its points are not.
    for (std::size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
        ImVec2 a = points[j], b = points[i];
        // A level edge never crosses the middle of a row in a single point, and its slope would
        // divide by zero. Its neighbours already bound the area.
        if (a.y == b.y || !std::isfinite(a.y) || !std::isfinite(b.y)) continue;
        if (a.y > b.y) std::swap(a, b);
        edges.push_back({a.y, b.y, a.x, (b.x - a.x) / (b.y - a.y)});
    }
    if (edges.empty()) return;
    std::sort(edges.begin(), edges.end(), [](const Edge& l, const Edge& r) { return l.top < r.top; });
    float top = edges.front().top, bottom = edges.front().bottom;
    // The sort puts the smallest top first, but the lowest bottom can belong to any edge.
    for (const Edge& e : edges) bottom = std::max(bottom, e.bottom);
    const ImVec2 clip_min = draw.GetClipRectMin(), clip_max = draw.GetClipRectMax();
    // Rows outside the clip rectangle are not walked at all, so a huge outline costs no more than
    // what can be seen of it.
    top = std::max(top, clip_min.y), bottom = std::min(bottom, clip_max.y);
    if (!(bottom > top)) return;
    // One span of each pair of crossings (even-odd), row by row through the pixels' middles; the
    // edges a row crosses are kept as the rows go down, so a long outline costs its crossings.
    std::vector<const Edge*> active;
    std::vector<float> xs;
    std::size_t next = 0;
    for (float y = std::floor(top); y < bottom; y += 1.0f) {
        const float mid = y + 0.5f;
        while (next < edges.size() && edges[next].top <= mid) active.push_back(&edges[next++]);
        // An edge counts from its top up to but not including its bottom. A corner where one edge
        // ends and the next goes on is thus crossed once, which keeps the crossings in pairs.
        std::erase_if(active, [&](const Edge* e) { return e->bottom <= mid; });
        xs.clear();
        for (const Edge* e : active)
            if (e->top <= mid) xs.push_back(e->x_at_top + (mid - e->top) * e->slope);
        std::sort(xs.begin(), xs.end());
        // The first and last rows are cut to the true top and bottom, so an outline that starts
        // within a pixel does not fill the whole of it.
        const float row_top = std::max(y, top), row_bottom = std::min(y + 1.0f, bottom);
        for (std::size_t k = 0; k + 1 < xs.size(); k += 2) {
            if (xs[k + 1] > xs[k]) draw.AddRectFilled(ImVec2(xs[k], row_top), ImVec2(xs[k + 1], row_bottom), colour);
        }
    }
}

// The stops have to be in rising order of position. Before the first and after the last the end
// colours hold. From black at 0 to white at 1, t = 0.25 gives 63.75, rounded to 64.
pres::Rgb gradient_colour(const pres::Slide::Gradient& g, float t) {
    if (g.stops.empty()) return {};
    if (t <= g.stops.front().first) return g.stops.front().second;
    for (std::size_t i = 1; i < g.stops.size(); ++i) {
        const auto& [p1, c1] = g.stops[i];
        if (t > p1) continue;
        const auto& [p0, c0] = g.stops[i - 1];
        // The test keeps two stops at the same position from dividing by zero.
        const float f = p1 > p0 ? (t - p0) / (p1 - p0) : 1.0f;
        auto mix = [&](std::uint8_t a, std::uint8_t b) { return std::uint8_t(std::lround(float(a) + (float(b) - float(a)) * f)); };
        return {mix(c0.r, c1.r), mix(c0.g, c1.g), mix(c0.b, c1.b)};
    }
    return g.stops.back().second;
}

void paint_gradient(ImDrawList& draw, ImVec2 min, ImVec2 max, const pres::Slide::Gradient& g) {
    if (g.stops.size() < 2 || !(max.x > min.x) || !(max.y > min.y)) return;
    // The angle is in degrees, and since y grows downwards on the screen, 90 runs from top to
    // bottom.
    const double a = double(g.angle) * std::numbers::pi / 180.0;
    const float dx = float(std::cos(a)), dy = float(std::sin(a));
    // Where a point lies along the direction, 0 at the first corner the gradient meets, 1 at
    // the last; cut into bands, each band's corners in its colours, so every stop shows.
    const ImVec2 corners[4] = {min, ImVec2(max.x, min.y), max, ImVec2(min.x, max.y)};
    float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
    for (const ImVec2& c : corners) {
        // The corner's distance along the direction. The smallest and largest become 0 and 1: a
        // box 200 wide at x = 0 with angle 0 has lo = 0 and hi = 200, so x = 50 lies at 0.25.
        const float p = c.x * dx + c.y * dy;
        lo = std::min(lo, p), hi = std::max(hi, p);
    }
    if (!(hi > lo)) return;
    auto at = [&](ImVec2 c) { return to_u32(gradient_colour(g, (c.x * dx + c.y * dy - lo) / (hi - lo))); };
    // Bands across the longer side: a linear blend within each is exact for two stops.
    constexpr int kBands = 32;
    // The bands are cut along the axis the direction follows more closely, so the colour changes
    // mostly from band to band.
    const bool across_x = std::abs(dx) >= std::abs(dy);
    for (int i = 0; i < kBands; ++i) {
        ImVec2 b0 = min, b1 = max;
        if (across_x) {
            // Neighbouring bands compute their common edge with the same expression, so they meet
            // without a seam.
            b0.x = min.x + (max.x - min.x) * float(i) / kBands;
            b1.x = min.x + (max.x - min.x) * float(i + 1) / kBands;
        } else {
            b0.y = min.y + (max.y - min.y) * float(i) / kBands;
            b1.y = min.y + (max.y - min.y) * float(i + 1) / kBands;
        }
        // The colours go clockwise from the upper left, the order ImGui expects.
        draw.AddRectFilledMultiColor(b0, b1, at(b0), at(ImVec2(b1.x, b0.y)), at(b1), at(ImVec2(b0.x, b1.y)));
    }
}

void SlideArt::paint(ImDrawList& draw, ImVec2 min, ImVec2 max, const pres::Slide& slide, const Overlay* overlay) const {
    // The decks' faces met in the frames before, handed to the text engine for the next.
    editor::fonts::install_pending(text::TextSystem::current());
    // Colour, gradient and picture are laid over one another, so the plain colour is what shows
    // while the background picture is still being decoded.
    draw.AddRectFilled(min, max, slide.background ? to_u32(*slide.background) : kPage);
    if (slide.background_gradient) paint_gradient(draw, min, max, *slide.background_gradient);
    if (slide.background_image) {
        if (std::shared_ptr<const std::string> data = images.lookup(deck, *slide.background_image)) {
            if (ImTextureID tex = images.texture(*slide.background_image, data); tex != ImTextureID{})
                draw.AddImage(tex, min, max);
        }
    }
    // Nothing drawn leaves the page: text overflowing a frame stops at the slide's edge.
    draw.PushClipRect(min, max, true);
    // Pixels per slide unit, from the width alone; the rectangle must have the slide's
    // proportions, or the frames will not fill its height. On a slide 12192000 wide drawn 960
    // pixels wide, a frame at x = 6096000 starts 480 pixels in.
    const double s = double(max.x - min.x) / double(deck.size.first < 2 ? 1 : deck.size.first);
    auto rect = [&](const pres::Frame& f) {
        const ImVec2 a{float(min.x + double(f.x) * s), float(min.y + double(f.y) * s)};
        return std::pair{a, ImVec2(float(a.x + double(f.cx) * s), float(a.y + double(f.cy) * s))};
    };
    // The layout's and master's own shapes, under the slide's and out of the editor's reach.
    if (const pres::ViewLists* under = deck.backdrop(slide)) {
        for (const Drawn& d : tree_order(*under)) {
            switch (d.kind) {
                case Drawn::Kind::Object: {
                    const pres::SlideObject& o = under->objects[d.index];
                    // Only pictures: the editor's stand-in box for what it cannot draw is not the file's.
                    if (!o.frame || !o.image) break;
                    const auto [a, b] = rect(*o.frame);
                    // Called without a slide, so a chart in the backdrop is not drawn as one; its
                    // picture, if it has one, is.
                    paint_object(draw, a, b, o);
                    break;
                }
                case Drawn::Kind::Table:
                    paint_table(draw, min, max, d.index, under->tables[d.index], s, nullptr);
                    break;
                case Drawn::Kind::Shape: {
                    const pres::TextShape& shape = under->shapes[d.index];
                    if (!shape.frame) break;
                    const auto [a, b] = rect(*shape.frame);
                    // The index only matters when an overlay names what is being edited. There is
                    // none for the backdrop, so 0 does no harm.
                    paint_shape(draw, a, b, 0, shape, s, nullptr);
                    break;
                }
            }
        }
    }
    // In the shape tree's order: a picture on a filled panel lies over it.
    for (const Drawn& d : tree_order(slide)) {
        switch (d.kind) {
            case Drawn::Kind::Object: {
                const pres::SlideObject& o = slide.objects[d.index];
                if (!o.frame || o.hidden) break;
                const auto [a, b] = rect(*o.frame);
                paint_object(draw, a, b, o, &slide, s);
                break;
            }
            case Drawn::Kind::Table:
                // The index is the table's place in the slide's own list and not in the drawing
                // order, because the overlay's editing target is compared with it.
                if (!slide.tables[d.index].hidden) paint_table(draw, min, max, d.index, slide.tables[d.index], s, overlay);
                break;
            case Drawn::Kind::Shape: {
                const pres::TextShape& shape = slide.shapes[d.index];
                if (!shape.frame || shape.hidden) break;
                const auto [a, b] = rect(*shape.frame);
                paint_shape(draw, a, b, d.index, shape, s, overlay);
                break;
            }
        }
    }
    // Pairs with the push above. The breaks in between leave only their switch, so this line is
    // always reached; an early return added there would leave the clip on the list.
    draw.PopClipRect();
}

// Tries the chart, then the picture, then draws a box with an icon for the kind of object. The box
// is also what shows while a picture is still being decoded.
void SlideArt::paint_object(ImDrawList& draw, ImVec2 min, ImVec2 max, const pres::SlideObject& object,
                            const pres::Slide* slide, double scale) const {
    // A chart from the values its part caches; the stand-in box only when it cannot be read.
    if (object.chart && slide && scale > 0) {
        if (const pres::chart::Chart* chart = images.chart(deck, *object.chart, *slide)) {
            paint_chart(draw, min, max, *chart, scale);
            return;
        }
    }
    if (object.image) {
        if (std::shared_ptr<const std::string> data = images.lookup(deck, *object.image)) {
            if (ImTextureID tex = images.texture(*object.image, data); tex != ImTextureID{}) {
                draw.AddImage(tex, min, max);
                return;
            }
        }
    }
    draw.AddRectFilled(min, max, kPlaceholderBox);
    // The icon is 0.3 of the shorter side, up to 40 pixels: a box of 100 by 80 gets 24. Where that
    // would be too small to read, the plain box is left.
    const float m = std::min(0.3f * std::min(max.x - min.x, max.y - min.y), 40.0f);
    if (m < kSmallestText) return;
    text::TextFormat f;
    f.family = text::kProportional;
    f.size = m;
    f.color = kPlaceholderIcon;
    text::LayoutJob job;
    job.append(ui::utf8(object_icon(object.kind)), 0, f);
    const std::shared_ptr<const text::Galley> g = text::TextSystem::current().layout(job);
    const ImVec2 at{(min.x + max.x - g->max.x) * 0.5f, (min.y + max.y - g->max.y) * 0.5f};
    text::TextSystem::current().paint(draw, *g, at, text::Rect{draw.GetClipRectMin(), draw.GetClipRectMax()},
                                      ui::host().textures);
}

// Here min and max are the whole slide's rectangle and not the table's; the grid adds the table's
// own frame. The index tells the overlay which table a cell belongs to.
void SlideArt::paint_table(ImDrawList& draw, ImVec2 min, ImVec2 max, std::size_t index, const pres::SlideTable& table,
                           double scale, const Overlay* overlay) const {
    const std::optional<Grid> grid = Grid::make(table, min, max, deck.size.first);
    if (!grid) return;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        const auto& cells = table.rows[r].cells;
        for (std::size_t k = 0; k < cells.size(); ++k) {
            const pres::TableCell& cell = cells[k];
            if (cell.merged) continue;
            const auto box = grid->cell(table, r, k);
            if (!box) continue;
            // A cell without a fill of its own shows what lies under the table, as office programs draw it.
            if (cell.fill) draw.AddRectFilled(box->first, box->second, to_u32(*cell.fill));
            draw.AddRect(box->first, box->second, kCellBorder, 0.0f, 0, 1.0f);
            // The cell being edited keeps its fill and border, drawn just above, and only its text
            // is left out.
            if (overlay && overlay->editing == pres::edit::TextTarget::cell(index, r, k)) continue;
            // Must be made with the same colourless measures, size and scale, that row_text_height
            // uses, or the text would no longer fit the row heights worked out from them.
            const Styler styler = Styler::make(cell.paragraphs, kText, kTableTextSize, scale);
            paint_text(draw, box->first, box->second, styler, cell.text(), pres::TextAlign::Left, scale, cell.anchor);
        }
    }
}

// Draws the figure first and then at most one text: none for the shape being edited, a hint for an
// empty placeholder under an overlay, or else the shape's own. Without an overlay an empty
// placeholder shows no hint, as in a thumbnail or the backdrop.
void SlideArt::paint_shape(ImDrawList& draw, ImVec2 min, ImVec2 max, std::size_t index, const pres::TextShape& shape,
                           double scale, const Overlay* overlay) const {
    if (shape.fill || shape.line) {
        // The opacity becomes the fill's alpha, so 0.5 gives 128; the outline stays opaque.
        const ImU32 fill = shape.fill ? IM_COL32(shape.fill->r, shape.fill->g, shape.fill->b,
                                                 int(std::lround(255.0f * shape.fill_opacity)))
                                      : 0;
        const ImU32 line = shape.line ? to_u32(*shape.line) : 0;
        // Outlines as wide as the file says, never thinner than a pixel.
        const float width = shape.line_width ? std::max(1.0f, float(double(*shape.line_width) * scale)) : 1.0f;
        // Strokes lie inside the edge.
        const ImVec2 in_min{min.x + 0.5f, min.y + 0.5f}, in_max{max.x - 0.5f, max.y - 0.5f};
        switch (shape.geometry) {
            case pres::edit::Geometry::RoundRect: {
                const float r = round_rect_radius(max.x - min.x, max.y - min.y);
                if (shape.fill) draw.AddRectFilled(min, max, fill, r);
                if (shape.line) draw.AddRect(in_min, in_max, line, r, 0, width);
                break;
            }
            case pres::edit::Geometry::Ellipse:
                if (shape.fill) {
                    ellipse_path(draw, min, max);
                    draw.PathFillConvex(fill);
                }
                if (shape.line) {
                    // The path is built a second time because filling has used it up.
                    ellipse_path(draw, min, max);
                    draw.PathStroke(line, ImDrawFlags_Closed, width);
                }
                break;
            case pres::edit::Geometry::RightArrow: {
                const Arrow a = right_arrow(min, max);
                if (shape.fill) {
                    if (a.shaft_max.x > a.shaft_min.x) draw.AddRectFilled(a.shaft_min, a.shaft_max, fill);
                    // The head is a separate triangle, since the arrow as a whole is not convex.
                    draw.AddTriangleFilled(a.head[0], a.head[1], a.head[2], fill);
                }
                if (shape.line) draw.AddPolyline(a.outline.data(), int(a.outline.size()), line, ImDrawFlags_Closed, width);
                break;
            }
            case pres::edit::Geometry::Rect:
                // The gradient takes the place of the plain fill; the two are not mixed.
                if (shape.fill_gradient)
                    paint_gradient(draw, min, max, *shape.fill_gradient);
                else if (shape.fill)
                    draw.AddRectFilled(min, max, fill);
                if (shape.line) draw.AddRect(in_min, in_max, line, 0.0f, 0, width);
                break;
            case pres::edit::Geometry::Other:
                // Its outline, or nothing: a wedge filled as its box would be a band across the slide.
                for (const pres::Figure& f : shape.outline) {
                    std::vector<ImVec2> points;
                    points.reserve(f.points.size());
                    // Outline points are fractions of the frame: 0.5 lies in its middle whatever
                    // its size.
                    for (const auto& [x, y] : f.points) points.emplace_back(min.x + x * (max.x - min.x), min.y + y * (max.y - min.y));
                    if (shape.fill && f.filled && points.size() >= 3) fill_polygon(draw, points, fill);
                    if (shape.line && f.stroked)
                        draw.AddPolyline(points.data(), int(points.size()), line, f.closed ? ImDrawFlags_Closed : 0, width);
                }
                break;
        }
    }
    if (overlay && overlay->editing == pres::edit::TextTarget::shape(index)) return;
    if (overlay && shape.placeholder && shape.is_empty()) {
        draw.AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), kHint, 0.0f, 0, 1.0f);
        const std::string& hint = shape.role == pres::PlaceholderRole::Title  ? overlay->title_hint
                                  : shape.role == pres::PlaceholderRole::Body ? overlay->body_hint
                                                                              : overlay->other_hint;
        // Points to pixels, as char_format does it, since the hint styler is built without that
        // function and expects pixels.
        const float size = std::max(0.0f, float(double(default_size(shape)) * kEmuPerPoint * scale));
        if (const std::optional<Styler> styler = hint_styler(min, max, hint, size, shape.align, scale))
            paint_text(draw, min, max, *styler, hint, shape.align, scale, shape.anchor);
        return;
    }
    const ImU32 colour = shape.color ? to_u32(*shape.color) : kText;
    // Text that overflows its frame is drawn whole, as office programs draw it, never cut
    // through a line.
    // Most bodies are shown as they are: only those numbered or in capitals are copied.
    const bool as_is = std::none_of(shape.paragraphs.begin(), shape.paragraphs.end(), [](const pres::TextParagraph& p) {
        return p.caps || !p.label.empty() ||
               std::any_of(p.runs.begin(), p.runs.end(), [](const pres::TextRun& r) { return r.style.caps == true; });
    });
    if (as_is) {
        paint_text(draw, min, max, fitted(shape, colour, default_size(shape), scale), shape.text(), shape.align, scale,
                   shape.anchor, false);
        return;
    }
    // Formats and text must both come from this copy. With the label added to only one of them,
    // the formats would be shifted against the characters.
    pres::TextShape shown = shape;
    shown.paragraphs = shown_paragraphs(shape.paragraphs);
    paint_text(draw, min, max, fitted(shown, colour, default_size(shape), scale), shown.text(), shape.align, scale,
               shape.anchor, false);
}

// Finds a size at which the hint fits inside the insets, or gives nothing if it does not fit even
// at the smallest size. The hint has no formats by character, so the trailing format dresses all
// of it.
std::optional<Styler> hint_styler(ImVec2 min, ImVec2 max, std::string_view hint, float size, pres::TextAlign align,
                                  double scale) {
    Styler styler;
    styler.trailing.family = text::kProportional;
    styler.trailing.color = kHint;
    styler.trailing.size = size;
    const float width = float(double(max.x - min.x) - 2 * kInsetX * scale);
    const float height = float(double(max.y - min.y) - 2 * kInsetY * scale);
    // Changes the styler's size as it tests, so after a call that succeeds the styler is ready to
    // return. Half a pixel of slack absorbs rounding in the layout.
    const auto fits = [&](float at) {
        styler.trailing.size = at;
        const std::shared_ptr<const text::Galley> g = lay_out(styler, hint, align, width);
        return g->max.x - g->min.x <= width + 0.5f && g->max.y <= height + 0.5f;
    };
    if (fits(size)) return styler;
    // A size already below the smallest would turn the search range upside down, so it is given up
    // before the smallest is tried.
    if (size < kSmallestText || !fits(kSmallestText)) return std::nullopt;
    // The largest size that fits, halving the range a few times: a handful of layouts of a
    // short text.
    float lo = kSmallestText, hi = size;
    // lo is always a size that fits and hi one that does not. Eight halvings bring a range of 40
    // pixels down to about 0.16.
    for (int i = 0; i < 8; ++i) {
        const float mid = (lo + hi) / 2;
        (fits(mid) ? lo : hi) = mid;
    }
    // The last size tried may be one that did not fit, so the styler is set back to the best one
    // known.
    styler.trailing.size = lo;
    return styler;
}

// Makes the styler for a shape whose text was shrunk to its frame: the font scale multiplies the
// drawing scale, so 20 points at 0.9 come out as 18.
Styler fitted(const pres::TextShape& shape, ImU32 color, float default_size, double scale) {
    Styler styler = Styler::make(shape.paragraphs, color, default_size, scale * double(shape.font_scale), std::nullopt,
                                 shape.spacing_reduction);
    // The step for a level is set back to the plain scale, so it does not shrink with the text.
    styler.indent = float(457200.0 * scale);
    if (shape.spacing_reduction > 0) {
        // The space between paragraphs shrinks by the same share as the lines (make).
        for (auto& [before, after] : styler.gaps) {
            // A gap of 10 with a reduction of 0.2 becomes 8. The gaps are already in pixels, so
            // only the share is applied.
            before *= 1.0f - shape.spacing_reduction;
            after *= 1.0f - shape.spacing_reduction;
        }
    }
    return styler;
}

}  // namespace ovisto::desktop::slide_editor::art
