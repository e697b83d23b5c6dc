// Page texts written as text or Word files, and the text of a Word document's body.
#include <string_view>

#include "core/base/atomic_write.hpp"
#include "core/convert/convert.hpp"
#include "core/document/io.hpp"
#include "core/document/model.hpp"

#include <fmt/format.h>

namespace ovisto::convert {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";  // U+2028
constexpr std::string_view kObject = "\xEF\xBF\xBC";         // U+FFFC

// Lines of `text`: each ends at "\n" or "\r\n", which are dropped; a final line end starts
// no empty line, so "" has no line at all.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// Run text as a reader sees it: line separators as "\n", object marks gone.
void append_run_text(std::string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i, kLineSeparator.size()) == kLineSeparator) {
            out.push_back('\n');
            i += kLineSeparator.size();
        } else if (text.substr(i, kObject.size()) == kObject) {
            i += kObject.size();
        } else {
            out.push_back(text[i++]);
        }
    }
}

bool is_page_break_markup(std::string_view markup) {
    return markup.find("<w:br") != std::string_view::npos && markup.find("w:type=\"page\"") != std::string_view::npos;
}

}  // namespace

// --- page texts

Result<fs::path> write_pages(const std::vector<std::string>& pages, Format format, const fs::path& destination) {
    std::string bytes;
    if (format == Format::Docx) {
        document::Document doc;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (i > 0) doc.blocks.emplace_back(document::PageBreak{});
            std::string_view page = pages[i];
            // A form feed inside a page only ends a line: page breaks come between pages.
            while (true) {
                const std::size_t ff = page.find('\f');
                for (std::string_view line : lines_of(page.substr(0, ff)))
                    doc.blocks.emplace_back(document::Paragraph::plain(std::string(line)));
                if (ff == std::string_view::npos) break;
                page.remove_prefix(ff + 1);
            }
        }
        auto written = document::write(doc, document::DocFormat::Docx);
        if (!written)
            return Unexpected(CoreError::convert(fmt::format("{}: {}", destination.string(), written.error().display())));
        bytes = std::move(*written);
    } else {
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (i > 0) bytes.push_back('\f');
            bytes += pages[i];
        }
    }
    // Replaced in one step: the file a user converts over is never left half-written.
    if (auto s = write_atomic(destination, bytes); !s) return Unexpected(s.error());
    return destination;
}

// --- Word to text

void append_paragraph_text(const document::Paragraph& paragraph, std::string& text) {
    for (const document::Run& run : paragraph.runs) {
        if (run.revision && run.revision->kind == document::RevisionKind::Delete) continue;
        if (run.is_text_run()) {
            append_run_text(run.text.str(), text);
            continue;
        }
        if (run.image || run.note || run.comment || run.field || !run.native) continue;
        const document::Native& kept = *run.native;
        if (is_page_break_markup(kept.markup)) {
            text.push_back('\f');
        } else if (kept.markup.starts_with("<w:moveFrom")) {
            // the old place of moved text: gone from what the reader sees
        } else {
            text += kept.text;
        }
    }
}

void collect_table(const document::Table& table, std::vector<std::string>& lines) {
    for (const document::Row& row : table.rows)
        for (const document::Cell& cell : row.cells)
            for (const document::Paragraph& p : cell.paragraphs) {
                std::string line;
                append_paragraph_text(p, line);
                lines.push_back(std::move(line));
            }
}

std::vector<std::string> docx_lines(const document::Document& document) {
    std::vector<std::string> lines;
    for (const document::Block& block : document.blocks) {
        if (const auto* p = document::as_paragraph(block)) {
            std::string line;
            append_paragraph_text(*p, line);
            lines.push_back(std::move(line));
        } else if (const auto* t = document::as_table(block)) {
            collect_table(*t, lines);
        } else if (std::holds_alternative<document::PageBreak>(block)) {
            lines.emplace_back("\f");
        } else if (const auto* kept = std::get_if<document::Native>(&block)) {
            // A kept block (a content control, say) still shows its text.
            if (!kept->text.empty()) lines.push_back(kept->text);
        }
    }
    return lines;
}

}  // namespace ovisto::convert
