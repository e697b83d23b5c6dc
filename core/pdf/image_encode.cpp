/*
 * Turns an RGBA pixel buffer into a complete PNG or JPEG held in a string, through libpng and
 * libjpeg. Both encoders check the pixel count first, register a failure callback, set the resume
 * point and then feed the image one row at a time. The callback stores the library's message and
 * jumps back, where the encoder destroys the library's structures and returns that message as the
 * error. Nothing is shared between calls.
 */
#include "core/pdf/image_encode.hpp"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <vector>

namespace ovisto::pdf {

namespace {

// Both libraries report errors by longjmp: nothing with a destructor is made between the
// setjmp and the end of the encoding.

struct PngState {
    // Borrowed: the string is a local of encode_png and collects the file as libpng emits it.
    std::string* out;
    std::string message;
};

void png_write_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    state->out->append(reinterpret_cast<const char*>(data), length);
}

// A string has nothing to flush, but a null callback would make libpng install its own, which
// expects a FILE.
void png_flush_nothing(png_structp) {}

// libpng requires that this does not return, so the message is copied out before the jump.
void png_fail(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    state->message = message ? message : "PNG encoding failed";
    png_longjmp(png, 1);
}

void png_warn(png_structp, png_const_charp) {}

struct JpegError {
    // Must stay the first member: jpeg_fail turns libjpeg's pointer to it into a JpegError
    // pointer.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

}  // namespace

std::expected<std::string, std::string> encode_png(const pdf::RgbaImage& image, unsigned dpi) {
    // The size_t operand keeps the product from wrapping in 32 bits: 40000 x 40000 pixels need
    // 6,400,000,000 bytes.
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() < std::size_t{image.width} * image.height * 4)
        return std::unexpected("empty or short image");
    std::string out;
    out.reserve(image.pixels.size() / 8);
    PngState state{&out, {}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, png_fail, png_warn);
    if (!png) return std::unexpected("out of memory");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return std::unexpected("out of memory");
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::unexpected(state.message);
    }
    png_set_write_fn(png, &state, png_write_bytes, png_flush_nothing);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    // pHYs counts pixels per metre, rounded to nearest: 300 / 0.0254 + 0.5 is about 11811.5, which
    // gives 11811.
    const auto per_metre = static_cast<png_uint_32>(dpi / 0.0254 + 0.5);
    png_set_pHYs(png, info, per_metre, per_metre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    const std::size_t stride = std::size_t{image.width} * 4;
    for (std::uint32_t y = 0; y < image.height; ++y)
        png_write_row(png, const_cast<png_bytep>(image.pixels.data() + y * stride));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::expected<std::string, std::string> encode_jpeg(const pdf::RgbaImage& image, int quality, unsigned dpi,
                                                    bool gray) {
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() < std::size_t{image.width} * image.height * 4)
        return std::unexpected("empty or short image");
    const int components = gray ? 1 : 3;
    std::vector<unsigned char> row(std::size_t{image.width} * components);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct cinfo{};
    JpegError err{};
    // The default error_exit ends the process, so it is replaced, and before jpeg_create_compress,
    // which can fail too.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        return std::unexpected(std::string(err.message));
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = components;
    cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    // Reads in_color_space, so that is set above; it also resets quality and density, so those
    // come after.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (dpi > 0) {
        cinfo.density_unit = 1;  // dots per inch
        cinfo.X_density = static_cast<UINT16>(dpi);
        cinfo.Y_density = static_cast<UINT16>(dpi);
    }
    jpeg_start_compress(&cinfo, TRUE);
    const std::uint8_t* src = image.pixels.data();
    while (cinfo.next_scanline < cinfo.image_height) {
        for (std::uint32_t x = 0; x < image.width; ++x, src += 4) {
            if (gray) {
                // No luminance is computed: a pixel of 200, 10, 10 becomes 200.
                row[x] = src[0];
            } else {
                row[3 * x] = src[0];
                row[3 * x + 1] = src[1];
                row[3 * x + 2] = src[2];
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Flushes the last data and sets buffer and size, so neither is read before.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    // libjpeg allocated it with malloc, and jpeg_destroy_compress leaves it to the caller.
    std::free(buffer);
    return bytes;
}

}  // namespace ovisto::pdf
