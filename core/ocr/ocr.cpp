/*
 * Turns page images into text, word rows and a confidence through tesseract, and checks whether an
 * existing text layer fits the chosen languages. A page arrives as an image file or a PDF page,
 * becomes an 8-bit gray leptonica image and is recognised in one of a fixed set of slots, whose
 * tesseract instances are made on first use. Single-page calls share slot 0, while a run over
 * several pages gives each worker thread its own slot and hands the results to the callback in
 * list order on the calling thread. A slot's lock is held for the whole recognition, so calls that
 * meet on one slot run in turn. Failures travel as Result errors, and an exception that leaves a
 * slot's locked section retires that slot.
 */
#include "core/ocr/ocr.hpp"

#include <leptonica/allheaders.h>
#include <tesseract/capi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/base/atomic_write.hpp"
#include "core/base/limits.hpp"
#include "core/base/utf8.hpp"
#include "core/document/package/kind.hpp"

namespace fs = std::filesystem;

namespace ovisto::ocr {

// --- the engine's state

namespace {

// Workers of one `recognize_pages` call, each with a tesseract instance of its own.
constexpr std::size_t kMaxWorkers = 4;
// Read once at the start of a `recognize_pages` call, so a change does not touch a run already
// under way.
std::atomic<std::size_t> g_worker_cap{kMaxWorkers};

// One tesseract instance behind its lock. `poisoned` is set when an exception left the
// locked section: the instance may be half-way through a call and is not used again.
struct Slot {
    // Guards `api` and `poisoned`, and is held from creating the instance until its results have
    // been copied out.
    std::mutex mutex;
    // Null until the first recognition in this slot; owned by the slot from then on.
    TessBaseAPI* api = nullptr;
    // Nothing clears this flag: the slot refuses work for as long as the engine lives.
    bool poisoned = false;

    ~Slot() {
        if (api) TessBaseAPIDelete(api);
    }
};

// pixDestroy drops one reference and frees the pixels with the last one, so a PixPtr may be
// released while tesseract still holds the same image. It nulls the pointer it is given, here the
// local copy `p`.
struct PixDeleter {
    void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// Text tesseract hands out, released with TessDeleteText after copying.
Result<std::string> take_text(char* raw, std::string_view what) {
    // No text from tesseract counts as an empty string, not as an error.
    if (!raw) return std::string();
    std::string text(raw);
    // Released before the check below, so the refusal of invalid UTF-8 does not leak the buffer.
    TessDeleteText(raw);
    if (!is_valid_utf8(text)) return Unexpected(ocr_error(fmt::format("tesseract's {} is not valid UTF-8", what)));
    return text;
}

// The word rows (level 5) of tesseract's TSV for the recognised page, each as GetTsvText writes
// it. GetTsvText walks the page symbol by symbol and measures every block, paragraph and line
// as well, which costs several times this walk over the words alone on a full page.
Result<std::string> word_rows(TessBaseAPI* api) {
    // Owns the iterator on every return below, including the error return inside the loop. It may
    // be null, which gives no rows.
    std::unique_ptr<TessResultIterator, decltype(&TessResultIteratorDelete)> it(TessBaseAPIGetIterator(api),
                                                                               &TessResultIteratorDelete);
    std::string rows;
    if (!it) return rows;
    // This is a view of the same iterator and not a second one: it moves along with
    // TessResultIteratorNext and must not be deleted on its own.
    const TessPageIterator* page = TessResultIteratorGetPageIteratorConst(it.get());
    std::uint32_t block = 0, paragraph = 0, line = 0, word = 0;
    do {
        // Positions without a word (an image block) count toward nothing, as in the TSV.
        char* raw = TessResultIteratorGetUTF8Text(it.get(), tesseract::RIL_WORD);
        // In a do-while loop `continue` jumps to the condition, so the iterator still advances
        // past the skipped position.
        if (!raw) continue;
        Result<std::string> text = take_text(raw, "TSV output");
        if (!text) return Unexpected(std::move(text).error());
        if (TessPageIteratorIsAtBeginningOf(page, tesseract::RIL_BLOCK)) {
            ++block;
            paragraph = line = word = 0;
        }
        if (TessPageIteratorIsAtBeginningOf(page, tesseract::RIL_PARA)) {
            ++paragraph;
            line = word = 0;
        }
        if (TessPageIteratorIsAtBeginningOf(page, tesseract::RIL_TEXTLINE)) {
            ++line;
            word = 0;
        }
        ++word;
        int left = 0, top = 0, right = 0, bottom = 0;
        // The box comes as two corners, but the row holds left, top, width and height: corners
        // (10, 20) and (60, 35) are written as 10, 20, 50, 15.
        TessPageIteratorBoundingBox(page, tesseract::RIL_WORD, &left, &top, &right, &bottom);
        // std::to_string of the float confidence, as tesseract prints it.
        fmt::format_to(std::back_inserter(rows), "5\t1\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", block, paragraph,
                       line, word, left, top, right - left, bottom - top,
                       std::to_string(TessResultIteratorConfidence(it.get(), tesseract::RIL_WORD)), *text);
    } while (TessResultIteratorNext(it.get(), tesseract::RIL_WORD));
    return rows;
}

}  // namespace

// The recognising methods are const but change the slot they are given, which callers pass as a
// mutable reference. Callers choose the slot and the methods do the locking, so nobody may hold a
// slot's mutex while calling them.
struct OcrEngine::Impl {
    OcrOptions options;
    // Sized for the largest worker count, so worker `w` can use slot `w` directly. Unused slots
    // stay without an instance and cost almost nothing.
    std::array<Slot, kMaxWorkers> slots;

