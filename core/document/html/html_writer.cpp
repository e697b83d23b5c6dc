/*
 * Turns a document into one self-contained HTML page, with the pictures embedded as data URIs. The
 * page is appended to a single string in reading order: head, header band, blocks, footnotes,
 * footer band. One Writer object holds that string and the list numbering styles, while each
 * container of paragraphs (a band, the body, a table cell) keeps its own stack of open lists.
 * Paragraphs that may belong to a list go through the list logic first, then to the paragraph and
 * run writers. Whoever owns a list stack must close it before writing markup that does not belong
 * in a list item.
 */
#include <algorithm>
#include <array>
#include <charconv>

#include "core/base/ascii.hpp"
#include "core/base/utf8.hpp"
#include "core/document/formats.hpp"
#include "core/document/html/html.hpp"
#include "core/document/metrics.hpp"
#include "core/document/package/date_field.hpp"

namespace ovisto::document::html {

namespace {

constexpr std::string_view kStyleSheet =
    "body{font-family:sans-serif;line-height:1.4}table{border-collapse:collapse}"
    "td{border:1px solid #999;padding:4px 8px;vertical-align:top}";

// The shortest decimal that reads back as the same float, never with an exponent.
std::string number(float value) {
    char buf[64];
    // The fixed format keeps exponents out, and the result does not depend on the locale, so the
    // decimal sign is a point as CSS needs it. The buffer holds the longest such form of a finite
    // float.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buf, end);
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '"') {
            out += "&quot;";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string hex(Rgb c) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t v : {c.r, c.g, c.b}) {
        // The high four bits come first, so 255, 128, 0 gives "ff8000".
        out.push_back(kDigits[v >> 4]);
        out.push_back(kDigits[v & 15]);
    }
    return out;
}

using OpenLists = std::vector<ListKind>;

// The "type" attribute of a list numbered in that style; none for decimal numbers.
std::string list_type(metrics::NumberFormat f) {
    switch (f) {
        case metrics::NumberFormat::LowerLetter: return " type=\"a\"";
        case metrics::NumberFormat::UpperLetter: return " type=\"A\"";
        case metrics::NumberFormat::LowerRoman: return " type=\"i\"";
        case metrics::NumberFormat::UpperRoman: return " type=\"I\"";
        default: return {};
    }
}

// Word's date picture in the office suites' number format codes ("yyyy" → "YYYY", minutes after
// hours "MM").
std::string office_picture(std::string_view picture) {
    std::string out;
    for (const package::DatePart& part : package::date_parts(picture).value_or(std::vector<package::DatePart>{})) {
        const char c = part.letter;
        // A year becomes two or four letters and other parts at most two, so a month with a count
        // of 4 is written "MM". A part whose letter has no code goes into the picture as quoted
        // text.
        const std::size_t n = c == 'y' ? (part.count > 2 ? 4 : 2) : std::min<std::size_t>(part.count, 2);
        const char code = c == 'd' ? 'D' : c == 'M' || c == 'm' ? 'M' : c == 'y' ? 'Y' : c == 'H' || c == 'h' ? 'H' : c == 's' ? 'S' : 0;
        if (!code) {
            out += "\"" + part.text + "\"";
            continue;
        }
        out.append(n, code);
    }
    return out;
}

class Writer {
public:
    // Keeps a reference and not a copy, so the vector must outlive the writer.
    explicit Writer(const std::vector<Image>& images) : images_(images) {}

    std::string out;
    // The style each level's labels last numbered in: "V." after "IV." is five, not a letter.
    std::array<std::optional<metrics::NumberFormat>, 9> label_formats;

    // The stack holds the open lists with the outermost first. Each of them has an item that is
    // still open, which is why "</li>" is written before the list's own end tag.
    void close_level(OpenLists& lists) {
        ListKind kind = lists.back();
        lists.pop_back();
        out += kind == ListKind::Bullet ? "</li></ul>\n" : "</li></ol>\n";
    }
    void close_all(OpenLists& lists) {
        while (!lists.empty()) close_level(lists);
    }

