/*
 * Decides what kind of document a path holds, from its content first and its extension where the
 * content leaves the matter open. DocumentKind::detect reads the head of the file, tries fixed
 * signatures, hands zip packages to zip_kind and readable text to sniff, and then falls back to
 * the guess from kExtensions. The order of these tests is part of the result, since the first
 * match returns. The extension table also supplies open_extensions. The one piece of mutable state
 * is an atomic count of detect calls.
 */
#include "core/document/package/kind.hpp"

#include <array>
#include <atomic>
#include <fstream>
#include <string>
#include <system_error>

#include "core/base/ascii.hpp"
#include "core/base/utf8.hpp"
#include "core/base/zip.hpp"
#include "core/document/text/text.hpp"

namespace ovisto::document::kind {

namespace {

// The extension is lower case and without its dot, because extension_kind compares it exactly.
struct ExtensionRow {
    std::string_view ext;
    DocumentKind kind;
};

using K = DocumentKind;
constexpr K kDocx = K::rich(RichFormat::Docx), kOdt = K::rich(RichFormat::Odt),
            kRtf = K::rich(RichFormat::Rtf), kRtfd = K::rich(RichFormat::Rtfd),
            kHtml = K::rich(RichFormat::Html), kMarkdown = K::rich(RichFormat::Markdown);

// Searched in this order; it is also the open dialog's list.
constexpr ExtensionRow kExtensions[] = {
    {"pdf", K::pdf()},
    {"djvu", K::djvu()},
    {"djv", K::djvu()},
    {"png", K::image()},
    {"jpg", K::image()},
    {"jpeg", K::image()},
    {"tif", K::image()},
    {"tiff", K::image()},
    {"bmp", K::image()},
    {"webp", K::image()},
    {"gif", K::image()},
    {"docx", kDocx},
    {"docm", kDocx},
    {"dotx", kDocx},
    {"dotm", kDocx},
    {"odt", kOdt},
    {"ott", kOdt},
    {"fodt", kOdt},
    {"rtf", kRtf},
    {"rtfd", kRtfd},
    {"html", kHtml},
    {"htm", kHtml},
    {"xhtml", kHtml},
    {"md", kMarkdown},
    {"markdown", kMarkdown},
    {"doc", K::legacy(LegacyFormat::Doc)},
    {"dot", K::legacy(LegacyFormat::Doc)},
    {"wps", K::legacy(LegacyFormat::Works)},
    {"wpd", K::legacy(LegacyFormat::WordPerfect)},
    {"pages", K::legacy(LegacyFormat::Pages)},
    {"abw", K::legacy(LegacyFormat::AbiWord)},
    {"zabw", K::legacy(LegacyFormat::AbiWord)},
    {"sxw", K::legacy(LegacyFormat::StarWriter)},
    {"xlsx", K::spreadsheet(SheetFormat::Ooxml)},
    {"xlsm", K::spreadsheet(SheetFormat::Ooxml)},
    {"xltx", K::spreadsheet(SheetFormat::Ooxml)},
    {"xls", K::spreadsheet(SheetFormat::Binary)},
    {"xlt", K::spreadsheet(SheetFormat::Binary)},
    {"ods", K::spreadsheet(SheetFormat::Odf)},
    {"fods", K::spreadsheet(SheetFormat::Odf)},
    {"sxc", K::spreadsheet(SheetFormat::StarCalc)},
    {"numbers", K::spreadsheet(SheetFormat::Numbers)},
    {"pptx", K::presentation(SlideFormat::Ooxml)},
    {"pptm", K::presentation(SlideFormat::Ooxml)},
    {"ppsx", K::presentation(SlideFormat::Ooxml)},
    {"potx", K::presentation(SlideFormat::Ooxml)},
    {"ppt", K::presentation(SlideFormat::Binary)},
    {"pps", K::presentation(SlideFormat::Binary)},
    {"pot", K::presentation(SlideFormat::Binary)},
    {"odp", K::presentation(SlideFormat::Odf)},
    {"fodp", K::presentation(SlideFormat::Odf)},
    {"sxi", K::presentation(SlideFormat::StarImpress)},
    {"key", K::presentation(SlideFormat::Keynote)},
    {"txt", K::text()},
    {"text", K::text()},
    {"log", K::text()},
    {"csv", K::text()},
    {"tsv", K::text()},
    {"json", K::text()},
    {"xml", K::text()},
    {"yaml", K::text()},
    {"yml", K::text()},
    {"ini", K::text()},
    {"cfg", K::text()},
    {"conf", K::text()},
    {"toml", K::text()},
    {"rst", K::text()},
    {"tex", K::text()},
    {"srt", K::text()},
    {"vtt", K::text()},
    {"sub", K::text()},
    {"properties", K::text()},
    {"env", K::text()},
    {"sql", K::text()},
    {"py", K::text()},
    {"js", K::text()},
    {"ts", K::text()},
    {"jsx", K::text()},
    {"tsx", K::text()},
    {"rs", K::text()},
    {"go", K::text()},
    {"java", K::text()},
    {"kt", K::text()},
    {"swift", K::text()},
    {"c", K::text()},
    {"cpp", K::text()},
    {"cc", K::text()},
    {"h", K::text()},
    {"hpp", K::text()},
    {"cs", K::text()},
    {"rb", K::text()},
    {"php", K::text()},
    {"lua", K::text()},
    {"css", K::text()},
    {"scss", K::text()},
    {"sh", K::text()},
    {"bat", K::text()},
    {"cmd", K::text()},
    {"ps1", K::text()},
    {"diff", K::text()},
    {"patch", K::text()},
    {"nfo", K::text()},
};

constexpr std::size_t kExtensionCount = std::size(kExtensions);
// Built from kExtensions at compile time, so the two lists cannot drift apart. Its static storage
// keeps the span from open_extensions valid for the whole run.
constexpr auto kExtensionNames = [] {
    std::array<std::string_view, kExtensionCount> out{};
    for (std::size_t i = 0; i < kExtensionCount; ++i) out[i] = kExtensions[i].ext;
    return out;
}();

// Matched by prefix, so "application/vnd.oasis.opendocument.text-template" also gives kOdt. A new
// row must not sit below a shorter prefix of itself, or it would not be reached.
struct MediaRow {
    std::string_view prefix;
    DocumentKind kind;
};
constexpr MediaRow kMediaTypes[] = {
    {"application/vnd.oasis.opendocument.text", kOdt},
    {"application/vnd.oasis.opendocument.spreadsheet", K::spreadsheet(SheetFormat::Odf)},
    {"application/vnd.oasis.opendocument.presentation", K::presentation(SlideFormat::Odf)},
    {"application/vnd.sun.xml.writer", K::legacy(LegacyFormat::StarWriter)},
    {"application/vnd.sun.xml.calc", K::spreadsheet(SheetFormat::StarCalc)},
    {"application/vnd.sun.xml.impress", K::presentation(SlideFormat::StarImpress)},
};

// Bounds what detect reads itself: markup that starts beyond this point is not seen by sniff.
constexpr std::size_t kHeadBytes = 8192;

// The length test comes first, so a head too short for the signature gives false and substr stays
// in range.
bool at(std::string_view head, std::size_t pos, std::string_view sig) {
    return head.size() >= pos + sig.size() && head.substr(pos, sig.size()) == sig;
}

// The lower-cased text without leading byte-order marks and white space.
std::string sniff_text(std::string_view head) {
    std::string text = text::decode(head).text;
    std::size_t i = 0;
    for (;;) {
        // The index moves only over characters that are there, so it is at most the size and
        // compare does not throw; at the end it compares an empty string and fails.
        if (text.compare(i, 3, "\xEF\xBB\xBF") == 0) {
            i += 3;
        } else if (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
            ++i;
        } else {
            break;
        }
    }
    return ascii_lower(std::string_view(text).substr(i));
}

std::string_view skip_space(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) s.remove_prefix(1);
    return s;
}

bool looks_html(std::string_view rest) {
    // Steps over XML declarations, processing instructions and comments, so "<?xml
    // version=\"1.0\"?><!-- x --><html" is still found. One left open ends the loop with the text
    // still at "<?" or "<!--", which then fails the test below.
    while (rest.size() >= 2) {
        std::size_t close;
        if (rest.starts_with("<?")) {
            close = rest.find("?>", 2);
            if (close == std::string_view::npos) break;
            rest = skip_space(rest.substr(close + 2));
        } else if (rest.starts_with("<!--")) {
            close = rest.find("-->", 4);
            if (close == std::string_view::npos) break;
            rest = skip_space(rest.substr(close + 3));
        } else {
            break;
        }
    }
    if (rest.size() < 2) return false;
    return rest.starts_with("<!doctype html") || rest.starts_with("<html");
}

std::optional<DocumentKind> sniff(std::string_view head) {
    std::string text = sniff_text(head);
    // Flat OpenDocument is one XML file that names its type in an attribute. The text is already
    // lower case, which suits the lower-case rows of kMediaTypes. A value cut off by the end of
    // the head, or of an unknown type, falls through to the later tests.
    if (text.find("office:document") != std::string::npos) {
        constexpr std::string_view kAttr = "office:mimetype=\"";
        auto pos = text.find(kAttr);
        if (pos != std::string::npos) {
            auto start = pos + kAttr.size();
            auto end = text.find('"', start);
            if (end != std::string::npos) {
                if (auto k = mimetype_kind(std::string_view(text).substr(start, end - start))) return k;
            }
        }
    }
    // Accepted anywhere in the head, while looks_html wants its tag at the start, so a page that
    // quotes this tag early would be taken for AbiWord.
    if (text.find("<abiword") != std::string::npos) return K::legacy(LegacyFormat::AbiWord);
    if (looks_html(text)) return kHtml;
    return std::nullopt;
}

DocumentKind office_guess_or_unknown(std::optional<DocumentKind> guess) {
    return guess && guess->is_office() ? *guess : K::unknown();
}

DocumentKind zip_kind(const std::filesystem::path& path, std::optional<DocumentKind> guess) {
    auto archive = zip::Archive::open_file(path);
    // A damaged package can still go by its extension, if that names an office kind.
    if (!archive) return office_guess_or_unknown(guess);
    // OpenDocument packages and their predecessors state their type in this entry. Trimming allows
    // for a trailing newline, and an unknown type goes on to the entry names.
    if (auto m = archive->find("mimetype")) {
        if (auto text = archive->read_prefix(*m, 256)) {
            if (auto k = mimetype_kind(trim(*text))) return *k;
        }
    }
    const auto& entries = archive->entries();
    // Pages, Numbers and Keynote share this layout, so the extension has to tell them apart;
    // without an office guess the answer is Pages.
    if (archive->find("Index/Document.iwa") || archive->find("Index.zip")) {
        return guess && guess->is_office() ? *guess : K::legacy(LegacyFormat::Pages);
    }
    // An Office Open XML package shows its kind by its main folder, whatever the file is called.
    // Prefixes form the outer loop, so an archive with both "word/" and "xl/" entries is kDocx in
    // whatever order they are stored.
    for (auto [prefix, kind] : {std::pair{std::string_view("word/"), kDocx},
                                {std::string_view("xl/"), K::spreadsheet(SheetFormat::Ooxml)},
                                {std::string_view("ppt/"), K::presentation(SlideFormat::Ooxml)}}) {
        for (const auto& e : entries) {
            if (e.name.starts_with(prefix)) return kind;
        }
    }
    return office_guess_or_unknown(guess);
}

std::string read_head(const std::filesystem::path& path) {
    std::string head(kHeadBytes, '\0');
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than the buffer makes read fail, yet gcount still holds what arrived. Without
    // the cut, the zero padding would count as content in the binary test.
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return head;
}

std::optional<DocumentKind> guess_from_extension(const std::filesystem::path& path) {
    const auto ext = lower_extension(path);
    return ext ? extension_kind(*ext) : std::nullopt;
}

}  // namespace

