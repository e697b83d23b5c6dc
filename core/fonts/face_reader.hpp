// The facts of one TrueType/OpenType face that layout and embedding need: units per em,
// ascender and descender, the glyph of a character, a glyph's advance and the embedding
// permission, read through HarfBuzz's OpenType tables; and the shaping of scripts whose
// letters join (HarfBuzz's shaper), for the text that needs it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fonts/catalog.hpp"

namespace ovisto::fonts {

// One glyph of shaped text, in font units; `cluster` is the byte offset in the UTF-8 text of
// the first character it stands for.
struct ShapedGlyph {
    std::uint32_t id = 0;
    std::uint32_t cluster = 0;
    int advance = 0;
    int x_offset = 0, y_offset = 0;
};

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
    int line_gap() const { return line_gap_; }
    std::optional<std::uint32_t> glyph(char32_t c) const;
    // Horizontal advance in font units.
    int advance(std::uint32_t glyph) const;
    // The OS/2 fsType forbids embedding (restricted licence).
    bool restricted() const { return restricted_; }
    std::uint32_t glyph_count() const { return glyph_count_; }
    // The glyphs of `utf8` in the order they are drawn, left to right: for `right_to_left`
    // text the last character's glyphs come first.
    std::vector<ShapedGlyph> shape(std::string_view utf8, bool right_to_left) const;
    // The advances (font units) of a left-to-right run of characters with the face's pair
    // kerning, one per character, ligatures and contextual forms left out; none when the
    // face draws the run with other than one nominal glyph per character.
    std::optional<std::vector<int>> kerned_advances(std::u32string_view text) const;
    // A glyph's outline as closed polygons, its curves flattened, in font units (y up).
    std::vector<std::vector<std::pair<float, float>>> outline(std::uint32_t glyph) const;

private:
    struct Hb;
    std::shared_ptr<Hb> hb_;
    unsigned upem_ = 1000;
    int ascender_ = 0, descender_ = 0, line_gap_ = 0;
    bool restricted_ = false;
    std::uint32_t glyph_count_ = 0;
};

// Whether an OS/2 table (its raw bytes) restricts embedding: version 3 and later when the
// low four bits of fsType are 2; earlier versions when some of them are set but neither
// preview-and-print (4) nor editable (8). Missing or short tables are installable.
bool os2_restricted(std::span<const std::uint8_t> os2);

}  // namespace ovisto::fonts
