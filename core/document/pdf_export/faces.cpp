/*
 * Turns font requests into numbered faces whose files can be embedded, and measures characters and
 * shaped runs with them. A request is resolved once to a face and its bundled fallbacks; the index
 * stays good because faces are only appended. Given that index, covering picks the face that has a
 * character, adding a system face to the fallbacks when needed, while glyph and shaped_advance
 * give widths in ems. Results are remembered, so even a lookup changes the set.
 */
#include "core/document/pdf_export/faces.hpp"

#include <algorithm>
#include <cstring>

#include "core/document/chars.hpp"

namespace ovisto::document::pdf_export {

namespace {

// Reads n bytes, most significant first, with no range check: the caller has already compared the
// end with the file's length.
std::uint64_t be(std::span<const std::uint8_t> b, std::uint64_t at, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | b[at + static_cast<std::uint64_t>(i)];
    return v;
}

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 24);
    out[at + 1] = static_cast<std::uint8_t>(v >> 16);
    out[at + 2] = static_cast<std::uint8_t>(v >> 8);
    out[at + 3] = static_cast<std::uint8_t>(v);
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Ranges are checked in 64 bits, so no offset or length read from the file can wrap.
std::optional<std::vector<std::uint8_t>> standalone(std::span<const std::uint8_t> bytes, std::uint32_t index) {
    // Only a collection needs rebuilding; any other file is copied whole and index plays no part.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "ttcf", 4) != 0) return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    const std::uint64_t len = bytes.size();
    // Font offsets follow the 12-byte collection header, four bytes each, so index 2 is read at
    // byte 20.
    const std::uint64_t entry = 12 + 4 * std::uint64_t{index};
    if (entry + 4 > len) return std::nullopt;
    const std::uint64_t offset = be(bytes, entry, 4);
    if (offset + 12 > len) return std::nullopt;
    const std::uint64_t n = be(bytes, offset + 4, 2);
    const std::uint64_t head = 12 + 16 * n;
    std::vector<std::uint8_t> out(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(offset + 12));
    out.resize(head);
    std::vector<std::uint8_t> data;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t rec = offset + 12 + 16 * i;
        if (rec + 16 > len) return std::nullopt;
        const std::uint64_t src = be(bytes, rec + 8, 4);
        const std::uint64_t size = be(bytes, rec + 12, 4);
        if (src + size > len) return std::nullopt;
        // Tables are moved, so their offsets are rewritten to count from the start of the new
        // file: with 10 tables the first lands at 12 + 160 = 172.
        const std::uint64_t at = head + data.size();
        if (at > 0xFFFFFFFFu) return std::nullopt;
        const std::size_t dst = static_cast<std::size_t>(12 + 16 * i);
        std::memcpy(out.data() + dst, bytes.data() + rec, 8);  // tag and checksum
        put32(out, dst + 8, static_cast<std::uint32_t>(at));
        std::memcpy(out.data() + dst + 12, bytes.data() + rec + 12, 4);
        data.insert(data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(src),
                    bytes.begin() + static_cast<std::ptrdiff_t>(src + size));
        // Pads to a multiple of four, 5 bytes to 8; the directory is a multiple of four too, so
        // each table starts aligned, while its recorded length stays unpadded.
        data.resize((data.size() + 3) & ~std::size_t{3}, 0);
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

bool embeddable(const fonts::Face& face) {
    std::optional<fonts::FaceReader> r = fonts::FaceReader::open(face.data, face.index);
    if (!r || r->restricted()) return false;
    return standalone(face.bytes(), face.index).has_value();
}

FaceIndex FaceSet::resolve(std::optional<Symbol> family, std::optional<fonts::Generic> generic, bool bold, bool italic) {
    const Request request{family ? std::optional<std::uint32_t>(family->id()) : std::nullopt, generic, bold, italic};
    if (auto it = by_request_.find(request); it != by_request_.end()) return it->second;
    fonts::Face face;
    fonts::Generic g = fonts::Generic::Sans;
    if (generic) {
        g = *generic;
        face = fonts::bundled(g, bold, italic);
    } else if (family) {
        const std::string_view name = family->name();
        g = fonts::guess(name);
        face = catalog_->face(name, bold, italic);
    } else {
        face = catalog_->face(std::nullopt, bold, italic);
    }
    // The replacement follows the guess from the family name, or Sans where neither family nor
    // generic was given, and keeps bold and italic.
    if (!face.built_in && !embeddable(face)) face = fonts::bundled(g, bold, italic);
    std::vector<FaceIndex> fallbacks;
    const std::string key = face.key();
    // When g is Mono both rounds give the same index, which the search below keeps from being
    // listed twice; a bundled face skips itself by key.
    for (fonts::Generic fg : {g, fonts::Generic::Mono}) {
        fonts::Face fb = fonts::bundled(fg, bold, italic);
        if (fb.key() == key) continue;
        const FaceIndex i = insert(std::move(fb), {});
        if (std::find(fallbacks.begin(), fallbacks.end(), i) == fallbacks.end()) fallbacks.push_back(i);
    }
    const FaceIndex index = insert(std::move(face), std::move(fallbacks));
    by_request_.emplace(request, index);
    return index;
}

FaceIndex FaceSet::insert(fonts::Face face, std::vector<FaceIndex> fallbacks) {
    std::string key = face.key();
    if (auto it = by_key_.find(key); it != by_key_.end()) {
        Loaded& l = faces_[it->second];
        // A face first loaded as somebody's fallback gains its own when resolved itself;
        // a face never falls back on itself.
        std::erase(fallbacks, it->second);
        if (l.fallbacks.empty()) l.fallbacks = std::move(fallbacks);
        return it->second;
    }
    Loaded l;
    l.reader = fonts::FaceReader::open(face.data, face.index);
    if (l.reader && l.reader->units_per_em() > 0) {
        const float upem = static_cast<float>(l.reader->units_per_em());
        l.ascent = static_cast<float>(l.reader->ascender()) / upem;
        l.descent = -static_cast<float>(l.reader->descender()) / upem;
        // In ems: with 1000 units per em, an ascender of 800, a descender of -200 and a gap of 90
        // give 0.8 + 0.2 + 0.09 = 1.09. Built-in faces and implausible heights keep the default
        // line.
        const float own = l.ascent + l.descent + static_cast<float>(std::max(l.reader->line_gap(), 0)) / upem;
        if (!face.built_in && own > 0.5f && own < 3.0f) l.line = own;
    }
    l.face = std::move(face);
    l.fallbacks = std::move(fallbacks);
    faces_.push_back(std::move(l));
    const auto index = static_cast<FaceIndex>(faces_.size() - 1);
    by_key_.emplace(std::move(key), index);
    return index;
}

Glyph FaceSet::glyph(FaceIndex face, char32_t c) {
    const std::uint64_t k = (std::uint64_t{face} << 32) | c;
    if (auto it = glyphs_.find(k); it != glyphs_.end()) return it->second;
    Glyph g;
    const Loaded& l = faces_[face];
    if (l.reader && l.reader->units_per_em() > 0) {
        const std::optional<std::uint32_t> id = l.reader->glyph(c);
        g.found = id.has_value();
        // A missing character is measured as glyph 0, the font's placeholder, and found stays
        // false for covering to act on.
        g.id = id.value_or(0);
        g.advance = static_cast<float>(l.reader->advance(g.id)) / static_cast<float>(l.reader->units_per_em());
    }
    glyphs_.emplace(k, g);
    return g;
}

bool joins(std::string_view utf8) {
    for (std::size_t at = 0; at < utf8.size();) {
        // Continuation bytes are below D8 too, so an é (C3 A9) is passed in two steps without
        // being decoded.
        if (static_cast<unsigned char>(utf8[at]) < 0xD8) {  // below the lead byte of U+0600
            ++at;
            continue;
        }
        std::size_t len = 1;
        if (joining(chars::decode(utf8, at, &len))) return true;
        at += len;
    }
    return false;
}

// Joined letters change width with their neighbours, so the run is shaped whole and its advances
// summed: 1500 units at 1000 per em is 1.5. Without a usable reader the width is 0.
float FaceSet::shaped_advance(FaceIndex face, std::string_view text) {
    // The index goes in front as a fixed number of bytes, so it can't run into the text.
    std::string key(reinterpret_cast<const char*>(&face), sizeof face);
    key += text;
    if (auto it = shaped_.find(key); it != shaped_.end()) return it->second;
    float em = 0;
    const Loaded& l = faces_[face];
    if (l.reader && l.reader->units_per_em() > 0) {
        int units = 0;
        for (const fonts::ShapedGlyph& g : l.reader->shape(text, true)) units += g.advance;
        em = static_cast<float>(units) / static_cast<float>(l.reader->units_per_em());
    }
    shaped_.emplace(std::move(key), em);
    return em;
}

FaceIndex FaceSet::covering(FaceIndex face, char32_t c) {
    // White space never changes face, even where the face has no glyph for it.
    if (is_white_space(c) || glyph(face, c).found) return face;
    const std::vector<FaceIndex> fallbacks = faces_[face].fallbacks;
    for (FaceIndex f : fallbacks)
        if (glyph(f, c).found) return f;
    if (uncovered_.contains(c)) return face;
    const bool bold = faces_[face].face.bold, italic = faces_[face].face.italic;
    if (std::optional<fonts::Face> system = catalog_->covering(c, bold, italic); system && embeddable(*system)) {
        const FaceIndex f = insert(std::move(*system), {});
        if (f != face && glyph(f, c).found) {
            // Looked up again by index, since insert may have moved the faces. No duplicate can
            // arise: had f been listed, the loop above would have returned it.
            faces_[face].fallbacks.push_back(f);
            return f;
        }
    }
    uncovered_.insert(c);
    return face;
}

}  // namespace ovisto::document::pdf_export
