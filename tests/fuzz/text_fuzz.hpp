// One input of the text decoding fuzzer, shared by the libFuzzer target and the corpus replay
// test: any bytes decode to valid UTF-8 with LF line endings, and encode back without failing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/utf8.hpp"
#include "core/document/text/text.hpp"

namespace ovisto::fuzz {

inline void text_one(const std::uint8_t* data, std::size_t size) {
    using namespace ovisto::document;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    text::DecodedText d = text::decode(bytes);
    if (!is_valid_utf8(d.text) || d.text.find('\r') != std::string::npos) __builtin_trap();
    (void)text::is_binary(bytes);
    (void)text::encode_reporting(d.text, d.encoding);
    (void)text::decode_with(bytes, "KOI8-U");
}

}  // namespace ovisto::fuzz