    // Writes one paragraph, opening and closing lists so that the stack matches its level. A list
    // item is left open on return, because the next paragraph may nest a list inside it; the
    // caller therefore calls close_all after the last paragraph.
    void flow_paragraph(OpenLists& lists, const Paragraph& p) {
        if (!p.style.list) {
            close_all(lists);
            paragraph(p);
            out.push_back('\n');
            return;
        }
        ListKind kind = p.style.list->kind;
        // Levels count from zero and the stack from one: level 0 needs one open list, level 2
        // needs three.
        std::size_t depth = std::size_t{p.style.list->level} + 1;
        while (lists.size() > depth) close_level(lists);
        bool item_ready = false;
        if (lists.size() == depth) {
            // The same kind at the same depth continues the list, so only the previous item ends.
            // Another kind closes the list, and the loop further down opens the new one in its
            // place.
            if (lists.back() == kind) {
                out += "</li>\n";
                item_ready = true;
            } else {
                close_level(lists);
            }
        }
        // The source's label: its number's style on the list, its number on the item.
        std::optional<metrics::NumberFormat>& last = label_formats[std::min<std::size_t>(p.style.list->level, 8)];
        // The source's label counts only if it was made for the list settings the paragraph has
        // now; otherwise the browser numbers the item. `last` helps to read a label that could be
        // a letter or a Roman numeral, so it is updated only after this call.
        const std::optional<metrics::LabelNumber> label =
            kind == ListKind::Numbered && p.inherited.label && p.inherited.label_for == p.style.list
                ? metrics::label_number(*p.inherited.label, last)
                : std::nullopt;
        if (label) last = label->format;
        if (!item_ready) {
            while (lists.size() < depth) {
                if (kind == ListKind::Bullet) {
                    out += "<ul>\n";
                } else if (label && lists.size() + 1 == depth) {
                    // Only the innermost new list, the one that receives this item, takes the
                    // label's style and start. Outer lists opened on the way stay plain.
                    out += "<ol" + list_type(label->format) + " start=\"" + std::to_string(label->value) + "\">\n";
                } else {
                    out += "<ol>\n";
                }
                lists.push_back(kind);
                // A nested list has to stand inside an item of its parent. A first bullet at level
                // 1 gives "<ul>", "<li>", "<ul>" and then its own "<li>".
                if (lists.size() < depth) out += "<li>";
            }
        }
        out += "<li";
        if (label) out += " value=\"" + std::to_string(label->value) + "\"";
        // Body text goes straight into the item, with its CSS on the "<li>". Any other role, such
        // as a heading, keeps its own element inside the item.
        if (p.style.role.is(Role::Tag::Body)) {
            out += paragraph_css(p.style);
            out += ">";
            inline_runs(p.runs);
        } else {
            out += ">";
            paragraph(p);
        }
    }

    // Each case leaves its start tag without the ">" so that the CSS attribute can still be added
    // to it. For a quote the attribute lands on the inner "<p>".
    void paragraph(const Paragraph& p) {
        std::string close;
        switch (p.style.role.tag) {
            case Role::Tag::Title:
                out += "<h1 class=\"title\"";
                close = "</h1>";
                break;
            case Role::Tag::Heading: {
                // Levels outside 1 to 3 are pulled to the nearest bound, so level 5 is written as
                // "<h3>".
                int n = std::clamp<int>(p.style.role.level, 1, 3);
                out += "<h" + std::to_string(n);
                close = "</h" + std::to_string(n) + ">";
                break;
            }
            case Role::Tag::Quote:
                out += "<blockquote><p";
                close = "</p></blockquote>";
                break;
            case Role::Tag::Code:
                out += "<pre";
                close = "</pre>";
                break;
            default:
                out += "<p";
                close = "</p>";
                break;
        }
        out += paragraph_css(p.style);
        out += ">";
        inline_runs(p.runs);
        out += close;
    }

    void img(const Image& image) {
        out += "<img src=\"" + data_uri(image) + "\" alt=\"\" style=\"width:" + number(image.width) + "pt;height:" +
               number(image.height) + "pt\">";
    }

