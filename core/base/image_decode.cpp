#include "core/base/image_decode.hpp"

#include <jpeglib.h>
#include <png.h>
#include <cstdio>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <stb/stb_image.h>
#include <webp/decode.h>

#include "core/base/limits.hpp"

namespace ovisto::image {

namespace {

std::uint32_t be32(std::string_view b, std::size_t i) {
    return (std::uint32_t(static_cast<unsigned char>(b[i])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(b[i + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(b[i + 2])) << 8) | static_cast<unsigned char>(b[i + 3]);
}

CoreError refuse(std::string why) { return CoreError::convert(std::move(why)); }

bool is_webp(std::string_view b) { return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP"; }

}  // namespace

std::optional<Size> probe(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > std::size_t(INT_MAX)) return std::nullopt;
    // stb refuses some huge PNG headers before telling their size: read it ourselves.
    if (bytes.size() >= 24 && bytes.substr(0, 8) == "\x89PNG\r\n\x1a\n")
        return Size{be32(bytes, 16), be32(bytes, 20)};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    int w = 0, h = 0, comp = 0;
    if (is_webp(bytes)) {
        if (!WebPGetInfo(data, bytes.size(), &w, &h)) return std::nullopt;
    } else if (!stbi_info_from_memory(data, int(bytes.size()), &w, &h, &comp)) {
        return std::nullopt;
    }
    if (w <= 0 || h <= 0) return std::nullopt;
    return Size{std::uint32_t(w), std::uint32_t(h)};
}

Result<Rgba> decode_rgba(std::string_view bytes) {
    const std::optional<Size> size = probe(bytes);
    if (!size) return Unexpected(refuse("not an image this program can read"));
    const std::uint64_t pixels = std::uint64_t(size->width) * size->height;
    if (pixels == 0) return Unexpected(refuse("the image has no pixels"));
    if (pixels > limits::kImageMaxDeclaredPixels)
        return Unexpected(refuse(fmt::format("the image has {}x{} pixels, more than the limit of {}", size->width,
                                             size->height, limits::kImageMaxDeclaredPixels)));
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    Rgba out;
    int w = 0, h = 0, comp = 4;
    if (is_webp(bytes)) {
        std::uint8_t* px = WebPDecodeRGBA(data, bytes.size(), &w, &h);
        if (!px) return Unexpected(refuse("the WebP image cannot be decoded"));
        out.pixels.assign(reinterpret_cast<const char*>(px), std::size_t(w) * std::size_t(h) * 4);
        WebPFree(px);
    } else {
        unsigned char* px = stbi_load_from_memory(data, int(bytes.size()), &w, &h, &comp, 4);
        if (!px) return Unexpected(refuse(stbi_failure_reason() ? stbi_failure_reason() : "the image cannot be decoded"));
        out.pixels.assign(reinterpret_cast<const char*>(px), std::size_t(w) * std::size_t(h) * 4);
        stbi_image_free(px);
    }
    out.width = std::uint32_t(w);
    out.height = std::uint32_t(h);
    out.channels = comp;
    return out;
}

namespace {

// The size an image of w x h takes fitted within `side` on its longer side, at least 1 x 1.
Size fitted(Size s, std::uint32_t side) {
    side = std::max<std::uint32_t>(side, 1);
    if (s.width <= side && s.height <= side) return s;
    const double scale = double(side) / double(std::max(s.width, s.height));
    return Size{std::max<std::uint32_t>(1, std::uint32_t(double(s.width) * scale + 0.5)),
                std::max<std::uint32_t>(1, std::uint32_t(double(s.height) * scale + 0.5))};
}

// Averages source rows of `from` pixels into rows of `to.width`, each source row added as it
// comes; a finished output row is written at once.
class Shrink {
public:
    Shrink(Size from, Size to)
        : from_(from), to_(to), sums_(std::size_t(to.width) * 4), counts_(to.width), columns_(from.width) {
        for (std::uint32_t x = 0; x < from.width; ++x)
            columns_[x] = std::uint32_t(std::uint64_t(x) * to.width / from.width);
        out_.reserve(std::size_t(to.width) * to.height * 4);
    }
    void add(const unsigned char* rgba, std::uint32_t y) {
        const std::uint32_t oy = std::uint32_t(std::uint64_t(y) * to_.height / from_.height);
        while (row_ < oy) flush();
        for (std::uint32_t x = 0; x < from_.width; ++x) {
            const std::size_t ox = columns_[x];
            for (int c = 0; c < 4; ++c)
                sums_[ox * 4 + std::size_t(c)] += rgba[std::size_t(x) * 4 + std::size_t(c)];
            ++counts_[ox];
        }
    }
    std::string finish() {
        while (row_ < to_.height) flush();
        return std::move(out_);
    }

private:
    void flush() {
        for (std::size_t ox = 0; ox < to_.width; ++ox) {
            const std::uint64_t n = std::max<std::uint64_t>(counts_[ox], 1);
            for (int c = 0; c < 4; ++c) out_.push_back(char((sums_[ox * 4 + std::size_t(c)] + n / 2) / n));
        }
        std::fill(sums_.begin(), sums_.end(), 0);
        std::fill(counts_.begin(), counts_.end(), 0);
        ++row_;
    }
    Size from_, to_;
    std::vector<std::uint64_t> sums_;
    std::vector<std::uint64_t> counts_;
    std::vector<std::uint32_t> columns_;  // the output column of each source column
    std::uint32_t row_ = 0;
    std::string out_;
};

constexpr const char* kStopped = "the decode was stopped";
bool stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

struct PngSource {
    std::string_view bytes;
    std::size_t at = 0;
};

void png_read_memory(png_structp png, png_bytep into, png_size_t n) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (n > src->bytes.size() - src->at) png_error(png, "the PNG image ends early");
    std::memcpy(into, src->bytes.data() + src->at, n);
    src->at += n;
}

void png_quiet(png_structp, png_const_charp) {}

// A PNG decoded row by row into a picture of `to`, never held at its own size. One that is not
// interlaced shrinks straight from its rows. An interlaced one is read from its first passes
// alone when they hold enough pixels (the first holds every eighth pixel each way, the first
// three every fourth, the first five every second): the passes are put together on their grid,
// which may hold no more than the budget, and the rest of the stream is never read.
Result<Rgba> png_within(std::string_view bytes, Size size, Size to, const std::atomic<bool>* stop) {
    PngSource src{bytes};
    std::vector<unsigned char> row;
    std::vector<unsigned char> grid;
    std::optional<Shrink> shrink;
    const CoreError broken = refuse("the PNG image cannot be decoded");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, png_quiet);
    if (!png) return Unexpected(broken);
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Unexpected(broken);
    }
    // Objects that live across the jump are made above; only their contents change below.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Unexpected(broken);
    }
    png_set_read_fn(png, &src, png_read_memory);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    if (png_get_image_width(png, info) != size.width || png_get_image_height(png, info) != size.height)
        png_error(png, "size");
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    const int colour = png_get_color_type(png, info);
    int channels = (colour & PNG_COLOR_MASK_COLOR) ? 3 : 1;
    if (colour & PNG_COLOR_MASK_ALPHA) ++channels;
    if (colour == PNG_COLOR_TYPE_PALETTE) channels = png_get_valid(png, info, PNG_INFO_tRNS) ? 4 : 3;
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t(size.width) * 4) png_error(png, "row");
    row.resize(std::size_t(size.width) * 4);
    // The grid of every step-th pixel each way, and the passes that fill it.
    std::uint32_t step = 1;
    int passes = interlaced ? 7 : 1;
    if (interlaced) {
        for (const auto& [s, n] : {std::pair{8u, 1}, std::pair{4u, 3}, std::pair{2u, 5}}) {
            if ((size.width + s - 1) / s >= to.width && (size.height + s - 1) / s >= to.height) {
                step = s;
                passes = n;
                break;
            }
        }
    }
    const Size on_grid{(size.width + step - 1) / step, (size.height + step - 1) / step};
    const std::uint64_t grid_pixels = std::uint64_t(on_grid.width) * on_grid.height;
    if (interlaced && passes > 1 && grid_pixels > limits::kImageMaxPixels) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Unexpected(refuse(fmt::format(
            "the interlaced image has {}x{} pixels, more than the {} it may be decoded at to be drawn at {}x{}",
            size.width, size.height, limits::kImageMaxPixels, to.width, to.height)));
    }
    shrink.emplace(on_grid, to);
    if (passes == 1) {
        // Rows straight from the stream: the picture's own, or those of the first pass.
        for (std::uint32_t y = 0; y < on_grid.height; ++y) {
            if (stopped(stop)) {
                png_destroy_read_struct(&png, &info, nullptr);
                return Unexpected(refuse(kStopped));
            }
            png_read_row(png, row.data(), nullptr);
            shrink->add(row.data(), y);
        }
    } else {
        grid.assign(std::size_t(grid_pixels) * 4, 0);
        for (int pass = 0; pass < passes; ++pass) {
            const std::uint32_t cols = PNG_PASS_COLS(size.width, pass);
            const std::uint32_t rows = PNG_PASS_ROWS(size.height, pass);
            // libpng skips an empty pass too.
            if (cols == 0 || rows == 0) continue;
            for (std::uint32_t r = 0; r < rows; ++r) {
                if (stopped(stop)) {
                    png_destroy_read_struct(&png, &info, nullptr);
                    return Unexpected(refuse(kStopped));
                }
                png_read_row(png, row.data(), nullptr);
                const std::size_t y = PNG_ROW_FROM_PASS_ROW(std::size_t(r), pass) / step;
                for (std::uint32_t c = 0; c < cols; ++c) {
                    const std::size_t x = PNG_COL_FROM_PASS_COL(std::size_t(c), pass) / step;
                    std::memcpy(grid.data() + (y * on_grid.width + x) * 4, row.data() + std::size_t(c) * 4, 4);
                }
            }
        }
        for (std::uint32_t y = 0; y < on_grid.height; ++y)
            shrink->add(grid.data() + std::size_t(y) * on_grid.width * 4, y);
        std::vector<unsigned char>().swap(grid);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    Rgba out;
    out.width = to.width;
    out.height = to.height;
    out.pixels = shrink->finish();
    out.channels = channels;
    return out;
}