    // Creates the slot's instance when it has none; a failure stores nothing.
    Status ensure_instance(Slot& slot) const {
        // The caller must hold the slot's mutex. An instance is kept for later pages, so the
        // language data is loaded once per slot.
        if (slot.api) return {};
        std::string dir = options.tessdata_dir.string();
        if (!is_valid_utf8(dir)) {
            return Unexpected(CoreError::ocr(fmt::format("model directory {} is not valid UTF-8", lossy_utf8(dir))));
        }
        // Tesseract takes several languages as one string joined with plus signs: two codes "uzb"
        // and "rus" become "uzb+rus", in the order of the options.
        std::string langs;
        for (const std::string& code : options.languages) {
            if (!langs.empty()) langs += '+';
            langs += code;
        }
        TessBaseAPI* api = TessBaseAPICreate();
        if (!api) return Unexpected(CoreError::ocr("tesseract could not be created"));
        int rc = TessBaseAPIInit3(api, dir.c_str(), langs.c_str());
        if (rc != 0) {
            // Until it is stored in the slot the instance has no owner, so each failure path
            // deletes it by hand.
            TessBaseAPIDelete(api);
            return Unexpected(CoreError::ocr(
                fmt::format("tesseract could not load the language data {} (return code {})", langs, rc)));
        }
        std::string psm = std::to_string(options.page_seg_mode);
        if (!TessBaseAPISetVariable(api, "tessedit_pageseg_mode", psm.c_str())) {
            TessBaseAPIDelete(api);
            return Unexpected(CoreError::ocr("setting the tesseract variable tessedit_pageseg_mode failed"));
        }
        // Stored last, when the instance is fully set up. After a failure the slot stays empty and
        // the next recognition tries again.
        slot.api = api;
        return {};
    }

