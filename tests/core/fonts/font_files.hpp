// Font files the font tests build from real ones: a collection of several fonts, and a copy
// whose OS/2 table forbids embedding.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/fonts/catalog.hpp"

namespace ovisto::test {

// Taken from the source directory fixed at build time, so the tests find the fonts from whatever
// directory they are run in.
inline const std::filesystem::path kFontDir = std::filesystem::path(OVISTO_SOURCE_DIR) / "resources" / "fonts";
inline const std::filesystem::path kDejaVu = "/usr/share/fonts/truetype/dejavu";

// A missing file gives an empty vector and no error, so callers that index into the result need to
// know the file exists.
inline std::vector<std::uint8_t> font_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Font files are big-endian. Each byte is widened before shifting, since a byte promoted to int
// could overflow at 24 bits. Nothing checks bounds: at + 3 must lie inside the vector.
inline std::uint32_t rd32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
inline unsigned rd16(const std::vector<std::uint8_t>& b, std::size_t at) { return (unsigned{b[at]} << 8) | b[at + 1]; }
inline void wr32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A TrueType collection of whole fonts: each font's tables copied after the header, the
// directory offsets made absolute.
inline std::vector<std::uint8_t> make_ttc(const std::vector<std::vector<std::uint8_t>>& fonts) {
    // The header takes 12 bytes plus a 4-byte offset per font, so with two fonts the first one
    // starts at byte 20.
    std::vector<std::uint8_t> out(12 + 4 * fonts.size());
    // The length is given explicitly because the literal contains zero bytes that would end a
    // string copy early.
    std::memcpy(out.data(), "ttcf\x00\x01\x00\x00", 8);
    wr32(out, 8, static_cast<std::uint32_t>(fonts.size()));
    for (std::size_t f = 0; f < fonts.size(); ++f) {
        const auto& font = fonts[f];
        const std::size_t start = out.size();
        wr32(out, 12 + 4 * f, static_cast<std::uint32_t>(start));
        const unsigned n = rd16(font, 4);
        // The font's 12-byte header and its 16-byte table records are copied as they are; the loop
        // then overwrites only the offset in each record, leaving tags, checksums and lengths
        // alone.
        out.insert(out.end(), font.begin(), font.begin() + 12 + 16 * n);
        for (unsigned i = 0; i < n; ++i) {
            const std::size_t rec = 12 + 16 * i;
            const std::uint32_t off = rd32(font, rec + 8), len = rd32(font, rec + 12);
            while (out.size() % 4) out.push_back(0);
            // Offsets in a collection count from the start of the whole file, so the current
            // output size is the new value. It is read after the padding, which keeps tables on
            // 4-byte boundaries.
            wr32(out, start + rec + 8, static_cast<std::uint32_t>(out.size()));
            out.insert(out.end(), font.begin() + off, font.begin() + off + len);
        }
        while (out.size() % 4) out.push_back(0);
    }
    return out;
}

// The byte offset of a table, or 0.
inline std::size_t table_offset(const std::vector<std::uint8_t>& font, const char* tag) {
    // Expects a single font whose directory starts at byte 0, not a collection.
    const unsigned n = rd16(font, 4);
    for (unsigned i = 0; i < n; ++i)
        if (std::memcmp(font.data() + 12 + 16 * i, tag, 4) == 0) return rd32(font, 12 + 16 * i + 8);
    return 0;
}

// A copy whose OS/2 fsType is `fs_type`.
inline std::vector<std::uint8_t> with_fs_type(std::vector<std::uint8_t> font, unsigned fs_type) {
    // The font must have an OS/2 table, as a result of 0 would direct the writes into the file
    // header. The font is taken by value, so the caller's bytes stay unchanged.
    const std::size_t os2 = table_offset(font, "OS/2");
    font[os2 + 8] = static_cast<std::uint8_t>(fs_type >> 8);
    font[os2 + 9] = static_cast<std::uint8_t>(fs_type);
    return font;
}

inline void save(const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // when save returns.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline void use_builtin_fonts() { fonts::set_builtin_dir(kFontDir); }

}  // namespace ovisto::test
