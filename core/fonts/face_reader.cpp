/*
 * Opens one face from font bytes through HarfBuzz and answers questions about its glyphs, metrics
 * and shaping in font units. open() does the checking and reads the fixed facts once; later calls
 * work on the HarfBuzz font it leaves behind, which copies of a reader share. Shaping fills a
 * buffer, lets HarfBuzz turn characters into positioned glyphs and copies the result out before
 * the buffer is freed. Outlines arrive through draw callbacks that append points to a list of
 * contours.
 */
#include "core/fonts/face_reader.hpp"

#include <hb-ot.h>
#include <hb.h>

#include <iterator>

namespace ovisto::fonts {

// Owns the HarfBuzz objects together with the bytes they read. The destructor body runs before the
// members go, so the bytes are released last. Destroying a null handle does nothing in HarfBuzz,
// which lets open() give up halfway with some handles still unset.
struct FaceReader::Hb {
    FontBytes bytes;
    hb_blob_t* blob = nullptr;
    hb_face_t* face = nullptr;
    hb_font_t* font = nullptr;
    ~Hb() {
        hb_font_destroy(font);
        hb_face_destroy(face);
        hb_blob_destroy(blob);
    }
};

namespace {

// Big-endian, as OpenType tables are: bytes 01 02 give 258. The caller must make sure that at + 1
// is inside the span.
unsigned be16(std::span<const std::uint8_t> b, std::size_t at) { return (unsigned{b[at]} << 8) | b[at + 1]; }

// HarfBuzz answers a missing table with an empty blob, not null, so the length decides.
bool has_table(hb_face_t* face, hb_tag_t tag) {
    hb_blob_t* t = hb_face_reference_table(face, tag);
    const bool ok = hb_blob_get_length(t) > 0;
    hb_blob_destroy(t);
    return ok;
}

}  // namespace

bool os2_restricted(std::span<const std::uint8_t> os2) {
    // fsType occupies bytes 8 and 9, so ten bytes are the least that can be read.
    if (os2.size() < 10) return false;
    const unsigned version = be16(os2, 0);
    const unsigned fs_type = be16(os2, 8) & 0xF;
    // A value of 6 (bits 2 and 4) is unrestricted under either rule; a value of 1 is restricted
    // only before version 3.
    if (version >= 3) return fs_type == 2;
    return fs_type != 0 && (fs_type & 4) == 0 && (fs_type & 8) == 0;
}

std::optional<FaceReader> FaceReader::open(FontBytes bytes, std::uint32_t index) {
    // HarfBuzz refuses blobs of 2 GiB or more, and the bound also keeps the cast to unsigned below
    // exact.
    if (!bytes || bytes->empty() || bytes->size() > 0x7FFFFFFFu) return std::nullopt;
    auto hb = std::make_shared<Hb>();
    hb->bytes = std::move(bytes);
    // Read-only mode makes no copy: the blob points into hb->bytes, which is why Hb holds them.
    hb->blob = hb_blob_create(reinterpret_cast<const char*>(hb->bytes->data()), static_cast<unsigned>(hb->bytes->size()),
                              HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    // Data that holds no font counts zero faces, so even index 0 is refused here.
    if (index >= hb_face_count(hb->blob)) return std::nullopt;
    hb->face = hb_face_create(hb->blob, index);
    if (!has_table(hb->face, HB_TAG('h', 'e', 'a', 'd')) || !has_table(hb->face, HB_TAG('m', 'a', 'x', 'p')) ||
        hb_face_get_glyph_count(hb->face) == 0)
        return std::nullopt;
    // A new font's scale defaults to the face's units per em, so positions read from it are in
    // font units. Another scale would change the meaning of the metrics, advances and outlines.
    hb->font = hb_font_create(hb->face);
    FaceReader r;
    r.upem_ = hb_face_get_upem(hb->face);
    r.glyph_count_ = hb_face_get_glyph_count(hb->face);
    hb_position_t asc = 0, desc = 0;
    hb_ot_metrics_get_position_with_fallback(hb->font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &asc);
    hb_ot_metrics_get_position_with_fallback(hb->font, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &desc);
    hb_position_t gap = 0;
    hb_ot_metrics_get_position_with_fallback(hb->font, HB_OT_METRICS_TAG_HORIZONTAL_LINE_GAP, &gap);
    r.ascender_ = asc;
    r.descender_ = desc;
    r.line_gap_ = gap;
    // A face without this table yields an empty blob and a length of 0, which os2_restricted
    // answers with false.
    hb_blob_t* os2 = hb_face_reference_table(hb->face, HB_TAG('O', 'S', '/', '2'));
    unsigned len = 0;
    const char* data = hb_blob_get_data(os2, &len);
    r.restricted_ = os2_restricted({reinterpret_cast<const std::uint8_t*>(data), len});
    hb_blob_destroy(os2);
    r.hb_ = std::move(hb);
    return r;
}

std::optional<std::uint32_t> FaceReader::glyph(char32_t c) const {
    hb_codepoint_t g = 0;
    if (!hb_font_get_nominal_glyph(hb_->font, c, &g)) return std::nullopt;
    return g;
}

std::vector<ShapedGlyph> FaceReader::shape(std::string_view utf8, bool right_to_left) const {
    std::vector<ShapedGlyph> out;
    if (utf8.empty() || utf8.size() > 0x7FFFFFFFu) return out;
    hb_buffer_t* buf = hb_buffer_create();
    hb_buffer_add_utf8(buf, utf8.data(), static_cast<int>(utf8.size()), 0, static_cast<int>(utf8.size()));
    hb_buffer_guess_segment_properties(buf);
    // Must follow the guess, which fills in script and language but also a direction; the caller's
    // choice replaces that one.
    hb_buffer_set_direction(buf, right_to_left ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    // Marks keep clusters of their own, so that each glyph can say its one character.
    hb_buffer_set_cluster_level(buf, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    hb_shape(hb_->font, buf, nullptr, 0);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    out.reserve(n);
    // Clusters are byte offsets because the text went in as UTF-8: two Hebrew letters of two bytes
    // each, shaped right to left, come out with clusters 2 and then 0.
    for (unsigned i = 0; i < n; ++i)
        out.push_back({info[i].codepoint, info[i].cluster, pos[i].x_advance, pos[i].x_offset, pos[i].y_offset});
    hb_buffer_destroy(buf);
    return out;
}

std::optional<std::vector<int>> FaceReader::kerned_advances(std::u32string_view text) const {
    if (text.empty() || text.size() > 0x7FFFFFFFu) return std::nullopt;
    hb_buffer_t* buf = hb_buffer_create();
    // With UTF-32 input a cluster is an index into text, which the check in the loop below relies
    // on.
    hb_buffer_add_utf32(buf, reinterpret_cast<const std::uint32_t*>(text.data()), static_cast<int>(text.size()), 0,
                        static_cast<int>(text.size()));
    hb_buffer_guess_segment_properties(buf);
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    hb_buffer_set_cluster_level(buf, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    // Kerning only: every character keeps its own glyph, so offsets still map to slots.
    static const hb_feature_t kFeatures[] = {
        {HB_TAG('k', 'e', 'r', 'n'), 1, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('c', 'a', 'l', 't'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('r', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    };
    hb_shape(hb_->font, buf, kFeatures, static_cast<unsigned>(std::size(kFeatures)));
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    std::optional<std::vector<int>> out;
    // An "fi" ligature that a face forms in spite of the disabled features gives one glyph for two
    // characters and ends here with none.
    if (n == text.size()) {
        out.emplace();
        out->reserve(n);
        for (unsigned i = 0; i < n; ++i) {
            hb_codepoint_t nominal = 0;
            // An equal count is not enough: a one-for-one substitution keeps it while drawing
            // another glyph, so position and glyph are both compared with the plain mapping.
            if (info[i].cluster != i || !hb_font_get_nominal_glyph(hb_->font, text[i], &nominal) ||
                nominal != info[i].codepoint) {
                out.reset();
                // Leaves the loop instead of returning, so that the buffer is still destroyed
                // below.
                break;
            }
            out->push_back(pos[i].x_advance);
        }
    }
    hb_buffer_destroy(buf);
    return out;
}

namespace {

using Contours = std::vector<std::vector<std::pair<float, float>>>;

// Curves become eight straight pieces: enough for glyphs drawn a few dozen pixels tall.
constexpr int kCurveSteps = 8;

void move_to(hb_draw_funcs_t*, void* out, hb_draw_state_t*, float x, float y, void*) {
    static_cast<Contours*>(out)->push_back({{x, y}});
}
void line_to(hb_draw_funcs_t*, void* out, hb_draw_state_t*, float x, float y, void*) {
    auto& c = *static_cast<Contours*>(out);
    // back() on an empty list is undefined, so a segment with no move before it opens a contour of
    // its own.
    if (c.empty()) c.emplace_back();
    c.back().emplace_back(x, y);
}
void quadratic_to(hb_draw_funcs_t*, void* out, hb_draw_state_t* st, float cx, float cy, float x, float y, void*) {
    auto& c = *static_cast<Contours*>(out);
    if (c.empty()) c.emplace_back();
    // Starts at 1 because the current point is already in the contour; the last step has t = 1 and
    // lands exactly on the end point. From (0,0) through control (4,8) to (8,0), step 4 gives
    // (4,4).
    for (int i = 1; i <= kCurveSteps; ++i) {
        const float t = static_cast<float>(i) / kCurveSteps, u = 1 - t;
        c.back().emplace_back(u * u * st->current_x + 2 * u * t * cx + t * t * x, u * u * st->current_y + 2 * u * t * cy + t * t * y);
    }
}
void cubic_to(hb_draw_funcs_t*, void* out, hb_draw_state_t* st, float c1x, float c1y, float c2x, float c2y, float x, float y,
              void*) {
    auto& c = *static_cast<Contours*>(out);
    if (c.empty()) c.emplace_back();
    // The same stepping with cubic weights, which are 1/8, 3/8, 3/8 and 1/8 at step 4.
    for (int i = 1; i <= kCurveSteps; ++i) {
        const float t = static_cast<float>(i) / kCurveSteps, u = 1 - t;
        c.back().emplace_back(u * u * u * st->current_x + 3 * u * u * t * c1x + 3 * u * t * t * c2x + t * t * t * x,
                              u * u * u * st->current_y + 3 * u * u * t * c1y + 3 * u * t * t * c2y + t * t * t * y);
    }
}

hb_draw_funcs_t* draw_funcs() {
    // Built once, under the language's thread-safe initialisation, and kept for the life of the
    // process. Being immutable, it can serve several outline() calls at once, as the contours
    // travel separately in the data pointer.
    static hb_draw_funcs_t* funcs = [] {
        hb_draw_funcs_t* f = hb_draw_funcs_create();
        hb_draw_funcs_set_move_to_func(f, move_to, nullptr, nullptr);
        hb_draw_funcs_set_line_to_func(f, line_to, nullptr, nullptr);
        hb_draw_funcs_set_quadratic_to_func(f, quadratic_to, nullptr, nullptr);
        hb_draw_funcs_set_cubic_to_func(f, cubic_to, nullptr, nullptr);
        hb_draw_funcs_make_immutable(f);
        return f;
    }();
    return funcs;
}

}  // namespace

std::vector<std::vector<std::pair<float, float>>> FaceReader::outline(std::uint32_t glyph) const {
    Contours out;
    // An id out of range gives an empty list, as does a glyph with nothing to draw, such as a
    // space.
    if (glyph < glyph_count_) hb_font_get_glyph_shape(hb_->font, glyph, draw_funcs(), &out);
    return out;
}

int FaceReader::advance(std::uint32_t glyph) const {
    const hb_position_t a = hb_font_get_glyph_h_advance(hb_->font, glyph);
    // Advances outside 0 to 65535, the range of an unsigned 16-bit width, count as 0: both -5 and
    // 70000 give 0.
    return a < 0 || a > 0xFFFF ? 0 : a;
}

}  // namespace ovisto::fonts
