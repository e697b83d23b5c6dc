// Windows metafiles (EMF, and WMF with or without its placeable header) as pixels: the records
// that carry a device-independent bitmap are drawn where the picture's mapping puts them; of an
// EMF also its lines, polylines, polygons (several in one record too), rectangles and ellipses
// with their pen and brush, and its text in a built-in face. Clipping, raster operations and EMF+ records are not drawn.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <variant>

#include "core/document/chars.hpp"
#include "core/document/image_info.hpp"
#include "core/fonts/face_reader.hpp"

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

using Point = std::pair<double, double>;

// A filled outline (polygons, a glyph) or stroked lines, in the picture's units.
struct Shape {
    std::vector<std::vector<Point>> contours;
    std::uint8_t rgba[4] = {0, 0, 0, 255};
    bool even_odd = false;
    double stroke = 0;  // the lines' width; 0: the contours are filled
};

using Drawn = std::variant<Placed, Shape>;

// Pixels per picture unit of a picture drawn by vectors alone (EMF devices count screen pixels)
// and the most pixels it gets, the most shapes it draws, and the most work (edge crossings,
// pixels of a sample row, bitmap pixels copied) they may cost together.
constexpr double kVectorScale = 4;
constexpr double kVectorPixels = 2'000'000;
constexpr std::size_t kMaxShapes = 100'000;
constexpr std::uint64_t kMaxWork = 100'000'000;
// The most points all shapes keep (a text's glyphs many times the bytes it takes).
constexpr std::size_t kMaxPoints = 4'000'000;

// Lines `width` wide as quadrilaterals, all turning the same way, so that their overlaps add up.
std::vector<std::vector<Point>> widened(const std::vector<std::vector<Point>>& lines, double width) {
    std::vector<std::vector<Point>> out;
    for (const auto& line : lines) {
        for (std::size_t i = 1; i < line.size(); ++i) {
            const auto [x0, y0] = line[i - 1];
            const auto [x1, y1] = line[i];
            double dx = x1 - x0, dy = y1 - y0;
            const double len = std::hypot(dx, dy);
            if (!(len > 0)) continue;
            dx *= width / 2 / len, dy *= width / 2 / len;
            // Ends stretched by half the width, so that joined lines meet without notches.
            out.push_back({{x0 - dy - dx, y0 + dx - dy}, {x1 - dy + dx, y1 + dx + dy}, {x1 + dy + dx, y1 - dx + dy},
                           {x0 + dy - dx, y0 - dx - dy}});
        }
    }
    return out;
}

// A pixel coordinate as an index clamped to [lo, hi]: a picture's far-off points are no
// integer a cast may take.
std::int64_t clamped(double v, std::int64_t lo, std::int64_t hi) {
    if (!(v > static_cast<double>(lo))) return lo;
    if (!(v < static_cast<double>(hi))) return hi;
    return static_cast<std::int64_t>(v);
}

