// The document helpers the page tools share, over qpdf: loading and saving with the tools'
// messages, inherited page attributes, the flat page tree and the outline carried across it.
// Every call owns its documents; nothing here is shared between calls.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

// qpdf's types, complete in the sources that use these helpers.
class QPDF;
class QPDFObjectHandle;

namespace ovisto::ops {

using Document = std::unique_ptr<QPDF>;

// The object number and generation of a page.
struct PageRef {
    int id = 0;
    int gen = 0;
    auto operator<=>(const PageRef&) const = default;
};

// One bookmark taken from an outline: larger levels are deeper.
struct OutlineEntry {
    std::string title;  // UTF-8
    unsigned level = 1;
    PageRef page;
};

// Reads the file and parses it.
Result<Document> load(const std::filesystem::path& path);
// Parses file bytes; `path` only names the file in messages. An encrypted file is refused,
// whether or not it needs a password.
Result<Document> parse(std::string bytes, const std::filesystem::path& path);
// The same over bytes the caller keeps, unchanged and in place, for as long as the document
// lives: nothing is copied.
Result<Document> parse_borrowed(std::string_view bytes, const std::filesystem::path& path);

struct SaveOptions {
    // Compress with Flate every stream that has no filter yet.
    bool compress_uncompressed = false;
    // Raise the header version to at least this one ("" keeps the document's).
    std::string minimum_version;
};
// Writes the document as qpdf's writer lays it out (streams as they are, object streams and the
// cross-reference stream kept where the input had them) and puts it in place atomically.
Status save(QPDF& doc, const std::filesystem::path& out, const SaveOptions& options = {});
// The same bytes in memory.
Result<std::string> write_to_memory(QPDF& doc, const SaveOptions& options);
// The incremental update that, appended to `original` (the bytes `doc` was parsed from), gives
// the document with the `changed` objects (distinct, indirect, no streams) as they are now:
// the objects, a cross-reference section of the kind the file's last one is, and a trailer
// pointing back to that one; every other byte stays as it was read. None when the file cannot
// take one: qpdf repaired it while reading, or "startxref" does not point into the file.
std::optional<std::string> update_section(QPDF& doc, std::string_view original,
                                          const std::vector<QPDFObjectHandle>& changed);

// The attribute as the page sees it (its own, else its nearest ancestor's), as stored: a
// reference stays a reference. Null when no dictionary on the way up has it.
QPDFObjectHandle inherited(QPDFObjectHandle page, const std::string& key);
// A copy of the dictionary `object` resolves to; an empty dictionary for anything else.
QPDFObjectHandle resolved_dictionary(QPDFObjectHandle object);
// The crop box, else the media box: x0, y0, x1, y1.
std::optional<std::array<float, 4>> page_box(QPDFObjectHandle page);
// Copies "Resources", "MediaBox", "CropBox" and "Rotate" onto every page from its ancestors.
void flatten_inherited(QPDF& doc);
// The bookmarks that point to pages of the document, in outline order; empty when the
// outline is missing or cannot be read.
std::vector<OutlineEntry> collect_outline(QPDF& doc);
// A fresh outline of the entries whose page is listed; the new root or null when none is kept.
QPDFObjectHandle install_outline(QPDF& doc, const std::vector<QPDFObjectHandle>& pages,
                                 const std::vector<OutlineEntry>& outline);
// Makes the listed pages, in this order, the only pages, under the root node of the page tree.
Status rebuild_page_tree(QPDF& doc, const std::vector<QPDFObjectHandle>& pages,
                         const std::vector<OutlineEntry>& outline);
// flatten_inherited, collect_outline, rebuild_page_tree with `pages`, then save.
Status restructure(QPDF& doc, const std::vector<QPDFObjectHandle>& pages, const std::filesystem::path& out);

// The pages in document order.
std::vector<QPDFObjectHandle> pages_of(QPDF& doc);

// A real as the tools write it into content streams: at most four decimals, no trailing zeros.
std::string pdf_real(double value);

}  // namespace ovisto::ops