std::optional<DocumentKind> extension_kind(std::string_view lower_ext) {
    for (const auto& row : kExtensions) {
        if (row.ext == lower_ext) return row.kind;
    }
    return std::nullopt;
}

std::optional<std::string> lower_extension(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    // The extension includes its dot, so a size below 2 means none or a bare dot. "Report.PDF"
    // gives "pdf" and "a.tar.gz" gives "gz".
    if (ext.size() < 2 || !is_valid_utf8(ext)) return std::nullopt;
    return ascii_lower(std::string_view(ext).substr(1));
}

std::optional<ImageFormat> image_extension_format(std::string_view lower_ext) {
    struct Row {
        std::string_view ext;
        ImageFormat format;
    };
    static constexpr Row kImages[] = {
        {"png", ImageFormat::Png},  {"jpg", ImageFormat::Jpeg}, {"jpeg", ImageFormat::Jpeg}, {"tif", ImageFormat::Tiff},
        {"tiff", ImageFormat::Tiff}, {"bmp", ImageFormat::Bmp}, {"webp", ImageFormat::Webp}, {"gif", ImageFormat::Gif},
        {"pnm", ImageFormat::Pnm},  {"pbm", ImageFormat::Pnm},  {"pgm", ImageFormat::Pnm},   {"ppm", ImageFormat::Pnm},
    };
    for (const Row& row : kImages)
        if (row.ext == lower_ext) return row.format;
    return std::nullopt;
}

