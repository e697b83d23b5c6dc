#include "core/document/model_dump.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace ovisto::document {

namespace {

const char* format_name(DocFormat f) {
    switch (f) {
        case DocFormat::Docx:
            return "docx";
        case DocFormat::Odt:
            return "odt";
        case DocFormat::Rtf:
            return "rtf";
        case DocFormat::Rtfd:
            return "rtfd";
        case DocFormat::Html:
            return "html";
        case DocFormat::Markdown:
            return "markdown";
        case DocFormat::Text:
            return "text";
        case DocFormat::None:
            return "none";
    }
    return "?";
}

std::string role_name(Role role) {
    switch (role.tag) {
        case Role::Tag::Body:
            return "body";
        case Role::Tag::Title:
            return "title";
        case Role::Tag::Heading:
            return fmt::format("h{}", role.level);
        case Role::Tag::Quote:
            return "quote";
        case Role::Tag::Code:
            return "code";
    }
    return "?";
}

// Quotes text with the characters that would blur a line escaped.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else if (text.substr(i, chars::kObject.size()) == chars::kObject) {
            out += "\\obj";
            i += chars::kObject.size() - 1;
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

std::string rgb(Rgb c) { return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b); }

std::string native(const Native& n) {
    return fmt::format("{} {}b {}", format_name(n.format), n.markup.size(), quoted(n.text));
}

void pad(std::string& out, int indent) { out.append(static_cast<std::size_t>(indent) * 2, ' '); }

void run_line(std::string& out, const Run& r, int indent) {
    pad(out, indent);
    out += quoted(r.text);
    const RunStyle& s = r.style;
    if (s.bold) out += " bold";
    if (s.italic) out += " italic";
    if (s.underline) out += " underline";
    if (s.strike) out += " strike";
    if (s.size) out += fmt::format(" size={}", *s.size);
    if (s.color) out += " color=" + rgb(*s.color);
    if (s.font) out += fmt::format(" font={}", quoted(s.font->name()));
    if (s.highlight) out += " highlight=" + rgb(*s.highlight);
    if (s.vertical == VerticalAlign::Superscript) out += " sup";
    if (s.vertical == VerticalAlign::Subscript) out += " sub";
    if (s.link) out += fmt::format(" link={}", quoted(s.link->name()));
    if (r.image) out += fmt::format(" image={}", *r.image);
    if (r.note) out += fmt::format(" note={}", *r.note);
    if (r.comment) out += fmt::format(" comment={}", *r.comment);
    if (r.field) out += r.field == Field::Page ? " field=page" : " field=pages";
    if (r.revision) {
        out += r.revision->kind == RevisionKind::Insert ? " ins" : " del";
        if (r.revision->author) out += fmt::format("({})", quoted(r.revision->author->name()));
    }
    if (r.native) out += " native=[" + native(*r.native) + "]";
    if (r.wrapper) out += " wrapper=[" + native(*r.wrapper) + "]";
    out += "\n";
}

void paragraphs(std::string& out, const std::vector<Paragraph>& ps, int indent) {
    for (const auto& p : ps) out += dump(p, indent);
}

}  // namespace

std::string dump(const Paragraph& p, int indent) {
    std::string out;
    pad(out, indent);
    const ParagraphStyle& s = p.style;
    out += "P " + role_name(s.role);
    if (s.list)
        out += fmt::format(" list={}{}", s.list->kind == ListKind::Bullet ? "bullet" : "numbered",
                           s.list->level);
    static constexpr const char* kAlign[] = {"start", "center", "end", "justify"};
    if (s.align != Align::Start) out += fmt::format(" align={}", kAlign[static_cast<int>(s.align) & 3]);
    if (s.line_height) out += fmt::format(" line={}", *s.line_height);
    if (s.space_before) out += fmt::format(" before={}", *s.space_before);
    if (s.space_after) out += fmt::format(" after={}", *s.space_after);
    if (s.indent_left != 0) out += fmt::format(" left={}", s.indent_left);
    if (s.indent_right != 0) out += fmt::format(" right={}", s.indent_right);
    if (s.indent_first != 0) out += fmt::format(" first={}", s.indent_first);
    if (p.native) out += " native=[" + native(*p.native) + "]";
    out += "\n";
    for (const auto& r : p.runs) run_line(out, r, indent + 1);
    return out;
}

std::string dump(const Document& d) {
    std::string out;
    for (const auto& block : d.blocks) {
        if (const auto* p = std::get_if<Paragraph>(&block)) {
            out += dump(*p, 0);
        } else if (const auto* t = std::get_if<Table>(&block)) {
            out += "TABLE";
            if (!t->widths.empty()) out += fmt::format(" widths={}", fmt::join(t->widths, ","));
            if (t->native) out += " native=[" + native(*t->native) + "]";
            out += "\n";
            for (const auto& row : t->rows) {
                out += "  R\n";
                for (const auto& cell : row.cells) {
                    out += cell.effective_span() == 1 ? "    C\n" : fmt::format("    C span={}\n", cell.span);
                    paragraphs(out, cell.paragraphs, 3);
                }
            }
        } else if (std::holds_alternative<PageBreak>(block)) {
            out += "PAGEBREAK\n";
        } else if (std::holds_alternative<Rule>(block)) {
            out += "RULE\n";
        } else if (const auto* n = std::get_if<Native>(&block)) {
            out += "NATIVE " + native(*n) + "\n";
        }
    }
    const Section& s = d.section;
    auto band = [&](const char* name, const std::vector<Paragraph>& ps) {
        if (ps.empty()) return;
        out += fmt::format("{}\n", name);
        paragraphs(out, ps, 1);
    };
    band("HEADER", s.header_footer.header);
    band("FOOTER", s.header_footer.footer);
    if (s.first_page) {
        out += "FIRST PAGE\n";
        band("HEADER", s.first_page->header);
        band("FOOTER", s.first_page->footer);
    }
    if (s.page != PageSetup{}) {
        const PageSetup& g = s.page;
        out += fmt::format("PAGE {}x{} margins={},{},{},{} header={} footer={}\n", g.width, g.height,
                           g.margin_top, g.margin_right, g.margin_bottom, g.margin_left, g.header_distance,
                           g.footer_distance);
    }
    for (std::size_t i = 0; i < d.notes.size(); ++i) {
        out += fmt::format("NOTE {}{}\n", i,
                           d.notes[i].native ? " native=[" + native(*d.notes[i].native) + "]" : "");
        paragraphs(out, d.notes[i].paragraphs, 1);
    }
    for (std::size_t i = 0; i < d.comments.size(); ++i) {
        const Comment& c = d.comments[i];
        out += fmt::format("COMMENT {} id={} author={}{} {}\n", i, quoted(c.id), quoted(c.author),
                           c.date ? " date=" + quoted(*c.date) : "", quoted(c.text));
    }
    for (std::size_t i = 0; i < d.images.size(); ++i) {
        const Image& im = d.images[i];
        out += fmt::format("IMAGE {} {} {}b {}x{}{}\n", i, quoted(im.format), im.data.size(), im.width,
                           im.height, im.native ? " native=[" + native(*im.native) + "]" : "");
    }
    return out;
}

}  // namespace ovisto::document