    Result<OcrPage> recognize_in(Slot& slot, const pdf::RgbaImage& image, float image_dpi) const;
    // The same for a page that is an 8-bit gray image already.
    Result<OcrPage> recognize_gray(Slot& slot, PixPtr pix, float image_dpi) const;
    // A page of `input`: an image file that is 8-bit gray as it is (the pixels recognize_in would
    // make of it), anything else through its RGBA image.
    Result<OcrPage> recognize_input(Slot& slot, const OcrEngine& engine, const pdf::PdfEngine& pdf,
                                    const OcrInput& input, std::uint32_t page, float dpi,
                                    const CancelToken* cancel) const;
};

namespace {

// One luminance byte per pixel (alpha ignored). The weights sum to exactly 1000, so a
// gray image keeps its values.
Result<PixPtr> gray_pix(const pdf::RgbaImage& image) {
    // The side limit keeps the casts to the signed l_int32 below in range and the byte count
    // within a 64-bit size_t (2^30 × 2^30 × 4 = 2^62). The size check lets the loop walk `src`
    // without further bounds tests.
    if (image.width == 0 || image.height == 0 || image.width > 1u << 30 || image.height > 1u << 30 ||
        image.pixels.size() != std::size_t{image.width} * image.height * 4) {
        return Unexpected(CoreError::ocr(fmt::format("page image of {} × {} pixels has no usable pixels",
                                                     image.width, image.height)));
    }
    PixPtr pix(pixCreate(static_cast<l_int32>(image.width), static_cast<l_int32>(image.height), 8));
    if (!pix) return Unexpected(CoreError::ocr("the grayscale page image could not be made"));
    l_uint32* data = pixGetData(pix.get());
    const l_int32 wpl = pixGetWpl(pix.get());
    const std::uint8_t* src = image.pixels.data();
    for (std::uint32_t y = 0; y < image.height; ++y) {
        // Leptonica pads each row to whole 32-bit words, so rows are found through `wpl` and not
        // the width: 5 gray pixels take 2 words, that is 8 bytes.
        l_uint32* line = data + static_cast<std::size_t>(y) * static_cast<std::size_t>(wpl);
        for (std::uint32_t x = 0; x < image.width; ++x, src += 4) {
            // Adding 500 rounds to the nearest value instead of down. For (200, 100, 50) the sum
            // is 59800 + 58700 + 5700 + 500 = 124700, which gives 124. For equal channels v it is
            // (1000v + 500) / 1000 = v.
            unsigned v = (src[0] * 299u + src[1] * 587u + src[2] * 114u + 500u) / 1000u;
            // The macro takes care of the byte order inside leptonica's 32-bit words; writing
            // through a byte pointer would swap pixels on little-endian machines.
            SET_DATA_BYTE(line, x, v);
        }
    }
    return pix;
}

}  // namespace

Result<OcrPage> OcrEngine::Impl::recognize_in(Slot& slot, const pdf::RgbaImage& image, float image_dpi) const {
    Result<PixPtr> pix = gray_pix(image);  // prepared before the lock is taken
    if (!pix) return Unexpected(std::move(pix).error());
    return recognize_gray(slot, std::move(*pix), image_dpi);
}

Result<OcrPage> OcrEngine::Impl::recognize_gray(Slot& slot, PixPtr pix, float image_dpi) const {
    // Written as a negated comparison so that NaN falls back to the configured resolution too,
    // along with zero and negative values.
    if (!(image_dpi > 0)) image_dpi = static_cast<float>(options.dpi);
    // Tesseract takes a whole number, at least 1 here: 0.3 rounds to 0 and becomes 1. The page
    // result reports the unrounded `image_dpi`.
    const int dpi = std::max(1, static_cast<int>(std::lround(image_dpi)));
    pixSetResolution(pix.get(), dpi, dpi);

    std::lock_guard lock(slot.mutex);
    if (slot.poisoned) return Unexpected(CoreError::ocr("tesseract state is poisoned"));
    try {
        // An error returned from inside this block does not poison the slot; only an exception
        // does.
        if (Status made = ensure_instance(slot); !made) return Unexpected(std::move(made).error());
        TessBaseAPISetImage2(slot.api, pix.get());
        pix.reset();  // tesseract keeps its own reference
        TessBaseAPISetSourceResolution(slot.api, dpi);
        if (TessBaseAPIRecognize(slot.api, nullptr) != 0) return Unexpected(CoreError::ocr("recognition failed"));
        // The words, the text and the confidence are all read from the instance's current page, so
        // they must be fetched before TessBaseAPIClear drops it.
        Result<std::string> tsv = word_rows(slot.api);
        if (!tsv) return Unexpected(std::move(tsv).error());
        Result<std::string> text = take_text(TessBaseAPIGetUTF8Text(slot.api), "text output");
        if (!text) return Unexpected(std::move(text).error());
        OcrPage out;
        out.text = std::move(*text);
        out.words = parse_tsv(*tsv);
        out.confidence = static_cast<float>(TessBaseAPIMeanTextConf(slot.api));
        out.dpi = image_dpi;
        // The image is not needed past this page.
        TessBaseAPIClear(slot.api);
        return out;
    } catch (...) {
        // Set while the lock is still held, so the next caller waiting for this slot sees it. The
        // exception itself goes on to the caller.
        slot.poisoned = true;
        throw;
    }
}

// --- inputs

std::uint32_t OcrInput::pages() const {
    if (const auto* p = std::get_if<Pdf>(&value)) return p->document.pages;
    return 1;
}

// Decided by the file name's extension alone; the file is not opened, so a wrong extension shows
// up later as a decoding error.
bool OcrInput::is_image(const fs::path& path) {
    const std::optional<std::string> ext = document::kind::lower_extension(path);
    return ext && document::kind::image_extension_format(*ext).has_value();
}

// --- the engine

OcrEngine::OcrEngine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is a complete type. A move hands over the pointer and leaves the
// slots and their mutexes where they are; the engine moved from has no Impl and may only be
// destroyed or assigned to.
OcrEngine::OcrEngine(OcrEngine&&) noexcept = default;
OcrEngine& OcrEngine::operator=(OcrEngine&&) noexcept = default;
OcrEngine::~OcrEngine() = default;

const OcrOptions& OcrEngine::options() const { return impl_->options; }

// Checks just that a model file exists for each language. The models are loaded at the first
// recognition, so a damaged one is reported there and not here.
Result<OcrEngine> OcrEngine::create(OcrOptions options) {
    if (options.languages.empty()) return Unexpected(CoreError::ocr("no OCR language selected"));
    for (const std::string& code : options.languages) {
        std::error_code ec;
        // With the error-code overload a directory that cannot be read counts as a missing model
        // instead of throwing. The first missing language is the one reported.
        if (!fs::is_regular_file(options.tessdata_dir / fmt::format("{}.{}", code, "traineddata"), ec)) {
            return Unexpected(CoreError::model_missing(code));
        }
    }
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    return OcrEngine(std::move(impl));
}

namespace {

Unexpected image_failure(const fs::path& path, std::string_view why) {
    return Unexpected(CoreError::ocr(fmt::format("{}: {}", path.string(), why)));
}

// Decodes an image file through leptonica (the decoder tesseract itself uses), refusing
// one whose header declares more pixels than recognition takes.
Result<PixPtr> decode_pix(const fs::path& path) {
    auto fail = [&path](std::string_view why) { return image_failure(path, why); };
    Result<std::string> bytes = read_file(path, limits::kOcrImageFileMaxBytes);
    if (!bytes) {
        const CoreError& e = bytes.error();
        return fail(e.is(ErrorKind::Io) ? io_error_text(e.io_error) : e.display());
    }
    const auto* data = reinterpret_cast<const l_uint8*>(bytes->data());
    l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
    // The header is read first, so an oversized image is refused before memory for its pixels is
    // allocated.
    if (pixReadHeaderMem(data, bytes->size(), &format, &w, &h, &bps, &spp, &cmap) != 0 || w <= 0 || h <= 0) {
        return fail("unknown or damaged image format");
    }
    // Multiplied in 64 bits because two valid l_int32 sides can overflow 32: 50000 × 50000 is
    // 2,500,000,000, above the signed maximum of 2,147,483,647.
    const std::uint64_t pixels = std::uint64_t(w) * std::uint64_t(h);
    if (pixels > limits::kOcrMaxPixels) {
        return fail(fmt::format("the image of {} × {} pixels ({} pixels) is larger than the limit of {} pixels", w, h,
                                pixels, limits::kOcrMaxPixels));
    }
    PixPtr pix(pixReadMem(data, bytes->size()));
    if (!pix) return fail("the image could not be decoded");
    return pix;
}

// An 8-bit gray image without a colour map: its own pixels are the ones recognition makes of
// its RGBA image (each gray value turned into equal channels and back).
bool is_plain_gray(PIX* pix) { return pixGetDepth(pix) == 8 && pixGetSpp(pix) == 1 && !pixGetColormap(pix); }

// The decoded image as RGBA bytes.
Result<pdf::RgbaImage> rgba_of(const fs::path& path, const PixPtr& pix) {
    auto fail = [&path](std::string_view why) { return image_failure(path, why); };
    PixPtr rgba(pixConvertTo32(pix.get()));
    if (!rgba) return fail("the image could not be converted to RGBA");
    // Taken from the decoded image before conversion. Without a fourth sample the low byte of a
    // pixel carries no alpha, so the image is made opaque below.
    const bool has_alpha = pixGetSpp(pix.get()) == 4;
    pdf::RgbaImage out;
    out.width = static_cast<std::uint32_t>(pixGetWidth(rgba.get()));
    out.height = static_cast<std::uint32_t>(pixGetHeight(rgba.get()));
    out.pixels.resize(std::size_t{out.width} * out.height * 4);
    const l_uint32* src = pixGetData(rgba.get());
    const l_int32 wpl = pixGetWpl(rgba.get());
    std::uint8_t* dst = out.pixels.data();
    for (std::uint32_t y = 0; y < out.height; ++y) {
        const l_uint32* line = src + static_cast<std::size_t>(y) * static_cast<std::size_t>(wpl);
        for (std::uint32_t x = 0; x < out.width; ++x, dst += 4) {
            const l_uint32 v = line[x];
            // Leptonica keeps red in the highest byte of the word: 0x11223344 becomes the bytes
            // 11, 22, 33, 44. Shifting the value works for either byte order of the machine.
            dst[0] = static_cast<std::uint8_t>(v >> 24);
            dst[1] = static_cast<std::uint8_t>(v >> 16);
            dst[2] = static_cast<std::uint8_t>(v >> 8);
            dst[3] = has_alpha ? static_cast<std::uint8_t>(v) : 255;
        }
    }
    return out;
}

// Decodes and converts in one go for callers that need RGBA; `recognize_input` calls the two
// halves itself, to look for a plain gray image in between.
Result<pdf::RgbaImage> decode_image_file(const fs::path& path) {
    Result<PixPtr> pix = decode_pix(path);
    if (!pix) return Unexpected(std::move(pix).error());
    return rgba_of(path, *pix);
}

// The largest scale not above `scale` whose rendering of a w × h point page stays within
// the pixel cap, counted the way the PDF engine rounds.
float capped_scale(float w, float h, float scale) {
    // Computed in double and with rounded sides, as the rendered page has whole pixels.
    auto fits = [&](float s) {
        const double pw = std::round(double(w) * s), ph = std::round(double(h) * s);
        return pw * ph <= double(limits::kOcrMaxPixels);
    };
    // A page without a positive width or height keeps its scale, which also keeps the division
    // below away from zero.
    if (fits(scale) || w <= 0 || h <= 0) return scale;
    // The square root meets the cap exactly before rounding, but rounded sides can pass it: with a
    // cap of 100, sides of 7.6 and 13.16 become 8 × 13 = 104. The loop then shrinks the scale by
    // 0.1 % at a time until the page fits.
    float s = static_cast<float>(std::sqrt(double(limits::kOcrMaxPixels) / (double(w) * double(h))));
    while (s > 0 && !fits(s)) s *= 0.999f;
    return s;
}

}  // namespace

Result<PageImage> OcrEngine::page_image_at(const pdf::PdfEngine& pdf, const OcrInput& input, std::uint32_t page,
                                           float dpi, const CancelToken* cancel) const {
    // An image file has a single page, so `page` is ignored, and its pixels are not rescaled:
    // `dpi` is passed on as the assumed resolution.
    if (const auto* image = std::get_if<OcrInput::Image>(&input.value)) {
        Result<pdf::RgbaImage> decoded = decode_image_file(image->path);
        if (!decoded) return Unexpected(std::move(decoded).error());
        return PageImage{std::move(*decoded), dpi};
    }
    const pdf::PdfDocument& doc = std::get<OcrInput::Pdf>(input.value).document;
    // PDF sizes are in points, 72 to the inch, so 300 dpi is a scale of about 4.17.
    float scale = dpi / 72.0f;
    // A page number past the end skips the size query and is left to `render` to answer.
    if (page < doc.pages) {
        Result<std::array<float, 2>> size = pdf.page_size(doc, page);
        if (!size) return Unexpected(std::move(size).error());
        scale = capped_scale((*size)[0], (*size)[1], scale);
    }
    pdf::WorkLimits limits;
    // The callback holds its own copy of the token, so it does not depend on the caller's pointer.
    if (cancel) limits.cancelled = [token = *cancel] { return token.is_cancelled(); };
    Result<pdf::RgbaImage> rendered = pdf.render(doc, page, scale, limits);
    if (!rendered) return Unexpected(std::move(rendered).error());
    // Reports the resolution really rendered, so recognition is told the truth about a capped
    // page: a scale cut to 2 gives 144 dpi. An uncapped page returns `dpi` itself and avoids a
    // rounding error from dividing and multiplying.
    return PageImage{std::move(*rendered), scale == dpi / 72.0f ? dpi : scale * 72.0f};
}

Result<OcrPage> OcrEngine::Impl::recognize_input(Slot& slot, const OcrEngine& engine, const pdf::PdfEngine& pdf,
                                                 const OcrInput& input, std::uint32_t page, float dpi,
                                                 const CancelToken* cancel) const {
    if (const auto* file = std::get_if<OcrInput::Image>(&input.value)) {
        Result<PixPtr> pix = decode_pix(file->path);
        if (!pix) return Unexpected(std::move(pix).error());
        // Skips two conversions and the memory for an RGBA copy, with the same pixels as a result.
        if (is_plain_gray(pix->get())) return recognize_gray(slot, std::move(*pix), dpi);
        Result<pdf::RgbaImage> rgba = rgba_of(file->path, *pix);
        if (!rgba) return Unexpected(std::move(rgba).error());
        // Frees the decoded image before the long recognition step, which needs only the RGBA
        // copy.
        pix->reset();
        return recognize_in(slot, *rgba, dpi);
    }
    Result<PageImage> image = engine.page_image_at(pdf, input, page, dpi, cancel);
    if (!image) return Unexpected(std::move(image).error());
    return recognize_in(slot, image->image, image->dpi);  // the image dies here
}

Result<pdf::RgbaImage> OcrEngine::page_image(const pdf::PdfEngine& pdf, const OcrInput& input,
                                             std::uint32_t page) const {
    // The resolution is dropped here. A caller that wants to recognise the image later should use
    // `page_image_at`, whose result keeps the dpi of a capped page.
    Result<PageImage> image = page_image_at(pdf, input, page, static_cast<float>(impl_->options.dpi));
    if (!image) return Unexpected(std::move(image).error());
    return std::move(image->image);
}

Result<OcrPage> OcrEngine::recognize(const pdf::RgbaImage& image) const {
    // A bare image carries no resolution, so the configured one is assumed; the overload below
    // uses the one stored with the image.
    return impl_->recognize_in(impl_->slots[0], image, static_cast<float>(impl_->options.dpi));
}

Result<OcrPage> OcrEngine::recognize(const PageImage& image) const {
    return impl_->recognize_in(impl_->slots[0], image.image, image.dpi);
}

Result<OcrPage> OcrEngine::recognize_page(const pdf::PdfEngine& pdf, const OcrInput& input,
                                          std::uint32_t page) const {
    return impl_->recognize_input(impl_->slots[0], *this, pdf, input, page, static_cast<float>(impl_->options.dpi),
                                  nullptr);
}

std::size_t OcrEngine::instances_for_testing() const {
    std::size_t n = 0;
    for (Slot& slot : impl_->slots) {
        // Waits for a recognition running in that slot, since the lock is held throughout.
        std::lock_guard lock(slot.mutex);
        n += slot.api != nullptr;
    }
    return n;
}

Status OcrEngine::recognize_pages(const pdf::PdfEngine& pdf, const OcrInput& input,
                                  std::span<const std::uint32_t> pages, const JobContext& context,
                                  const PageCallback& callback) const {
    const std::size_t total = pages.size();
    const float dpi = static_cast<float>(impl_->options.dpi);
    auto label = [total](std::size_t n) { return fmt::format("{}/{}", n, total); };
    auto one = [&](Slot& slot, std::uint32_t page) -> Result<OcrPage> {
        return impl_->recognize_input(slot, *this, pdf, input, page, dpi, &context.token);
    };

    // hardware_concurrency may return 0 when the count is unknown; that is taken as one core.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // The smallest limit wins: 3 pages on 8 cores with a cap of 4 give 3 workers. An empty list
    // gives 0 and takes the sequential branch, which only reports completion.
    const std::size_t workers = std::min({total, cores, g_worker_cap.load()});
    if (workers <= 1) {
        for (std::size_t n = 0; n < total; ++n) {
            if (Status ok = context.check(); !ok) return ok;
            // The number counts finished pages while the label names the page being worked on: the
            // first of five is reported as 0 with "1/5".
            context.emit(n, total, label(n + 1));
            // On this path an exception from recognition reaches the caller, while the worker
            // threads below turn a std::exception into an error result.
            Result<OcrPage> page = one(impl_->slots[0], pages[n]);
            if (!page) return Unexpected(std::move(page).error());
            callback(pages[n], std::move(*page));
        }
        context.emit(total, total, label(total));
        return {};
    }

    // Workers claim pages in list order, at most `window` ahead of the last page handed
    // over, so finished pages wait in memory only briefly; page images live only inside
    // a worker's step.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        // Indexed by position in `pages`, not by page number, so a page listed twice gets two
        // separate results.
        std::vector<std::optional<Result<OcrPage>>> results;
        std::size_t next = 0;       // first page not claimed yet
        std::size_t delivered = 0;  // pages handed to the callback
        bool stop = false;
    } shared;
    shared.results.resize(total);
    // With 4 workers the window is 8: positions 0 to 7 can be claimed at once, and position 8 must
    // wait until position 0 has been handed over.
    const std::size_t window = workers * 2;