    void inline_runs(const std::vector<Run>& runs) {
        // The text of all runs is joined so that escaping sees neighbours across run borders. With
        // the runs "a " and " b" the second run starts at index 2, finds a space before it and
        // writes "&#32;"; escaped alone, each run would also treat its own ends as edges.
        std::string joined;
        for (const auto& r : runs) joined += r.text.str();
        std::u32string chars = code_points(joined);
        std::size_t at = 0;
        for (std::size_t index = 0; index < runs.size(); ++index) {
            const Run& run = runs[index];
            std::size_t len = run.char_len();
            std::size_t from = at;
            // Another format's date field, whose result may stand in several runs: around them
            // the field office suites read from a page and show with the day they show it.
            const auto in_date = [&](std::size_t i) {
                // An index past the end counts as no date, so the run after the last one can be
                // asked about without a separate check.
                if (i >= runs.size() || !runs[i].wrapper || !runs[i].is_text_run()) return false;
                const auto instruction = package::field_instruction(runs[i].wrapper);
                return instruction && package::date_field(*instruction);
            };
            const bool dated = in_date(index);
            // The element opens at the first run of a stretch with the same wrapper and closes at
            // the last. The test for index 0 comes first because `index - 1` would wrap around
            // there.
            const bool date_opens = dated && !(index > 0 && in_date(index - 1) && runs[index - 1].wrapper == run.wrapper);
            const bool date_closes = dated && !(in_date(index + 1) && runs[index + 1].wrapper == run.wrapper);
            if (date_opens) {
                const auto field = package::date_field(*package::field_instruction(run.wrapper));
                const std::string picture = office_picture(field->picture);
                out += "<sdfield type=\"DATETIME\" sdnum=\"1033;1033;" + quoted(std::string_view(picture)) + "\">";
            }
            // Advanced before the branches that skip to the next run, so that runs without written
            // text still count and later offsets stay in step with `chars`.
            at += len;
            if (run.image) {
                if (*run.image < images_.size()) img(images_[*run.image]);
                continue;
            }
            if (run.native) {
                if (run.native->format == DocFormat::Html) {
                    // Native HTML goes out as it is; escaping it would show its tags as text.
                    out += run.native->markup;
                } else {
                    out += escape_plain(run.native->text);
                    // Another format's object (a text box): the pictures inside it follow its text.
                    for (std::size_t i : run.shown_images)
                        if (i < images_.size()) img(images_[i]);
                }
                continue;
            }
            if (run.note) {
                // Notes count from zero and their anchors from one: note 0 links to "#fn1", the id
                // that write() gives the first footnote.
                std::string n = std::to_string(*run.note + 1);
                out += "<sup><a href=\"#fn" + n + "\">" + n + "</a></sup>";
                continue;
            }
            if (run.field || run.comment) continue;
            const RunStyle& s = run.style;
            // End tags are gathered in opening order and written in reverse, so bold italic text
            // comes out as "<strong><em>x</em></strong>".
            std::vector<std::string> closings;
            if (s.link) {
                out += "<a href=\"" + quoted(s.link->name()) + "\">";
                closings.emplace_back("</a>");
            }
            if (run.revision) {
                std::string_view tag = run.revision->kind == RevisionKind::Insert ? "ins" : "del";
                out += "<" + std::string(tag);
                if (run.revision->author) out += " data-author=\"" + quoted(run.revision->author->name()) + "\"";
                out += ">";
                closings.push_back("</" + std::string(tag) + ">");
            }
            auto simple = [&](bool on, std::string_view tag) {
                if (!on) return;
                out += "<" + std::string(tag) + ">";
                closings.push_back("</" + std::string(tag) + ">");
            };
            simple(s.bold, "strong");
            simple(s.italic, "em");
            simple(s.underline, "u");
            simple(s.strike, "s");
            simple(s.vertical == VerticalAlign::Superscript, "sup");
            simple(s.vertical == VerticalAlign::Subscript, "sub");
            std::string css;
            if (s.color) css += "color:#" + hex(*s.color) + ";";
            if (s.size) css += "font-size:" + number(*s.size) + "pt;";
            if (s.font) css += "font-family:'" + quoted(s.font->name()) + "';";
            if (s.highlight) css += "background-color:#" + hex(*s.highlight) + ";";
            if (!css.empty()) {
                // Drops the last ";", which each declaration adds after itself.
                css.pop_back();
                out += "<span style=\"" + css + "\">";
                closings.emplace_back("</span>");
            }
            for (std::size_t i = from; i < at && i < chars.size(); ++i) escape_char(out, chars, i);
            for (auto it = closings.rbegin(); it != closings.rend(); ++it) out += *it;
            if (date_closes) out += "</sdfield>";
        }
    }

private:
    const std::vector<Image>& images_;
};

// Takes the first title or heading in block order, whichever comes first, even if its text is
// empty. Without one the page title is empty.
std::string title_of(const Document& document) {
    for (const auto& block : document.blocks) {
        for (const Paragraph* p : Document::block_paragraphs(block)) {
            if (!p->style.role.is(Role::Tag::Title) && !p->style.role.is(Role::Tag::Heading)) continue;
            std::string text;
            for (const auto& r : p->runs) text += r.text.str();
            std::string clean;
            std::size_t at = 0;
            while (at < text.size()) {
                std::size_t len = 1;
                char32_t c = chars::decode(text, at, &len);
                // Line breaks and object placeholders are left out; escape_plain would turn a
                // break into "<br>", which a "<title>" shows as plain characters.
                if (c != 0x2028 && c != chars::kObjectChar) clean.append(text, at, len);
                at += len;
            }
            return escape_plain(clean);
        }
    }
    return {};
}

}  // namespace

