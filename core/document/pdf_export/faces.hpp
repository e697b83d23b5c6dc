// core/document/pdf_export: PDF export with its own typesetter and page layout.
// The fonts of one export: every face it hands out can be embedded, has fallbacks for
// the characters it lacks, and is loaded once however many requests lead to it. A face
// is a small index into the set's list, so typeset lines refer to faces cheaply.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/document/symbol.hpp"
#include "core/fonts/catalog.hpp"
#include "core/fonts/face_reader.hpp"

namespace ovisto::document::pdf_export {

using FaceIndex = std::uint32_t;

struct Loaded {
    fonts::Face face;
    std::vector<FaceIndex> fallbacks;  // tried in order for characters the face lacks
    float ascent = 0;                  // em, above the baseline
    float descent = 0;                 // em, below the baseline (positive)
    // em, one single-spaced line: an installed face's own (ascender, descender and line gap, as
    // office suites space the lines of the faces documents name), 1.2 for a built-in face.
    float line = 1.2f;
    std::optional<fonts::FaceReader> reader;  // none when the bytes do not parse
};

struct Glyph {
    bool found = false;
    float advance = 0;  // em
    std::uint32_t id = 0;
};

// Owned by one export on one thread.
class FaceSet {
public:
    explicit FaceSet(const fonts::FontCatalog& catalog) : catalog_(&catalog) {}
    // The set keeps the catalogue it is given: never a temporary one.
    explicit FaceSet(const fonts::FontCatalog&& catalog) = delete;

    // The face of a run; never fails (an unusable system face gives a built-in one).
    FaceIndex resolve(std::optional<Symbol> family, std::optional<fonts::Generic> generic, bool bold, bool italic);
    Glyph glyph(FaceIndex face, char32_t c);
    // The face that draws `c`: the face itself for white space or when it has the glyph,
    // else its first fallback that has it, else a system face that has it (which joins the
    // fallbacks), else the face itself.
    FaceIndex covering(FaceIndex face, char32_t c);
    FaceIndex insert(fonts::Face face, std::vector<FaceIndex> fallbacks);
    // The advance (em) of `text` as the face's shaper joins it.
    float shaped_advance(FaceIndex face, std::string_view text);

    const Loaded& operator[](FaceIndex i) const { return faces_[i]; }
    std::size_t size() const { return faces_.size(); }

private:
    using Request = std::tuple<std::optional<std::uint32_t>, std::optional<fonts::Generic>, bool, bool>;
    const fonts::FontCatalog* catalog_;
    std::vector<Loaded> faces_;
    std::unordered_map<std::string, FaceIndex> by_key_;
    std::map<Request, FaceIndex> by_request_;
    std::unordered_map<std::uint64_t, Glyph> glyphs_;
    std::unordered_set<char32_t> uncovered_;  // by no face of the system either
    std::unordered_map<std::string, float> shaped_;  // by face index and text
};

// Letters that join their neighbours (the Arabic and Syriac scripts and their presentation
// forms), measured and drawn as the shaper joins them; whether a text holds one.
inline bool joining(char32_t c) {
    return c >= 0x0600 && ((c <= 0x08FF) || (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF));
}
bool joins(std::string_view utf8);

// Whether a system face may stand in an export: it parses, its licence allows embedding
// and it can be cut out of its file.
bool embeddable(const fonts::Face& face);

// One face of a TrueType collection as a font of its own; a single font comes back as it
// is. None when the collection is malformed.
std::optional<std::vector<std::uint8_t>> standalone(std::span<const std::uint8_t> bytes, std::uint32_t index);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

}  // namespace ovisto::document::pdf_export
