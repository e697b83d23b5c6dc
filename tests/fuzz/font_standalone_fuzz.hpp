// One input of the collection cutter fuzzer, shared by the libFuzzer target and the corpus
// replay test: the first four bytes pick the face (little-endian), the rest is the font
// file. A face cut out must be a font whose every table lies inside it on a 4-byte
// boundary, and cutting it again must give it back unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/document/pdf_export/faces.hpp"

namespace ovisto::fuzz {

inline void font_standalone_one(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return;
    const std::uint32_t index = data[0] | (std::uint32_t{data[1]} << 8) | (std::uint32_t{data[2]} << 16) |
                                (std::uint32_t{data[3]} << 24);
    const std::span<const std::uint8_t> font(data + 4, size - 4);
    const auto cut = document::pdf_export::standalone(font, index);
    if (!cut) return;
    const bool collection = font.size() >= 12 && font[0] == 't' && font[1] == 't' && font[2] == 'c' && font[3] == 'f';
    if (!collection) {
        if (cut->size() != font.size()) __builtin_trap();
        return;
    }
    const std::vector<std::uint8_t>& f = *cut;
    if (f.size() < 12) __builtin_trap();
    const std::size_t n = (std::size_t{f[4]} << 8) | f[5];
    if (f.size() < 12 + 16 * n) __builtin_trap();
    auto be32 = [&](std::size_t at) {
        return (std::uint64_t{f[at]} << 24) | (std::uint64_t{f[at + 1]} << 16) | (std::uint64_t{f[at + 2]} << 8) | f[at + 3];
    };
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t off = be32(12 + 16 * i + 8), len = be32(12 + 16 * i + 12);
        if (off % 4 != 0 || off + len > f.size()) __builtin_trap();
    }
    const bool cut_is_collection = f[0] == 't' && f[1] == 't' && f[2] == 'c' && f[3] == 'f';
    if (!cut_is_collection && document::pdf_export::standalone(f, 0) != f) __builtin_trap();
}

}  // namespace ovisto::fuzz
