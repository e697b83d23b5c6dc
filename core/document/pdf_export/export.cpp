#include "core/document/pdf_export/export.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <ctime>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <zlib.h>

#include "core/base/image_decode.hpp"
#include "core/base/limits.hpp"
#include "core/document/chars.hpp"
#include "core/document/image_info.hpp"

namespace ovisto::document::pdf_export {

namespace {

pdf::PdfColor color(Rgb c) { return {c.r, c.g, c.b, 255}; }

// A JPEG the file can carry as it is: 8 bits, gray or RGB, baseline or progressive.
bool plain_jpeg(std::string_view b) {
    if (b.size() < 4 || static_cast<unsigned char>(b[0]) != 0xFF || static_cast<unsigned char>(b[1]) != 0xD8) return false;
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (static_cast<unsigned char>(b[at]) != 0xFF) return false;
        const unsigned marker = static_cast<unsigned char>(b[at + 1]);
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;
            continue;
        }
        const std::size_t len = (static_cast<std::size_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
                                static_cast<unsigned char>(b[at + 3]);
        if (len < 2 || at + 2 + len > b.size()) return false;
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            if (len < 8) return false;
            const unsigned precision = static_cast<unsigned char>(b[at + 4]);
            const unsigned components = static_cast<unsigned char>(b[at + 9]);
            return precision == 8 && (components == 1 || components == 3);
        }
        if ((marker >= 0xC3 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) || marker == 0xDA)
            return false;
        at += 2 + len;
    }
    return false;
}

// Decoded pixels, after the size named in the header passed the caps.
// The pixels of a picture drawn at most `max_side` pixels on its longer side: a large picture
// is decoded into that many pixels, never held at its own size where its format allows.
std::optional<pdf::RgbaImage> decode(std::string_view bytes, std::uint32_t max_side) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const std::optional<image::Size> size = image::probe(bytes);
    if (!size || size->width == 0 || size->height == 0) return std::nullopt;
    if (std::uint64_t{size->width} * size->height > limits::kImageMaxDeclaredPixels ||
        size->width > limits::kPdfRenderMaxSide || size->height > limits::kPdfRenderMaxSide)
        return std::nullopt;
    Result<image::Rgba> decoded = image::decode_rgba_within(bytes, max_side);
    if (!decoded) return std::nullopt;
    pdf::RgbaImage image;
    image.width = decoded->width;
    image.height = decoded->height;
    image.pixels.assign(decoded->pixels.begin(), decoded->pixels.end());
    return image;
}

std::uint32_t be32(std::string_view b, std::size_t at) {
    return (std::uint32_t(static_cast<unsigned char>(b[at])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8) | static_cast<unsigned char>(b[at + 3]);
}

// A PNG whose compressed rows the PDF carries as they are (a reader undoes PNG's row filters
// through /Predictor 15): not interlaced, no alpha or transparency chunk, grey of 1 to 8 bits or
// RGB of 8. A palette, alpha and 16-bit samples are decoded instead.
struct PngRows {
    std::uint32_t width = 0, height = 0;
    unsigned bits = 8, colors = 1;
    std::string data;  // the IDAT chunks joined: one zlib stream
};

std::optional<PngRows> png_rows(std::string_view b) {
    if (b.size() < 8 || b.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) return std::nullopt;
    PngRows out;
    unsigned type = 0;
    bool header = false;
    for (std::size_t at = 8;;) {
        if (b.size() - at < 12) return std::nullopt;
        const std::uint32_t length = be32(b, at);
        if (length > b.size() - at - 12) return std::nullopt;
        const std::string_view kind = b.substr(at + 4, 4);
        const std::string_view body = b.substr(at + 8, length);
        if (kind == "IHDR") {
            if (length != 13) return std::nullopt;
            out.width = be32(body, 0);
            out.height = be32(body, 4);
            out.bits = static_cast<unsigned char>(body[8]);
            type = static_cast<unsigned char>(body[9]);
            // Compression, filter method and interlacing.
            if (body[10] != 0 || body[11] != 0 || body[12] != 0) return std::nullopt;
            header = true;
        } else if (!header || kind == "tRNS") {
            return std::nullopt;
        } else if (kind == "IDAT") {
            out.data.append(body);
        } else if (kind == "IEND") {
            break;
        }
        at += 12 + length;
    }
    const bool grey_depth = out.bits == 1 || out.bits == 2 || out.bits == 4 || out.bits == 8;
    if (type == 0 && grey_depth) {
        out.colors = 1;
    } else if (type == 2 && out.bits == 8) {
        out.colors = 3;
    } else {
        return std::nullopt;
    }
    if (out.width == 0 || out.height == 0 || out.data.empty()) return std::nullopt;
    return out;
}

// Whether the rows inflate to just what the header promises (a filter byte of 0 to 4, then
// the packed samples, per row), read a piece at a time: a damaged stream is decoded (and left
// out where it breaks) rather than embedded broken.
bool rows_whole(const PngRows& png) {
    const std::uint64_t row = (std::uint64_t{png.width} * png.colors * png.bits + 7) / 8 + 1;
    const std::uint64_t expected = row * png.height;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    std::vector<unsigned char> piece(64u << 10);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(png.data.data()));
    z.avail_in = static_cast<uInt>(png.data.size());
    std::uint64_t seen = 0;
    int rc = Z_OK;
    bool ok = true;
    while (ok && rc != Z_STREAM_END) {
        z.next_out = piece.data();
        z.avail_out = static_cast<uInt>(piece.size());
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            ok = false;
            break;
        }
        const std::size_t got = piece.size() - z.avail_out;
        for (std::size_t i = 0; ok && i < got; ++i) {
            const std::uint64_t at = seen + i;
            if (at >= expected || (at % row == 0 && piece[i] > 4)) ok = false;
        }
        seen += got;
        if (got == 0 && rc != Z_STREAM_END) ok = false;
    }
    inflateEnd(&z);
    return ok && seen == expected;
}