    auto work = [&](std::size_t w) {
        for (;;) {
            std::size_t n;
            {
                std::unique_lock lock(shared.mutex);
                // A worker sleeps only while pages remain but the window is full. The wait also
                // ends on `stop` and at the end of the list, which the next line tells apart from
                // a free page.
                shared.changed.wait(lock, [&] {
                    return shared.stop || shared.next >= total || shared.next < shared.delivered + window;
                });
                if (shared.stop || shared.next >= total) return;
                n = shared.next++;
            }
            // Runs without `shared.mutex`, so the workers really recognise in parallel; the lock
            // is taken only to claim a page and to store its result.
            Result<OcrPage> page = [&]() -> Result<OcrPage> {
                // Cancelled: the claimed page is answered all the same, so the caller
                // waiting for it wakes up.
                if (context.is_cancelled()) return Unexpected(CoreError::cancelled());
                try {
                    return one(impl_->slots[w], pages[n]);
                } catch (const std::exception& e) {
                    // An exception leaving a thread function would end the program, so it becomes
                    // the result of this page and is returned when the caller gets to it.
                    return Unexpected(ocr_error(e));
                }
            }();
            std::lock_guard lock(shared.mutex);
            shared.results[n] = std::move(page);
            // Workers and the caller wait on the same condition variable for different things, so
            // waking just one could pick the wrong one.
            shared.changed.notify_all();
        }
    };