std::optional<DocumentKind> mimetype_kind(std::string_view media_type) {
    for (const auto& row : kMediaTypes) {
        if (media_type.starts_with(row.prefix)) return row.kind;
    }
    return std::nullopt;
}

std::span<const std::string_view> open_extensions() { return kExtensionNames; }

namespace {
// Relaxed order is enough for a plain count, as no other data is published through it.
std::atomic<std::uint64_t> detection_count{0};
}  // namespace

std::uint64_t detections() { return detection_count.load(std::memory_order_relaxed); }

DocumentKind DocumentKind::detect(const std::filesystem::path& path) {
    detection_count.fetch_add(1, std::memory_order_relaxed);
    // The error_code overloads turn a path that cannot be examined into false, and so into
    // unknown, instead of an exception.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        // An RTFD document is a folder with its text in TXT.rtf. The folder's own name is not
        // looked at.
        return std::filesystem::is_regular_file(path / "TXT.rtf", ec) ? kRtfd : unknown();
    }
    // Keeps pipes and devices from being opened, where a read could block.
    if (!std::filesystem::is_regular_file(path, ec)) return unknown();
    std::optional<DocumentKind> guess = guess_from_extension(path);
    std::string head = read_head(path);
    std::string_view h = head;
    std::size_t n = h.size();

    // The marker may follow leading junk but must lie wholly in the first 1024 bytes, so offset
    // 1019 is the last that counts. Being first, this test wins over the signatures below.
    if (n >= 5 && h.substr(0, std::min<std::size_t>(n, 1024)).find("%PDF-") != std::string_view::npos)
        return pdf();
    // The four bytes at 8 to 11 hold the chunk length and are skipped; the form type follows at
    // 12.
    if (n >= 16 && at(h, 0, "AT&TFORM") && (at(h, 12, "DJVU") || at(h, 12, "DJVM") || at(h, 12, "DJVI"))) {
        return djvu();
    }
    // RIFF also wraps sound and video, so the type after the length must be checked too.
    if (n >= 12 && at(h, 0, "RIFF") && at(h, 8, "WEBP")) return image();
    // Two letters alone could begin ordinary text, so the four reserved bytes of the bitmap header
    // must be zero as well.
    if (n >= 10 && at(h, 0, "BM") && h[6] == 0 && h[7] == 0 && h[8] == 0 && h[9] == 0) return image();
    if (at(h, 0, "\x89PNG\r\n\x1A\n")) return image();
    if (at(h, 0, "\xFF\xD8\xFF")) return image();
    // The explicit length keeps the zero byte, at which a plain literal would end. "II" marks
    // little-endian TIFF and "MM" big-endian.
    if (at(h, 0, std::string_view("II*\0", 4)) || at(h, 0, std::string_view("MM\0*", 4))) return image();
    if (at(h, 0, "GIF87a") || at(h, 0, "GIF89a")) return image();
    // The path is opened again because a zip keeps its directory at the end, which the head may
    // not reach.
    if (at(h, 0, "PK\x03\x04")) return zip_kind(path, guess);
    // The compound file container is shared by old Word, Excel and PowerPoint files, so the
    // extension picks among them.
    if (at(h, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        return guess && guess->is_office() ? *guess : legacy(LegacyFormat::Doc);
    }
    if (at(h, 0, "{\\rtf")) return kRtf;
    if (at(h, 0, "\xFFWPC")) return legacy(LegacyFormat::WordPerfect);

    bool binary = text::is_binary(h);
    // Markup outranks the extension: a web page saved as "table.xls" comes out as kHtml.
    if (n > 0 && !binary) {
        if (auto k = sniff(h)) return *k;
    }
    if (!guess) return binary ? unknown() : text();
    switch (guess->doc_class) {
        case DocClass::Rich:
            // HTML and Markdown may lack any telling start, so the extension is enough if the
            // bytes are text. The other rich formats should have matched above, so a ".docx" that
            // is no zip is unknown.
            if (*guess == kHtml || *guess == kMarkdown) return binary ? unknown() : *guess;
            return unknown();
        case DocClass::Text:
            return binary ? unknown() : text();
        case DocClass::Legacy:
        case DocClass::Spreadsheet:
        case DocClass::Presentation:
            // These go by extension even when the bytes are binary, as not each of them has a
            // signature tested above.
            return *guess;
        // Kinds such as PDF and images have had their signatures tested, so a ".png" without one
        // is not believed.
        default:
            return unknown();
    }
}

}  // namespace ovisto::document::kind
