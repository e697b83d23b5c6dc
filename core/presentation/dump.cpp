/*
 * Writes slides as indented text, one line for each slide, item, shape, paragraph, run, object,
 * table, row and cell. The deck overload puts a line of totals before the slide dumps, in the
 * order of the views. Small helpers turn values into fixed words, with "-" for an absent frame,
 * colour or size, and quote keeps line breaks inside texts from splitting a line. Changing any of
 * these words or the spacing changes every dump that contains it, and so any text it is compared
 * with.
 */
#include "core/presentation/dump.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace ovisto::presentation {

namespace {

// Works in two passes: the first escapes quotes, backslashes and control characters, the second
// replaces the line separator. The closing quote is added last, outside both, so it is not escaped
// itself.
std::string quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Where char is signed, the bytes of non-ASCII UTF-8 text are negative; without the cast
        // they would pass for control characters below 0x20.
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (u < 0x20) {
            // Two hex digits, so a tab shows as \x09.
            out += fmt::format("\\x{:02x}", u);
        } else {
            out.push_back(c);
        }
    }
    // The line separator of slide text, so a dump never breaks a line on it.
    std::string shown;
    // The separator takes three bytes in UTF-8, hence the step of 3. With fewer than three bytes
    // left compare finds a difference, and they are copied singly.
    for (std::size_t i = 0; i < out.size();) {
        if (out.compare(i, 3, "\u2028") == 0) {
            shown += "\\u2028";
            i += 3;
        } else {
            shown.push_back(out[i++]);
        }
    }
    return shown + "\"";
}

// An absent frame is "-", which keeps it apart from one that is present but all zero, "0,0 0x0".
std::string frame_text(const std::optional<Frame>& f) {
    if (!f) return "-";
    return fmt::format("{},{} {}x{}", f->x, f->y, f->cx, f->cy);
}

std::string rgb_text(const std::optional<Rgb>& c) {
    if (!c) return "-";
    return fmt::format("{:02X}{:02X}{:02X}", c->r, c->g, c->b);
}

std::string_view role_text(PlaceholderRole r) {
    switch (r) {
        case PlaceholderRole::Title: return "title";
        case PlaceholderRole::Body: return "body";
        // Other leaves the switch and shares the final return with any value outside the enum.
        // There is no default case, so a compiler can warn when an enumerator is added but not
        // handled.
        case PlaceholderRole::Other: break;
    }
    return "other";
}

std::string_view align_text(TextAlign a) {
    switch (a) {
        case TextAlign::Left: return "left";
        case TextAlign::Center: return "center";
        case TextAlign::Right: return "right";
    }
    return "left";
}

std::string_view anchor_text(TextAnchor a) {
    switch (a) {
        case TextAnchor::Top: return "top";
        case TextAnchor::Middle: return "middle";
        case TextAnchor::Bottom: return "bottom";
    }
    return "top";
}

std::string_view object_text(ObjectKind k) {
    switch (k) {
        case ObjectKind::Picture: return "picture";
        case ObjectKind::Chart: return "chart";
        case ObjectKind::Diagram: return "diagram";
        case ObjectKind::Embedded: return "embedded";
        case ObjectKind::Other: break;
    }
    return "other";
}

std::string_view geometry_text(edit::Geometry g) {
    switch (g) {
        case edit::Geometry::Rect: return "rect";
        case edit::Geometry::RoundRect: return "roundRect";
        case edit::Geometry::Ellipse: return "ellipse";
        case edit::Geometry::RightArrow: return "rightArrow";
        case edit::Geometry::Other: break;
    }
    return "other";
}

// The g format drops trailing zeros: 18.0 prints as 18 and 10.5 as 10.5.
std::string size_text(const std::optional<float>& s) { return s ? fmt::format("{:g}", *s) : "-"; }