// A WebP decoded straight into `to` by the library's own scaling, the stream given to the
// decoder a piece more at a time (in place, not copied) so that a stop is seen between pieces.
Result<Rgba> webp_within(std::string_view bytes, Size to, const std::atomic<bool>* stop) {
    constexpr std::size_t kPiece = std::size_t{64} << 10;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const CoreError broken = refuse("the WebP image cannot be decoded");
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config) || WebPGetFeatures(data, bytes.size(), &config.input) != VP8_STATUS_OK)
        return Unexpected(broken);
    config.options.use_scaling = 1;
    config.options.scaled_width = int(to.width);
    config.options.scaled_height = int(to.height);
    Rgba out;
    out.width = to.width;
    out.height = to.height;
    out.channels = config.input.has_alpha ? 4 : 3;
    out.pixels.resize(std::size_t(to.width) * to.height * 4);
    // The decoder writes into the picture's own pixels: nothing of the library's to free.
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.width = int(to.width);
    config.output.height = int(to.height);
    config.output.u.RGBA.rgba = reinterpret_cast<std::uint8_t*>(out.pixels.data());
    config.output.u.RGBA.stride = int(to.width) * 4;
    config.output.u.RGBA.size = out.pixels.size();
    WebPIDecoder* decoder = WebPIDecode(nullptr, 0, &config);
    if (!decoder) return Unexpected(broken);
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    for (std::size_t given = 0; given < bytes.size() && status == VP8_STATUS_SUSPENDED;) {
        if (stopped(stop)) {
            WebPIDelete(decoder);
            return Unexpected(refuse(kStopped));
        }
        given = std::min(bytes.size(), given + kPiece);
        status = WebPIUpdate(decoder, data, given);
    }
    WebPIDelete(decoder);
    if (status != VP8_STATUS_OK) return Unexpected(broken);
    return out;
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    bool warned = false;
};