// A shape onto the pixels, four by four samples a pixel, in source-over. Whether it covered any.
// Each sample row looks only at the edges it crosses, and each pixel row only at the columns
// they cover, so that what the budget counts is all the work there is.
bool fill(RgbaPixels& out, const Shape& shape, double left, double top, double scale, std::uint64_t& budget) {
    struct Edge {
        double x0, y0, x1, y1;
        int dir;
    };
    std::vector<Edge> edges;
    double min_y = 1e300, max_y = -1e300, min_x = 1e300, max_x = -1e300;
    const auto contours = shape.stroke > 0 ? widened(shape.contours, std::max(shape.stroke, 1 / scale)) : shape.contours;
    for (const auto& c : contours) {
        for (std::size_t i = 0; i < c.size(); ++i) {
            const Point a = c[i], b = c[(i + 1) % c.size()];
            const double ax = (a.first - left) * scale, ay = (a.second - top) * scale;
            const double bx = (b.first - left) * scale, by = (b.second - top) * scale;
            if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by)) return false;
            min_x = std::min({min_x, ax, bx}), max_x = std::max({max_x, ax, bx});
            min_y = std::min({min_y, ay, by}), max_y = std::max({max_y, ay, by});
            if (ay != by) edges.push_back(ay < by ? Edge{ax, ay, bx, by, 1} : Edge{bx, by, ax, ay, -1});
        }
    }
    if (edges.empty()) return false;
    const auto width = static_cast<std::int64_t>(out.size.width), height = static_cast<std::int64_t>(out.size.height);
    const std::int64_t row0 = clamped(std::floor(min_y), 0, height), row1 = clamped(std::ceil(max_y), 0, height);
    const std::int64_t col0 = clamped(std::floor(min_x), 0, width), col1 = clamped(std::ceil(max_x), 0, width);
    if (row0 >= row1 || col0 >= col1) return false;
    if (budget < static_cast<std::uint64_t>(col1 - col0)) return false;
    budget -= static_cast<std::uint64_t>(col1 - col0);
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });
    std::size_t next = 0;  // the first edge not yet reached
    std::vector<const Edge*> active;
    std::vector<std::uint8_t> cover(static_cast<std::size_t>(col1 - col0));
    std::vector<std::pair<double, int>> crossings;
    bool painted = false;
    for (std::int64_t row = row0; row < row1; ++row) {
        std::int64_t lo = col1, hi = col0;  // the columns this row covers
        for (int k = 0; k < 4; ++k) {
            const double y = static_cast<double>(row) + (k + 0.5) / 4;
            while (next < edges.size() && edges[next].y0 <= y) active.push_back(&edges[next++]);
            std::erase_if(active, [&](const Edge* e) { return e->y1 <= y; });
            if (budget < active.size() + 1) return painted;
            budget -= active.size() + 1;
            crossings.clear();
            for (const Edge* e : active) crossings.emplace_back(e->x0 + (y - e->y0) * (e->x1 - e->x0) / (e->y1 - e->y0), e->dir);
            std::sort(crossings.begin(), crossings.end());
            int winding = 0;
            for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
                winding += crossings[i].second;
                const bool inside = shape.even_odd ? (i % 2 == 0) : winding != 0;
                if (!inside) continue;
                const double xa = crossings[i].first, xb = crossings[i + 1].first;
                const std::int64_t from = clamped(std::floor(xa), col0, col1), to = clamped(std::ceil(xb), col0, col1);
                if (to <= from) continue;
                if (budget < static_cast<std::uint64_t>(to - from)) return painted;
                budget -= static_cast<std::uint64_t>(to - from);
                lo = std::min(lo, from), hi = std::max(hi, to);
                for (std::int64_t px = from; px < to; ++px)
                    for (int j = 0; j < 4; ++j) {
                        const double sx = static_cast<double>(px) + (j + 0.5) / 4;
                        if (sx >= xa && sx < xb) ++cover[static_cast<std::size_t>(px - col0)];
                    }
            }
        }
        for (std::int64_t px = lo; px < hi; ++px) {
            const unsigned c = cover[static_cast<std::size_t>(px - col0)];
            if (c == 0) continue;
            cover[static_cast<std::size_t>(px - col0)] = 0;
            painted = true;
            const double a = c / 16.0 * shape.rgba[3] / 255.0;
            std::uint8_t* d = out.pixels.data() + (static_cast<std::size_t>(row) * out.size.width + static_cast<std::size_t>(px)) * 4;
            const double da = d[3] / 255.0, oa = a + da * (1 - a);
            for (int ch = 0; ch < 3; ++ch)
                d[ch] = static_cast<std::uint8_t>(std::lround((shape.rgba[ch] * a + d[ch] * da * (1 - a)) / (oa > 0 ? oa : 1)));
            d[3] = static_cast<std::uint8_t>(std::lround(oa * 255));
        }
    }
    return painted;
}

