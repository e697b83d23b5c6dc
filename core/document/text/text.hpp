// core/document/text: plain text: encodings, decoding, plain-text documents and delimited text.
// Plain text files: decoding bytes of any common encoding (and remembering how they were
// encoded), plain-text documents, and encoding text for saving. The entry points are
// declared in formats.hpp; the steps below are exposed for the tests and for callers that
// inject their own encoding guess.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/text/encoding.hpp"
#include "core/document/formats.hpp"

namespace ovisto::document::text {

// Bytes looked at by the content tests.
inline constexpr std::size_t kSampleBytes = 8192;

// UTF-16 without a byte-order mark, told by where the zero (and 0x04) bytes fall in the
// first 8192 bytes: "UTF-16LE", "UTF-16BE" or none.
std::optional<std::string_view> sniff_utf16(std::string_view bytes);
// How much decoded text looks like words: letters score, mixed scripts and mixed case
// inside a word count against, box drawing and control characters cost 2 each.
float plausibility(std::string_view text);
// The best of the detector's guess and windows-1251, KOI8-R, IBM866, windows-1252.
std::string detect_legacy(std::string_view bytes, const encoding::Detector& detector);
// `decode` with another detector for the legacy guess.
DecodedText decode(std::string_view bytes, const encoding::Detector& detector);
// The line ending the text uses most, the text with LF endings only.
DecodedText finish(std::string text, std::string_view encoding, bool bom);

}  // namespace ovisto::document::text