void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void jpeg_note(j_common_ptr info, int level) {
    if (level < 0) reinterpret_cast<JpegError*>(info->err)->warned = true;
}

// A JPEG decoded at the smallest of its built-in scales (1/1 to 1/8) still as large as `to`,
// row by row into a shrink to `to`; none for a kind this path does not take (CMYK, a damaged
// stream) or a stream that breaks, with `why` set for the latter.
std::optional<Rgba> jpeg_rows(std::string_view bytes, Size to, std::string& why,
                              const std::atomic<bool>* stop) {
    jpeg_decompress_struct info{};
    JpegError error{};
    std::vector<unsigned char> row;
    std::optional<Shrink> shrink;
    std::optional<Rgba> out;
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = jpeg_fail;
    error.mgr.emit_message = jpeg_note;
    // Objects that live across the jump are made above; only their contents change below.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        why = "the JPEG image cannot be decoded";
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    const int channels = info.num_components == 1 ? 1 : 3;
    info.out_color_space = JCS_EXT_RGBA;
    info.scale_num = 1;
    info.scale_denom = 1;
    for (unsigned denom : {8u, 4u, 2u}) {
        if ((info.image_width + denom - 1) / denom >= to.width &&
            (info.image_height + denom - 1) / denom >= to.height) {
            info.scale_denom = denom;
            break;
        }
    }
    jpeg_start_decompress(&info);
    const Size scaled{info.output_width, info.output_height};
    if (info.output_components != 4 || scaled.width == 0 || scaled.height == 0) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    const Size target = fitted(scaled, std::max(to.width, to.height));
    shrink.emplace(scaled, target);
    row.resize(std::size_t(scaled.width) * 4);
    while (info.output_scanline < info.output_height) {
        if (stopped(stop)) {
            jpeg_destroy_decompress(&info);
            why = kStopped;
            return std::nullopt;
        }
        const std::uint32_t y = info.output_scanline;
        JSAMPROW rows[1] = {row.data()};
        if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
        shrink->add(row.data(), y);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    // A damaged stream libjpeg patched over is left to the whole decode, which judges it as
    // it always has.
    if (error.warned) return std::nullopt;
    out.emplace();
    out->width = target.width;
    out->height = target.height;
    out->pixels = shrink->finish();
    out->channels = channels;
    return out;
}

bool is_jpeg(std::string_view b) { return b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF"; }

}  // namespace

bool decodes_within(std::string_view bytes) {
    return bytes.substr(0, 8) == "\x89PNG\r\n\x1a\n" || is_webp(bytes) || is_jpeg(bytes);
}

Result<Rgba> decode_rgba_within(std::string_view bytes, std::uint32_t max_side,
                                const std::atomic<bool>* stop) {
    const std::optional<Size> size = probe(bytes);
    if (!size) return Unexpected(refuse("not an image this program can read"));
    const std::uint64_t pixels = std::uint64_t(size->width) * size->height;
    if (pixels == 0) return Unexpected(refuse("the image has no pixels"));
    if (pixels > limits::kImageMaxDeclaredPixels)
        return Unexpected(refuse(fmt::format("the image has {}x{} pixels, more than the limit of {}",
                                             size->width, size->height, limits::kImageMaxDeclaredPixels)));
    Size to = fitted(*size, max_side);
    // However large it is drawn, a picture is decoded into no more than the budget.
    if (std::uint64_t(to.width) * to.height > limits::kImageMaxDrawnPixels) {
        const double scale =
            std::sqrt(double(limits::kImageMaxDrawnPixels) / (double(to.width) * double(to.height)));
        to = Size{std::max<std::uint32_t>(1, std::uint32_t(double(to.width) * scale)),
                  std::max<std::uint32_t>(1, std::uint32_t(double(to.height) * scale))};
    }
    const bool smaller = to.width != size->width || to.height != size->height;
    if (bytes.substr(0, 8) == "\x89PNG\r\n\x1a\n" && smaller)
        return png_within(bytes, *size, to, stop);
    if (is_webp(bytes) && smaller) return webp_within(bytes, to, stop);
    if (is_jpeg(bytes) && smaller) {
        // What libjpeg cannot take whole is left to the whole decode, which judges it as before.
        std::string why;
        if (std::optional<Rgba> small = jpeg_rows(bytes, to, why, stop)) return std::move(*small);
    }
    if (stopped(stop)) return Unexpected(refuse(kStopped));
    // The rest (GIF, BMP, a JPEG libjpeg cannot take) is decoded whole first, within the budget.
    if (pixels > limits::kImageMaxPixels)
        return Unexpected(refuse(fmt::format("the image has {}x{} pixels, more than the {} it may be decoded at whole",
                                             size->width, size->height, limits::kImageMaxPixels)));
    auto whole = decode_rgba(bytes);
    if (!whole || (to.width == whole->width && to.height == whole->height)) return whole;
    Shrink shrink(Size{whole->width, whole->height}, to);
    for (std::uint32_t y = 0; y < whole->height; ++y)
        shrink.add(
            reinterpret_cast<const unsigned char*>(whole->pixels.data()) + std::size_t(y) * whole->width * 4,
            y);
    std::string().swap(whole->pixels);
    Rgba out;
    out.width = to.width;
    out.height = to.height;
    out.pixels = shrink.finish();
    out.channels = whole->channels;
    return out;
}

}  // namespace ovisto::image
