/*
 * Turns the bytes of a plain text file into a document with one paragraph per line, and a document
 * back into bytes. Reading stores the encoding and line ending found by decoding on the document,
 * and writing uses them again. Writing first flattens rich blocks to bare paragraphs and tables,
 * puts the notes after them, and only then encodes the joined text.
 */
#include "core/document/text/text.hpp"

namespace ovisto::document::text {

namespace {

// Plain text of one paragraph's runs for a text file: note references as "[n]", objects,
// deleted text and kept markup left out.
Paragraph flat_paragraph(const Paragraph& source) {
    Paragraph out;
    std::string text;
    for (const auto& run : source.runs) {
        if (run.note) {
            // Notes are indexed from 0 and shown from 1: note 0 gives "[1]", the same number
            // write() puts before that note's text.
            text += "[" + std::to_string(*run.note + 1) + "]";
        } else if (run.revision && run.revision->kind == RevisionKind::Delete) {
            continue;
        } else if (!run.image && !run.field && !run.comment && !run.native) {
            text += run.text.str();
        }
    }
    // The kept runs are joined into one, so the result has one run, or none when nothing was kept.
    if (!text.empty()) out.runs.push_back(Run::from_text(std::move(text)));
    return out;
}

std::vector<Block> flatten(const std::vector<Block>& blocks) {
    std::vector<Block> out;
    out.reserve(blocks.size());
    for (const auto& block : blocks) {
        if (const auto* p = as_paragraph(block)) {
            out.emplace_back(flat_paragraph(*p));
        } else if (const auto* t = as_table(block)) {
            Table table;
            // Rows and cells are copied even when their text comes out empty, so the table keeps
            // its shape.
            for (const auto& row : t->rows) {
                Row r;
                for (const auto& cell : row.cells) {
                    Cell c;
                    for (const auto& para : cell.paragraphs) c.paragraphs.push_back(flat_paragraph(para));
                    r.cells.push_back(std::move(c));
                }
                table.rows.push_back(std::move(r));
            }
            out.emplace_back(std::move(table));
        } else if (std::holds_alternative<Rule>(block)) {
            out.emplace_back(Paragraph::plain("---"));
        } else {
            out.push_back(block);
        }
    }
    return out;
}

}  // namespace

Document read(std::string_view bytes) {
    DecodedText decoded = decode(bytes);
    Document document;
    std::string_view text = decoded.text;
    // What follows the last LF is a paragraph too: "a\nb\n" gives "a", "b" and an empty one, and
    // empty input gives one empty paragraph.
    while (true) {
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        Paragraph p;
        if (!line.empty()) p.runs.push_back(Run::from_text(std::string(line)));
        document.blocks.emplace_back(std::move(p));
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    document.encoding = std::move(decoded.encoding);
    return document;
}

std::string write(const Document& document) {
    Document flat;
    flat.blocks = flatten(document.blocks);
    if (!document.notes.empty()) {
        flat.blocks.emplace_back(Paragraph{});
        for (std::size_t n = 0; n < document.notes.size(); ++n) {
            const auto& note = document.notes[n];
            std::string head = "[" + std::to_string(n + 1) + "] ";
            Paragraph first;
            first.runs.push_back(Run::from_text(head));
            // The note's first paragraph continues the line of its number; a note without
            // paragraphs leaves the number alone on its line.
            if (!note.paragraphs.empty()) {
                Paragraph body = flat_paragraph(note.paragraphs.front());
                for (const auto& run : body.runs) first.runs.front().text += run.text;
            }
            flat.blocks.emplace_back(std::move(first));
            for (std::size_t k = 1; k < note.paragraphs.size(); ++k) {
                flat.blocks.emplace_back(flat_paragraph(note.paragraphs[k]));
            }
        }
    }
    std::string plain = flat.plain_text();
    // U+2028, the line break inside a paragraph, is a line of its own in a text file.
    std::string out;
    out.reserve(plain.size());
    constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";
    std::size_t at = 0;
    while (true) {
        // This has to happen before encoding, which turns each LF into the document's own line
        // ending.
        std::size_t hit = plain.find(kLineSeparator, at);
        out.append(plain, at, hit == std::string::npos ? std::string::npos : hit - at);
        if (hit == std::string::npos) break;
        out.push_back('\n');
        at = hit + kLineSeparator.size();
    }
    // A document that carries no encoding is written as UTF-8 with LF endings and no byte-order
    // mark.
    return encode_reporting(out, document.encoding.value_or(TextEncoding{})).bytes;
}

}  // namespace ovisto::document::text
