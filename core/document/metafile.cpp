// Windows metafiles (EMF, and WMF with or without its placeable header) as pixels: only the
// records that carry a device-independent bitmap are drawn, where the picture's mapping puts
// them. Vector records, text and clipping are not drawn.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/document/image_info.hpp"

namespace ovisto::document {

namespace {

// Little-endian reads that are 0 past the end.
struct Bytes {
    std::string_view b;
    std::uint32_t u32(std::size_t at) const {
        if (at > b.size() || b.size() - at < 4) return 0;
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
        return v;
    }
    std::int32_t i32(std::size_t at) const { return static_cast<std::int32_t>(u32(at)); }
    std::uint16_t u16(std::size_t at) const {
        if (at > b.size() || b.size() - at < 2) return 0;
        return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
    }
    std::int16_t i16(std::size_t at) const { return static_cast<std::int16_t>(u16(at)); }
    std::string_view part(std::size_t at, std::size_t len) const {
        if (at > b.size() || b.size() - at < len) return {};
        return b.substr(at, len);
    }
};

// The largest side of the pixels a metafile becomes, and the most bitmaps drawn onto them
// (each may cover all of them).
constexpr double kMaxSide = 4096;
constexpr std::size_t kMaxBitmaps = 256;

struct Bitmap {
    std::int64_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // top row first
};

// A device-independent bitmap: its header (BITMAPINFOHEADER or larger, with its colour table)
// and its rows. Uncompressed 1, 4, 8, 24 and 32 bits per pixel.
std::optional<Bitmap> dib(std::string_view info, std::string_view bits, std::uint64_t max_pixels) {
    const Bytes h{info};
    const std::uint32_t header = h.u32(0);
    if (header < 40 || header > info.size()) return std::nullopt;
    const std::int64_t width = h.i32(4), signed_height = h.i32(8);
    const std::uint16_t bpp = h.u16(14);
    const std::uint32_t compression = h.u32(16);
    const std::int64_t height = signed_height < 0 ? -signed_height : signed_height;
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535 ||
        static_cast<std::uint64_t>(width * height) > max_pixels)
        return std::nullopt;
    // BI_RGB, or BI_BITFIELDS at 32 bits in the usual order.
    if (!(compression == 0 || (compression == 3 && bpp == 32))) return std::nullopt;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return std::nullopt;
    std::size_t colours = 0;
    if (bpp <= 8) {
        colours = h.u32(32) ? h.u32(32) : (std::size_t{1} << bpp);
        colours = std::min<std::size_t>(colours, std::size_t{1} << bpp);
    }
    const std::size_t table = header + (compression == 3 ? 12 : 0);
    if (info.size() < table + colours * 4) return std::nullopt;
    const std::size_t stride = ((static_cast<std::size_t>(width) * bpp + 31) / 32) * 4;
    if (bits.size() / stride < static_cast<std::size_t>(height)) return std::nullopt;
    Bitmap out;
    out.width = width;
    out.height = height;
    out.rgba.resize(static_cast<std::size_t>(width * height) * 4);
    for (std::int64_t y = 0; y < height; ++y) {
        // Rows run bottom-up unless the height is negative.
        const std::size_t row = static_cast<std::size_t>(signed_height < 0 ? y : height - 1 - y) * stride;
        const auto* src = reinterpret_cast<const unsigned char*>(bits.data()) + row;
        std::uint8_t* dst = out.rgba.data() + static_cast<std::size_t>(y * width) * 4;
        for (std::int64_t x = 0; x < width; ++x, dst += 4) {
            unsigned char b = 0, g = 0, r = 0;
            if (bpp >= 24) {
                const unsigned char* p = src + static_cast<std::size_t>(x) * (bpp / 8);
                b = p[0], g = p[1], r = p[2];
            } else {
                const std::size_t bit = static_cast<std::size_t>(x) * bpp;
                const unsigned index = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                if (index < colours) {
                    const auto* c = reinterpret_cast<const unsigned char*>(info.data()) + table + index * 4;
                    b = c[0], g = c[1], r = c[2];
                }
            }
            dst[0] = r, dst[1] = g, dst[2] = b, dst[3] = 255;
        }
    }
    return out;
}

// A bitmap placed in logical units, drawn once the whole picture's extent is known.
struct Placed {
    Bitmap bitmap;
    double x0, y0, x1, y1;  // in the picture's units, either way round
};

// The placed bitmaps drawn onto pixels covering [left, right) × [top, bottom) of the
// picture's units; none when nothing was placed there.
std::optional<RgbaPixels> compose(const std::vector<Placed>& placed, double left, double top, double right, double bottom,
                                  std::uint64_t max_pixels) {
    if (placed.empty() || !(right > left) || !(bottom > top)) return std::nullopt;
    // As many pixels per unit as the finest bitmap has, within the bounds.
    double scale = 0;
    for (const Placed& p : placed) {
        const double w = std::abs(p.x1 - p.x0), hgt = std::abs(p.y1 - p.y0);
        if (w > 0) scale = std::max(scale, static_cast<double>(p.bitmap.width) / w);
        if (hgt > 0) scale = std::max(scale, static_cast<double>(p.bitmap.height) / hgt);
    }
    if (!(scale > 0)) return std::nullopt;
    scale = std::min({scale, kMaxSide / (right - left), kMaxSide / (bottom - top)});
    const double area = (right - left) * (bottom - top) * scale * scale;
    if (area > static_cast<double>(max_pixels)) scale *= std::sqrt(static_cast<double>(max_pixels) / area);
    const auto width = static_cast<std::uint32_t>(std::max(1.0, std::round((right - left) * scale)));
    const auto height = static_cast<std::uint32_t>(std::max(1.0, std::round((bottom - top) * scale)));
    RgbaPixels out;
    out.size = {width, height};
    out.pixels.assign(std::size_t{width} * height * 4, 0);  // transparent where nothing is drawn
    bool drawn = false;
    for (const Placed& p : placed) {
        const double px0 = (p.x0 - left) * scale, px1 = (p.x1 - left) * scale;
        const double py0 = (p.y0 - top) * scale, py1 = (p.y1 - top) * scale;
        const auto lo_x = static_cast<std::int64_t>(std::floor(std::min(px0, px1)));
        const auto hi_x = static_cast<std::int64_t>(std::ceil(std::max(px0, px1)));
        const auto lo_y = static_cast<std::int64_t>(std::floor(std::min(py0, py1)));
        const auto hi_y = static_cast<std::int64_t>(std::ceil(std::max(py0, py1)));
        for (std::int64_t y = std::max<std::int64_t>(lo_y, 0); y < std::min<std::int64_t>(hi_y, height); ++y) {
            // The source pixel under this pixel's centre, flipped where the extent runs backwards.
            const double v = (y + 0.5 - py0) / (py1 - py0);
            if (!(v >= 0 && v < 1)) continue;
            const auto sy = static_cast<std::size_t>(v * static_cast<double>(p.bitmap.height));
            for (std::int64_t x = std::max<std::int64_t>(lo_x, 0); x < std::min<std::int64_t>(hi_x, width); ++x) {
                const double u = (x + 0.5 - px0) / (px1 - px0);
                if (!(u >= 0 && u < 1)) continue;
                const auto sx = static_cast<std::size_t>(u * static_cast<double>(p.bitmap.width));
                std::memcpy(out.pixels.data() + (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4,
                            p.bitmap.rgba.data() + (sy * static_cast<std::size_t>(p.bitmap.width) + sx) * 4, 4);
                drawn = true;
            }
        }
    }
    if (!drawn) return std::nullopt;
    return out;
}

// The window-to-viewport mapping both formats share (MM_TEXT unless the file sets another).
struct Mapping {
    double window_x = 0, window_y = 0, window_w = 1, window_h = 1;
    double view_x = 0, view_y = 0, view_w = 1, view_h = 1;
    bool scaled = false;  // an anisotropic or isotropic mapping mode: the extents count
    double x(double logical) const {
        return scaled && window_w != 0 ? (logical - window_x) * view_w / window_w + view_x : logical - window_x + view_x;
    }
    double y(double logical) const {
        return scaled && window_h != 0 ? (logical - window_y) * view_h / window_h + view_y : logical - window_y + view_y;
    }
};

std::optional<RgbaPixels> emf(const Bytes& f, std::uint64_t max_pixels) {
    const double left = f.i32(8), top = f.i32(12), right = f.i32(16) + 1.0, bottom = f.i32(20) + 1.0;
    Mapping map;
    std::vector<Placed> placed;
    std::uint64_t pixels = 0;
    auto place = [&](std::size_t at, std::size_t size, std::size_t off_bmi, std::size_t off_bits, double x, double y, double w,
                     double h) {
        const std::string_view record = f.part(at, size);
        const Bytes r{record};
        const std::uint32_t bmi = r.u32(off_bmi), cb_bmi = r.u32(off_bmi + 4);
        const std::uint32_t bits = r.u32(off_bits), cb_bits = r.u32(off_bits + 4);
        if (cb_bmi == 0 || cb_bits == 0 || pixels >= max_pixels || placed.size() >= kMaxBitmaps) return;
        std::optional<Bitmap> b = dib(r.part(bmi, cb_bmi), r.part(bits, cb_bits), max_pixels - pixels);
        if (!b) return;
        pixels += static_cast<std::uint64_t>(b->width * b->height);
        placed.push_back({std::move(*b), map.x(x), map.y(y), map.x(x + w), map.y(y + h)});
    };
    std::size_t at = 0;
    for (int n = 0; at + 8 <= f.b.size() && n < 1'000'000; ++n) {
        const std::uint32_t type = f.u32(at), size = f.u32(at + 8 - 4);
        if (size < 8 || size % 4 != 0 || size > f.b.size() - at) break;
        const std::string_view rec = f.part(at, size);
        const Bytes r{rec};
        switch (type) {
            case 9: map.window_w = r.i32(8), map.window_h = r.i32(12); break;    // EMR_SETWINDOWEXTEX
            case 10: map.window_x = r.i32(8), map.window_y = r.i32(12); break;   // EMR_SETWINDOWORGEX
            case 11: map.view_w = r.i32(8), map.view_h = r.i32(12); break;       // EMR_SETVIEWPORTEXTEX
            case 12: map.view_x = r.i32(8), map.view_y = r.i32(12); break;       // EMR_SETVIEWPORTORGEX
            case 17: map.scaled = r.u32(8) == 7 || r.u32(8) == 8; break;         // EMR_SETMAPMODE
            case 76:  // EMR_BITBLT
            case 77:  // EMR_STRETCHBLT
                place(at, size, 84, 92, r.i32(24), r.i32(28), r.i32(32), r.i32(36));
                break;
            case 80:  // EMR_SETDIBITSTODEVICE
                place(at, size, 48, 56, r.i32(24), r.i32(28), r.i32(40), r.i32(44));
                break;
            case 81:  // EMR_STRETCHDIBITS
                place(at, size, 48, 56, r.i32(24), r.i32(28), r.i32(72), r.i32(76));
                break;
            default: break;
        }
        if (type == 14) break;  // EMR_EOF
        at += size;
    }
    return compose(placed, left, top, right, bottom, max_pixels);
}

std::optional<RgbaPixels> wmf(const Bytes& f, std::uint64_t max_pixels) {
    std::size_t at = 0;
    // The picture's box in its logical units: the placeable header's, else the window's.
    double left = 0, top = 0, right = 0, bottom = 0;
    if (f.u32(0) == 0x9AC6CDD7u) {
        left = f.i16(6), top = f.i16(8), right = f.i16(10), bottom = f.i16(12);
        at = 22;
    }
    if (f.u16(at + 2) != 9) return std::nullopt;
    at += 18;
    double window_x = 0, window_y = 0, window_w = 0, window_h = 0;
    std::vector<Placed> placed;
    std::uint64_t pixels = 0;
    // The bitmap that starts at `dib` and ends with the record, placed where its parameters say.
    auto place = [&](std::size_t dib_at, std::size_t end, double x, double y, double w, double h) {
        const std::string_view info = f.part(dib_at, end - dib_at);
        const Bytes i{info};
        const std::uint32_t header = i.u32(0);
        const std::uint16_t bpp = i.u16(14);
        if (header < 40 || header > info.size() || pixels >= max_pixels || placed.size() >= kMaxBitmaps) return;
        std::size_t colours = 0;
        if (bpp <= 8) colours = std::min<std::size_t>(i.u32(32) ? i.u32(32) : (std::size_t{1} << bpp), std::size_t{1} << bpp);
        const std::size_t info_size = header + (i.u32(16) == 3 ? 12 : 0) + colours * 4;
        if (info_size > info.size()) return;
        std::optional<Bitmap> b = dib(info.substr(0, info_size), info.substr(info_size), max_pixels - pixels);
        if (!b) return;
        pixels += static_cast<std::uint64_t>(b->width * b->height);
        placed.push_back({std::move(*b), x, y, x + w, y + h});
    };
    for (int n = 0; at + 6 <= f.b.size() && n < 1'000'000; ++n) {
        const std::uint64_t words = f.u32(at);
        const std::uint16_t function = f.u16(at + 4);
        if (words < 3 || words * 2 > f.b.size() - at) break;
        const std::size_t end = at + static_cast<std::size_t>(words) * 2;
        const std::size_t p = at + 6;  // the parameters, stored last to first
        switch (function) {
            case 0x020B: window_y = f.i16(p), window_x = f.i16(p + 2); break;  // META_SETWINDOWORG
            case 0x020C: window_h = f.i16(p), window_w = f.i16(p + 2); break;  // META_SETWINDOWEXT
            case 0x0F43:  // META_STRETCHDIB
                place(p + 22, end, f.i16(p + 20), f.i16(p + 18), f.i16(p + 16), f.i16(p + 14));
                break;
            case 0x0B41:  // META_DIBSTRETCHBLT
                place(p + 20, end, f.i16(p + 18), f.i16(p + 16), f.i16(p + 14), f.i16(p + 12));
                break;
            case 0x0940:  // META_DIBBITBLT
                place(p + 16, end, f.i16(p + 14), f.i16(p + 12), f.i16(p + 10), f.i16(p + 8));
                break;
            default: break;
        }
        if (function == 0) break;  // META_EOF
        at = end;
    }
    if (!(right > left && bottom > top)) {
        left = std::min(window_x, window_x + window_w), right = std::max(window_x, window_x + window_w);
        top = std::min(window_y, window_y + window_h), bottom = std::max(window_y, window_y + window_h);
    }
    return compose(placed, left, top, right, bottom, max_pixels);
}

}  // namespace

bool is_metafile(std::string_view bytes) {
    const Bytes f{bytes};
    if (f.u32(0) == 1 && f.u32(40) == 0x464D4520u) return true;  // EMR_HEADER, " EMF"
    if (f.u32(0) == 0x9AC6CDD7u) return true;
    return (f.u16(0) == 1 || f.u16(0) == 2) && f.u16(2) == 9 && (f.u16(4) == 0x0100 || f.u16(4) == 0x0300);
}

std::optional<RgbaPixels> decode_metafile(std::string_view bytes, std::uint64_t max_pixels) {
    if (!is_metafile(bytes)) return std::nullopt;
    const Bytes f{bytes};
    return f.u32(0) == 1 ? emf(f, max_pixels) : wmf(f, max_pixels);
}

}  // namespace ovisto::document