// Pixels a picture needs on its longer side where it is drawn this many points long: 300 per
// inch, as print wants.
std::uint32_t pixels_for(float points) {
    const float px = std::ceil(points / 72.0f * 300.0f);
    return !(px >= 1.0f)                            ? 1u
           : px >= float(limits::kPdfRenderMaxSide) ? limits::kPdfRenderMaxSide
                                                    : std::uint32_t(px);
}

// Each image is decoded when first drawn, embedded once (later uses share the object)
// and its pixels freed; one that fails any step is left out wherever it is drawn.
class Images {
public:
    // Each picture is decoded for the largest place any page draws it at.
    Images(const Document& doc, const std::vector<Page>& pages) : doc_(doc) {
        for (const Page& page : pages)
            for (const Item& item : page)
                if (const auto* i = std::get_if<ImageItem>(&item)) {
                    float& side = drawn_[i->image];
                    side = std::max({side, std::fabs(i->x1 - i->x0), std::fabs(i->y1 - i->y0)});
                }
    }

    std::optional<pdf::PdfBuilder::ImageId> get(pdf::PdfBuilder& b, std::size_t index) {
        if (auto it = done_.find(index); it != done_.end()) return it->second;
        std::optional<pdf::PdfBuilder::ImageId> id;
        const auto drawn = drawn_.find(index);
        const std::uint32_t side = pixels_for(drawn != drawn_.end() ? drawn->second : 0.0f);
        if (index < doc_.images.size()) id = embed(b, doc_.images[index].data.view(), side);
        done_.emplace(index, id);
        return id;
    }

private:
    static pdf::RgbaImage rgba_image(RgbaPixels decoded) {
        pdf::RgbaImage out;
        out.width = decoded.size.width;
        out.height = decoded.size.height;
        out.pixels = std::move(decoded.pixels);
        return out;
    }
    static std::optional<pdf::PdfBuilder::ImageId> embed(pdf::PdfBuilder& b, std::string_view bytes,
                                                         std::uint32_t side) {
        if (is_metafile(bytes)) {
            std::optional<RgbaPixels> drawn = decode_metafile(bytes, limits::kImageMaxPixels);
            if (!drawn) return std::nullopt;
            auto id = b.add_image(rgba_image(std::move(*drawn)));
            return id ? std::optional(*id) : std::nullopt;
        }
        const std::optional<PixelSize> px = image_pixel_size(bytes);
        if (!px || px->width == 0 || px->height == 0 ||
            std::uint64_t{px->width} * px->height > limits::kImageMaxDeclaredPixels || px->width > limits::kPdfRenderMaxSide ||
            px->height > limits::kPdfRenderMaxSide)
            return std::nullopt;
        // The picture's own bytes where the PDF can carry them: nothing is decoded, and grey
        // and bitonal pictures keep their depth.
        if (plain_jpeg(bytes)) {
            auto id = b.add_jpeg({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
            if (id) return *id;
        }
        // Rows of more pixels than the budget are decoded to the drawn size instead, so that no
        // reader of the PDF has to hold them.
        if (std::uint64_t{px->width} * px->height <= limits::kImageMaxPixels && b.embeds_flate()) {
            if (std::optional<PngRows> png = png_rows(bytes); png && rows_whole(*png)) {
                auto id = b.add_flate({png->width, png->height, png->bits, png->colors,
                                       {reinterpret_cast<const std::uint8_t*>(png->data.data()), png->data.size()}});
                if (id) return *id;
            }
        }
        std::optional<pdf::RgbaImage> pixels = decode(bytes, side);
        if (!pixels) {
            std::optional<RgbaPixels> tiff = decode_tiff(bytes, limits::kImageMaxPixels);
            if (!tiff) return std::nullopt;
            pixels = rgba_image(std::move(*tiff));
        }
        auto id = b.add_image(*pixels);
        return id ? std::optional(*id) : std::nullopt;
    }

    const Document& doc_;
    std::unordered_map<std::size_t, float> drawn_;  // the longest side drawn, points
    std::unordered_map<std::size_t, std::optional<pdf::PdfBuilder::ImageId>> done_;
};

struct Embedded {
    pdf::PdfBuilder::FontId id;
    bool own;  // the face's own font, whose glyph ids its shaper gives
};

// One embedded font per face that draws text; a face whose own font cannot be embedded
// draws with its first fallback's.
Result<std::unordered_map<FaceIndex, Embedded>> load_fonts(pdf::PdfBuilder& b, const std::vector<Page>& pages,
                                                          const FaceSet& faces) {
    std::unordered_map<FaceIndex, Embedded> fonts;
    std::unordered_map<FaceIndex, std::optional<pdf::PdfBuilder::FontId>> own;  // the face's own font, tried once
    // Faces of the same font file and index (one upright and one slanted, or one face asked for
    // under two names) share one embedded font.
    std::map<std::tuple<std::size_t, std::size_t, std::uint32_t>, std::optional<pdf::PdfBuilder::FontId>> by_bytes;
    auto try_face = [&](FaceIndex f) -> std::optional<pdf::PdfBuilder::FontId> {
        if (auto it = own.find(f); it != own.end()) return it->second;
        const fonts::Face& face = faces[f].face;
        const std::span<const std::uint8_t> data = face.bytes();
        const auto key = std::tuple(data.size(),
                                    std::hash<std::string_view>{}(std::string_view(
                                        reinterpret_cast<const char*>(data.data()), data.size())),
                                    face.index);
        if (auto it = by_bytes.find(key); it != by_bytes.end()) {
            own.emplace(f, it->second);
            return it->second;
        }
        std::optional<pdf::PdfBuilder::FontId> id;
        if (std::optional<std::vector<std::uint8_t>> bytes = standalone(data, face.index); bytes && !bytes->empty()) {
            if (auto loaded = b.load_font(*bytes)) id = *loaded;
        }
        own.emplace(f, id);
        by_bytes.emplace(key, id);
        return id;
    };
    for (const Page& page : pages) {
        for (const Item& item : page) {
            const auto* t = std::get_if<TextItem>(&item);
            if (!t || fonts.contains(t->look.face)) continue;
            const FaceIndex f = t->look.face;
            std::optional<pdf::PdfBuilder::FontId> id = try_face(f);
            const bool own = id.has_value();
            if (!id && !faces[f].fallbacks.empty()) id = try_face(faces[f].fallbacks.front());
            // Named, not the library's unknown error: no file of this face or its fallback embeds.
            if (!id) return Unexpected(CoreError::pdf(fmt::format("no font to embed for \"{}\"", faces[f].face.family)));
            fonts.emplace(f, Embedded{*id, own});
        }
    }
    return fonts;
}

// Text in the order it is seen, character by character: right-to-left text for a library that
// draws no shaped glyphs.
std::string reversed(std::string_view text) {
    std::vector<std::string_view> letters;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t len = 1;
        chars::decode(text, at, &len);
        letters.push_back(text.substr(at, len));
        at += len;
    }
    std::string out;
    out.reserve(text.size());
    for (auto it = letters.rbegin(); it != letters.rend(); ++it) out += *it;
    return out;
}

// The face's shaper places the glyphs: right-to-left text, and letters that join.
std::vector<pdf::PdfGlyph> shaped(const Loaded& face, std::string_view text, bool right_to_left, float size) {
    std::vector<pdf::PdfGlyph> out;
    if (!face.reader || face.reader->units_per_em() == 0) return out;
    const float scale = size / static_cast<float>(face.reader->units_per_em());
    int pen = 0;
    for (const fonts::ShapedGlyph& g : face.reader->shape(text, right_to_left)) {
        out.push_back({g.id, static_cast<float>(pen + g.x_offset) * scale, static_cast<float>(g.y_offset) * scale, g.cluster});
        pen += g.advance;
    }
    return out;
}

}  // namespace