// Each part brings its own leading space, so the result can follow other text directly and is
// empty when nothing is set. Bold that is unset and bold set to false look the same. Size 18 in
// bold gives " size=18 b".
std::string style_text(const TextRunStyle& s) {
    std::string out;
    if (s.size) out += fmt::format(" size={:g}", *s.size);
    if (s.color) out += " color=" + rgb_text(s.color);
    if (s.bold.value_or(false)) out += " b";
    if (s.italic.value_or(false)) out += " i";
    if (s.underline) out += " u";
    return out;
}

void paragraphs_into(std::string& out, const std::vector<TextParagraph>& ps, std::string_view indent) {
    for (const TextParagraph& p : ps) {
        // The style of the paragraph end appears only when it says something, for example "para
        // level=0 end: size=18".
        out += fmt::format("{}para level={}{}\n", indent, p.level, style_text(p.end).empty() ? "" : " end:" + style_text(p.end));
        for (const TextRun& r : p.runs) out += fmt::format("{}  run {}{}\n", indent, quote(r.text), style_text(r.style));
    }
}

}  // namespace

std::string dump(const Slide& slide) {
    std::string out = fmt::format("slide id={} part={} layout={}{}\n", slide.id, slide.part, quote(slide.layout),
                                  slide.hidden ? " hidden" : "");
    for (const edit::SlideItem& it : slide.items) {
        // Three kinds have their own word; whatever remains is an object and is named by its
        // object kind.
        std::string_view kind = it.kind == edit::ItemKind::Text    ? "text"
                                : it.kind == edit::ItemKind::Table ? "table"
                                : it.kind == edit::ItemKind::Group ? "group"
                                                                   : object_text(it.object);
        out += fmt::format("  item {} node={} frame={}", kind, it.node, frame_text(it.frame));
        // The index points into the shapes or the tables, so it is printed for those two kinds
        // alone.
        if (it.kind == edit::ItemKind::Text || it.kind == edit::ItemKind::Table) out += fmt::format(" index={}", it.index);
        out += '\n';
    }
    for (const TextShape& s : slide.shapes) {
        out += fmt::format("  shape id={} name={} {}{} frame={} size={} align={} anchor={} geometry={} fill={} line={} color={}\n",
                           s.id, quote(s.name), s.placeholder ? "placeholder " : "", role_text(s.role),
                           frame_text(s.frame), size_text(s.size), align_text(s.align), anchor_text(s.anchor),
                           geometry_text(s.geometry), rgb_text(s.fill), rgb_text(s.line), rgb_text(s.color));
        paragraphs_into(out, s.paragraphs, "    ");
    }
    for (const SlideObject& o : slide.objects) {
        out += fmt::format("  object {} frame={}{}\n", object_text(o.kind), frame_text(o.frame),
                           o.image ? " image=" + *o.image : "");
    }
    for (const SlideTable& t : slide.tables) {
        out += fmt::format("  table frame={} columns={}\n", frame_text(t.frame), fmt::join(t.columns, ","));
        for (const TableRow& r : t.rows) {
            out += fmt::format("    row height={}\n", r.height);
            for (const TableCell& c : r.cells) {
                // The span is columns by rows: 2x1 is a cell two columns wide. Cells marked as
                // merged are listed too, which keeps the physical cell count of a row visible.
                out += fmt::format("      cell span={}x{}{} fill={} anchor={} text={}\n", c.grid_span, c.row_span,
                                   c.merged ? " merged" : "", rgb_text(c.fill), anchor_text(c.anchor), quote(c.text()));
            }
        }
    }
    if (!slide.notes.empty()) out += fmt::format("  notes {}\n", quote(slide.notes));
    return out;
}

// Each slide's section is exactly what dump gives for that slide alone.
std::string dump(const Presentation& deck) {
    std::string out = fmt::format("deck {}x{} slides={} layouts={}\n", deck.size.first, deck.size.second,
                                  deck.views.size(), deck.layout_entries.size());
    for (const Slide& s : deck.views) out += dump(s);
    return out;
}

}  // namespace ovisto::presentation
