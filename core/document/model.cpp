/*
 * Builds runs, paragraphs and images, and answers questions about a whole document. Objects such
 * as images, notes and fields sit in the text as a placeholder, chars::kObject, which the run
 * factories put in and plain_text takes out again. The document queries walk the blocks by their
 * variant type, going through a table's rows and cells to reach its paragraphs. They leave the
 * document unchanged, though the non-const block_paragraphs hands out pointers through which a
 * caller can edit it.
 */
#include "core/document/model.hpp"

#include <ostream>

#include "core/document/image_info.hpp"

namespace ovisto::document {

std::optional<DocFormat> doc_format_from_code(std::uint8_t code) {
    // Codes 7 to 254 are refused before the cast, so an unknown number never becomes a DocFormat.
    // A new format with a code in that gap has to be let in here.
    if (code <= 6 || code == 255) return static_cast<DocFormat>(code);
    return std::nullopt;
}

// --- runs and paragraphs

std::ostream& operator<<(std::ostream& out, const RunText& text) { return out << text.str(); }

Run Run::from_text(std::string text, RunStyle style) {
    Run run;
    run.text = std::move(text);
    run.style = style;
    return run;
}

// The placeholder gives the object a position in the paragraph's text, while the index says which
// image it is. The index is stored unchecked, so the caller must pass a valid one.
Run Run::image_run(std::size_t index) {
    Run run;
    run.text = chars::kObject;
    run.image = index;
    return run;
}

Run Run::note_run(std::size_t index) {
    Run run;
    run.text = chars::kObject;
    run.note = index;
    return run;
}

Run Run::field_run(Field field) {
    Run run;
    run.text = chars::kObject;
    run.field = field;
    return run;
}

Paragraph Paragraph::plain(std::string text) {
    Paragraph p;
    p.runs.push_back(Run::from_text(std::move(text)));
    return p;
}

std::string Paragraph::text() const {
    // Adds up the byte sizes first so that the string is allocated once.
    std::size_t size = 0;
    for (const auto& r : runs) size += r.text.size();
    std::string out;
    out.reserve(size);
    for (const auto& r : runs) out += r.text;
    return out;
}

std::size_t Paragraph::char_len() const {
    std::size_t n = 0;
    for (const auto& r : runs) n += r.char_len();
    return n;
}

void Paragraph::push_text(std::string_view text, const RunStyle& style) {
    // Empty text adds no run, so a paragraph without runs stays that way.
    if (text.empty()) return;
    if (!runs.empty()) {
        Run& last = runs.back();
        // Text joins the last run only if nothing else would spread to it: a wrapper or revision
        // on that run would otherwise cover the new text too. Pushing "ab" and then "cd" in the
        // same style leaves one run "abcd"; a different style starts a second run.
        if (last.is_text_run() && !last.wrapper && !last.revision && last.style == style) {
            last.text += text;
            return;
        }
    }
    runs.push_back(Run::from_text(std::string(text), style));
}

// --- images

Image Image::from_data(SharedBytes data, std::string format) {
    Image image;
    // The size has to be read before data is moved into the image below. 400 by 200 pixels become
    // 300 by 150; if no size can be read, width and height keep their defaults.
    if (auto size = image_pixel_size(data.view())) {
        image.width = static_cast<float>(size->width) * 0.75f;
        image.height = static_cast<float>(size->height) * 0.75f;
    }
    image.data = std::move(data);
    image.format = std::move(format);
    return image;
}

// --- document queries

Section linked_last_section(const Document& doc) {
    // Works on a copy, so the filled-in headers and footers never reach the document.
    Section last = doc.section;
    if (doc.sections.size() < 2) return last;
    // The second-to-last entry is the section before the last one, hence the check for at least
    // two.
    const Section& before = doc.sections[doc.sections.size() - 2].section;
    // Header and footer are linked separately, so a section can keep its own header and take over
    // the footer. The lookup goes back one section only: what is empty in both stays empty.
    auto link = [](HeaderFooter& own, const HeaderFooter& previous) {
        if (own.header.empty()) own.header = previous.header;
        if (own.footer.empty()) own.footer = previous.footer;
    };
    link(last.header_footer, before.header_footer);
    // First-page and even-page variants are filled only where both sections have one; a variant is
    // never created here.
    if (last.first_page && before.first_page) link(*last.first_page, *before.first_page);
    if (last.even_page && before.even_page) link(*last.even_page, *before.even_page);
    return last;
}

std::string Document::plain_text() const {
    std::string out;
    bool first = true;
    // Starts a new line for every piece but the first. The flag is needed because testing out for
    // emptiness would lose an empty first paragraph: one followed by "a" must give a newline and
    // then "a".
    auto piece = [&]() -> std::string& {
        if (!first) out.push_back('\n');
        first = false;
        return out;
    };
    for (const auto& block : blocks) {
        if (const auto* p = std::get_if<Paragraph>(&block)) {
            piece();
            for (const auto& r : p->runs) out += r.text;
        } else if (const auto* t = std::get_if<Table>(&block)) {
            // Each row is one line with tabs between its cells, but several paragraphs in a cell
            // still break that line. A table without rows adds nothing.
            for (const auto& row : t->rows) {
                piece();
                for (std::size_t c = 0; c < row.cells.size(); ++c) {
                    if (c > 0) out.push_back('\t');
                    const auto& paras = row.cells[c].paragraphs;
                    for (std::size_t k = 0; k < paras.size(); ++k) {
                        if (k > 0) out.push_back('\n');
                        for (const auto& r : paras[k].runs) out += r.text;
                    }
                }
            }
        } else if (std::holds_alternative<PageBreak>(block)) {
            piece().push_back('\f');
        } else if (std::holds_alternative<Rule>(block)) {
            piece();
        } else if (const auto* n = std::get_if<Native>(&block)) {
            piece() += n->text;
        }
    }
    // Objects stand for nothing in plain text.
    std::string clean;
    clean.reserve(out.size());
    std::size_t at = 0;
    while (true) {
        // Searches the joined text, so placeholders in table cells and Native blocks are removed
        // as well.
        std::size_t hit = out.find(chars::kObject, at);
        if (hit == std::string::npos) break;
        clean.append(out, at, hit - at);
        at = hit + chars::kObject.size();
    }
    // Still 0 only when no placeholder was found, so the text can be returned without copying it
    // over.
    if (at == 0) return out;
    clean.append(out, at, std::string::npos);
    return clean;
}

namespace {

// A missing native part belongs to no format and so is never foreign.
bool foreign(const std::optional<Native>& n, DocFormat format) { return n && n->format != format; }

bool paragraph_foreign(const Paragraph& p, DocFormat format) {
    if (foreign(p.native, format)) return true;
    for (const auto& r : p.runs)
        if (foreign(r.native, format) || foreign(r.wrapper, format)) return true;
    return false;
}

}  // namespace

// Stops at the first part that came from another format. Tables are checked themselves and then
// through their cells' paragraphs; page breaks and rules never count as foreign.
bool Document::has_foreign_parts(DocFormat format) const {
    for (const auto& block : blocks) {
        if (const auto* p = std::get_if<Paragraph>(&block)) {
            if (paragraph_foreign(*p, format)) return true;
        } else if (const auto* t = std::get_if<Table>(&block)) {
            if (foreign(t->native, format)) return true;
            for (const auto& row : t->rows)
                for (const auto& cell : row.cells)
                    for (const auto& p : cell.paragraphs)
                        if (paragraph_foreign(p, format)) return true;
        } else if (const auto* n = std::get_if<Native>(&block)) {
            if (n->format != format) return true;
        }
    }
    return false;
}

// Lists a table's paragraphs row by row, cell by cell; blocks other than paragraphs and tables
// give an empty list. The pointers lead into the block itself, so they hold only as long as its
// paragraphs are not moved or removed.
std::vector<const Paragraph*> Document::block_paragraphs(const Block& block) {
    std::vector<const Paragraph*> out;
    if (const auto* p = std::get_if<Paragraph>(&block)) {
        out.push_back(p);
    } else if (const auto* t = std::get_if<Table>(&block)) {
        for (const auto& row : t->rows)
            for (const auto& cell : row.cells)
                for (const auto& p : cell.paragraphs) out.push_back(&p);
    }
    return out;
}

// Must visit paragraphs in the same order as the const overload, so that an index into one list
// fits the other.
std::vector<Paragraph*> Document::block_paragraphs(Block& block) {
    std::vector<Paragraph*> out;
    if (auto* p = std::get_if<Paragraph>(&block)) {
        out.push_back(p);
    } else if (auto* t = std::get_if<Table>(&block)) {
        for (auto& row : t->rows)
            for (auto& cell : row.cells)
                for (auto& p : cell.paragraphs) out.push_back(&p);
    }
    return out;
}

}  // namespace ovisto::document
