// The small value types of the slide view that tables and items share with it: frames and
// group transforms in EMU, text placement, object kinds and the view of one paragraph.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/presentation/runs.hpp"

namespace ovisto::presentation {

// Position of the top-left corner and extent, EMU in slide coordinates.
struct Frame {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t cx = 0;
    std::int64_t cy = 0;
    bool operator==(const Frame&) const = default;
};

// Child space of a group to its parent's: ((x - child_x) * scale_x + off_x, ...).
struct GroupTransform {
    double off_x = 0;
    double off_y = 0;
    double scale_x = 1;
    double scale_y = 1;
    double child_x = 0;
    double child_y = 0;

    // Rounded half away from zero, saturated to 64 bits (not-a-number gives 0).
    Frame map(const Frame& frame) const;
};

// A double rounded half away from zero into 64 bits, saturating; not-a-number gives 0.
std::int64_t saturate(double value);

enum class TextAlign : std::uint8_t { Left, Center, Right };
enum class TextAnchor : std::uint8_t { Top, Middle, Bottom };
enum class PlaceholderRole : std::uint8_t { Title, Body, Other };
enum class ObjectKind : std::uint8_t { Picture, Chart, Diagram, Embedded, Other };

struct TextParagraph {
    std::vector<TextRun> runs;
    TextRunStyle end;
    std::uint8_t level = 0;
    // Shown as the inherited list styles give it (text shapes; none in table cells): the
    // paragraph's own alignment or its level's, its bullet's label (an automatic number "3.",
    // "iv)", or a bullet character "•"; empty for none), and whether its runs that say nothing
    // of capitals are shown in capitals.
    std::optional<TextAlign> align;
    std::string label;
    bool caps = false;
    // The Latin face of its runs that name none: its level's, else the theme's for its role.
    std::optional<document::Symbol> font;
    // Its left margin ("marL", EMU) when it or its level states one, and its first line's
    // offset from it ("indent", negative for a hanging bullet).
    std::optional<std::int64_t> margin;
    std::int64_t indent = 0;
    // The size (points) its level in the inherited list styles gives runs that state none.
    std::optional<float> size;
    // Space before and after it and between its lines, as its own properties or its level's
    // state them ("spcBef", "spcAft", "lnSpc"): in points, or as a share of its size (a line's
    // spacing: of its face's natural line).
    struct Spacing {
        float value = 0;
        bool share = false;
        bool operator==(const Spacing&) const = default;
    };
    std::optional<Spacing> before, after, line;
    // Bold and italic its level in the inherited list styles gives runs that say nothing of them.
    std::optional<bool> bold, italic;
    // Its bullet's or number's own colour ("buClr") and size as a share of the text's
    // ("buSzPct"); none follows the text.
    std::optional<Rgb> label_color;
    std::optional<float> label_scale;

    std::string text() const;
    bool operator==(const TextParagraph&) const = default;
};

// The paragraphs ("p" children) of a text body.
std::vector<TextParagraph> body_paragraphs(const xml::Element& body, const Palette& palette);

// --- frame helpers
// "off" x/y and "ext" cx/cy of a transform element; none unless both are there.
std::optional<Frame> xfrm_frame(const xml::Element& xfrm);
// The "xfrm" of the first "spPr" or "grpSpPr".
std::optional<Frame> own_frame(const xml::Element& shape);
// The "xfrm" child of a "graphicFrame".
std::optional<Frame> graphic_frame(const xml::Element& frame);

}  // namespace ovisto::presentation
