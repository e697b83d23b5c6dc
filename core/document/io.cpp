// Reading, writing and saving documents by format, and what a format would lose.
//
// Every format's reader and writer is chosen in `codec` below. A format whose module is not
// part of the program yet has no entry there and fails with a Convert error naming it; a new
// module plugs in by filling its entry.
#include "core/document/io.hpp"

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "core/base/atomic_write.hpp"
#include "core/base/limits.hpp"
#include "core/base/zip.hpp"
#include "core/document/docx/docx_writer.hpp"
#include "core/document/formats.hpp"
#include "core/document/package/package_file.hpp"

namespace ovisto::document {

namespace {

using Reader = Result<Document> (*)(SharedBytes bytes);
using Writer = Result<std::string> (*)(const Document& document);

struct Codec {
    std::string_view name;
    Reader read = nullptr;
    Writer write = nullptr;
};

Result<Document> read_odt(SharedBytes bytes) { return odt::read(std::move(bytes)); }
Result<std::string> write_odt(const Document& document) { return odt::write(document); }

Result<Document> read_text(SharedBytes bytes) { return text::read(bytes.view()); }
Result<std::string> write_text(const Document& document) { return text::write(document); }

// Markdown is text: its bytes are decoded, and the document remembers how, so that saving
// writes it back in its own encoding, line endings and byte-order mark.
Result<Document> read_markdown(SharedBytes bytes) {
    text::DecodedText decoded = text::decode(bytes.view());
    Document doc = markdown::read(decoded.text);
    doc.encoding = std::move(decoded.encoding);
    return doc;
}
Result<std::string> write_markdown(const Document& document) {
    return text::encode_reporting(markdown::write(document), document.encoding.value_or(text::TextEncoding{})).bytes;
}

Result<Document> read_rtf(SharedBytes bytes) { return rtf::parse(bytes.view(), std::nullopt); }
Result<std::string> write_rtf(const Document& document) { return rtf::write(document); }

// An HTML page is read from its decoded text; the encoding it came in is not recorded.
Result<Document> read_html(SharedBytes bytes) { return html::read(text::decode(bytes.view()).text); }
// Always UTF-8: the page declares that charset itself, so bytes in the document's legacy
// encoding would be misread by every browser.
Result<std::string> write_html(const Document& document) { return html::write(document); }

// The one place where each format's reader and writer is chosen. An entry without functions
// fails with a Convert error naming the format. RTFD has neither: it is read by read_path from
// its bundle directory and never written.
Codec codec(DocFormat format) {
    switch (format) {
        case DocFormat::Odt:
            return {"ODT", &read_odt, &write_odt};
        case DocFormat::Rtf:
            return {"RTF", &read_rtf, &write_rtf};
        case DocFormat::Rtfd:
            return {"RTFD"};
        case DocFormat::Html:
            return {"HTML", &read_html, &write_html};
        case DocFormat::Markdown:
            return {"Markdown", &read_markdown, &write_markdown};
        case DocFormat::Text:
            return {"plain text", &read_text, &write_text};
        case DocFormat::Docx:
        case DocFormat::None:
            break;
    }
    return {"DOCX", &docx::read, &docx::write};
}

CoreError unsupported(std::string_view name, std::string_view what) {
    return CoreError::convert(fmt::format("{} documents cannot be {} by this build", name, what));
}

// Whether the file's first bytes are markup: a flat OpenDocument file, which is no zip. Blank
// lines and a byte-order mark may come first.
bool starts_as_markup(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char head[4096];
    in.read(head, sizeof head);
    std::string_view bytes(head, static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    const std::size_t at = bytes.find_first_not_of("\t\n\f\r ");
    return at != std::string_view::npos && bytes[at] == '<';
}

// A DOCX or ODT package is held whole in memory: a file past the cap is refused before it is
// read, and one that has no zip end record (no zip, or one cut short) from its last 64 KiB.
Status check_package_file(const std::filesystem::path& path, DocFormat format, std::string_view name) {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(CoreError::io(path, ec));
    if (size > limits::kDocumentMaxFileBytes) {
        return std::unexpected(CoreError::convert(
            fmt::format("{}: the file is {} bytes, more than the {} bytes a document may have", name, size,
                        limits::kDocumentMaxFileBytes)));
    }
    if (format == DocFormat::Odt && starts_as_markup(path)) return {};
    auto ended = zip::has_end_record(path);
    if (!ended) return std::unexpected(CoreError::convert(fmt::format("{}: {}", name, ended.error().text)));
    if (!*ended) return std::unexpected(CoreError::convert(fmt::format("{}: not a zip package", name)));
    return {};
}

}  // namespace

Result<Document> read(SharedBytes bytes, DocFormat format) {
    if (format == DocFormat::Rtfd) return std::unexpected(CoreError::convert("rtfd is a directory bundle; use read_path"));
    const Codec c = codec(format);
    if (!c.read) return std::unexpected(unsupported(c.name, "read"));
    auto doc = c.read(std::move(bytes));
    if (!doc) return doc;
    doc->format = format;
    return doc;
}

Result<Document> read_path(const std::filesystem::path& path, DocFormat format) {
    if (format == DocFormat::Rtfd) {
        auto doc = rtf::read_rtfd(path);
        if (doc) doc->format = format;
        return doc;
    }
    if (format == DocFormat::Docx || format == DocFormat::Odt || format == DocFormat::None) {
        if (Status s = check_package_file(path, format, codec(format).name); !s)
            return std::unexpected(s.error());
        auto bytes = package_file_bytes(path, limits::kDocumentMaxFileBytes);
        if (!bytes) return std::unexpected(bytes.error());
        return read(std::move(*bytes), format);
    }
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    return read(SharedBytes(std::move(*bytes)), format);
}

Result<std::string> write(const Document& document, DocFormat format) {
    if (format == DocFormat::Rtfd) return std::unexpected(CoreError::convert("saving rtfd is not supported"));
    const Codec c = codec(format);
    if (!c.write) return std::unexpected(unsupported(c.name, "written"));
    return c.write(document);
}

Status save(const Document& document, const std::filesystem::path& path, DocFormat format) {
    // The writer DOCX and every code without a writer of its own get: the package goes into the
    // file as it is made, its untouched parts copied from the source's bytes.
    if (codec(format).write == static_cast<Writer>(&docx::write)) return docx::save(document, path);
    auto bytes = write(document, format);
    if (!bytes) return std::unexpected(bytes.error());
    return write_atomically(path, *bytes);
}

Status write_atomically(const std::filesystem::path& path, std::string_view bytes) {
    return write_atomic(path, bytes);
}

// --- what a format would lose

namespace {

bool has_headers(const Document& d) {
    return !d.section.header_footer.header.empty() || !d.section.header_footer.footer.empty() ||
           d.section.first_page.has_value();
}

bool paragraph_not_plain(const Paragraph& p) {
    const ParagraphStyle& s = p.style;
    if (!s.role.is(Role::Tag::Body) || s.list || s.align != Align::Start || s.line_height || s.space_before ||
        s.space_after || s.indent_left != 0 || s.indent_right != 0 || s.indent_first != 0)
        return true;
    for (const Run& r : p.runs) {
        const RunStyle& st = r.style;
        if (st.bold || st.italic || st.underline || st.strike || st.vertical != VerticalAlign::Baseline || st.size ||
            st.font || st.link || st.color || st.highlight || r.image || r.native || r.field || r.note || r.comment)
            return true;
    }
    return false;
}

// Every paragraph of the body (cells included) and of the notes.
template <class F>
bool any_paragraph(const Document& d, F&& f) {
    for (const Block& b : d.blocks)
        for (const Paragraph* p : Document::block_paragraphs(b))
            if (f(*p)) return true;
    for (const Note& n : d.notes)
        for (const Paragraph& p : n.paragraphs)
            if (f(p)) return true;
    return false;
}

bool page_is_default(const page::PageSetup& p) {
    const page::PageSetup d;
    return p.width == d.width && p.height == d.height && p.margin_top == d.margin_top &&
           p.margin_right == d.margin_right && p.margin_bottom == d.margin_bottom && p.margin_left == d.margin_left &&
           p.header_distance == d.header_distance && p.footer_distance == d.footer_distance;
}

}  // namespace

bool Document::is_lossy_as(DocFormat target) const {
    if (target == DocFormat::Text) {
        if (has_headers(*this)) return true;
        for (const Block& b : blocks) {
            if (std::holds_alternative<Table>(b) || std::holds_alternative<Native>(b)) return true;
            if (const auto* p = std::get_if<Paragraph>(&b); p && paragraph_not_plain(*p)) return true;
        }
        return false;
    }
    const auto code = static_cast<std::uint8_t>(target);
    if (target == DocFormat::Html || target == DocFormat::Markdown) {
        if (has_headers(*this) || !page_is_default(section.page) || !comments.empty()) return true;
        if (any_paragraph(*this, [](const Paragraph& p) {
                for (const Run& r : p.runs)
                    if (r.field || r.comment) return true;
                return false;
            }))
            return true;
    }
    if (target == DocFormat::Markdown) {
        if (!images.empty()) return true;
        if (any_paragraph(*this, [](const Paragraph& p) {
                const ParagraphStyle& s = p.style;
                if (s.align != Align::Start || s.role.is(Role::Tag::Title) || s.line_height || s.space_before ||
                    s.space_after || s.indent_left != 0 || s.indent_right != 0 || s.indent_first != 0)
                    return true;
                for (const Run& r : p.runs)
                    if (r.style.size || r.style.font || r.style.color || r.style.highlight || r.revision) return true;
                return false;
            }))
            return true;
        for (const Block& b : blocks) {
            const auto* t = std::get_if<Table>(&b);
            if (!t) continue;
            if (!t->widths.empty()) return true;
            for (const Row& r : t->rows)
                for (const Cell& c : r.cells)
                    if (c.span > 1) return true;
        }
    }
    // Comments are kept only inside the package they came from: a new DOCX package has none.
    if (target == DocFormat::Docx && !comments.empty() && !(source && format == DocFormat::Docx)) return true;
    if (code <= 5 && has_foreign_parts(target)) return true;
    return false;
}

}  // namespace ovisto::document