    std::vector<std::thread> threads;
    // Stops and joins the workers on every way out, the callback's exceptions included.
    struct Joiner {
        // Locals are destroyed in reverse order, so this destructor runs while `threads` and
        // `shared` still exist. Moving its declaration above theirs would break that.
        Shared& shared;
        std::vector<std::thread>& threads;
        ~Joiner() {
            {
                std::lock_guard lock(shared.mutex);
                shared.stop = true;
            }
            shared.changed.notify_all();
            // Workers look at `stop` between pages only, so leaving early still waits for the
            // pages being recognised at that moment.
            for (std::thread& t : threads) t.join();
        }
    } joiner{shared, threads};
    // Started after the joiner exists: if creating a thread throws, those already running are
    // still stopped and joined.
    for (std::size_t w = 0; w < workers; ++w) threads.emplace_back(work, w);

    for (std::size_t n = 0; n < total; ++n) {
        if (Status ok = context.check(); !ok) return ok;
        context.emit(n, total, label(n + 1));
        // A placeholder, since a Result must hold something; it is replaced under the lock before
        // it is used.
        Result<OcrPage> page = Unexpected(CoreError::cancelled());
        {
            std::unique_lock lock(shared.mutex);
            // Cancelling does not signal `changed`; the caller notices it when a worker stores its
            // next result.
            shared.changed.wait(lock, [&] { return shared.results[n].has_value() || context.is_cancelled(); });
            // Without a result the wait can only have ended by cancellation. A result that is
            // there is still used.
            if (!shared.results[n]) return Unexpected(CoreError::cancelled());
            page = std::move(*shared.results[n]);
            shared.results[n].reset();
            // Advanced before the callback runs, so workers can claim the next page while the
            // caller is busy with this one.
            shared.delivered = n + 1;
        }
        shared.changed.notify_all();
        // The first failure in list order ends the run. Pages finished after it are dropped, even
        // when they were recognised earlier.
        if (!page) return Unexpected(std::move(page).error());
        callback(pages[n], std::move(*page));
    }
    context.emit(total, total, label(total));
    return {};
}

void set_max_workers_for_testing(std::size_t workers) {
    // Values above the slot count are lowered to it, since worker `w` indexes slot `w`: 2 stays 2,
    // 9 becomes 4, and 0 restores the default.
    g_worker_cap.store(workers == 0 ? kMaxWorkers : std::min(workers, kMaxWorkers));
}

// --- helpers

namespace {

// The letters are listed in lower case because `text_layer_fits` lowers each character of the text
// before comparing; a capital added here would never match.
struct Markers {
    std::string_view code;
    std::initializer_list<char32_t> letters;
};

}  // namespace

// Looks for at least one letter typical of the chosen languages in a text long enough to be
// expected to hold one. Apart from unusable text, every case that cannot be judged counts as
// fitting.
bool text_layer_fits(std::string_view text, const std::vector<std::string>& languages) {
    if (!pdf::is_usable_text(text)) return false;
    if (languages.empty()) return true;
    static const Markers kMarkers[] = {
        {"kaa_cyrl", {0x04D9, 0x0493, 0x049B, 0x04A3, 0x04E9, 0x04AF, 0x045E, 0x04B3}},
        {"kaa_Latn", {0x00E1, 0x01F5, 0x0131, 0x0144, 0x00F3, 0x00FA}},
        {"uzb_cyrl", {0x045E, 0x049B, 0x0493, 0x04B3}},
        {"uzb", {0x02BB, 0x2018, 0x2019, 0x0027}},
    };
    std::vector<char32_t> markers;
    for (const Markers& group : kMarkers) {
        // The letters of all chosen languages are pooled and one hit is enough, so with "kaa_cyrl"
        // and "uzb" together a single apostrophe makes the text fit. Codes must match exactly,
        // including case.
        if (std::find(languages.begin(), languages.end(), group.code) != languages.end())
            markers.insert(markers.end(), group.letters.begin(), group.letters.end());
    }
    // None of the chosen languages has a marker group, so there is nothing to look for.
    if (markers.empty()) return true;
    const std::u32string cps = code_points(text);
    std::size_t letters = 0;
    for (char32_t c : cps) {
        // Below U+00AA the only alphabetic characters are the ASCII letters, so the Unicode lookup
        // is needed from there on. The added conditions count as 0 or 1.
        if (c < 0xAA) {
            letters += (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        } else {
            letters += u_isUAlphabetic(static_cast<UChar32>(c)) != 0;
        }
    }
    // With 199 letters the text is accepted as it is; from 200 on a missing marker makes it fail.
    // Digits, spaces and punctuation do not count.
    if (letters < 200) return true;  // too little text to judge
    for (char32_t c : cps) {
        // Lowering lets a capital count as well: U+040E becomes U+045E, which is in the list.
        const auto lower = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
        if (std::find(markers.begin(), markers.end(), lower) != markers.end()) return true;
    }
    return false;
}

CoreError ocr_error(std::string_view text) { return CoreError::ocr(std::string(text)); }
CoreError ocr_error(const std::exception& e) { return CoreError::ocr(e.what()); }

}  // namespace ovisto::ocr
