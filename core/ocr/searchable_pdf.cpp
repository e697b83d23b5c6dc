/*
 * Writes PDFs in which every page is one JPEG image with the recognised words laid over it as
 * invisible, selectable text. For each page the export first tries to reuse the JPEG bytes of the
 * source as they are, and otherwise takes the page's pixels and encodes them. Either way the page
 * goes to a writer that is created first, with one font shared by its pages, then given pages in
 * order, and finally consumed by saving. The result goes to a part file that is renamed over the
 * output at the end. Pixel measures become PDF points through one scale per page, pixels per point
 * (dpi / 72).
 */
#include "core/ocr/searchable_pdf.hpp"


#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <unistd.h>

#include <fmt/format.h>

#include "core/base/atomic_write.hpp"
#include "core/base/limits.hpp"
#include "core/base/utf8.hpp"
#include "core/ocr/ocr.hpp"
#include "core/ocr/text_layer_font.hpp"
#include "core/pdf/image_encode.hpp"
#include "core/pdf/qpdf_error.hpp"

namespace fs = std::filesystem;

namespace ovisto::ocr {

namespace {

std::atomic<bool> g_rename_fault{false};

using Obj = QPDFObjectHandle;

Obj name(const char* n) { return Obj::newName(n); }

std::string buffer_string(Pl_Buffer& buffer) {
    std::shared_ptr<Buffer> b = buffer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

// qpdf's writer is told not to touch stream data, so a stream is compressed here, and only
// when that saves at least 20 bytes.
Obj flate_stream(QPDF& pdf, const std::string& raw) {
    Pl_Buffer buffer("flate");
    Pl_Flate flate("deflate", &buffer, Pl_Flate::a_deflate);
    flate.write(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    flate.finish();
    std::string packed = buffer_string(buffer);
    Obj stream = pdf.newStream();
    if (packed.size() + 20 <= raw.size()) {
        stream.replaceStreamData(packed, name("/FlateDecode"), Obj::newNull());
    } else {
        stream.replaceStreamData(raw, Obj::newNull(), Obj::newNull());
    }
    return stream;
}

Obj real(float v) { return Obj::newReal(static_cast<double>(v), 4); }

// Stops at the first coloured pixel and ignores alpha. An image without pixels counts as gray.
bool is_gray(const pdf::RgbaImage& image) {
    const std::uint8_t* p = image.pixels.data();
    const std::uint8_t* end = p + image.pixels.size();
    for (; p + 3 < end; p += 4)
        if (p[0] != p[1] || p[1] != p[2]) return false;
    return true;
}

std::string fixed(double v, int places) { return fmt::format("{:.{}f}", v, places); }

}  // namespace

// --- JPEG sources

std::optional<JpegSource> jpeg_source(std::string bytes) {
    // Walks the marker segments from the start of the file to the first frame header and takes
    // size and component count from it; the image data is not decoded. The result carries the
    // whole input unchanged, since these bytes are later embedded as the page image.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    std::size_t i = 2;
    // Four bytes must remain, two for the marker and two for the length, so the reads up to b[i +
    // 3] stay inside the buffer.
    while (i + 4 <= n) {
        if (b[i] != 0xFF) return std::nullopt;
        const unsigned char marker = b[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA || (marker >= 0xD0 && marker <= 0xD7))
            return std::nullopt;  // scan data before any frame header
        // The length is big-endian and counts its own two bytes but not the marker. For bytes 00
        // 10 it is 16, and the next marker lies 2 + 16 = 18 bytes after this one. A length below 2
        // or one running past the end means a broken file.
        const std::size_t len = (std::size_t{b[i + 2]} << 8) | b[i + 3];
        if (len < 2 || i + 2 + len > n) return std::nullopt;
        // C4, C8 and CC lie within the range of frame markers but do not start a frame, so they
        // are skipped like other segments.
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            // Baseline, extended and progressive Huffman only: what PDF's DCTDecode reads.
            if (marker != 0xC0 && marker != 0xC1 && marker != 0xC2) return std::nullopt;
            // Eight bytes of segment reach up to b[i + 9], the component count, which is the last
            // byte read below.
            if (len < 8) return std::nullopt;
            const unsigned precision = b[i + 4];
            const std::uint32_t height = (std::uint32_t{b[i + 5]} << 8) | b[i + 6];
            const std::uint32_t width = (std::uint32_t{b[i + 7]} << 8) | b[i + 8];
            const unsigned comps = b[i + 9];
            if (precision != 8 || width == 0 || height == 0 || (comps != 1 && comps != 3)) return std::nullopt;
            JpegSource out;
            out.width = width;
            out.height = height;
            out.components = static_cast<std::uint8_t>(comps);
            // Moved only after the header fields were read, because b points into this string.
            out.bytes = std::move(bytes);
            return out;
        }
        i += 2 + len;
    }
    return std::nullopt;
}

// --- page content

std::string page_content(std::uint32_t width, std::uint32_t height, std::span<const OcrWord> words, float s) {
    // s is pixels per point. A 2550 x 3300 image at 300 dpi has s = 4.1667 and gives a page of 612
    // x 792 points. The cm matrix then stretches the image, which PDF draws in a unit square, over
    // that whole page.
    const float wp = static_cast<float>(width) / s;
    const float hp = static_cast<float>(height) / s;
    std::string out = fmt::format("q {} 0 0 {} 0 0 cm /{} Do Q\n", fixed(wp, 3), fixed(hp, 3), "Im0");
    // Text rendering mode 3 neither fills nor strokes the glyphs, so the words can be selected and
    // searched but do not show over the image.
    out += "BT\n3 Tr\n";
    for (std::size_t i = 0; i < words.size(); ++i) {
        const OcrWord& w = words[i];
        if (w.text.empty()) continue;
        const std::size_t chars = code_points(w.text).size();
        const float size = w.height / s;
        if (!(size > 0) || !(w.width > 0)) continue;
        std::string shown = w.text;
        // The space keeps neighbouring words of a line apart when text is copied. It is not
        // counted in chars, so the stretch below fits the word alone to its box.
        if (i + 1 < words.size() && words[i + 1].same_line(w)) shown += ' ';
        // Each glyph is 500/1000 of the font size wide, and Tz stretches the word to the width of
        // its box in percent. A 5-character word 250 px wide and 50 px high at 300 dpi has size 12
        // and width 60 points; unstretched it would take 5 * 12 * 0.5 = 30, so Tz is 200. The 500
        // must stay equal to the font's /DW.
        const float tz = (w.width / s) * 100.0f / (static_cast<float>(chars) * size * 500.0f / 1000.0f);
        const float x = w.left / s;
        // Word boxes count down from the top of the image, PDF counts up from the bottom of the
        // page. On a 792-point page at 300 dpi, a word with top 100 and height 50 gets y = 792 -
        // 150 / 4.1667 = 756, its bottom edge.
        const float y = hp - (w.top + w.height) / s;
        // Tm sets an absolute position, so a skipped word does not shift those after it.
        out += fmt::format("/{} {} Tf\n{} Tz\n1 0 0 1 {} {} Tm\n<{}> Tj\n", "F1", fixed(size, 2), fixed(tz, 2),
                           fixed(x, 2), fixed(y, 2), utf16_hex(shown));
    }
    out += "ET\n";
    return out;
}

// --- the writer

struct SearchablePdf::Impl {
    // Declared before the object handles that refer to it, so it is destroyed after them.
    QPDF document;
    Obj pages;
    Obj font;
    // Finished pages in output order; they join the page tree only when save writes /Kids.
    std::vector<Obj> kids;

