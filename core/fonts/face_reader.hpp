// The facts of one TrueType/OpenType face that layout and embedding need: units per em,
// ascender and descender, the glyph of a character, a glyph's advance and the embedding
// permission. Read through HarfBuzz's OpenType tables; one glyph per character, no shaping.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/fonts/catalog.hpp"

namespace ovisto::fonts {

class FaceReader {
public:
    // None when the bytes hold no usable face at `index` (no such face, no head or maxp,
    // no glyphs). The reader keeps the bytes alive.
    static std::optional<FaceReader> open(FontBytes bytes, std::uint32_t index);

    unsigned units_per_em() const { return upem_; }
    // In font units; the typographic values when the font's USE_TYPO_METRICS bit asks for
    // them, else hhea's (OS/2 Windows metrics when hhea has none). Descender is negative.
    int ascender() const { return ascender_; }
    int descender() const { return descender_; }
    std::optional<std::uint32_t> glyph(char32_t c) const;
    // Horizontal advance in font units.
    int advance(std::uint32_t glyph) const;
    // The OS/2 fsType forbids embedding (restricted licence).
    bool restricted() const { return restricted_; }
    std::uint32_t glyph_count() const { return glyph_count_; }

private:
    struct Hb;
    std::shared_ptr<Hb> hb_;
    unsigned upem_ = 1000;
    int ascender_ = 0, descender_ = 0;
    bool restricted_ = false;
    std::uint32_t glyph_count_ = 0;
};

// Whether an OS/2 table (its raw bytes) restricts embedding: version 3 and later when the
// low four bits of fsType are 2; earlier versions when some of them are set but neither
// preview-and-print (4) nor editable (8). Missing or short tables are installable.
bool os2_restricted(std::span<const std::uint8_t> os2);

}  // namespace ovisto::fonts
