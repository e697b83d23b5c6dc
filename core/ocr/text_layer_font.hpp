// The font of the invisible text layer: one box glyph, half an em wide, drawn for every
// two-byte code, and a ToUnicode map sending every code to the same Unicode value. All
// three pieces are pure: the same bytes on every call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovisto::ocr {

// The 332-byte TrueType program (glyf, head, hhea, hmtx, loca, maxp, post; no cmap).
std::vector<std::uint8_t> text_layer_truetype();

// The ToUnicode CMap: codes 0000-FFFF onto the same values, in 256 ranges.
std::string identity_to_unicode();

// UTF-16 code units of the text as four upper-case hex digits each ("Aб" is 00410431).
std::string utf16_hex(std::string_view text);

}  // namespace ovisto::ocr
