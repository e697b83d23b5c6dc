// One entry point per direction for every word-processing format: bytes or a file to a
// document, a document to the bytes of a format, and saving that never leaves a half-written
// document in place of the old one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/document/model.hpp"
#include "core/document/shared_bytes.hpp"
#include "core/base/error.hpp"

namespace ovisto::document {

// The reader of `format` (DOCX for any code without a reader of its own); the document's
// `format` is set on success.
Result<Document> read(SharedBytes bytes, DocFormat format);
// An RTFD bundle is read as a directory; every other format from the whole file.
Result<Document> read_path(const std::filesystem::path& path, DocFormat format);
// The file bytes of the document in `format` (DOCX for any code without a writer of its own).
Result<std::string> write(const Document& document, DocFormat format);
// `write`, then `write_atomically`; nothing is written when `write` fails.
Status save(const Document& document, const std::filesystem::path& path, DocFormat format);
// Replaces the file in one step: a crash or a failed write leaves the old file readable and
// no temporary behind. Failures are Io naming the path.
Status write_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace ovisto::document