std::string link_date(std::chrono::system_clock::time_point utc) {
    const std::time_t t = std::chrono::system_clock::to_time_t(utc);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    // The UTC clock's zone "+00:00'" is written "Z00'00'".
    return fmt::format("D:{}Z00'00'", buf);
}

Status render(pdf::PdfBuilder& b, const Document& doc, const std::vector<Page>& pages, const FaceSet& faces,
              const ExportOptions& options, std::span<const PageSetup> setups) {
    Result<std::unordered_map<FaceIndex, Embedded>> fonts = load_fonts(b, pages, faces);
    if (!fonts) return Unexpected(fonts.error());
    Images images(doc, pages);
    const PageFields count_only{1, static_cast<std::uint32_t>(pages.size())};
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const PageSetup& setup = p < setups.size() ? setups[p] : doc.section.page;
        const float H = setup.height;
        Result<pdf::PdfBuilder::PageId> page = b.new_page(setup.width, setup.height);
        if (!page) return Unexpected(page.error());
        struct Link {
            float x0, y0, x1, y1;
            Symbol target;
        };
        std::vector<Link> links;
        const PageFields fields{static_cast<std::uint32_t>(p + 1), count_only.count};
        for (const Item& item : pages[p]) {
            Status s;
            if (const auto* t = std::get_if<TextItem>(&item)) {
                const Loaded& face = faces[t->look.face];
                const std::string text = t->look.field == PageField::None ? t->text : fields.text(t->look.field);
                pdf::PdfMatrix m;
                m.c = face.face.synthetic_italic ? kSyntheticSlant : 0;
                m.e = t->x;
                m.f = H - t->y;
                std::optional<float> bold;
                if (t->look.bold && !face.face.bold) bold = 0.03f * t->look.size;
                const Embedded& font = fonts->at(t->look.face);
                std::vector<pdf::PdfGlyph> glyphs;
                if ((t->right_to_left || joins(text)) && font.own && b.draws_glyphs())
                    glyphs = shaped(face, text, t->right_to_left, t->look.size);
                if (!glyphs.empty())
                    s = b.glyphs(*page, font.id, t->look.size, text, glyphs, m, color(t->look.color), bold);
                else
                    s = b.text(*page, font.id, t->look.size, t->right_to_left ? reversed(text) : text, m, color(t->look.color), bold);
            } else if (const auto* r = std::get_if<FillRect>(&item)) {
                s = b.fill_rect(*page, r->x0, H - r->y1, r->x1, H - r->y0, color(r->color));
            } else if (const auto* r = std::get_if<StrokeRect>(&item)) {
                s = b.stroke_rect(*page, r->x0, H - r->y1, r->x1, H - r->y0, color(r->color), r->width);
            } else if (const auto* l = std::get_if<LineItem>(&item)) {
                s = b.line(*page, l->x0, H - l->y0, l->x1, H - l->y1, color(l->color), l->width);
            } else if (const auto* i = std::get_if<ImageItem>(&item)) {
                if (std::optional<pdf::PdfBuilder::ImageId> id = images.get(b, i->image))
                    s = b.place_image(*page, *id, i->x0, H - i->y1, i->x1 - i->x0, i->y1 - i->y0);
            } else if (const auto* k = std::get_if<LinkItem>(&item)) {
                links.push_back({k->x0, H - k->y1, k->x1, H - k->y0, k->target});
            }
            if (!s) return s;
        }
        if (Status s = b.generate_content(*page); !s) return s;
        for (const Link& l : links) {
            const auto now = options.clock ? options.clock() : std::chrono::system_clock::now();
            if (Status s = b.link(*page, l.x0, l.y0, l.x1, l.y1, l.target.name(), link_date(now)); !s) return s;
        }
    }
    return {};
}

Status export_pdf(const Document& doc, const pdf::PdfEngine& engine, const fonts::FontCatalog& catalog,
                  const std::filesystem::path& path, const ExportOptions& options) {
    const auto now = options.clock ? options.clock() : std::chrono::system_clock::now();
    Layout layout(Typesetter(FaceSet(catalog), doc), doc.section.page);
    layout.set_now(now);
    auto [pages, faces] = std::move(layout).run();
    // Page references that came before their bookmarks, or whose source numbers are not the
    // pages here, need the pages of a first pass.
    if (layout.page_refs_stale()) {
        Layout again(Typesetter(FaceSet(catalog), doc), doc.section.page, layout.bookmark_pages());
        again.set_now(now);
        auto [pages2, faces2] = std::move(again).run();
        return engine.create(path, [&](pdf::PdfBuilder& b) { return render(b, doc, pages2, faces2, options, again.page_setups()); });
    }
    return engine.create(path, [&](pdf::PdfBuilder& b) { return render(b, doc, pages, faces, options, layout.page_setups()); });
}

}  // namespace ovisto::document::pdf_export
