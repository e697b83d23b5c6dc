// The entry points every word-processing format implements over the shared model.
// Readers take bytes (or text already decoded) so tests and fuzzers can feed anything;
// each format defines these in its own module.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/document/model.hpp"
#include "core/document/text_encoding.hpp"
#include "core/base/error.hpp"

namespace ovisto::document {

namespace docx {
// A DOCX package to a document that keeps the package in `source`.
Result<Document> read(SharedBytes bytes);
// Patches `source` when it is a DOCX package and `format` is DOCX or none; otherwise
// builds a new package.
Result<std::string> write(const Document& document);
}  // namespace docx

namespace odt {
// An OpenDocument text package or flat XML document.
Result<Document> read(SharedBytes bytes);
// Patches `source` when it holds a package and `format` is ODT or none.
Result<std::string> write(const Document& document);
}  // namespace odt

namespace text {
// Text with LF line endings and how its bytes were encoded.
struct DecodedText {
    std::string text;
    TextEncoding encoding;
    bool operator==(const DecodedText&) const = default;
};

// Bytes encoded for saving, and what the encoding could not hold (written as "?").
struct EncodeReport {
    std::string bytes;
    std::size_t unmappable = 0;
    std::optional<char32_t> first_unmappable;
};

// Byte-order marks, UTF-16 without a mark, UTF-8, else a guess among legacy
// encodings. Never fails.
DecodedText decode(std::string_view bytes);
bool is_binary(std::string_view bytes);
// One plain paragraph per line, the default page, `encoding` set. Never fails.
Document read(std::string_view bytes);
// The body's plain text in the document's encoding (UTF-8 without one). Never fails.
std::string write(const Document& document);
EncodeReport encode_reporting(std::string_view text, const TextEncoding& encoding);

// Characters the chosen encoding cannot hold: the first of them and how many.
struct Unmappable {
    char32_t first = 0;
    std::size_t count = 0;
    bool operator==(const Unmappable&) const = default;
};
// Decodes with a chosen encoding (the user reopening a file in another one); only that
// encoding's own mark is removed. Never fails.
DecodedText decode_with(std::string_view bytes, std::string_view encoding);
// The bytes of `encode_reporting` alone.
std::string encode(std::string_view text, const TextEncoding& encoding);
// The bytes only when every character fits the encoding.
std::expected<std::string, Unmappable> encode_checked(std::string_view text, const TextEncoding& encoding);
// The display label of an encoding ("Windows-1251", "CP866", "UTF-16 LE").
std::string encoding_label(std::string_view encoding);
// The status bar's label: the encoding's, with " BOM" for UTF-8 with a mark.
std::string label(const TextEncoding& encoding);
}  // namespace text

namespace html {
Result<Document> read(std::string_view text);
// A complete page; never fails.
std::string write(const Document& document);
}  // namespace html

namespace markdown {
// Never fails.
Document read(std::string_view text);
std::string write(const Document& document);
}  // namespace markdown

namespace rtf {
// `bundle` is the directory of an RTFD bundle, absent for a plain RTF file.
Result<Document> parse(std::string_view bytes, const std::optional<std::filesystem::path>& bundle);
// Reads "TXT.rtf" inside the bundle directory.
Result<Document> read_rtfd(const std::filesystem::path& bundle);
// Never fails.
std::string write(const Document& document);
}  // namespace rtf

}  // namespace ovisto::document
