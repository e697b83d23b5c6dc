#include "core/document/docx/docx_body_pieces.hpp"

#include <bit>
#include <functional>
#include <string_view>

namespace ovisto::document::docx {

namespace {

// The fingerprint covers every field of these; a field added to one of them is to be added
// here as well.
static_assert(sizeof(ParagraphStyle) == 44);
static_assert(sizeof(RunStyle) == 44);
static_assert(sizeof(Run) == 360);
static_assert(sizeof(Paragraph) == 352);
static_assert(sizeof(Table) == 136);
static_assert(sizeof(Row) == 40);
static_assert(sizeof(Cell) == 48);
static_assert(sizeof(Image) == 136);
static_assert(sizeof(Native) == 72);
static_assert(sizeof(Revision) == 12);

class Print {
public:
    void add(std::uint64_t v) {
        h_ ^= v + 0x9e3779b97f4a7c15ull + (h_ << 6) + (h_ >> 2);
        h_ *= 0xff51afd7ed558ccdull;
    }
    void add(std::string_view s) {
        add(s.size());
        add(std::hash<std::string_view>{}(s));
    }
    void add(float f) { add(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(f))); }
    template <class T>
    void add_opt(const std::optional<T>& v) {
        add(std::uint64_t{v.has_value()});
        if (v) add(*v);
    }
    void add(Symbol s) { add(std::uint64_t{s.id()}); }
    void add(Rgb c) { add((std::uint64_t{c.r} << 16) | (std::uint64_t{c.g} << 8) | c.b); }
    void add(const Native& n) {
        add(static_cast<std::uint64_t>(n.format));
        add(std::string_view(n.markup));
        add(std::string_view(n.text));
    }
    void add(ListItem l) { add((static_cast<std::uint64_t>(l.kind) << 8) | l.level); }
    void add(const Revision& r) {
        add(static_cast<std::uint64_t>(r.kind));
        add_opt(r.author);
    }
    void add(std::size_t v, int) { add(static_cast<std::uint64_t>(v)); }
    std::uint64_t value() const { return h_; }

private:
    std::uint64_t h_ = 0x243f6a8885a308d3ull;
};

void print_style(Print& p, const ParagraphStyle& s) {
    p.add((static_cast<std::uint64_t>(s.role.tag) << 16) | (std::uint64_t{s.role.level} << 8) |
          static_cast<std::uint64_t>(s.align));
    p.add_opt(s.list);
    p.add_opt(s.line_height);
    p.add_opt(s.space_before);
    p.add_opt(s.space_after);
    p.add(s.indent_left);
    p.add(s.indent_right);
    p.add(s.indent_first);
}

void print_run_style(Print& p, const RunStyle& s) {
    p.add((std::uint64_t{s.bold} << 0) | (std::uint64_t{s.italic} << 1) | (std::uint64_t{s.underline} << 2) |
          (std::uint64_t{s.strike} << 3) | (std::uint64_t{s.hidden} << 4) | (static_cast<std::uint64_t>(s.vertical) << 8) |
          (static_cast<std::uint64_t>(s.caps) << 16));
    p.add_opt(s.size);
    p.add_opt(s.color);
    p.add_opt(s.font);
    p.add_opt(s.highlight);
    p.add_opt(s.link);
}

void print_optional_index(Print& p, const std::optional<std::size_t>& v) {
    p.add(std::uint64_t{v.has_value()});
    if (v) p.add(static_cast<std::uint64_t>(*v));
}

void print_paragraph(Print& p, const Paragraph& para, const std::vector<Image>& images) {
    print_style(p, para.style);
    p.add_opt(para.native);
    p.add(static_cast<std::uint64_t>(para.runs.size()));
    for (const Run& r : para.runs) {
        p.add(r.text.str());
        print_run_style(p, r.style);
        print_optional_index(p, r.image);
        if (r.image && *r.image < images.size()) {
            const Image& image = images[*r.image];
            p.add(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(image.data.data())));
            p.add(static_cast<std::uint64_t>(image.data.view().size()));
            p.add(std::string_view(image.format));
            p.add_opt(image.native);
            p.add(image.width);
            p.add(image.height);
        }
        p.add_opt(r.native);
        p.add(std::uint64_t{r.field.has_value()} | (r.field ? static_cast<std::uint64_t>(*r.field) << 1 : 0));
        print_optional_index(p, r.note);
        print_optional_index(p, r.endnote);
        p.add(static_cast<std::uint64_t>(r.shown_images.size()));
        for (std::size_t i : r.shown_images) p.add(static_cast<std::uint64_t>(i));
        print_optional_index(p, r.comment);
        p.add_opt(r.revision);
        p.add_opt(r.wrapper);
    }
}

bool copyable_paragraph(const Paragraph& p) {
    for (const Run& r : p.runs) {
        if (r.note || r.field || r.endnote || r.comment || r.revision || !r.shown_images.empty()) return false;
    }
    return true;
}

}  // namespace

std::uint64_t fingerprint(std::span<const Block> blocks, const std::vector<Image>& images) {
    Print p;
    for (const Block& b : blocks) {
        p.add(static_cast<std::uint64_t>(b.index()));
        if (const auto* para = std::get_if<Paragraph>(&b)) {
            print_paragraph(p, *para, images);
        } else if (const auto* t = std::get_if<Table>(&b)) {
            p.add_opt(t->native);
            p.add(static_cast<std::uint64_t>(t->widths.size()));
            for (float w : t->widths) p.add(w);
            p.add(static_cast<std::uint64_t>(t->rows.size()));
            for (const Row& row : t->rows) {
                print_optional_index(p, row.source ? std::optional<std::size_t>(*row.source) : std::nullopt);
                p.add(static_cast<std::uint64_t>(row.cells.size()));
                for (const Cell& c : row.cells) {
                    print_optional_index(p, c.source ? std::optional<std::size_t>(*c.source) : std::nullopt);
                    p.add(static_cast<std::uint64_t>(c.span));
                    p.add(static_cast<std::uint64_t>(c.paragraphs.size()));
                    for (const Paragraph& para : c.paragraphs) print_paragraph(p, para, images);
                }
            }
        } else if (const auto* n = std::get_if<Native>(&b)) {
            p.add(*n);
        }
    }
    return p.value();
}

bool copyable_blocks(std::span<const Block> blocks) {
    if (blocks.empty()) return false;
    for (const Block& b : blocks) {
        if (const auto* para = std::get_if<Paragraph>(&b)) {
            if (!copyable_paragraph(*para)) return false;
        } else if (const auto* t = std::get_if<Table>(&b)) {
            for (const Row& row : t->rows)
                for (const Cell& c : row.cells)
                    for (const Paragraph& para : c.paragraphs)
                        if (!copyable_paragraph(para)) return false;
        } else if (!std::holds_alternative<PageBreak>(b)) {
            return false;
        }
    }
    return true;
}

std::size_t list_items(std::span<const Block> blocks) {
    std::size_t n = 0;
    for (const Block& b : blocks) {
        if (const auto* para = std::get_if<Paragraph>(&b)) {
            n += para->style.list.has_value();
        } else if (const auto* t = std::get_if<Table>(&b)) {
            for (const Row& row : t->rows)
                for (const Cell& c : row.cells)
                    for (const Paragraph& para : c.paragraphs) n += para.style.list.has_value();
        }
    }
    return n;
}

}  // namespace ovisto::document::docx
