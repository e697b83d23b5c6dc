#include "core/document/docx/docx_body_pieces.hpp"

#include <bit>
#include <cstring>
#include <future>
#include <system_error>
#include <string_view>

namespace ovisto::document::docx {

namespace {

// The fingerprint covers every field of these; a field added to one of them is to be added
// here as well.
static_assert(sizeof(ParagraphStyle) == 44);
static_assert(sizeof(RunStyle) == 44);
static_assert(sizeof(Run) == 368);
static_assert(sizeof(Paragraph) == 400);
static_assert(sizeof(Table) == 136);
static_assert(sizeof(Row) == 40);
static_assert(sizeof(Cell) == 48);
static_assert(sizeof(Image) == 136);
static_assert(sizeof(Native) == 72);
static_assert(sizeof(Revision) == 20);

// Strings go in eight bytes at a time. A step multiplies the state, mixed with its input, into
// 128 bits and folds the halves together, so that a change in any bit of the input reaches the
// state's low bits as well as its high ones. The low half alone is not enough: a change in a word's top byte would reach
// only the state's top byte, and a second change eight bytes on would cancel it one time in
// 256 (two letters retyped eight apart, and the edit not saved).
class Print {
public:
    void add(std::uint64_t v) { h_ = step(h_, v); }
    // The state goes through the loop as a local: read through a char pointer, the bytes could
    // be the state's own, so a member would go to memory and back at every step.
    void add(std::string_view s) {
        std::uint64_t h = step(h_, s.size());
        const char* p = s.data();
        std::size_t n = s.size();
        for (; n >= 8; n -= 8, p += 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            h = step(h, w);
        }
        if (n > 0) {
            std::uint64_t w = 0;
            std::memcpy(&w, p, n);
            h = step(h, w);
        }
        h_ = h;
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
        add_opt(r.date);
    }
    std::uint64_t value() const { return h_; }

private:
    static constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15ull;
    static std::uint64_t step(std::uint64_t h, std::uint64_t v) {
        const unsigned __int128 product = static_cast<unsigned __int128>(h ^ v) * kMultiplier;
        return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
    }
    std::uint64_t h_ = 0x243f6a8885a308d3ull;
};

void print_style(Print& p, const ParagraphStyle& s) {
    // What is there in one word, then the values that are.
    p.add((static_cast<std::uint64_t>(s.role.tag) << 16) | (std::uint64_t{s.role.level} << 8) |
          static_cast<std::uint64_t>(s.align) | (std::uint64_t{s.list.has_value()} << 24) |
          (std::uint64_t{s.line_height.has_value()} << 25) | (std::uint64_t{s.space_before.has_value()} << 26) |
          (std::uint64_t{s.space_after.has_value()} << 27) | (s.list ? std::uint64_t{s.list->level} << 32 : 0) |
          (s.list ? static_cast<std::uint64_t>(s.list->kind) << 40 : 0));
    if (s.line_height) p.add(*s.line_height);
    if (s.space_before) p.add(*s.space_before);
    if (s.space_after) p.add(*s.space_after);
    p.add((std::uint64_t{std::bit_cast<std::uint32_t>(s.indent_left)} << 32) | std::bit_cast<std::uint32_t>(s.indent_right));
    p.add(s.indent_first);
}

void print_run_style(Print& p, const RunStyle& s) {
    p.add((std::uint64_t{s.bold} << 0) | (std::uint64_t{s.italic} << 1) | (std::uint64_t{s.underline} << 2) |
          (std::uint64_t{s.strike} << 3) | (std::uint64_t{s.hidden} << 4) | (static_cast<std::uint64_t>(s.vertical) << 8) |
          (static_cast<std::uint64_t>(s.caps) << 16) | (std::uint64_t{s.size.has_value()} << 24) |
          (std::uint64_t{s.color.has_value()} << 25) | (std::uint64_t{s.font.has_value()} << 26) |
          (std::uint64_t{s.highlight.has_value()} << 27) | (std::uint64_t{s.link.has_value()} << 28) |
          (s.font ? std::uint64_t{s.font->id()} << 32 : 0));
    if (s.size) p.add(*s.size);
    if (s.color) p.add(*s.color);
    if (s.highlight) p.add(*s.highlight);
    if (s.link) p.add(*s.link);
}

void print_paragraph(Print& into, const Paragraph& para, const std::vector<Image>& images) {
    // A local state, which the model's byte fields read on the way cannot alias.
    Print p = into;
    print_style(p, para.style);
    p.add_opt(para.native);
    p.add(static_cast<std::uint64_t>(para.runs.size()));
    for (const Run& r : para.runs) {
        p.add(r.text.str());
        print_run_style(p, r.style);
        // Which of the rest the run has, in one word; then those it has.
        p.add((std::uint64_t{r.image.has_value()} << 0) | (std::uint64_t{r.native.has_value()} << 1) |
              (std::uint64_t{r.field.has_value()} << 2) | (std::uint64_t{r.note.has_value()} << 3) |
              (std::uint64_t{r.endnote.has_value()} << 4) | (std::uint64_t{r.comment.has_value()} << 5) |
              (std::uint64_t{r.revision.has_value()} << 6) | (std::uint64_t{r.wrapper.has_value()} << 7) |
              (r.field ? static_cast<std::uint64_t>(*r.field) << 8 : 0) |
              (static_cast<std::uint64_t>(r.shown_images.size()) << 16));
        if (r.image) {
            p.add(static_cast<std::uint64_t>(*r.image));
            if (*r.image < images.size()) {
                const Image& image = images[*r.image];
                p.add(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(image.data.data())));
                p.add(static_cast<std::uint64_t>(image.data.view().size()));
                p.add(std::string_view(image.format));
                p.add_opt(image.native);
                p.add(image.width);
                p.add(image.height);
            }
        }
        if (r.native) p.add(*r.native);
        if (r.note) p.add(static_cast<std::uint64_t>(*r.note));
        if (r.endnote) p.add(static_cast<std::uint64_t>(*r.endnote));
        if (r.comment) p.add(static_cast<std::uint64_t>(*r.comment));
        for (std::size_t i : r.shown_images) p.add(static_cast<std::uint64_t>(i));
        if (r.revision) p.add(*r.revision);
        if (r.wrapper) p.add(*r.wrapper);
    }
    into = p;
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
                p.add((row.source ? (std::uint64_t{*row.source} << 1 | 1) : 0) | (std::uint64_t{row.cells.size()} << 34));
                for (const Cell& c : row.cells) {
                    p.add(c.source ? (std::uint64_t{*c.source} << 1 | 1) : 0);
                    p.add((std::uint64_t{c.span} << 32) | c.paragraphs.size());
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

void look_in_halves(std::span<const BodyPiece> pieces, std::size_t blocks,
                    const std::function<void(std::size_t, std::size_t)>& look) {
    std::size_t half = pieces.size();
    std::future<void> second;
    if (blocks >= kPiecesLookedAtInHalves) {
        half = 0;
        while (half < pieces.size() && pieces[half].first < blocks / 2) ++half;
        try {
            second = std::async(std::launch::async, look, half, pieces.size());
        } catch (const std::system_error&) {
            half = pieces.size();
        }
    }
    look(0, half);
    if (second.valid()) second.get();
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