// Returns either nothing or a whole attribute with a leading space, so it can be appended right
// after a tag name. Centred text with 6 points after it gives
// style="text-align:center;margin-bottom:6pt".
std::string paragraph_css(const ParagraphStyle& style) {
    std::string d;
    switch (style.align) {
        case Align::Center:
            d += "text-align:center;";
            break;
        case Align::End:
            d += "text-align:right;";
            break;
        case Align::Justify:
            d += "text-align:justify;";
            break;
        default:
            break;
    }
    // The spacings are optional, so an explicit 0 is written and overrides the browser's default
    // margin. The indents are plain numbers, where 0 means that nothing is written.
    if (style.space_before) d += "margin-top:" + number(*style.space_before) + "pt;";
    if (style.space_after) d += "margin-bottom:" + number(*style.space_after) + "pt;";
    if (style.indent_left != 0) d += "margin-left:" + number(style.indent_left) + "pt;";
    if (style.indent_right != 0) d += "margin-right:" + number(style.indent_right) + "pt;";
    if (style.indent_first != 0) d += "text-indent:" + number(style.indent_first) + "pt;";
    if (style.line_height) d += "line-height:" + number(*style.line_height) + ";";
    if (d.empty()) return d;
    d.pop_back();
    return " style=\"" + d + "\"";
}

std::string data_uri(const Image& image) {
    // "JPG" becomes "image/jpeg", since the media type is not named after the short extension. An
    // image without a format is labelled as PNG.
    std::string format = ascii_lower(image.format);
    if (format == "jpg") format = "jpeg";
    if (format.empty()) format = "png";
    return "data:image/" + format + ";base64," + base64_encode(image.data.view());
}

std::string write(const Document& document) {
    // One writer serves bands, body, cells and notes, so the remembered label styles carry over
    // from one to the next.
    Writer w(document.images);
    // An alias for the writer's string: what is appended here and what the writer's methods append
    // fall into one sequence.
    std::string& out = w.out;
    out += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
    out += title_of(document);
    out += "</title>\n<style>";
    out += kStyleSheet;
    out += "</style>\n</head>\n<body>\n";
    // A page has one header and one footer: the last section's, as it shows them.
    const Section section = linked_last_section(document);
    // Each band is a division titled by its kind, as office suites write them: they read it back
    // as the page's header or footer, not as body text; a browser shows it in the page's flow.
    const auto band = [&](std::string_view kind, const std::vector<Paragraph>& paragraphs) {
        if (paragraphs.empty()) return;
        out += "<div title=\"" + std::string(kind) + "\">\n";
        OpenLists lists;
        for (const auto& p : paragraphs) w.flow_paragraph(lists, p);
        w.close_all(lists);
        out += "</div>\n";
    };
    band("header", section.header_footer.header);
    OpenLists body;
    for (const auto& block : document.blocks) {
        if (const auto* p = as_paragraph(block)) {
            w.flow_paragraph(body, *p);
            continue;
        }
        // Other blocks cannot stand in an open list at this point, so a list that goes on after a
        // table is opened anew. Numbered items with a usable label still carry on from their
        // number through "start" and "value".
        w.close_all(body);
        if (const auto* t = as_table(block)) {
            out += "<table>\n";
            if (!t->widths.empty()) {
                out += "<colgroup>";
                for (float width : t->widths) out += "<col style=\"width:" + number(width) + "pt\">";
                out += "</colgroup>\n";
            }
            for (const auto& row : t->rows) {
                out += "<tr>";
                for (const auto& cell : row.cells) {
                    out += cell.span > 1 ? "<td colspan=\"" + std::to_string(cell.span) + "\">" : std::string("<td>");
                    // Each cell has its own stack, so its lists are closed before "</td>" and
                    // cannot run on into the next cell.
                    OpenLists lists;
                    for (const auto& p : cell.paragraphs) w.flow_paragraph(lists, p);
                    w.close_all(lists);
                    out += "</td>";
                }
                out += "</tr>\n";
            }
            out += "</table>\n";
        } else if (std::holds_alternative<PageBreak>(block)) {
            out += "<div style=\"page-break-after: always\"></div>\n";
        } else if (std::holds_alternative<Rule>(block)) {
            out += "<hr>\n";
        } else if (const auto* n = std::get_if<Native>(&block)) {
            if (n->format == DocFormat::Html) {
                out += n->markup;
            } else {
                out += "<p>" + escape_plain(n->text) + "</p>";
            }
            out += "\n";
        }
    }
    // Needed for a document that ends in a list; otherwise the footnotes and footer would land
    // inside its last item.
    w.close_all(body);
    if (!document.notes.empty()) {
        out += "<ol class=\"footnotes\">\n";
        for (std::size_t k = 0; k < document.notes.size(); ++k) {
            out += "<li id=\"fn" + std::to_string(k + 1) + "\">";
            // Calls paragraph() directly, so list settings inside a note are not turned into list
            // markup.
            for (const auto& p : document.notes[k].paragraphs) w.paragraph(p);
            out += "</li>\n";
        }
        out += "</ol>\n";
    }
    band("footer", section.header_footer.footer);
    out += "</body>\n</html>\n";
    // `out` is a reference, so a plain return would copy the whole page; the writer is not used
    // after this.
    return std::move(out);
}

}  // namespace ovisto::document::html
