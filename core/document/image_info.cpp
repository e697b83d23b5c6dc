/*
 * Measures encoded images and decodes TIFF pages to RGBA entirely from memory. A size query tries
 * stb_image, then WebP, then libtiff, and the first to report a usable size wins. Both entry
 * points reach libtiff through one short-lived adapter, whose callbacks share a read position over
 * the caller's bytes and whose destructor closes the handle on every return path.
 */
#include "core/document/image_info.hpp"

#include <tiffio.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include <stb/stb_image.h>
#include <webp/decode.h>

namespace ovisto::document {

namespace {

// A TIFF read from memory through libtiff's client callbacks, silent about what it finds.
struct Tiff {
    // Borrowed, not copied: the caller's bytes must outlive this object.
    std::string_view bytes;
    std::uint64_t at = 0;
    // Stays null when the constructor turns the bytes away or libtiff cannot open them; check it
    // before calling size().
    TIFF* handle = nullptr;

    explicit Tiff(std::string_view b) : bytes(b) {
        if (bytes.size() < 8 || !(bytes.starts_with("II*") || bytes.starts_with("MM\0*"))) return;
        // Quiet for this file only: the library's own handlers are the process's.
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, &Tiff::quiet, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options, &Tiff::quiet, nullptr);
        // The "m" turns memory mapping off, so libtiff fetches data through read and seek. It
        // keeps `this` as client data, so the object must stay at its address.
        handle = TIFFClientOpenExt("image", "rm", this, &Tiff::read, &Tiff::write, &Tiff::seek, &Tiff::close,
                                   &Tiff::length, &Tiff::map, &Tiff::unmap, options);
        TIFFOpenOptionsFree(options);
    }
    ~Tiff() {
        if (handle) TIFFClose(handle);
    }
    // A copy would close the same handle a second time.
    Tiff(const Tiff&) = delete;
    Tiff& operator=(const Tiff&) = delete;

    std::optional<PixelSize> size() const {
        // A missing tag leaves its zero in place, which then yields no size.
        std::uint32_t w = 0, h = 0;
        TIFFGetField(handle, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(handle, TIFFTAG_IMAGELENGTH, &h);
        if (w == 0 || h == 0) return std::nullopt;
        return PixelSize{w, h};
    }

    static tmsize_t read(thandle_t self, void* buf, tmsize_t n) {
        auto* t = static_cast<Tiff*>(self);
        if (n <= 0 || t->at >= t->bytes.size()) return 0;
        // Clamped to what is left: with 10 bytes and `at` 8, a request for 4 copies 2.
        const std::size_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), t->bytes.size() - t->at);
        std::memcpy(buf, t->bytes.data() + t->at, count);
        t->at += count;
        return static_cast<tmsize_t>(count);
    }
    // Nonzero tells libtiff the message is handled, so its global handler is not called.
    static int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }
    static tmsize_t write(thandle_t, void*, tmsize_t) { return 0; }
    static toff_t seek(thandle_t self, toff_t off, int whence) {
        auto* t = static_cast<Tiff*>(self);
        std::uint64_t base = whence == SEEK_CUR ? t->at : whence == SEEK_END ? t->bytes.size() : 0;
        // May land past the end; read then returns 0.
        t->at = base + off;
        return t->at;
    }
    static int close(thandle_t) { return 0; }
    static toff_t length(thandle_t self) { return static_cast<Tiff*>(self)->bytes.size(); }
    static int map(thandle_t, void**, toff_t*) { return 0; }
    static void unmap(thandle_t, void*, toff_t) {}
};

}  // namespace

std::optional<PixelSize> image_pixel_size(std::string_view bytes) {
    // stb_image takes the length as an int.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    int w = 0, h = 0, comp = 0;
    if (stbi_info_from_memory(data, static_cast<int>(bytes.size()), &w, &h, &comp) && w > 0 && h > 0)
        return PixelSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    if (WebPGetInfo(data, bytes.size(), &w, &h) && w > 0 && h > 0)
        return PixelSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    if (Tiff tiff(bytes); tiff.handle) return tiff.size();
    return std::nullopt;
}

std::optional<RgbaPixels> decode_tiff(std::string_view bytes, std::uint64_t max_pixels) {
    Tiff tiff(bytes);
    if (!tiff.handle) return std::nullopt;
    const std::optional<PixelSize> size = tiff.size();
    // Multiplied in 64 bits and checked before allocating: 65536 x 65536 would wrap to 0 in 32.
    if (!size || std::uint64_t{size->width} * size->height > max_pixels) return std::nullopt;
    RgbaPixels out;
    out.size = *size;
    out.pixels.resize(std::size_t{size->width} * size->height * 4);
    auto* words = reinterpret_cast<std::uint32_t*>(out.pixels.data());
    if (!TIFFReadRGBAImageOriented(tiff.handle, size->width, size->height, words, ORIENTATION_TOPLEFT, 0))
        return std::nullopt;
    // libtiff packs red in the low byte of each word, so shifting gives R, G, B, A on either byte
    // order: 0xFF332211 becomes 11 22 33 FF.
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
        std::uint32_t v;
        std::memcpy(&v, out.pixels.data() + i, 4);
        out.pixels[i] = static_cast<std::uint8_t>(TIFFGetR(v));
        out.pixels[i + 1] = static_cast<std::uint8_t>(TIFFGetG(v));
        out.pixels[i + 2] = static_cast<std::uint8_t>(TIFFGetB(v));
        out.pixels[i + 3] = static_cast<std::uint8_t>(TIFFGetA(v));
    }
    return out;
}

}  // namespace ovisto::document