    // width and height are those of the image the words were measured on and set the page size;
    // they may differ from the pixel size of the embedded JPEG. Image and font are referenced
    // under the names /Im0 and /F1, which must match those written by page_content.
    Status add(Obj image, std::uint32_t width, std::uint32_t height, std::span<const OcrWord> words, float s) {
        const float wp = static_cast<float>(width) / s;
        const float hp = static_cast<float>(height) / s;
        Obj content = flate_stream(document, page_content(width, height, words, s));
        Obj fonts = Obj::newDictionary();
        fonts.replaceKey("/F1", font);
        Obj xobjects = Obj::newDictionary();
        xobjects.replaceKey("/Im0", image);
        Obj resources = Obj::newDictionary();
        resources.replaceKey("/Font", fonts);
        resources.replaceKey("/XObject", xobjects);
        Obj page = Obj::newDictionary();
        page.replaceKey("/Type", name("/Page"));
        page.replaceKey("/Parent", pages);
        page.replaceKey("/MediaBox", Obj::newArray({Obj::newInteger(0), Obj::newInteger(0), real(wp), real(hp)}));
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", content);
        kids.push_back(document.makeIndirectObject(page));
        return {};
    }

    // The JPEG goes in undecoded, with DCTDecode as its filter. Width, height and gray must
    // therefore describe the JPEG itself, not the page it is placed on.
    Obj image_stream(const std::string& jpeg, std::uint32_t width, std::uint32_t height, bool gray) {
        Obj image = document.newStream();
        image.replaceStreamData(jpeg, name("/DCTDecode"), Obj::newNull());
        Obj dict = image.getDict();
        dict.replaceKey("/Type", name("/XObject"));
        dict.replaceKey("/Subtype", name("/Image"));
        dict.replaceKey("/Width", Obj::newInteger(width));
        dict.replaceKey("/Height", Obj::newInteger(height));
        dict.replaceKey("/ColorSpace", name(gray ? "/DeviceGray" : "/DeviceRGB"));
        dict.replaceKey("/BitsPerComponent", Obj::newInteger(8));
        return image;
    }
};

SearchablePdf::SearchablePdf(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SearchablePdf::SearchablePdf(SearchablePdf&&) noexcept = default;
SearchablePdf& SearchablePdf::operator=(SearchablePdf&&) noexcept = default;
SearchablePdf::~SearchablePdf() = default;

Result<SearchablePdf> SearchablePdf::create() {
    return pdf::with_qpdf([]() -> Result<SearchablePdf> {
        auto impl = std::make_unique<Impl>();
        QPDF& doc = impl->document;
        doc.emptyPDF();
        impl->pages = doc.getRoot().getKey("/Pages");

        const std::vector<std::uint8_t> program = text_layer_truetype();
        Obj font_file = flate_stream(doc, std::string(program.begin(), program.end()));
        // /Length1 is the size of the font program before compression, whether or not flate_stream
        // compressed it.
        font_file.getDict().replaceKey("/Length1", Obj::newInteger(static_cast<long long>(program.size())));
        std::string gid_map;
        gid_map.reserve(131072);
        // Two bytes for each of the 65536 codes make the 131072 reserved above. The explicit
        // length of 2 is needed because the literal begins with a zero byte, where a plain C
        // string would end.
        for (int code = 0; code < 65536; ++code) gid_map += std::string("\x00\x01", 2);  // every code: glyph 1
        Obj cid_to_gid = flate_stream(doc, gid_map);
        Obj to_unicode = flate_stream(doc, identity_to_unicode());

        Obj descriptor = Obj::newDictionary();
        descriptor.replaceKey("/Type", name("/FontDescriptor"));
        descriptor.replaceKey("/FontName", name("/OcrTextLayer"));
        descriptor.replaceKey("/Flags", Obj::newInteger(5));
        // The box is one glyph: 500 wide, matching /DW below, and 1000 high, so a font size equal
        // to the word's height fills its box.
        descriptor.replaceKey("/FontBBox", Obj::newArray({Obj::newInteger(0), Obj::newInteger(0),
                                                          Obj::newInteger(500), Obj::newInteger(1000)}));
        descriptor.replaceKey("/ItalicAngle", Obj::newInteger(0));
        descriptor.replaceKey("/Ascent", Obj::newInteger(1000));
        // Not 0: poppler-based readers take a zero descent as 0.35 em and hang every selection
        // box a third of a word below the text; -1 keeps the boxes on the words.
        descriptor.replaceKey("/Descent", Obj::newInteger(-1));
        descriptor.replaceKey("/CapHeight", Obj::newInteger(1000));
        descriptor.replaceKey("/StemV", Obj::newInteger(80));
        descriptor.replaceKey("/FontFile2", font_file);
        descriptor = doc.makeIndirectObject(descriptor);

        Obj system_info = Obj::newDictionary();
        system_info.replaceKey("/Registry", Obj::newString("Adobe"));
        system_info.replaceKey("/Ordering", Obj::newString("Identity"));
        system_info.replaceKey("/Supplement", Obj::newInteger(0));
        Obj cid_font = Obj::newDictionary();
        cid_font.replaceKey("/Type", name("/Font"));
        cid_font.replaceKey("/Subtype", name("/CIDFontType2"));
        cid_font.replaceKey("/BaseFont", name("/OcrTextLayer"));
        cid_font.replaceKey("/CIDSystemInfo", system_info);
        cid_font.replaceKey("/FontDescriptor", descriptor);
        cid_font.replaceKey("/DW", Obj::newInteger(500));
        cid_font.replaceKey("/CIDToGIDMap", cid_to_gid);
        cid_font = doc.makeIndirectObject(cid_font);

        Obj type0 = Obj::newDictionary();
        type0.replaceKey("/Type", name("/Font"));
        type0.replaceKey("/Subtype", name("/Type0"));
        type0.replaceKey("/BaseFont", name("/OcrTextLayer"));
        // Identity-H takes each two-byte code as the CID unchanged, so the UTF-16 hex of
        // page_content needs no encoding table. The glyphs all look alike; it is /ToUnicode that
        // gives a reader the characters back.
        type0.replaceKey("/Encoding", name("/Identity-H"));
        type0.replaceKey("/DescendantFonts", Obj::newArray({cid_font}));
        type0.replaceKey("/ToUnicode", to_unicode);
        impl->font = doc.makeIndirectObject(type0);
        return SearchablePdf(std::move(impl));
    });
}

Status SearchablePdf::add_page(const pdf::RgbaImage& image, std::span<const OcrWord> words, float s) {
    // One flag drives both the encoder and the /ColorSpace entry, so the number of JPEG components
    // and the declared colour space agree.
    const bool gray = is_gray(image);
    auto jpeg = pdf::encode_jpeg(image, 80, 0, gray);
    if (!jpeg) return Unexpected(CoreError::pdf(fmt::format("JPEG encoding failed: {}", jpeg.error())));
    return pdf::with_qpdf([&]() -> Status {
        Obj stream = impl_->image_stream(*jpeg, image.width, image.height, gray);
        return impl_->add(stream, image.width, image.height, words, s);
    });
}

Status SearchablePdf::add_jpeg_page(const JpegSource& jpeg, std::uint32_t width, std::uint32_t height,
                                    std::span<const OcrWord> words, float s) {
    return pdf::with_qpdf([&]() -> Status {
        // The image dictionary gets the JPEG's own size, the page gets width and height. A JPEG
        // 1240 px wide on a page of 2480 px at 300 dpi is simply drawn across all 595.2 points,
        // and word boxes measured in the 2480 px space still fit.
        Obj stream = impl_->image_stream(jpeg.bytes, jpeg.width, jpeg.height, jpeg.components == 1);
        return impl_->add(stream, width, height, words, s);
    });
}

Status SearchablePdf::save(const fs::path& path) && {
    if (impl_->kids.empty()) return Unexpected(CoreError::ocr("no page to write: no page could be read").keyed("job.no_page_to_write"));
    Status built = pdf::with_qpdf([&] {
        // The page tree is flat: every page hangs directly below the root node, so /Count equals
        // the number of kids.
        impl_->pages.replaceKey("/Kids", Obj::newArray(impl_->kids));
        impl_->pages.replaceKey("/Count", Obj::newInteger(static_cast<long long>(impl_->kids.size())));
    });
    if (!built) return built;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return Unexpected(CoreError::io_errno(path));
    Status written = pdf::with_qpdf([&] {
        // The false leaves closing the file to this function, which still has to flush and sync it
        // after qpdf is done.
        QPDFWriter writer(impl_->document, path.c_str(), file, false);
        writer.setCompressStreams(false);  // compressed above, by our own rule
        writer.setDecodeLevel(qpdf_dl_none);
        writer.forcePDFVersion("1.7");
        // The document ID is derived from the content instead of the time and file name.
        writer.setDeterministicID(true);
        writer.write();
    });
    if (!written) {
        std::fclose(file);
        return Unexpected(CoreError::io(path, std::make_error_code(std::errc::io_error)));
    }
    // fflush hands the stdio buffer to the kernel and fsync then forces it to disk; in the other
    // order the buffered tail would not be synced. The caller renames the file afterwards, so a
    // failure has to surface here.
    const bool flushed = std::fflush(file) == 0 && ::fsync(fileno(file)) == 0;
    // Kept now because fclose may overwrite errno. The flush error wins if both fail.
    const int flush_errno = errno;
    if (std::fclose(file) != 0 || !flushed) {
        return Unexpected(CoreError::io(path, std::error_code(flushed ? errno : flush_errno, std::generic_category())));
    }
    return {};
}

void set_searchable_rename_fault_for_testing(bool fail) { g_rename_fault.store(fail); }

// --- the export

namespace {

// A PDF page drawn by nothing but one 8-bit gray or RGB JPEG over its whole MediaBox
// (no rotation, no other crop box, no mask or decode array): its JPEG bytes can be the
// page image as they stand.
std::optional<JpegSource> page_jpeg(const pdf::PdfDocument& doc, std::uint32_t index) {
    // The file is opened a second time, through qpdf, and each test below returns nullopt on the
    // first doubt. That only costs a re-encoding, whereas a wrong match would put a different
    // picture on the page.
    try {
        QPDF q;
        q.setSuppressWarnings(true);
        q.processFile(doc.path.c_str(), doc.password ? doc.password->c_str() : nullptr);
        std::vector<QPDFPageObjectHelper> all = QPDFPageDocumentHelper(q).getAllPages();
        if (index >= all.size()) return std::nullopt;
        QPDFPageObjectHelper& page = all[index];
        Obj rotate = page.getAttribute("/Rotate", false);
        // A rotation of 0 or 360 passes; 90 is refused because the raw JPEG would appear unturned.
        if (!rotate.isNull() && !(rotate.isInteger() && rotate.getIntValue() % 360 == 0)) return std::nullopt;
        Obj media = page.getAttribute("/MediaBox", false);
        if (!media.isRectangle()) return std::nullopt;
        const auto box = media.getArrayAsRectangle();
        Obj crop = page.getAttribute("/CropBox", false);
        if (!crop.isNull()) {
            if (!crop.isRectangle()) return std::nullopt;
            const auto c = crop.getArrayAsRectangle();
            if (std::abs(c.llx - box.llx) > 0.01 || std::abs(c.lly - box.lly) > 0.01 ||
                std::abs(c.urx - box.urx) > 0.01 || std::abs(c.ury - box.ury) > 0.01)
                return std::nullopt;
        }
        Pl_Buffer buffer("contents");
        page.pipeContents(&buffer);
        // The content must be exactly eleven tokens, as in "q 612 0 0 792 0 0 cm /Im0 Do Q": six
        // numbers at 1 to 6, the image name at 8. Anything more means the page draws something
        // else too. A page written by page_content is refused for that reason, as its BT is the
        // twelfth token.
        std::istringstream tokens(buffer_string(buffer));
        std::vector<std::string> t;
        for (std::string tok; tokens >> tok;) {
            if (t.size() >= 11) return std::nullopt;
            t.push_back(tok);
        }
        if (t.size() != 11 || t[0] != "q" || t[7] != "cm" || t[8].empty() || t[8][0] != '/' || t[9] != "Do" ||
            t[10] != "Q")
            return std::nullopt;
        double m[6];
        for (int i = 0; i < 6; ++i) {
            char* end = nullptr;
            m[i] = std::strtod(t[1 + i].c_str(), &end);
            // The whole token has to be a number; strtod alone would accept "612x" as 612.
            if (end != t[1 + i].c_str() + t[1 + i].size()) return std::nullopt;
        }
        const double tol = 0.01;
        // No rotation or skew, and the image must cover the MediaBox to within 0.01 point,
        // including a box whose corner is not at 0, 0.
        if (std::abs(m[1]) > 1e-9 || std::abs(m[2]) > 1e-9 || std::abs(m[0] - (box.urx - box.llx)) > tol ||
            std::abs(m[3] - (box.ury - box.lly)) > tol || std::abs(m[4] - box.llx) > tol ||
            std::abs(m[5] - box.lly) > tol)
            return std::nullopt;
        Obj xobjects = page.getAttribute("/Resources", false);
        if (!xobjects.isDictionary()) return std::nullopt;
        xobjects = xobjects.getKey("/XObject");
        if (!xobjects.isDictionary()) return std::nullopt;
        Obj image = xobjects.getKey(t[8]);
        if (!image.isStream()) return std::nullopt;
        Obj dict = image.getDict();
        if (!dict.getKey("/Subtype").isNameAndEquals("/Image")) return std::nullopt;
        // Each of these entries changes how the samples are shown or read, and none is carried
        // over by image_stream. An explicit null counts as absent.
        for (const char* key : {"/SMask", "/Mask", "/Decode", "/DecodeParms", "/ImageMask"})
            if (dict.hasKey(key) && !dict.getKey(key).isNull()) return std::nullopt;
        Obj filter = dict.getKey("/Filter");
        // A filter array with one entry means the same as the bare name. With two or more, the
        // stream is not a plain JPEG and fails the next test.
        if (filter.isArray() && filter.getArrayNItems() == 1) filter = filter.getArrayItem(0);
        if (!filter.isNameAndEquals("/DCTDecode")) return std::nullopt;
        Obj bpc = dict.getKey("/BitsPerComponent");
        if (!bpc.isInteger() || bpc.getIntValue() != 8) return std::nullopt;
        Obj space = dict.getKey("/ColorSpace");
        unsigned comps = space.isNameAndEquals("/DeviceGray") ? 1 : space.isNameAndEquals("/DeviceRGB") ? 3 : 0;
        if (comps == 0) return std::nullopt;
        // Raw means with the filter not applied, so these are the JPEG bytes themselves.
        std::shared_ptr<Buffer> raw = image.getRawStreamData();
        std::optional<JpegSource> jpeg =
            jpeg_source(std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()));
        // The JPEG's own header must agree with the dictionary on components and size, because the
        // new dictionary is built from the header.
        if (!jpeg || jpeg->components != comps) return std::nullopt;
        Obj w = dict.getKey("/Width"), h = dict.getKey("/Height");
        if (!w.isInteger() || !h.isInteger() || w.getIntValue() != jpeg->width || h.getIntValue() != jpeg->height)
            return std::nullopt;
        return jpeg;
    } catch (const std::exception&) {
        return std::nullopt;  // not a page we can take apart: its pixels are encoded again
    }
}

// An image file that is a JPEG of the kind a PDF page can hold.
std::optional<JpegSource> file_jpeg(const fs::path& path) {
    // A file that cannot be read or exceeds the size limit is not an error here: the export goes
    // on to page_image_at, which reports its own.
    Result<std::string> bytes = read_file(path, limits::kOcrImageFileMaxBytes);
    if (!bytes) return std::nullopt;
    std::optional<JpegSource> jpeg = jpeg_source(std::move(*bytes));
    if (jpeg && std::uint64_t{jpeg->width} * jpeg->height > limits::kOcrMaxPixels) return std::nullopt;
    return jpeg;
}

}  // namespace

Status OcrEngine::searchable_pdf_from(const pdf::PdfEngine& pdf, const OcrInput& input,
                                      std::span<const OcrPage> ocr_pages, const fs::path& output,
                                      const JobContext& context) const {
    // With 10 pages in the input and results for 4, the first 4 are written.
    const std::size_t n = std::min<std::size_t>(input.pages(), ocr_pages.size());
    // A PDF has at least one page: a document with none is refused, never written.
    if (n == 0) return Unexpected(CoreError::ocr("no page to write: no page could be read").keyed("job.no_page_to_write"));
    const float engine_dpi = static_cast<float>(options().dpi);
    Result<SearchablePdf> writer = SearchablePdf::create();
    if (!writer) return Unexpected(std::move(writer).error());

    const auto* pdf_input = std::get_if<OcrInput::Pdf>(&input.value);
    for (std::size_t i = 0; i < n; ++i) {
        if (Status ok = context.check(); !ok) return ok;
        context.emit(i, n, fmt::format("{}/{}", i + 1, n));
        // Each page at the resolution it was recognised at, so words and image agree even
        // when pages were recognised at different resolutions.
        const float dpi = ocr_pages[i].dpi > 0 ? ocr_pages[i].dpi : engine_dpi;
        const auto page = static_cast<std::uint32_t>(i);
        std::optional<JpegSource> jpeg =
            pdf_input ? page_jpeg(pdf_input->document, page) : file_jpeg(std::get<OcrInput::Image>(input.value).path);
        if (jpeg) {
            std::uint32_t width = jpeg->width, height = jpeg->height;
            float s = dpi / 72.0f;
            // Words of a PDF page were measured on its rendering, not on the embedded JPEG, so the
            // rendering's size is worked out again from the page size. A width of 595.28 points at
            // 300 dpi gives 2480 px. For an image file the JPEG's own size already is that space.
            if (pdf_input) {
                if (page >= pdf_input->document.pages) return Unexpected(CoreError::pdf("page out of range"));
                Result<std::array<float, 2>> size = pdf.page_size(pdf_input->document, page);
                if (!size) return Unexpected(std::move(size).error());
                width = static_cast<std::uint32_t>(std::lround((*size)[0] * s));
                height = static_cast<std::uint32_t>(std::lround((*size)[1] * s));
            }
            if (Status ok = writer->add_jpeg_page(*jpeg, width, height, ocr_pages[i].words, s); !ok) return ok;
            continue;
        }
        Result<PageImage> image = page_image_at(pdf, input, page, dpi, &context.token);
        if (!image) return Unexpected(std::move(image).error());
        // Scaled by the resolution the render really had, which may be below the one asked for. At
        // 150 dpi a 1275 px wide image still makes a 612-point page.
        if (Status ok = writer->add_page(image->image, ocr_pages[i].words, image->dpi / 72.0f); !ok) return ok;
    }
    context.emit(n, n, fmt::format("{}/{}", n, n));

    fs::path part = output;
    // Appends to the full name, so out.pdf becomes out.pdf.part in the same directory and the
    // rename need not cross file systems.
    part += ".part";
    if (Status saved = std::move(*writer).save(part); !saved) {
        std::error_code ignored;
        // symlink_status does not follow links, so only a regular file is removed; a link or
        // device of that name stays. The error returned is still the one from saving.
        if (fs::is_regular_file(fs::symlink_status(part, ignored))) fs::remove(part, ignored);
        return saved;
    }
    if (g_rename_fault.load()) return Unexpected(CoreError::io(output, std::make_error_code(std::errc::io_error)));
    if (Status moved = rename_durably(part, output); !moved) {
        // The error is reported against the output path the caller knows, not the part file,
        // keeping the system's cause where there is one.
        const std::error_code* cause = moved.error().source();
        return Unexpected(CoreError::io(output, cause ? *cause : std::make_error_code(std::errc::io_error)));
    }
    return {};
}

}  // namespace ovisto::ocr