// The placed bitmaps and shapes drawn onto pixels covering [left, right) × [top, bottom) of the
// picture's units, in their order; none when nothing was drawn there.
std::optional<RgbaPixels> compose(const std::vector<Drawn>& drawn_list, double left, double top, double right, double bottom,
                                  std::uint64_t max_pixels) {
    if (drawn_list.empty() || !(right > left) || !(bottom > top)) return std::nullopt;
    // As many pixels per unit as the finest bitmap has, within the bounds.
    double scale = 0;
    bool shapes = false;
    for (const Drawn& d : drawn_list) {
        const auto* p = std::get_if<Placed>(&d);
        if (!p) {
            shapes = true;
            continue;
        }
        const double w = std::abs(p->x1 - p->x0), hgt = std::abs(p->y1 - p->y0);
        if (w > 0) scale = std::max(scale, static_cast<double>(p->bitmap.width) / w);
        if (hgt > 0) scale = std::max(scale, static_cast<double>(p->bitmap.height) / hgt);
    }
    if (shapes) {
        // Vectors sharp enough to print, on pixels few enough to fill many times over.
        double vector = kVectorScale;
        const double area = (right - left) * (bottom - top) * vector * vector;
        if (area > kVectorPixels) vector *= std::sqrt(kVectorPixels / area);
        scale = std::max(scale, vector);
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
    std::uint64_t budget = kMaxWork;
    for (const Drawn& d : drawn_list) {
        if (const auto* shape = std::get_if<Shape>(&d)) {
            drawn = fill(out, *shape, left, top, scale, budget) || drawn;
            continue;
        }
        const Placed& p = std::get<Placed>(d);
        const double px0 = (p.x0 - left) * scale, px1 = (p.x1 - left) * scale;
        const double py0 = (p.y0 - top) * scale, py1 = (p.y1 - top) * scale;
        const std::int64_t lo_x = clamped(std::floor(std::min(px0, px1)), 0, width);
        const std::int64_t hi_x = clamped(std::ceil(std::max(px0, px1)), 0, width);
        const std::int64_t lo_y = clamped(std::floor(std::min(py0, py1)), 0, height);
        const std::int64_t hi_y = clamped(std::ceil(std::max(py0, py1)), 0, height);
        for (std::int64_t y = lo_y; y < hi_y; ++y) {
            // Bitmaps stretched over the whole picture many times count against the same work.
            if (budget < static_cast<std::uint64_t>(hi_x - lo_x) + 1) break;
            budget -= static_cast<std::uint64_t>(hi_x - lo_x) + 1;
            // The source pixel under this pixel's centre, flipped where the extent runs backwards.
            const double v = (y + 0.5 - py0) / (py1 - py0);
            if (!(v >= 0 && v < 1)) continue;
            const auto sy = std::min(static_cast<std::size_t>(v * static_cast<double>(p.bitmap.height)),
                                     static_cast<std::size_t>(p.bitmap.height - 1));
            for (std::int64_t x = lo_x; x < hi_x; ++x) {
                const double u = (x + 0.5 - px0) / (px1 - px0);
                if (!(u >= 0 && u < 1)) continue;
                // u just below 1 may round up to the width.
                const auto sx = std::min(static_cast<std::size_t>(u * static_cast<double>(p.bitmap.width)),
                                         static_cast<std::size_t>(p.bitmap.width - 1));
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

// What an EMF's objects draw with. Colours are COLORREFs (0x00BBGGRR).
struct Pen {
    bool none = false;
    double width = 0;  // logical units; 0 is one pixel
    std::uint32_t color = 0;
};
struct Brush {
    bool none = false;
    std::uint32_t color = 0xFFFFFF;
};
struct Font {
    double height = 0;  // logical units: negative the letters' em, positive the cell's height
    bool bold = false, italic = false;
    double escapement = 0;  // the line's angle, tenths of a degree anticlockwise
    // A symbol face, whose codes are pictures rather than letters.
    enum class Symbols : std::uint8_t { None, Wingdings, Webdings } symbols = Symbols::None;
};

// The symbol face a font's name (UTF-16LE, up to 32 units) calls for.
Font::Symbols symbols_of(std::string_view utf16) {
    std::string name;
    for (std::size_t i = 0; i + 1 < utf16.size() && name.size() < 32; i += 2) {
        if (utf16[i] == 0 && utf16[i + 1] == 0) break;
        name.push_back(utf16[i + 1] == 0 ? static_cast<char>(std::tolower(static_cast<unsigned char>(utf16[i]))) : '?');
    }
    if (name.starts_with("wingdings")) return Font::Symbols::Wingdings;
    if (name.starts_with("webdings")) return Font::Symbols::Webdings;
    return Font::Symbols::None;
}

Shape coloured(std::uint32_t colorref) {
    Shape s;
    s.rgba[0] = static_cast<std::uint8_t>(colorref & 0xFF);
    s.rgba[1] = static_cast<std::uint8_t>((colorref >> 8) & 0xFF);
    s.rgba[2] = static_cast<std::uint8_t>((colorref >> 16) & 0xFF);
    return s;
}

std::optional<RgbaPixels> emf(const Bytes& f, std::uint64_t max_pixels) {
    const double left = f.i32(8), top = f.i32(12), right = f.i32(16) + 1.0, bottom = f.i32(20) + 1.0;
    Mapping map;
    std::vector<Drawn> drawn;
    std::size_t bitmaps = 0;
    std::uint64_t pixels = 0;
    auto place = [&](std::size_t at, std::size_t size, std::size_t off_bmi, std::size_t off_bits, double x, double y, double w,
                     double h) {
        const std::string_view record = f.part(at, size);
        const Bytes r{record};
        const std::uint32_t bmi = r.u32(off_bmi), cb_bmi = r.u32(off_bmi + 4);
        const std::uint32_t bits = r.u32(off_bits), cb_bits = r.u32(off_bits + 4);
        if (cb_bmi == 0 || cb_bits == 0 || pixels >= max_pixels || bitmaps >= kMaxBitmaps) return;
        std::optional<Bitmap> b = dib(r.part(bmi, cb_bmi), r.part(bits, cb_bits), max_pixels - pixels);
        if (!b) return;
        pixels += static_cast<std::uint64_t>(b->width * b->height);
        ++bitmaps;
        drawn.emplace_back(Placed{std::move(*b), map.x(x), map.y(y), map.x(x + w), map.y(y + h)});
    };
    // Objects by handle; the stock ones (0x80000000 + n) are looked up by number.
    std::unordered_map<std::uint32_t, std::variant<Pen, Brush, Font>> objects;
    Pen pen;
    Brush brush;
    Font font;
    std::uint32_t text_color = 0, text_align = 0;
    bool alternate = true;  // the polygon fill mode
    Point position{0, 0};
    auto select = [&](std::uint32_t handle) {
        if (handle & 0x80000000u) {
            switch (handle & 0x7FFFFFFFu) {
                case 0: brush = {false, 0xFFFFFF}; break;
                case 1: brush = {false, 0xC0C0C0}; break;
                case 2: brush = {false, 0x808080}; break;
                case 3: brush = {false, 0x404040}; break;
                case 4: brush = {false, 0}; break;
                case 5: brush = {true, 0}; break;
                case 6: pen = {false, 0, 0xFFFFFF}; break;
                case 7: pen = {false, 0, 0}; break;
                case 8: pen = {true, 0, 0}; break;
                default: break;
            }
            return;
        }
        const auto it = objects.find(handle);
        if (it == objects.end()) return;
        if (const auto* p = std::get_if<Pen>(&it->second)) pen = *p;
        else if (const auto* b = std::get_if<Brush>(&it->second)) brush = *b;
        else font = std::get<Font>(it->second);
    };
    // Logical units to the picture's, for widths and heights.
    auto unit = [&] { return map.scaled && map.window_w != 0 ? std::abs(map.view_w / map.window_w) : 1.0; };
    auto device = [&](double x, double y) { return Point{map.x(x), map.y(y)}; };
    std::size_t points_left = kMaxPoints;
    auto add = [&](Shape s) {
        std::size_t n = 0;
        for (const auto& c : s.contours) n += c.size();
        if (drawn.size() - bitmaps >= kMaxShapes || n > points_left) return;
        points_left -= n;
        drawn.emplace_back(std::move(s));
    };
    // An outline filled with the brush, then stroked with the pen.
    auto paint = [&](std::vector<std::vector<Point>> contours, bool closed) {
        if (closed && !brush.none) {
            Shape s = coloured(brush.color);
            s.contours = contours;
            s.even_odd = alternate;
            add(std::move(s));
        }
        if (!pen.none) {
            Shape s = coloured(pen.color);
            if (closed)
                for (auto& c : contours)
                    if (!c.empty()) c.push_back(c.front());
            s.contours = std::move(contours);
            s.stroke = std::max(pen.width * unit(), 1e-9);
            add(std::move(s));
        }
    };
    // The points of a polygon or polyline record: 32-bit pairs, or 16-bit ones.
    auto points = [&](const Bytes& r, std::size_t count_at, std::size_t from, bool small) {
        std::vector<Point> pts;
        const std::uint32_t n = r.u32(count_at);
        const std::size_t each = small ? 4 : 8;
        if (n > (r.b.size() - std::min(r.b.size(), from)) / each) return pts;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::size_t at = from + i * each;
            pts.push_back(small ? device(r.i16(at), r.i16(at + 2)) : device(r.i32(at), r.i32(at + 4)));
        }
        return pts;
    };
    std::optional<fonts::FaceReader> faces[4];  // regular, bold, italic, bold italic: read when first needed
    auto text = [&](const Bytes& r) {
        const std::uint32_t n = r.u32(44), offset = r.u32(48);
        const std::string_view units = r.part(offset, std::size_t{n} * 2);
        if (n == 0 || units.empty()) return;
        std::string utf8;
        // A symbol face's marks, by the low byte of their codes: a disc, a square, or nothing
        // (the bundled faces have no such pictures).
        enum class Mark : std::uint8_t { None, Disc, Square };
        std::vector<Mark> marks;
        for (std::size_t i = 0; i < n && font.symbols != Font::Symbols::None; ++i) {
            const auto code = static_cast<unsigned char>(units[2 * i]);
            const bool wingdings = font.symbols == Font::Symbols::Wingdings;
            marks.push_back((wingdings ? code == 0x6C : code == 0x6E)                   ? Mark::Disc
                            : (wingdings ? code == 0x6E || code == 0xA7 : code == 0x67) ? Mark::Square
                                                                                        : Mark::None);
        }
        for (std::size_t i = 0; i < n && marks.empty(); ++i) {
            char32_t c = static_cast<std::uint16_t>(static_cast<unsigned char>(units[2 * i]) | (static_cast<unsigned char>(units[2 * i + 1]) << 8));
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
                const char32_t low = static_cast<std::uint16_t>(static_cast<unsigned char>(units[2 * i + 2]) |
                                                                (static_cast<unsigned char>(units[2 * i + 3]) << 8));
                if (low >= 0xDC00 && low <= 0xDFFF) c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00), ++i;
            }
            chars::append_utf8(utf8, c);
        }
        const int style = (font.bold ? 1 : 0) | (font.italic ? 2 : 0);
        if (!faces[style]) {
            const fonts::Face face = fonts::bundled(fonts::Generic::Sans, font.bold, font.italic);
            faces[style] = fonts::FaceReader::open(face.data, face.index);
            if (!faces[style]) return;
        }
        const fonts::FaceReader& reader = *faces[style];
        const double upem = reader.units_per_em(), ascent = reader.ascender(), descent = -reader.descender();
        if (!(upem > 0) || !(ascent + descent > 0)) return;
        const double height = (font.height == 0 ? 12 : std::abs(font.height)) * unit();
        const double k = (font.height > 0 ? height / (ascent + descent) : height / upem);
        const std::vector<fonts::ShapedGlyph> glyphs = reader.shape(utf8, false);
        double advance = 0;
        for (const fonts::ShapedGlyph& g : glyphs) advance += g.advance * k;
        if (!marks.empty()) advance = static_cast<double>(marks.size()) * upem * k;
        const auto [x, y] = device(r.i32(36), r.i32(40));
        // Where the line starts from the reference point, along the line and across it.
        double along = 0, across = 0;
        if ((text_align & 6) == 6) along = -advance / 2;  // TA_CENTER
        else if (text_align & 2) along = -advance;        // TA_RIGHT
        if ((text_align & 24) == 24) {                    // TA_BASELINE
        } else if (text_align & 8) {                      // TA_BOTTOM
            across = -descent * k;
        } else {
            across = ascent * k;
        }
        // A line at an angle turns about the reference point (y runs down the picture).
        const double angle = font.escapement / 10 * 3.14159265358979323846 / 180;
        const double cos_a = std::cos(angle), sin_a = std::sin(angle);
        auto turned = [&](double u, double v) { return Point{x + u * cos_a + v * sin_a, y - u * sin_a + v * cos_a}; };
        Shape s = coloured(text_color);
        if (!marks.empty()) {
            // Each mark an em wide, centred on its em and a third of an em above the baseline.
            const double em = upem * k, r = 0.3 * em;
            for (std::size_t i = 0; i < marks.size(); ++i) {
                if (marks[i] == Mark::None) continue;
                const double cu = along + (static_cast<double>(i) + 0.5) * em, cv = across - 0.35 * em;
                std::vector<Point> pts;
                if (marks[i] == Mark::Disc) {
                    for (int j = 0; j < 32; ++j) {
                        const double t = j * 2 * 3.14159265358979323846 / 32;
                        pts.push_back(turned(cu + r * std::cos(t), cv + r * std::sin(t)));
                    }
                } else {
                    pts = {turned(cu - r, cv - r), turned(cu + r, cv - r), turned(cu + r, cv + r), turned(cu - r, cv + r)};
                }
                s.contours.push_back(std::move(pts));
            }
            if (!s.contours.empty()) add(std::move(s));
            return;
        }
        double pen_x = 0;
        std::size_t n_points = 0;
        for (const fonts::ShapedGlyph& g : glyphs) {
            if (n_points > points_left) return;  // add would refuse it anyway
            for (auto& c : reader.outline(g.id)) {
                n_points += c.size();
                std::vector<Point> pts;
                pts.reserve(c.size());
                for (auto [gx, gy] : c)
                    pts.push_back(turned(along + pen_x + (g.x_offset + gx) * k, across - (g.y_offset + gy) * k));
                s.contours.push_back(std::move(pts));
            }
            pen_x += g.advance * k;
        }
        add(std::move(s));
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
            case 19: alternate = r.u32(8) != 2; break;                           // EMR_SETPOLYFILLMODE
            case 22: text_align = r.u32(8); break;                               // EMR_SETTEXTALIGN
            case 24: text_color = r.u32(8); break;                               // EMR_SETTEXTCOLOR
            case 27: position = device(r.i32(8), r.i32(12)); break;              // EMR_MOVETOEX
            case 37: select(r.u32(8)); break;                                    // EMR_SELECTOBJECT
            case 38: objects[r.u32(8)] = Pen{r.u32(12) == 5, static_cast<double>(r.i32(16)), r.u32(24)}; break;  // EMR_CREATEPEN
            case 95: objects[r.u32(8)] = Pen{(r.u32(28) & 0xF) == 5, static_cast<double>(r.u32(32)), r.u32(40)}; break;  // EMR_EXTCREATEPEN
            case 39: objects[r.u32(8)] = Brush{r.u32(12) == 1, r.u32(16)}; break;  // EMR_CREATEBRUSHINDIRECT
            case 40: objects.erase(r.u32(8)); break;                             // EMR_DELETEOBJECT
            case 82:  // EMR_EXTCREATEFONTINDIRECTW
                objects[r.u32(8)] = Font{static_cast<double>(r.i32(12)), r.i32(28) >= 600, r.b.size() > 32 && r.b[32] != 0,
                                         static_cast<double>(r.i32(20)), symbols_of(r.part(40, std::min<std::size_t>(64, r.b.size() - std::min<std::size_t>(r.b.size(), 40))))};
                break;
            case 54: {  // EMR_LINETO
                const Point to = device(r.i32(8), r.i32(12));
                paint({{position, to}}, false);
                position = to;
                break;
            }
            case 3:   // EMR_POLYGON
            case 86:  // EMR_POLYGON16
                paint({points(r, 24, 28, type == 86)}, true);
                break;
            case 4:   // EMR_POLYLINE
            case 87:  // EMR_POLYLINE16
                paint({points(r, 24, 28, type == 87)}, false);
                break;
            case 6:     // EMR_POLYLINETO
            case 89: {  // EMR_POLYLINETO16
                std::vector<Point> line = points(r, 24, 28, type == 89);
                if (line.empty()) break;
                line.insert(line.begin(), position);
                position = line.back();
                paint({std::move(line)}, false);
                break;
            }
            case 7:     // EMR_POLYPOLYLINE
            case 8:     // EMR_POLYPOLYGON
            case 90:    // EMR_POLYPOLYLINE16
            case 91: {  // EMR_POLYPOLYGON16
                // The count of each polygon, then all their points.
                const bool small = type == 90 || type == 91;
                const std::uint32_t polys = r.u32(24), total = r.u32(28);
                const std::size_t each = small ? 4 : 8;
                // A record too short for its counts is no count of anything.
                if (r.b.size() < 32 || polys == 0 || polys > (r.b.size() - 32) / 4 ||
                    total > (r.b.size() - 32 - std::size_t{polys} * 4) / each)
                    break;
                std::vector<std::vector<Point>> contours;
                std::size_t at_point = 32 + std::size_t{polys} * 4;
                std::uint64_t used = 0;
                for (std::uint32_t i = 0; i < polys; ++i) {
                    const std::uint32_t n = r.u32(32 + std::size_t{i} * 4);
                    if (n > total - used) break;
                    used += n;
                    std::vector<Point>& c = contours.emplace_back();
                    for (std::uint32_t k = 0; k < n; ++k, at_point += each)
                        c.push_back(small ? device(r.i16(at_point), r.i16(at_point + 2)) : device(r.i32(at_point), r.i32(at_point + 4)));
                }
                paint(std::move(contours), type == 8 || type == 91);
                break;
            }
            case 43: {  // EMR_RECTANGLE
                const Point a = device(r.i32(8), r.i32(12)), b = device(r.i32(16), r.i32(20));
                paint({{a, {b.first, a.second}, b, {a.first, b.second}}}, true);
                break;
            }
            case 42: {  // EMR_ELLIPSE
                const Point a = device(r.i32(8), r.i32(12)), b = device(r.i32(16), r.i32(20));
                const double cx = (a.first + b.first) / 2, cy = (a.second + b.second) / 2;
                const double rx = std::abs(b.first - a.first) / 2, ry = std::abs(b.second - a.second) / 2;
                std::vector<Point> pts;
                for (int i = 0; i < 64; ++i) {
                    const double t = i * 2 * 3.14159265358979323846 / 64;
                    pts.emplace_back(cx + rx * std::cos(t), cy + ry * std::sin(t));
                }
                paint({std::move(pts)}, true);
                break;
            }
            case 84: text(r); break;  // EMR_EXTTEXTOUTW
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
    return compose(drawn, left, top, right, bottom, max_pixels);
}

// A WMF's records as the EMF records that draw the same, after a header whose box is the
// picture's (the placeable header's, else the window's) and a mapping of the window onto it:
// both formats are then drawn by one player. None when it is no WMF.
std::optional<std::string> wmf_as_emf(const Bytes& f) {
    std::size_t at = 0;
    double left = 0, top = 0, right = 0, bottom = 0;
    if (f.u32(0) == 0x9AC6CDD7u) {
        left = f.i16(6), top = f.i16(8), right = f.i16(10), bottom = f.i16(12);
        at = 22;
    }
    if (f.u16(at + 2) != 9) return std::nullopt;
    at += 18;
    std::string body;
    auto emit = [&](std::uint32_t type, std::initializer_list<std::int64_t> params, std::string_view tail = {}) {
        const std::size_t padded = (tail.size() + 3) / 4 * 4;
        const auto size = static_cast<std::uint32_t>(8 + 4 * params.size() + padded);
        auto put = [&](std::uint32_t v) {
            for (int b = 0; b < 4; ++b) body.push_back(static_cast<char>((v >> (8 * b)) & 0xFF));
        };
        put(type);
        put(size);
        for (std::int64_t v : params) put(static_cast<std::uint32_t>(v));
        body.append(tail);
        body.append(padded - tail.size(), '\0');
    };
    // The object table: each new object takes the lowest free slot. Handles are slots plus one.
    enum class Kind : std::uint8_t { Free, Pen, Brush, Font, Other };
    std::vector<Kind> table;
    auto create = [&](Kind kind) -> std::uint32_t {
        auto free = std::find(table.begin(), table.end(), Kind::Free);
        if (free == table.end()) {
            if (table.size() >= 65535) return 0;
            free = table.insert(table.end(), Kind::Free);
        }
        *free = kind;
        return static_cast<std::uint32_t>(free - table.begin()) + 1;
    };
    constexpr std::uint32_t kBlackPen = 0x80000007u, kNullPen = 0x80000008u;
    constexpr std::uint32_t kWhiteBrush = 0x80000000u, kBlackBrush = 0x80000004u;
    std::uint32_t pen = kBlackPen, brush = kWhiteBrush;
    double window_x = 0, window_y = 0, window_w = 0, window_h = 0;
    // Text in the ANSI code page most files are written in, as UTF-16.
    auto utf16 = [](std::string_view ansi) {
        static constexpr char16_t kHigh[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                               0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                               0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                               0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
        std::string out;
        for (const char ch : ansi) {
            const auto b = static_cast<unsigned char>(ch);
            const char16_t u = b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : char16_t{b};
            out.push_back(static_cast<char>(u & 0xFF));
            out.push_back(static_cast<char>(u >> 8));
        }
        return out;
    };
    auto text = [&](double x, double y, std::string_view ansi) {
        if (ansi.empty()) return;
        emit(84, {0, 0, 0, 0, 1, 0, 0, static_cast<std::int64_t>(x), static_cast<std::int64_t>(y),
                  static_cast<std::int64_t>(ansi.size()), 76, 0, 0, 0, 0, 0, 0},
             utf16(ansi));
    };
    for (int n = 0; at + 6 <= f.b.size() && n < 1'000'000; ++n) {
        const std::uint64_t words = f.u32(at);
        const std::uint16_t function = f.u16(at + 4);
        if (words < 3 || words * 2 > f.b.size() - at) break;
        const std::size_t end = at + static_cast<std::size_t>(words) * 2;
        const std::size_t p = at + 6;  // the parameters, stored last to first
        const Bytes r{f.b.substr(0, end)};  // reads past the record give 0
        // The points of a polygon or polyline: a count, then 16-bit pairs.
        auto points = [&](std::size_t count_at) -> std::optional<std::pair<std::uint32_t, std::string_view>> {
            const std::uint32_t count = r.u16(count_at);
            const std::string_view pts = r.part(count_at + 2, std::size_t{count} * 4);
            if (count == 0 || pts.empty()) return std::nullopt;
            return std::pair{count, pts};
        };
        // The bitmap that starts at `dib_at` and ends with the record, placed where its parameters say.
        auto place = [&](std::size_t dib_at, double x, double y, double w, double h) {
            const std::string_view info = r.part(dib_at, end - std::min(end, dib_at));
            const Bytes i{info};
            const std::uint32_t header = i.u32(0);
            const std::uint16_t bpp = i.u16(14);
            if (header < 40 || header > info.size()) return;
            std::size_t colours = 0;
            if (bpp <= 8) colours = std::min<std::size_t>(i.u32(32) ? i.u32(32) : (std::size_t{1} << bpp), std::size_t{1} << bpp);
            const std::size_t info_size = header + (i.u32(16) == 3 ? 12 : 0) + colours * 4;
            if (info_size > info.size()) return;
            const auto bits = static_cast<std::int64_t>(info.size() - info_size);
            emit(81, {0, 0, 0, 0, static_cast<std::int64_t>(x), static_cast<std::int64_t>(y), 0, 0, 0, 0, 80,
                      static_cast<std::int64_t>(info_size), 80 + static_cast<std::int64_t>(info_size), bits, 0, 0x00CC0020,
                      static_cast<std::int64_t>(w), static_cast<std::int64_t>(h)},
                 info);
        };
        switch (function) {
            case 0x020B: window_y = r.i16(p), window_x = r.i16(p + 2); emit(10, {r.i16(p + 2), r.i16(p)}); break;  // META_SETWINDOWORG
            case 0x020C: window_h = r.i16(p), window_w = r.i16(p + 2); emit(9, {r.i16(p + 2), r.i16(p)}); break;   // META_SETWINDOWEXT
            case 0x0106: emit(19, {r.u16(p)}); break;                   // META_SETPOLYFILLMODE
            case 0x012E: emit(22, {r.u16(p)}); break;                   // META_SETTEXTALIGN
            case 0x0209: emit(24, {r.u32(p)}); break;                   // META_SETTEXTCOLOR
            case 0x0214: emit(27, {r.i16(p + 2), r.i16(p)}); break;     // META_MOVETO
            case 0x0213: emit(54, {r.i16(p + 2), r.i16(p)}); break;     // META_LINETO
            case 0x012D: {                                              // META_SELECTOBJECT
                const std::uint16_t slot = r.u16(p);
                if (slot >= table.size() || table[slot] == Kind::Free || table[slot] == Kind::Other) break;
                if (table[slot] == Kind::Pen) pen = slot + 1u;
                if (table[slot] == Kind::Brush) brush = slot + 1u;
                emit(37, {slot + 1});
                break;
            }
            case 0x01F0: {  // META_DELETEOBJECT
                const std::uint16_t slot = r.u16(p);
                if (slot >= table.size()) break;
                table[slot] = Kind::Free;
                emit(40, {slot + 1});
                break;
            }
            case 0x02FA:  // META_CREATEPENINDIRECT
                if (const std::uint32_t h = create(Kind::Pen)) emit(38, {h, r.u16(p), r.i16(p + 2), 0, r.u32(p + 6)});
                break;
            case 0x02FC:  // META_CREATEBRUSHINDIRECT
                if (const std::uint32_t h = create(Kind::Brush)) emit(39, {h, r.u16(p), r.u32(p + 2), r.u16(p + 6)});
                break;
            case 0x0142:  // META_DIBCREATEPATTERNBRUSH
            case 0x01F9:  // META_CREATEPATTERNBRUSH
                // A pattern is drawn as its average, mid grey.
                if (const std::uint32_t h = create(Kind::Brush)) emit(39, {h, 0, 0x808080, 0});
                break;
            case 0x02FB:  // META_CREATEFONTINDIRECT
                if (const std::uint32_t h = create(Kind::Font)) {
                    const std::string_view face = r.part(p + 18, std::min<std::size_t>(32, end - std::min(end, p + 18)));
                    emit(82, {h, r.i16(p), r.i16(p + 2), r.i16(p + 4), r.i16(p + 6), r.i16(p + 8), r.u32(p + 10), r.u32(p + 14)},
                         utf16(face.substr(0, std::min(face.size(), face.find('\0')))));
                }
                break;
            case 0x00F7:  // META_CREATEPALETTE
            case 0x06FF:  // META_CREATEREGION
                create(Kind::Other);
                break;
            case 0x041B:  // META_RECTANGLE
                emit(43, {r.i16(p + 6), r.i16(p + 4), r.i16(p + 2), r.i16(p)});
                break;
            case 0x0418:  // META_ELLIPSE
                emit(42, {r.i16(p + 6), r.i16(p + 4), r.i16(p + 2), r.i16(p)});
                break;
            case 0x0324:  // META_POLYGON
            case 0x0325:  // META_POLYLINE
                if (const auto pts = points(p)) emit(function == 0x0324 ? 86 : 87, {0, 0, 0, 0, pts->first}, pts->second);
                break;
            case 0x0538: {  // META_POLYPOLYGON
                const std::uint32_t polys = r.u16(p);
                std::string counts;
                std::uint64_t total = 0;
                for (std::uint32_t i = 0; i < polys; ++i) {
                    const std::uint32_t c = r.u16(p + 2 + 2 * std::size_t{i});
                    total += c;
                    for (int b = 0; b < 4; ++b) counts.push_back(static_cast<char>((c >> (8 * b)) & 0xFF));
                }
                const std::string_view pts = r.part(p + 2 + 2 * std::size_t{polys}, static_cast<std::size_t>(total) * 4);
                if (polys == 0 || pts.empty()) break;
                emit(91, {0, 0, 0, 0, polys, static_cast<std::int64_t>(total)}, counts + std::string(pts));
                break;
            }
            case 0x061D: {  // META_PATBLT: the brush over a box, without an outline
                const std::uint32_t rop = r.u32(p);
                const std::uint32_t fill = rop == 0x00000042u ? kBlackBrush : rop == 0x00FF0062u ? kWhiteBrush : brush;
                if (rop != 0x00F00021u && rop != 0x00000042u && rop != 0x00FF0062u) break;
                const std::int64_t x = r.i16(p + 10), y = r.i16(p + 8), w = r.i16(p + 6), h = r.i16(p + 4);
                emit(37, {kNullPen});
                emit(37, {fill});
                emit(43, {x, y, x + w, y + h});
                emit(37, {pen});
                emit(37, {brush});
                break;
            }
            case 0x0A32: {  // META_EXTTEXTOUT
                const std::uint16_t length = r.u16(p + 4), options = r.u16(p + 6);
                const std::size_t from = p + 8 + ((options & 6) ? 8 : 0);
                text(r.i16(p + 2), r.i16(p), r.part(from, length));
                break;
            }
            case 0x0521: {  // META_TEXTOUT
                const std::uint16_t length = r.u16(p);
                const std::size_t after = p + 2 + (std::size_t{length} + 1) / 2 * 2;
                text(r.i16(after + 2), r.i16(after), r.part(p + 2, length));
                break;
            }
            case 0x0F43:  // META_STRETCHDIB
                place(p + 22, r.i16(p + 20), r.i16(p + 18), r.i16(p + 16), r.i16(p + 14));
                break;
            case 0x0B41:  // META_DIBSTRETCHBLT
                place(p + 20, r.i16(p + 18), r.i16(p + 16), r.i16(p + 14), r.i16(p + 12));
                break;
            case 0x0940:  // META_DIBBITBLT
                place(p + 16, r.i16(p + 14), r.i16(p + 12), r.i16(p + 10), r.i16(p + 8));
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
    if (!(right > left && bottom > top)) return std::nullopt;
    // The header with the box, then the window over it until the records set their own.
    const std::string records = std::move(body);
    body.clear();
    const auto w = static_cast<std::int64_t>(right - left), h = static_cast<std::int64_t>(bottom - top);
    emit(1, {0, 0, w - 1, h - 1, 0, 0, 0, 0, 0x464D4520, 0x10000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    emit(17, {8});
    emit(11, {w, h});
    emit(12, {0, 0});
    emit(10, {static_cast<std::int64_t>(left), static_cast<std::int64_t>(top)});
    emit(9, {w, h});
    body += records;
    emit(14, {0, 16, 20});
    return body;
}

std::optional<RgbaPixels> wmf(const Bytes& f, std::uint64_t max_pixels) {
    const std::optional<std::string> played = wmf_as_emf(f);
    if (!played) return std::nullopt;
    return emf(Bytes{*played}, max_pixels);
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
