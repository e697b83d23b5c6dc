/*
 * Reads frames from transform elements, maps them from a group's child space to its parent's with
 * saturating rounding, and turns the "p" children of a text body into TextParagraph values.
 */
#include "core/presentation/view_types.hpp"

#include <cmath>

#include "core/presentation/lookups.hpp"

namespace ovisto::presentation {

std::int64_t saturate(double value) {
    // Not-a-number fails both range comparisons below and would reach the cast, which is undefined
    // for it, so it is caught first.
    if (std::isnan(value)) return 0;
    double r = std::round(value);
    // The bounds are powers of two because a double holds them exactly, while INT64_MAX has no
    // exact double. 2^63 itself does not fit and saturates; -2^63 fits, hence the strict
    // comparison on the lower side.
    if (r >= 0x1p63) return INT64_MAX;
    if (r < -0x1p63) return INT64_MIN;
    return static_cast<std::int64_t>(r);
}

// The child origin and the offset act on the position alone; extents are just scaled. With child_x
// 100, scale_x 2 and off_x 10, an x of 150 gives (150 - 100) * 2 + 10 = 110 and a cx of 50 gives
// 100.
Frame GroupTransform::map(const Frame& f) const {
    return Frame{saturate((static_cast<double>(f.x) - child_x) * scale_x + off_x),
                 saturate((static_cast<double>(f.y) - child_y) * scale_y + off_y),
                 saturate(static_cast<double>(f.cx) * scale_x), saturate(static_cast<double>(f.cy) * scale_y)};
}

std::string TextParagraph::text() const {
    std::string out;
    for (const TextRun& r : runs) out += r.text;
    return out;
}

std::vector<TextParagraph> body_paragraphs(const xml::Element& body, const Palette& palette) {
    std::vector<TextParagraph> out;
    for (const xml::Element& p : body.elements()) {
        if (!p.is("p")) continue;
        // Runs, end style and level are filled here. Alignment, label, font, spacing and the other
        // fields keep their defaults, so they still say "none stated".
        TextParagraph para;
        para.runs = runs::paragraph_runs(p, palette);
        para.end = runs::end_style(p, palette);
        para.level = paragraph_level(p);
        out.push_back(std::move(para));
    }
    return out;
}

std::optional<Frame> xfrm_frame(const xml::Element& xfrm) {
    const xml::Element* off = xfrm.child("off");
    const xml::Element* ext = xfrm.child("ext");
    if (!off || !ext) return std::nullopt;
    return Frame{emu(*off, "x"), emu(*off, "y"), emu(*ext, "cx"), emu(*ext, "cy")};
}

std::optional<Frame> own_frame(const xml::Element& shape) {
    for (const xml::Element& e : shape.elements()) {
        if (!e.is("spPr") && !e.is("grpSpPr")) continue;
        const xml::Element* xfrm = e.child("xfrm");
        // The first properties element decides: when it has no "xfrm", or an incomplete one, the
        // answer is none and later siblings are not tried.
        return xfrm ? xfrm_frame(*xfrm) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<Frame> graphic_frame(const xml::Element& frame) {
    const xml::Element* xfrm = frame.child("xfrm");
    return xfrm ? xfrm_frame(*xfrm) : std::nullopt;
}

}  // namespace ovisto::presentation
