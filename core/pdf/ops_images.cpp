// Images to PDF: one A4 page per image; JPEG files and plain PNGs go in unchanged (a PNG's
// compressed rows with their predictors, a palette as indexed colour), others losslessly.
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>

#include <jerror.h>
#include <jpeglib.h>

#include "core/base/atomic_write.hpp"
#include "core/base/image_decode.hpp"
#include "core/base/limits.hpp"
#include "core/pdf/ops.hpp"
#include "core/pdf/ops_doc.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include "core/pdf/qpdf_error.hpp"

namespace ovisto::ops {

namespace {

// A4 in points, upright: 210 by 297 mm at 72 points to the inch. A wide image gets a page with the
// two swapped.
constexpr float kA4Width = 595.276f;
constexpr float kA4Height = 841.89f;

// The casts to unsigned char matter: where char is signed, a byte such as 0x90 would sign-extend
// and spoil the sum. Bytes 01 90 give 1 * 256 + 144 = 400. Nothing checks the range here, so the
// caller must already know that i + 1 lies inside the view.
unsigned be16(std::string_view b, std::size_t i) {
    return (static_cast<unsigned char>(b[i]) << 8) | static_cast<unsigned char>(b[i + 1]);
}

// Decoded pixels flattened onto white, with the colour space they are stored in.
struct Pixels {
    // Samples are 8 bits each with no row padding, one byte per pixel for gray and three for RGB,
    // which is what image_dictionary describes to the PDF reader.
    std::uint32_t width = 0, height = 0;
    std::string color_space;
    std::string samples;
};

// The route for images that cannot go in as they are. The decoder's pixels are laid onto white by
// flatten_alpha, since the image dictionary written for them has no soft mask to carry
// transparency. Errors are prefixed with the path, because a job may hold many images.
Result<Pixels> decode(const std::string& bytes, const std::filesystem::path& path) {
    const std::string shown = path.string();
    Result<image::Rgba> decoded = image::decode_rgba(bytes);
    if (!decoded) return Unexpected(CoreError::pdf(fmt::format("{}: {}", shown, decoded.error().text)));
    const int w = int(decoded->width), h = int(decoded->height), comp = decoded->channels;
    std::string rgba = std::move(decoded->pixels);
    Pixels result;
    result.width = static_cast<std::uint32_t>(w);
    result.height = static_cast<std::uint32_t>(h);
    std::string rgb = flatten_alpha(rgba);
    // Releases the RGBA buffer before the gray copy is built, so the large buffers are not all
    // held at once.
    rgba = std::string();
    // One channel is gray, two are gray with alpha. Alpha has already been flattened, and blending
    // equal channels onto white leaves them equal, so both cases can keep one byte in three.
    if (comp == 1 || comp == 2) {
        // Gray images decode with equal channels: the luminance is any one of them.
        result.color_space = "/DeviceGray";
        result.samples.resize(rgb.size() / 3);
        for (std::size_t i = 0; i < result.samples.size(); ++i) result.samples[i] = rgb[i * 3];
    } else {
        result.color_space = "/DeviceRGB";
        result.samples = std::move(rgb);
    }
    return result;
}


// The high half is widened to 32 bits before the shift. The caller guarantees four readable bytes
// at i.
std::uint32_t be32(std::string_view b, std::size_t i) {
    return (std::uint32_t{be16(b, i)} << 16) | be16(b, i + 2);
}

// A PNG that goes into the PDF as it is: its compressed rows carry PNG's own row filters,
// which a PDF reader undoes through /Predictor 15, and a palette stays an indexed colour
// space. Alpha, transparency chunks, interlacing and 16-bit samples need decoding instead.
struct PngStream {
    std::uint32_t width = 0, height = 0;
    // Bits per sample, not per pixel: an RGB image has 8 here and 3 in colors. Gray and palette
    // images keep colors at 1, as a palette row stores one index per pixel.
    unsigned bits = 8;
    unsigned colors = 1;
    std::string color_space;  // PDF text
    std::string data;         // the IDAT chunks joined: one zlib stream
};

// Decode is no failure: it sends the file on to the JPEG check and then to the general decoder,
// and it is also the answer for files that are not PNG at all. Truncated ends the job with an
// error.
enum class PngCheck { Passes, Decode, Truncated };

// Walks the chunks, gathering header, palette and compressed data, then decides whether a PDF can
// describe the result directly. `out` is filled along the way, so its contents mean something only
// when the answer is Passes. Chunk checksums are not compared; damage to the image data is left
// for png_rows_complete to find.
PngCheck png_stream(std::string_view b, PngStream& out) {
    if (b.size() < 8 || b.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) return PngCheck::Decode;
    std::size_t i = 8;
    bool header = false, end = false;
    unsigned type = 0;
    std::string palette;
    while (!end) {
        // A chunk costs 12 bytes besides its body: 4 of length, 4 of type and 4 of checksum.
        // Running out of file before IEND therefore counts as truncation, even when all the image
        // data has been seen.
        if (i + 12 > b.size()) return PngCheck::Truncated;
        const std::uint32_t length = be32(b, i);
        const std::string_view kind = b.substr(i + 4, 4);
        // Written as a subtraction so that a huge declared length cannot wrap a sum around; the
        // test above has made sure that the right side is not negative.
        if (length > b.size() - i - 12) return PngCheck::Truncated;
        const std::string_view body = b.substr(i + 8, length);
        if (kind == "IHDR") {
            if (length != 13) return PngCheck::Decode;
            out.width = be32(body, 0);
            out.height = be32(body, 4);
            out.bits = static_cast<unsigned char>(body[8]);
            type = static_cast<unsigned char>(body[9]);
            // The three bytes are the compression method, the filter method and the interlace
            // method. Zero in all of them is what /FlateDecode with PNG predictors can undo row by
            // row.
            if (body[10] != 0 || body[11] != 0 || body[12] != 0) return PngCheck::Decode;  // interlaced
            header = true;
        } else if (!header) {
            return PngCheck::Decode;
        } else if (kind == "PLTE") {
            palette = std::string(body);
        } else if (kind == "tRNS") {
            return PngCheck::Decode;
        } else if (kind == "IDAT") {
            // The zlib stream may be split anywhere between IDAT chunks, so the bodies are joined
            // before anything inflates them.
            out.data.append(body);
        } else if (kind == "IEND") {
            end = true;
        }
        i += 12 + length;
    }
    if (out.width == 0 || out.height == 0 || out.data.empty()) return PngCheck::Decode;
    // Colour types 4 and 6 carry alpha and match none of the branches below, and 16-bit samples
    // fail the depth tests, so both end up in the decoder.
    const bool depth_ok = out.bits == 1 || out.bits == 2 || out.bits == 4 || out.bits == 8;
    if (type == 0 && depth_ok) {
        out.color_space = "/DeviceGray";
    } else if (type == 2 && out.bits == 8) {
        out.color_space = "/DeviceRGB";
        // The palette must be whole RGB triples, 256 at most, hence 768 bytes. /Indexed wants the
        // highest index rather than the count: a palette of 6 bytes has two colours and is written
        // with 1.
        out.colors = 3;
    } else if (type == 3 && depth_ok && !palette.empty() && palette.size() % 3 == 0 && palette.size() <= 768) {
        std::string hex;
        for (char c : palette) hex += fmt::format("{:02X}", static_cast<unsigned char>(c));
        out.color_space = fmt::format("[/Indexed /DeviceRGB {} <{}>]", palette.size() / 3 - 1, hex);
    } else {
        return PngCheck::Decode;
    }
    return PngCheck::Passes;
}

// Whether the rows inflate to exactly what the header promises (a filter byte, then the
// packed samples, per row): a cut or damaged stream would make a broken page.
bool png_rows_complete(const PngStream& png) {
    // The bits of a row are rounded up to whole bytes, then one filter byte is added. A 1-bit gray
    // row of 10 pixels takes (10 + 7) / 8 + 1 = 3 bytes, an 8-bit RGB row of 10 takes 30 + 1 = 31.
    // The caller has already held the pixel count to the limit, which bounds what is inflated
    // here.
    const std::uint64_t row = (std::uint64_t{png.width} * png.colors * png.bits + 7) / 8 + 1;
    const std::uint64_t expected = row * png.height;
    try {
        Pl_Buffer sink("png rows");
        Pl_Flate inflate("png rows", &sink, Pl_Flate::a_inflate);
        inflate.write(reinterpret_cast<const unsigned char*>(png.data.data()), png.data.size());
        // finish() has to come before getBuffer(), which hands over a buffer the caller must free;
        // the unique_ptr does that.
        inflate.finish();
        std::unique_ptr<Buffer> rows(sink.getBuffer());
        // Data can inflate without an exception and still give too few or too many bytes, so the
        // size is compared exactly. It also keeps the filter byte reads below inside the buffer.
        if (rows->getSize() != expected) return false;
        const unsigned char* p = rows->getBuffer();
        // PNG defines row filters 0 to 4. A larger value at the start of a row means that the data
        // is damaged or does not match the header's row length.
        for (std::uint64_t r = 0; r < png.height; ++r)
            if (p[r * row] > 4) return false;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// zlib data when it saves at least 20 bytes.
std::optional<std::string> deflated(const std::string& raw) {
    try {
        Pl_Buffer sink("image");
        Pl_Flate flate("image", &sink, Pl_Flate::a_deflate);
        flate.write(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
        flate.finish();
        std::unique_ptr<Buffer> buffer(sink.getBuffer());
        // For 100 raw bytes a result of 80 is used and one of 81 is not. None is also the answer
        // when compression throws, and the caller then stores the samples without a filter.
        if (buffer->getSize() + 20 > raw.size()) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// Steps through the marker segments to the frame header and takes size and colour space from
// there, without decoding. None means that the JPEG cannot be embedded by this route, for example
// with 12-bit samples or two components; images_to_pdf then tries the decoder.
std::optional<JpegHeader> jpeg_header(std::string_view b) {
    if (b.size() < 6 || static_cast<unsigned char>(b[0]) != 0xFF || static_cast<unsigned char>(b[1]) != 0xD8)
        return std::nullopt;
    bool adobe = false;
    std::size_t i = 2;
    while (i + 4 <= b.size()) {
        if (static_cast<unsigned char>(b[i]) != 0xFF) return std::nullopt;
        const unsigned m = static_cast<unsigned char>(b[i + 1]);
        // A marker may be preceded by extra 0xFF fill bytes. Moving one byte lets the last of them
        // serve as the marker's prefix.
        if (m == 0xFF) {
            i += 1;
            continue;
        }
        // These markers (TEM, the restart markers and the start of image) have no length field, so
        // reading one would skip over unrelated bytes.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
            i += 2;
            continue;
        }
        if (m == 0xEE && i + 9 <= b.size() && b.substr(i + 4, 5) == "Adobe") adobe = true;
        // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // conditioning). From i, the frame holds its marker in 2 bytes, length in 2, precision in
        // 1, height in 2, width in 2 and the component count in 1, so 10 bytes must be present.
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            if (i + 10 > b.size()) return std::nullopt;
            if (static_cast<unsigned char>(b[i + 4]) != 8) return std::nullopt;
            const unsigned components = static_cast<unsigned char>(b[i + 9]);
            if (components != 1 && components != 3 && components != 4) return std::nullopt;
            JpegHeader header;
            header.color_space = components == 1 ? "/DeviceGray" : components == 3 ? "/DeviceRGB" : "/DeviceCMYK";
            header.height = be16(b, i + 5);
            // Adobe's four-component files store the inks inverted. The caller answers this flag
            // with a /Decode array that turns each component round; without it the page would look
            // like a negative.
            header.width = be16(b, i + 7);
            // The APP14 segment comes before the frame in every writer that makes one.
            header.inverted = components == 4 && adobe;
            return header;
        }
        // The stored length counts its own two bytes but not the marker's. Even a length of 0
        // moves i on by 2, so the loop ends on malformed input as well.
        i += 2 + be16(b, i + 2);
    }
    return std::nullopt;
}

namespace {

// Where the entropy-coded data of the first scan begins; none when the markers before it
// do not hold together.
std::optional<std::size_t> first_scan_data(std::string_view b) {
    if (b.size() < 4 || static_cast<unsigned char>(b[0]) != 0xFF || static_cast<unsigned char>(b[1]) != 0xD8)
        return std::nullopt;
    // Segments up to the first scan; the APP segments may hold a thumbnail with its own end.
    std::size_t i = 2;
    // The same walk as in jpeg_header, but it goes on past the frame header to the scan header
    // (DA). An end marker (D9) met before it means that there is no image data.
    while (i + 4 <= b.size()) {
        if (static_cast<unsigned char>(b[i]) != 0xFF) return std::nullopt;
        const unsigned m = static_cast<unsigned char>(b[i + 1]);
        if (m == 0xFF) {
            i += 1;
            continue;
        }
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
            i += 2;
            continue;
        }
        if (m == 0xD9) return std::nullopt;
        const std::size_t length = be16(b, i + 2);
        i += 2 + length;
        if (m == 0xDA) return i > b.size() ? std::nullopt : std::optional<std::size_t>(i);
    }
    return std::nullopt;
}

// Reached from the libjpeg callbacks through client_data, which ties the error manager, the jump
// target and the finding together for one decode.
struct EntropyCheck {
    jpeg_error_mgr err;
    std::jmp_buf jump;
    bool short_data = false;
};

// libjpeg requires that error_exit does not return, and its default ends the process. The jump
// skips C++ destructors, so the code that runs after setjmp in entropy_data_whole should hold no
// objects that need one.
[[noreturn]] void entropy_check_exit(j_common_ptr c) { std::longjmp(static_cast<EntropyCheck*>(c->client_data)->jump, 1); }

// Negative levels are warnings. Replacing the default handler also keeps libjpeg from printing
// them.
void entropy_check_message(j_common_ptr c, int level) {
    // The decoder needed bits past the end of the data: an image cut short, not just unmarked.
    if (level < 0 && c->err->msg_code == JWRN_HIT_MARKER) static_cast<EntropyCheck*>(c->client_data)->short_data = true;
}

// Whether every scan's data is there, decoding it all (at an eighth of the size: the entropy
// decoding is what runs out). False when the decoder refuses the image or it stops early.
bool entropy_data_whole(std::string_view b, std::uint64_t pixels) {
    // libjpeg takes the size as unsigned long, which has 32 bits on some platforms, so a longer
    // input is refused before the cast could shorten it.
    if (pixels == 0 || pixels > limits::kImageMaxDeclaredPixels || b.size() > ULONG_MAX) return false;
    EntropyCheck check;
    jpeg_decompress_struct info;
    info.err = jpeg_std_error(&check.err);
    check.err.error_exit = entropy_check_exit;
    check.err.emit_message = entropy_check_message;
    info.client_data = &check;
    jpeg_create_decompress(&info);
    if (setjmp(check.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // When memory input runs out, libjpeg supplies an end marker of its own. A whole image that
    // lacks its marker decodes without asking for more bits, while a cut one runs into the
    // supplied marker and sets short_data.
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(b.data()), static_cast<unsigned long>(b.size()));
    jpeg_read_header(&info, TRUE);
    // The pixels are thrown away, so size, transform and upsampling are all set for speed. These
    // settings do not reduce the entropy decoding, which is the part under test.
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&info);
    const std::size_t stride = std::size_t(info.output_width) * std::size_t(info.output_components);
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               static_cast<JDIMENSION>(stride), 1);
    while (info.output_scanline < info.output_height && !check.short_data) jpeg_read_scanlines(&info, row, 1);
    bool whole = !check.short_data;
    // A progressive image may also stop between scans: then some coefficient was never
    // refined to its last bit.
    if (whole && info.progressive_mode && info.coef_bits) {
        // coef_bits holds, per component and coefficient, the low bits still unrefined, or -1 when
        // no scan has touched it. Zero throughout means that the last refinement arrived.
        for (int c = 0; c < info.num_components && whole; ++c)
            for (int k = 0; k < DCTSIZE2 && whole; ++k) whole = info.coef_bits[c][k] == 0;
    }
    // Finishing before all rows have been read is an error in libjpeg, so it is left out after an
    // early stop; destroying the decoder releases the memory in both cases.
    if (whole) jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return whole;
}

}  // namespace

// Looks for the end marker first, which needs no decoding, and decodes when there is none.
// Searching from the first scan's data matters: a thumbnail in an earlier segment has an end
// marker that says nothing about the main image. Inside entropy-coded data a literal FF is
// followed by 00, so FF D9 there cannot be picture data.
JpegEnd jpeg_end(std::string_view b) {
    const std::optional<std::size_t> data = first_scan_data(b);
    if (!data) return JpegEnd::Cut;
    for (std::size_t k = *data; k + 1 < b.size(); ++k)
        if (static_cast<unsigned char>(b[k]) == 0xFF && static_cast<unsigned char>(b[k + 1]) == 0xD9) return JpegEnd::Marked;
    // Many writers leave the end marker out: the image is whole when its data is.
    const std::optional<JpegHeader> header = jpeg_header(b);
    if (!header) return JpegEnd::Cut;
    return entropy_data_whole(b, std::uint64_t{header->width} * header->height) ? JpegEnd::Unmarked : JpegEnd::Cut;
}

bool jpeg_complete(std::string_view b) { return jpeg_end(b) != JpegEnd::Cut; }

// The colour space is placed in the text as given, so it must already be PDF syntax with its
// slash. The depth is fixed at 8, which is why the PNG route writes its own dictionary.
std::string image_dictionary(std::uint32_t width, std::uint32_t height, std::string_view color_space) {
    return fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace {} /BitsPerComponent 8 >>",
                       width, height, color_space);
}

// Blends each channel with white by its alpha: 100 at alpha 128 becomes (100 * 128 + 255 * 127) /
// 255 = 177. Alpha 255 keeps the colour and alpha 0 gives white. Bytes at the end that do not fill
// a pixel are dropped, so 10 bytes in give 6 out.
std::string flatten_alpha(std::string_view rgba) {
    std::string rgb(rgba.size() / 4 * 3, '\0');
    for (std::size_t p = 0, o = 0; p + 3 < rgba.size(); p += 4, o += 3) {
        const unsigned a = static_cast<unsigned char>(rgba[p + 3]);
        for (std::size_t k = 0; k < 3; ++k) {
            const unsigned c = static_cast<unsigned char>(rgba[p + k]);
            rgb[o + k] = static_cast<char>((c * a + 255 * (255 - a)) / 255);
        }
    }
    return rgb;
}

// Builds the whole document in memory and saves it last, so a bad image or a cancel along the way
// leaves no output. Each image takes one of three routes: PNG data as stored, the JPEG file as
// stored, or decoded samples. One failing image fails the job.
Status images_to_pdf(const std::vector<std::filesystem::path>& images, const std::filesystem::path& out,
                     const CancelToken& cancel) {
    if (images.empty()) return Unexpected(CoreError::pdf("no images to convert"));
    QPDF doc;
    doc.setSuppressWarnings(true);
    auto made = pdf::with_qpdf([&]() -> Status {
        doc.emptyPDF();
        QPDFObjectHandle tree = doc.getRoot().getKey("/Pages");
        QPDFObjectHandle kids = QPDFObjectHandle::newArray();
        for (const std::filesystem::path& path : images) {
            if (auto c = cancel.check(); !c) return c;
            auto bytes = read_file(path);
            if (!bytes) return Unexpected(bytes.error());
            QPDFObjectHandle image = doc.newStream();
            std::uint32_t w = 0, h = 0;
            // The kind is told from the leading bytes, so a wrong file extension makes no
            // difference.
            const bool is_jpeg = bytes->size() >= 2 && static_cast<unsigned char>((*bytes)[0]) == 0xFF &&
                                 static_cast<unsigned char>((*bytes)[1]) == 0xD8;
            // The decoder would fill a cut-off JPEG with grey; the JPEG itself would give
            // a page that readers draw half or not at all.
            if (is_jpeg) {
                const JpegEnd end = jpeg_end(*bytes);
                if (end == JpegEnd::Cut)
                    return Unexpected(CoreError::pdf(fmt::format("{}: the JPEG image is truncated", path.string())));
                // Readers that want the end marker find it.
                if (end == JpegEnd::Unmarked) *bytes += "\xFF\xD9";
            }
            // This runs for JPEGs too: they fail the signature test and come back as Decode, which
            // leads to the jpeg_header branch.
            PngStream png;
            const PngCheck png_check = png_stream(*bytes, png);
            if (png_check == PngCheck::Truncated)
                return Unexpected(CoreError::pdf(fmt::format("{}: the PNG image is truncated", path.string())));
            if (png_check == PngCheck::Passes) {
                const std::uint64_t pixels = std::uint64_t{png.width} * png.height;
                if (pixels > limits::kImageMaxDeclaredPixels)
                    return Unexpected(CoreError::pdf(fmt::format("{}: the image has {}x{} pixels, more than the limit of {}",
                                                                 path.string(), png.width, png.height,
                                                                 limits::kImageMaxDeclaredPixels)));
                if (!png_rows_complete(png))
                    return Unexpected(CoreError::pdf(fmt::format("{}: the PNG image is truncated or damaged", path.string())));
                w = png.width;
                h = png.height;
                QPDFObjectHandle dict = QPDFObjectHandle::parse(fmt::format(
                    "<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace {} /BitsPerComponent {} >>", w, h,
                    png.color_space, png.bits));
                for (const std::string& key : dict.getKeys()) image.getDict().replaceKey(key, dict.getKey(key));
                // The predictor parameters have to match the PNG header, because the reader
                // derives the length of a row from them and would otherwise look for filter bytes
                // in the wrong places.
                image.replaceStreamData(png.data, QPDFObjectHandle::newName("/FlateDecode"),
                                        QPDFObjectHandle::parse(fmt::format(
                                            "<< /Predictor 15 /Colors {} /BitsPerComponent {} /Columns {} >>",
                                            png.colors, png.bits, w)));
            } else if (auto jpeg = jpeg_header(*bytes)) {
                w = jpeg->width;
                h = jpeg->height;
                QPDFObjectHandle dict = QPDFObjectHandle::parse(image_dictionary(w, h, jpeg->color_space));
                for (const std::string& key : dict.getKeys()) image.getDict().replaceKey(key, dict.getKey(key));
                if (jpeg->inverted) image.getDict().replaceKey("/Decode", QPDFObjectHandle::parse("[1 0 1 0 1 0 1 0]"));
                image.replaceStreamData(*bytes, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
            } else {
                auto pixels = decode(*bytes, path);
                if (!pixels) return Unexpected(pixels.error());
                // The file's bytes are no longer needed once decoded, and are released before
                // compression allocates its own buffers.
                bytes = std::string();
                w = pixels->width;
                h = pixels->height;
                QPDFObjectHandle dict = QPDFObjectHandle::parse(image_dictionary(w, h, pixels->color_space));
                for (const std::string& key : dict.getKeys()) image.getDict().replaceKey(key, dict.getKey(key));
                if (auto packed = deflated(pixels->samples))
                    image.replaceStreamData(*packed, QPDFObjectHandle::newName("/FlateDecode"),
                                            QPDFObjectHandle::newNull());
                else
                    image.replaceStreamData(pixels->samples, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
            }
            // A JPEG frame header can declare a zero height or width. This stops it before the
            // divisions below.
            if (w == 0 || h == 0) return Unexpected(CoreError::pdf(fmt::format("{}: the image has no pixels", path.string())));
            const bool landscape = w > h;
            const float pw = landscape ? kA4Height : kA4Width;
            const float ph = landscape ? kA4Width : kA4Height;
            // The smaller ratio makes the image fit both ways with its proportions kept, and small
            // images are enlarged. For 1000x500 the page is 841.89 by 595.276 and the scale is
            // min(0.84189, 1.190552) = 0.84189, giving 841.89 by 420.945 with x = 0 and y =
            // 87.1655. A square image gets an upright page.
            const float scale = std::min(pw / static_cast<float>(w), ph / static_cast<float>(h));
            const float dw = static_cast<float>(w) * scale, dh = static_cast<float>(h) * scale;
            const float x = (pw - dw) * 0.5f, y = (ph - dh) * 0.5f;
            // An image is painted into the unit square, so the matrix carries its size in points
            // and the offset of its lower left corner.
            QPDFObjectHandle content = doc.newStream(fmt::format("q\n{} 0 0 {} {} {} cm\n/Im0 Do\nQ\n", pdf_real(dw),
                                                                 pdf_real(dh), pdf_real(x), pdf_real(y)));
            QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
            page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
            page.replaceKey("/Parent", tree);
            page.replaceKey("/MediaBox", QPDFObjectHandle::parse(fmt::format("[0 0 {} {}]", pdf_real(pw), pdf_real(ph))));
            QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
            xobjects.replaceKey("/Im0", image);
            QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
            resources.replaceKey("/XObject", xobjects);
            page.replaceKey("/Resources", resources);
            page.replaceKey("/Contents", content);
            kids.appendItem(doc.makeIndirectObject(page));
        }
        tree.replaceKey("/Kids", kids);
        // The tree is flat, so the number of kids is also the number of pages.
        tree.replaceKey("/Count", QPDFObjectHandle::newInteger(kids.getArrayNItems()));
        // The page tree was edited through plain object handles, which qpdf's page cache does not
        // notice by itself.
        doc.updateAllPagesCache();
        return {};
    });
    if (!made) return made;
    if (auto c = cancel.commit(); !c) return c;
    // The page content streams were added without a filter, so the compression option applies to
    // them.
    return save(doc, out, SaveOptions{.compress_uncompressed = true, .minimum_version = "1.5"});
}

}  // namespace ovisto::ops
