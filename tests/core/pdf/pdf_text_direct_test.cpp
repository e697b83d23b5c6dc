// Text pages read straight from a plain page's content against MuPDF's interpreter: for every
// page of LibreOffice PDFs, of the fuzz corpus, of a PDF this program made and of hand-written
// pages using each text operator, the characters, line boxes and search matches are the same
// both ways; a page holding what only the interpreter reads is handed to it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/pdf/pdf.hpp"
#include "core/pdf/pdf_fixtures.hpp"
#include "platform/pdfium/pdfium_api.h"
#include "support/corpora.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::pdf {
namespace {

namespace fs = std::filesystem;

fs::path library_dir() { return fs::path(OVISTO_BINARY_DIR) / "resources" / "pdfium"; }

// `raw` as zlib deflates it at `level`.
std::string deflate(const std::string& raw, int level = 9) {
    std::string out(compressBound(static_cast<uLong>(raw.size())), '\0');
    uLongf n = static_cast<uLongf>(out.size());
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
                        static_cast<uLong>(raw.size()), level),
              Z_OK);
    out.resize(n);
    return out;
}

// The library's own entry points, bound straight from the build's copy.
struct Library {
    void* handle = nullptr;
#define OV_FN(name) decltype(&::name) name = nullptr
    OV_FN(FPDF_InitLibrary);
    OV_FN(FPDF_LoadDocument);
    OV_FN(FPDF_CloseDocument);
    OV_FN(FPDF_GetPageCount);
    OV_FN(FPDF_LoadPage);
    OV_FN(FPDF_ClosePage);
    OV_FN(FPDFText_LoadPage);
    OV_FN(OVISTO_TextLoadPageInterpreted);
    OV_FN(OVISTO_TextPageDirect);
    OV_FN(FPDFText_ClosePage);
    OV_FN(FPDFText_CountChars);
    OV_FN(FPDFText_GetBoundedText);
    OV_FN(FPDFText_CountRects);
    OV_FN(FPDFText_GetRect);
    OV_FN(FPDFText_FindStart);
    OV_FN(FPDFText_FindNext);
    OV_FN(FPDFText_GetSchResultIndex);
    OV_FN(FPDFText_GetSchCount);
    OV_FN(FPDFText_FindClose);
    OV_FN(FPDFBitmap_Create);
    OV_FN(FPDFBitmap_FillRect);
    OV_FN(FPDFBitmap_GetBuffer);
    OV_FN(FPDFBitmap_GetStride);
    OV_FN(FPDFBitmap_Destroy);
    OV_FN(FPDF_RenderPageBitmap);
    OV_FN(OVISTO_CheckStandardFaces);
#undef OV_FN

    static const Library& get() {
        static const Library lib = [] {
            Library l;
            l.handle = ::dlopen((library_dir() / "libpdfium.so").c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!l.handle) return l;
#define OV_BIND(name) l.name = reinterpret_cast<decltype(l.name)>(::dlsym(l.handle, #name))
            OV_BIND(FPDF_InitLibrary);
            OV_BIND(FPDF_LoadDocument);
            OV_BIND(FPDF_CloseDocument);
            OV_BIND(FPDF_GetPageCount);
            OV_BIND(FPDF_LoadPage);
            OV_BIND(FPDF_ClosePage);
            OV_BIND(FPDFText_LoadPage);
            OV_BIND(OVISTO_TextLoadPageInterpreted);
            OV_BIND(OVISTO_TextPageDirect);
            OV_BIND(FPDFText_ClosePage);
            OV_BIND(FPDFText_CountChars);
            OV_BIND(FPDFText_GetBoundedText);
            OV_BIND(FPDFText_CountRects);
            OV_BIND(FPDFText_GetRect);
            OV_BIND(FPDFText_FindStart);
            OV_BIND(FPDFText_FindNext);
            OV_BIND(FPDFText_GetSchResultIndex);
            OV_BIND(FPDFText_GetSchCount);
            OV_BIND(FPDFText_FindClose);
            OV_BIND(FPDFBitmap_Create);
            OV_BIND(FPDFBitmap_FillRect);
            OV_BIND(FPDFBitmap_GetBuffer);
            OV_BIND(FPDFBitmap_GetStride);
            OV_BIND(FPDFBitmap_Destroy);
            OV_BIND(FPDF_RenderPageBitmap);
            OV_BIND(OVISTO_CheckStandardFaces);
#undef OV_BIND
            if (l.FPDF_InitLibrary) l.FPDF_InitLibrary();
            return l;
        }();
        return lib;
    }
    bool ok() const { return handle && FPDF_InitLibrary && OVISTO_TextLoadPageInterpreted && OVISTO_TextPageDirect; }
};

// Everything a caller can read of a text page: its characters with the generated line
// breaks, one box per line and one per character, and where a few words are found.
struct Reading {
    int chars = 0;
    std::u16string text;
    std::vector<double> boxes, char_boxes;
    std::vector<int> matches;
    bool operator==(const Reading&) const = default;
};

Reading read(const Library& lib, FPDF_TEXTPAGE t) {
    Reading r;
    r.chars = lib.FPDFText_CountChars(t);
    const int n = lib.FPDFText_GetBoundedText(t, -1e30, 1e30, 1e30, -1e30, nullptr, 0);
    std::vector<unsigned short> buf(static_cast<std::size_t>(std::max(n, 0)) + 1);
    const int got = lib.FPDFText_GetBoundedText(t, -1e30, 1e30, 1e30, -1e30, buf.data(), n + 1);
    r.text.assign(buf.begin(), buf.begin() + std::max(got, 0));
    const int rects = lib.FPDFText_CountRects(t, 0, -1);
    for (int i = 0; i < rects; ++i) {
        double box[4] = {};
        lib.FPDFText_GetRect(t, i, &box[0], &box[1], &box[2], &box[3]);
        r.boxes.insert(r.boxes.end(), box, box + 4);
    }
    // Each character's own box (the line breaks between lines have none).
    for (int i = 0; i < r.chars; ++i) {
        double box[4] = {};
        if (lib.FPDFText_CountRects(t, i, 1) == 1) lib.FPDFText_GetRect(t, 0, &box[0], &box[1], &box[2], &box[3]);
        r.char_boxes.insert(r.char_boxes.end(), box, box + 4);
    }
    for (const char16_t* word : {u"the", u"a b", u"Page", u"ь"}) {
        std::vector<unsigned short> w(word, word + std::char_traits<char16_t>::length(word));
        w.push_back(0);
        FPDF_SCHHANDLE s = lib.FPDFText_FindStart(t, w.data(), 0, 0);
        while (s && lib.FPDFText_FindNext(s)) {
            r.matches.push_back(lib.FPDFText_GetSchResultIndex(s));
            r.matches.push_back(lib.FPDFText_GetSchCount(s));
        }
        if (s) lib.FPDFText_FindClose(s);
        r.matches.push_back(-1);
    }
    return r;
}

std::string show(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

struct Compared {
    int pages = -1;
    int direct = 0;     // read straight
    std::string text;   // every page's, ASCII letters only
};

// Each page of `pdf` both ways.
Compared compare_pages(const fs::path& pdf) {
    const Library& lib = Library::get();
    FPDF_DOCUMENT doc = lib.FPDF_LoadDocument(pdf.c_str(), nullptr);
    Compared out;
    if (!doc) return out;
    int direct = 0;
    const int n = lib.FPDF_GetPageCount(doc);
    out.pages = n;
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        FPDF_PAGE page = lib.FPDF_LoadPage(doc, i);
        if (!page) continue;
        FPDF_TEXTPAGE straight = lib.FPDFText_LoadPage(page);
        FPDF_TEXTPAGE interpreted = lib.OVISTO_TextLoadPageInterpreted(page);
        EXPECT_EQ(straight != nullptr, interpreted != nullptr);
        if (straight && interpreted) {
            direct += lib.OVISTO_TextPageDirect(straight);
            EXPECT_EQ(lib.OVISTO_TextPageDirect(interpreted), 0);
            const Reading a = read(lib, straight), b = read(lib, interpreted);
            out.text += show(a.text);
            EXPECT_EQ(a.chars, b.chars);
            EXPECT_EQ(a.text, b.text) << show(a.text) << "\n--- interpreted ---\n" << show(b.text);
            EXPECT_EQ(a.boxes, b.boxes);
            EXPECT_EQ(a.char_boxes, b.char_boxes);
            EXPECT_EQ(a.matches, b.matches);
        }
        if (straight) lib.FPDFText_ClosePage(straight);
        if (interpreted) lib.FPDFText_ClosePage(interpreted);
        lib.FPDF_ClosePage(page);
    }
    lib.FPDF_CloseDocument(doc);
    out.direct = direct;
    return out;
}

// A page drawn small (annotations and form fields too): its pixels.
std::string draw(const Library& lib, FPDF_PAGE page) {
    constexpr int w = 120, h = 160;
    FPDF_BITMAP bitmap = lib.FPDFBitmap_Create(w, h, 0);
    if (!bitmap) return {};
    lib.FPDFBitmap_FillRect(bitmap, 0, 0, w, h, 0xFFFFFFFF);
    lib.FPDF_RenderPageBitmap(bitmap, page, 0, 0, w, h, 0, 0x01 /* FPDF_ANNOT */);
    const char* pixels = static_cast<const char*>(lib.FPDFBitmap_GetBuffer(bitmap));
    std::string out(pixels, pixels + static_cast<std::size_t>(lib.FPDFBitmap_GetStride(bitmap)) * h);
    lib.FPDFBitmap_Destroy(bitmap);
    return out;
}

// Every page of `pdf` read in two documents of their own: in one each page is drawn first, so
// MuPDF loads every font its own way and the text takes those; in the other the text is read
// first, its fonts loaded the ways the text loads them, and the page is drawn after with them.
// The readings and the pictures are the same; how many pages there were, -1 for none.
int compare_font_loading(const fs::path& pdf) {
    const Library& lib = Library::get();
    FPDF_DOCUMENT drawn_first = lib.FPDF_LoadDocument(pdf.c_str(), nullptr);
    FPDF_DOCUMENT read_first = lib.FPDF_LoadDocument(pdf.c_str(), nullptr);
    int n = -1;
    if (drawn_first && read_first) {
        n = lib.FPDF_GetPageCount(drawn_first);
        EXPECT_EQ(n, lib.FPDF_GetPageCount(read_first));
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE("page " + std::to_string(i));
            FPDF_PAGE a = lib.FPDF_LoadPage(drawn_first, i);
            FPDF_PAGE b = lib.FPDF_LoadPage(read_first, i);
            EXPECT_EQ(a != nullptr, b != nullptr);
            if (a && b) {
                const std::string picture_a = draw(lib, a);
                FPDF_TEXTPAGE ta = lib.FPDFText_LoadPage(a);
                FPDF_TEXTPAGE tb = lib.FPDFText_LoadPage(b);
                const std::string picture_b = draw(lib, b);
                EXPECT_EQ(ta != nullptr, tb != nullptr);
                if (ta && tb) {
                    const Reading ra = read(lib, ta), rb = read(lib, tb);
                    EXPECT_EQ(ra.text, rb.text) << show(ra.text) << "\n--- read first ---\n" << show(rb.text);
                    EXPECT_EQ(ra, rb);
                }
                EXPECT_TRUE(picture_a == picture_b) << "the page draws otherwise after its text was read";
                if (ta) lib.FPDFText_ClosePage(ta);
                if (tb) lib.FPDFText_ClosePage(tb);
            }
            if (a) lib.FPDF_ClosePage(a);
            if (b) lib.FPDF_ClosePage(b);
        }
    }
    if (drawn_first) lib.FPDF_CloseDocument(drawn_first);
    if (read_first) lib.FPDF_CloseDocument(read_first);
    return n;
}

// One page of `content` with Helvetica (F1), Times without an encoding (F2), Courier (F3),
// Helvetica with ligatures (F4), Helvetica with a Unicode map (F5), two images (Im1, and Im2
// that cannot load), two graphics states, a form drawing text and, when asked, a page group and
// the content split over two streams at `split`; `content_dict` goes into the dictionary of an
// unsplit content stream (its filter, for content written deflated).
std::string one_page(const std::string& content, bool group = false, std::size_t split = std::string::npos,
                     const std::string& content_dict = "") {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "",  // the page
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /MacRomanEncoding >>",
        "<< /Type /ExtGState /CA 1 /ca 1 /LW 2 >>",
        "<< /Type /ExtGState /ca 0.5 >>",
        test::stream("/Type /XObject /Subtype /Form /BBox [0 0 300 300] /Resources << /Font << /F1 4 0 R >> >>",
                     "BT /F1 10 Tf 5 5 Td (inside a form) Tj ET"),
    };
    std::string contents;
    if (split == std::string::npos) {
        objects.push_back(test::stream(content_dict, content));
        contents = "10 0 R";
    } else {
        objects.push_back(test::stream("", content.substr(0, split)));
        objects.push_back(test::stream("", content.substr(split)));
        contents = "[10 0 R 11 0 R]";
    }
    // Helvetica with ligatures and a no-break space on codes 1 to 5, last so the numbers above stay.
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding "
                      "/BaseEncoding /WinAnsiEncoding /Differences [1 /fi /fl /ffi /ff /space] >> >>");
    const std::string f4 = std::to_string(objects.size()) + " 0 R";
    // A one-pixel grey image, and one without its size that MuPDF cannot load.
    objects.push_back(test::stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                                   "/BitsPerComponent 8", "\x80"));
    const std::string im1 = std::to_string(objects.size()) + " 0 R";
    objects.push_back(test::stream("/Type /XObject /Subtype /Image /ColorSpace /DeviceGray /BitsPerComponent 8", "\x80"));
    const std::string im2 = std::to_string(objects.size()) + " 0 R";
    // Helvetica whose Unicode map gives code 1 three letters, code 2 two, and code 3 a control
    // character (where readers differ).
    objects.push_back(test::stream(
        "", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo << /Registry (Adobe) "
            "/Ordering (UCS) /Supplement 0 >> def /CMapName /Adobe-Identity-UCS def /CMapType 2 def "
            "1 begincodespacerange <00> <FF> endcodespacerange 3 beginbfchar <01> <006600660069> <02> <00410042> "
            "<03> <0007> endbfchar endcmap CMapName currentdict /CMap defineresource pop end end"));
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /ToUnicode " +
                      std::to_string(objects.size()) + " 0 R >>");
    const std::string f5 = std::to_string(objects.size()) + " 0 R";
    // Forms: one scaled that draws Fm1 and calls Times F1 (the page's F1 is Helvetica), one
    // optional content may hide, one that leaves states saved, one that restores more than it
    // saved, one that draws itself, and one whose text lies past the box it clips to.
    const auto form = [&](const std::string& dict, const std::string& body) {
        objects.push_back(test::stream("/Type /XObject /Subtype /Form /BBox [0 0 300 300] " + dict, body));
        return std::to_string(objects.size()) + " 0 R";
    };
    const std::string fm2 = form("/Matrix [2 0 0 2 10 20] /Resources << /XObject << /Inner 9 0 R >> /Font << /F1 5 0 R >> >>",
                                 "BT /F1 9 Tf 0 40 Td (outer form in Times) Tj ET q 0.5 0 0 0.5 0 0 cm /Inner Do Q");
    const std::string fm3 = form("/OC << /Type /OCG /Name (layer) >> /Resources << /Font << /F1 4 0 R >> >>",
                                 "BT /F1 10 Tf 5 5 Td (in a layer) Tj ET");
    const std::string fm4 = form("/Resources << /Font << /F1 4 0 R >> >>", "q q 1 0 0 1 0 50 cm BT /F1 10 Tf 5 5 Td (left saved) Tj ET Q");
    const std::string fm5 = form("/Resources << /Font << /F1 4 0 R >> >>", "Q BT /F1 10 Tf 5 5 Td (restored) Tj ET");
    const std::string fm6 = form("/Resources << /Font << /F1 4 0 R >> /XObject << /Me " +
                                     std::to_string(objects.size() + 1) + " 0 R >> >>",
                                 "BT /F1 10 Tf 5 5 Td (again) Tj ET 0.9 0 0 0.9 0 0 cm /Me Do");
    const std::string fm7 = form("/Resources << /Font << /F1 4 0 R >> >>", "BT /F1 10 Tf 350 320 Td (past its box) Tj ET");
    objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R /F2 5 0 R "
                 "/F3 6 0 R /F4 " + f4 + " /F5 " + f5 + " >> /ExtGState << /GS1 7 0 R /GS2 8 0 R >> /XObject << /Fm1 9 0 R /Im1 " + im1 +
                 " /Im2 " + im2 + " /Fm2 " + fm2 + " /Fm3 " + fm3 + " /Fm4 " + fm4 + " /Fm5 " + fm5 + " /Fm6 " + fm6 + " /Fm7 " + fm7 + " >> >> "
                 "/Contents " + contents + (group ? " /Group << /S /Transparency /CS /DeviceRGB >>" : "") + " >>";
    return test::assemble(objects, 1);
}

TEST(PdfTextDirect, HandWrittenPagesReadTheSameBothWays) {
    const Library& lib = Library::get();
    ASSERT_TRUE(lib.ok()) << ::dlerror();
    test::TempDir tmp;
    struct Case {
        const char* name;
        std::string content;
        bool direct;
        bool group = false;
        std::size_t split = std::string::npos;
        std::vector<std::string> holds = {};  // pieces of the text, line breaks as \r\n
    };
    const std::string text = "BT /F1 12 Tf 72 700 Td (Page one: the quick brown fox) Tj ET\n";
    const std::vector<Case> cases = {
        {"show", text, true},
        {"kerning", "BT /F1 14 Tf 72 700 Td [(W) 120 (ave) -300 (s a) -2000 (b far) 30.5 (off)] TJ ET", true, false,
         std::string::npos, {"Wave s a\r\nb faroff"}},
        {"spacing",
         "BT /F1 11 Tf 2 Tc 5 Tw 90 Tz 3 Ts 14 TL 72 700 Td (a b c) Tj T* (next line) Tj (third line) ' "
         "1 0.5 (fourth line) \" 0 Tc 0 Tw 100 Tz 0 Ts -20 -30 TD (after TD) Tj T* (and T*) Tj ET",
         true},
        {"matrices",
         "q 1 0 0 1 10 20 cm BT /F1 12 Tf 0.7071 0.7071 -0.7071 0.7071 100 100 Tm (turned text) Tj ET Q "
         "q 2 0 0 2 0 0 cm BT /F2 8 Tf 1 0 0 1 30 300 Tm (twice the size) Tj 0 -12 Td (below) Tj ET Q "
         "BT /F3 9 Tf 1 0 0 -1 72 600 Tm (mirrored) Tj ET",
         true},
        {"strings",
         "BT /F1 12 Tf 72 700 Td (a\\(b\\)c\\\\d \\101\\102\\7 (nested) \\t\\n) Tj 0 -14 Td <48656C6C6F20> Tj "
         "<57 6f 72 6C 64 2> Tj 0 -14 Td (caf\\351 na\\357ve \\223quoted\\224 \\226 dash) Tj ET",
         true},
        {"fonts",
         "BT /F2 12 Tf 72 700 Td (Times without an encoding) Tj /F3 12 Tf 0 -14 Td (Courier ) Tj /F1 12 Tf "
         "(and Helvetica on one line) Tj ET",
         true},
        {"colours and paths",
         "1 0 0 rg 0 0 1 RG 0 0 100 100 re f 10 10 m 20 20 l 30 10 40 20 50 10 c 5 5 60 60 v 1 1 2 2 y h S "
         "q 0 0 612 700 re W n 0.5 g 2 w 1 J 1 j 4 M [3 2] 0 d /Perceptual ri 1 i BT /F1 12 Tf 72 650 Td "
         "(grey and clipped) Tj ET Q 0 0 0 1 k BT /F1 12 Tf 72 600 Td (cmyk) Tj ET /GS1 gs "
         "BT /F1 12 Tf 72 580 Td (plain state) Tj ET /Tag BMC BT /F1 12 Tf 72 560 Td (marked) Tj ET EMC",
         true},
        {"group", text, true, true},
        {"two streams", text + "BT /F1 12 Tf 72 650 Td (second stream) Tj ET\n", true, false, text.size()},
        {"two streams, split in a number", "BT /F1 12 Tf 72 700 Td [(a) 120 (b) -2000 (c)] TJ ET", true, false,
         std::string("BT /F1 12 Tf 72 700 Td [(a) 1").size()},
        // Reals as other writers print them: nine digits and more, leading zeros, signs,
        // one exactly halfway between two floats.
        {"long reals",
         "BT /F1 12 Tf 1.00000000 0 0 1.0 295.52999878 700.123456789 Tm (long) Tj 0.000000123 Tc 100.0000 Tz "
         "-0.5 Ts +.5 Tw 16777217.0 TL [(a) -333.333333333 (b) 5. (c)] TJ T* (far) Tj "
         "1 0 0 1 -0072.25 -.0 Tm (left) Tj ET",
         true},
        {"tiny reals, magnified",
         "q 1000000 0 0 1000000 0 0 cm BT /F1 0.000012 Tf .0000076111757609 0.000006809142864 Td (tiny) Tj "
         "0.000012345 -0.000014 Td (and) Tj ET Q",
         true},
        {"comments", "% a comment\nBT /F1 12 Tf % inside\n72 700 Td (visible) Tj ET % end", true},
        // The rules for lines and spaces: overprinted bold, gaps small, middling and large, a
        // step back, a raised word, a line that goes on in the next text object, ligatures and
        // every kind of space.
        {"lines and spaces",
         "BT /F1 12 Tf 72 700 Td (Bold) Tj ET BT /F1 12 Tf 72 700 Td (Bold) Tj ET "
         "BT /F1 12 Tf 72 680 Td [(a) -100 (b) -300 (c) -700 (d) -2000 (e) 500 (f)] TJ ET "
         "BT /F1 12 Tf 72 660 Td (raised ) Tj 4 Ts (up) Tj 0 Ts ( and back) Tj ET "
         "BT /F1 12 Tf 72 640 Td (goes on ) Tj ET BT /F1 12 Tf 120 640 Td (in another object) Tj ET "
         "BT /F1 12 Tf 72 630 Td (just below) Tj 0 -16 Td (a line below) Tj 0 -40 Td (far below) Tj ET "
         "BT /F4 12 Tf 72 500 Td <01020304> Tj ( ) Tj <05> Tj ET "
         "BT /F1 12 Tf 72 480 Td (no\240break  two\tspaces) Tj ET",
         true, false, std::string::npos,
         {"ab c d\r\nef", "raised up and back", "goes on in another object", "fiflffiff", "no break"}},
        {"several letters to a glyph", "BT /F5 12 Tf 72 700 Td (a\001b\002c) Tj 0 -20 Td (next) Tj ET", true, false,
         std::string::npos, {"affibABc\r\nnext"}},
        {"overprinted", "BT /F1 12 Tf 72 700 Td [(A) 667 (A) 667 (A)] TJ (B) Tj -6.672 0 Td (B) Tj ET", true},
        {"odd Unicode map", "BT /F5 12 Tf 72 700 Td (a\003b) Tj ET", false},
        {"tagged",
         "/P << /MCID 0 >> BDC BT /F1 12 Tf 72 700 Td (tagged words) Tj ET EMC "
         "BT /Span <</MCID 1>> BDC /F1 12 Tf 72 680 Td (inside the text object) Tj EMC ET /Artifact BMC EMC",
         true, false, std::string::npos, {"tagged words\r\ninside the text object"}},
        // Marked content standing for a text of its own (Cairo marks a ligature's letters so):
        // the text page reads that text in place of the glyphs, read straight as interpreted.
        {"actual text", "/Span << /ActualText (Said otherwise) >> BDC " + text + "EMC", true, false,
         std::string::npos, {"Said otherwise"}},
        {"actual text in hex, numbered", "BT /Span <</MCID 3 /ActualText <feff00660069>>> BDC /F1 12 Tf 72 700 Td "
         "(fi) Tj EMC ET", true, false, std::string::npos, {"fi"}},
        {"image", text + "q 100 0 0 100 200 200 cm /Im1 Do Q " + text, true},
        {"inline image", text + "q 10 0 0 10 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI Q", true},
        // Forms are drawn as the interpreter draws them, each with its own resources.
        {"form", text + "q 1 0 0 1 100 100 cm /Fm1 Do Q", true, false, std::string::npos, {"inside a form"}},
        {"forms in forms", "q 1 0 0 1 100 300 cm /Fm2 Do Q " + text + "/Fm1 Do", true, false, std::string::npos,
         {"outer form in Times", "inside a form"}},
        {"form leaving states saved", "/Fm4 Do " + text, true, false, std::string::npos, {"left saved"}},
        {"form with text past its box", "/Fm7 Do " + text, true, false, std::string::npos, {"past its box"}},
        {"image MuPDF cannot load", text + "q 100 0 0 100 200 200 cm /Im2 Do Q BT /F1 12 Tf 72 600 Td (after) Tj ET",
         false},
        // A scan's recognised words are invisible; outlined and stroked text is read too.
        {"invisible", "BT 3 Tr /F1 12 Tf 72 700 Td (hidden words) Tj 0 Tr ( and seen) Tj ET", true, false,
         std::string::npos, {"hidden words and seen"}},
        {"stroked", "BT /F1 12 Tf 1 Tr 72 700 Td (outline) Tj 2 Tr ( and both) Tj ET " + text, true, false,
         std::string::npos, {"outline and both"}},
        {"colour inside text",
         "BT /F1 12 Tf 72 700 Td (red) Tj 1 0 0 rg ( after) Tj 0 g 0 G (grey) Tj 0 0 1 RG 1 0 0 0 k 0 0 0 1 K "
         "[(cm) -200 (yk)] TJ 0 -14 Td (next) Tj ET",
         true, false, std::string::npos, {"red aftergreycm yk\r\nnext"}},
        // What only the interpreter reads: the page goes to it whole.
        {"clipping text", "BT 7 Tr /F1 12 Tf 72 700 Td (a clip) Tj ET " + text, false},
        {"odd render mode", "BT 1.5 Tr /F1 12 Tf 72 700 Td (half) Tj ET", false},
        {"form optional content may hide", "/Fm3 Do " + text, false},
        {"form restoring more than it saved", "q /Fm5 Do Q " + text, false},
        {"form drawing itself", "/Fm6 Do " + text, false},
        {"actual text of optional content", "/OC << /ActualText (x) >> BDC " + text + "EMC", false},
        {"other marked properties", "/Span << /ActualText (x) /Lang (en) >> BDC " + text + "EMC", false},
        {"alpha", "/GS2 gs " + text, false},
        {"unended", "BT /F1 12 Tf 72 700 Td (never ended) Tj", false},
        {"unknown font", "BT /F9 12 Tf 72 700 Td (no such font) Tj ET " + text, false},
        {"odd number", "BT /F1 12 Tf 72 --700 Td (two signs) Tj ET", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path pdf = tmp / "page.pdf";
        test::write_file(pdf, one_page(c.content, c.group, c.split));
        const Compared got = compare_pages(pdf);
        EXPECT_EQ(got.direct, c.direct ? 1 : 0);
        for (const std::string& piece : c.holds) EXPECT_NE(got.text.find(piece), std::string::npos) << got.text;
    }

    // Turned and cropped pages.
    test::HandPage plain, turned, cropped;
    plain.lines = {{72, 700, 24, "Hello World"}, {72, 650, 12, "second line of text"}};
    turned = plain;
    turned.rotate = 90;
    cropped = plain;
    cropped.crop = {50, 600, 400, 760};
    cropped.rotate = 270;
    test::write_file(tmp / "hand.pdf", test::hand_pdf({plain, turned, cropped}));
    EXPECT_EQ(compare_pages(tmp / "hand.pdf").direct, 3);
}

// Inline images are read past as the interpreter reads past them: a plain one (a device colour
// space or a mask, unfiltered or deflated, with or without a predictor) on a page read straight,
// any other on a page the interpreter reads; the text after the picture is there both ways.
TEST(PdfTextDirect, InlineImagesAreReadPastAsTheInterpreterReadsThem) {
    const Library& lib = Library::get();
    ASSERT_TRUE(lib.ok()) << ::dlerror();
    test::TempDir tmp;
    // A 4 by 3 RGB picture, its rows as the PNG predictor writes them (a "none" tag a row), and
    // the same rows bare; its bytes hold "EI" and "EI " as a picture may.
    std::string rows, bare;
    for (int y = 0; y < 3; ++y) {
        rows += '\0';
        const std::string row = y == 1 ? std::string("EI EIxEI\nabc") : std::string(12, static_cast<char>(40 * y + 7));
        rows += row;
        bare += row;
    }
    const std::string predicted = deflate(rows, 9);
    const std::string plain = deflate(bare, 9);
    const std::string stored = deflate(bare, 0);  // its bytes stand in it as they are, "EI " among them
    const std::string before = "BT /F1 12 Tf 72 700 Td (before the picture) Tj ET\n";
    const std::string after = "\nBT /F1 12 Tf 72 600 Td (after the picture) Tj ET\n";
    const auto page = [&](const std::string& dict, const std::string& data) {
        return before + "q 40 0 0 30 72 640 cm BI " + dict + " ID " + data + " EI Q" + after;
    };
    struct Case {
        const char* name;
        std::string content;
        bool direct;
    };
    const std::vector<Case> cases = {
        {"unfiltered, \"EI\" in its bytes", page("/W 4 /H 3 /BPC 8 /CS /RGB", bare), true},
        {"unfiltered, full names", page("/Width 4 /Height 3 /BitsPerComponent 8 /ColorSpace /DeviceRGB", bare), true},
        {"deflated", page("/W 4 /H 3 /BPC 8 /CS /RGB /F /Fl", plain), true},
        {"deflated, filter in an array", page("/W 4 /H 3 /BPC 8 /CS /RGB /F [/FlateDecode]", plain), true},
        {"deflated with the PNG predictor",
         page("/W 4 /H 3 /BPC 8 /CS /RGB /F /Fl /DP << /Predictor 15 /Columns 4 /Colors 3 >>", predicted), true},
        {"a mask", page("/IM true /W 16 /H 3 /F /Fl", deflate(std::string(6, '\x55'), 9)), true},
        {"after a carriage return and line feed",
         before + "q BI /W 4 /H 3 /BPC 8 /CS /RGB ID\r\n" + bare + "\nEI Q" + after, true},
        // What the interpreter reads in its own way, or may: the page is its.
        {"stored blocks holding \"EI \"", page("/W 4 /H 3 /BPC 8 /CS /RGB /F /Fl", stored), false},
        {"deflated data short of the picture", page("/W 4 /H 9 /BPC 8 /CS /RGB /F /Fl", plain), false},
        {"predictor rows short of the picture",
         page("/W 4 /H 3 /BPC 8 /CS /RGB /F /Fl /DP << /Predictor 15 /Colors 3 >>", predicted), false},
        {"hex filter", page("/W 1 /H 1 /BPC 8 /CS /G /F /AHx", "80>"), false},
        {"indexed colours", page("/W 1 /H 1 /BPC 8 /CS [/I /RGB 1 <000000FFFFFF>]", "\x01"), false},
        {"a decode array", page("/W 1 /H 1 /BPC 8 /CS /G /D [1 0]", "\x80"), false},
        {"no end", before + "q BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 Q" + after, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path pdf = tmp / "inline.pdf";
        test::write_file(pdf, one_page(c.content));
        const Compared got = compare_pages(pdf);
        EXPECT_EQ(got.pages, 1);
        EXPECT_EQ(got.direct, c.direct ? 1 : 0);
        if (c.direct) {
            EXPECT_NE(got.text.find("before the picture"), std::string::npos) << got.text;
            EXPECT_NE(got.text.find("after the picture"), std::string::npos) << got.text;
        }
    }

    // Content that breaks off anywhere in a picture (its keys, its data, before its end) reads
    // the same both ways.
    const std::string whole = page("/W 4 /H 3 /BPC 8 /CS /RGB /F /Fl /DP << /Predictor 15 /Columns 4 /Colors 3 >>",
                                   predicted);
    const std::size_t from = whole.find("BI"), to = whole.find(" EI") + 4;
    for (std::size_t cut = from; cut <= to; ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const fs::path pdf = tmp / "cut.pdf";
        test::write_file(pdf, one_page(whole.substr(0, cut)));
        EXPECT_EQ(compare_pages(pdf).pages, 1);
    }

    // Ghostscript's pages of many small deflated pictures with the PNG predictor, one page
    // of them damaged: the same both ways, and the seven pages with none but plain ones read
    // straight.
    const fs::path ghostscript = test::shared_corpus("faults") / "pdf" / "formatcorpus-507676.pdf";
    if (!fs::exists(ghostscript)) GTEST_SKIP() << "the shared corpus is missing: " << ghostscript;
    const Compared by_ghostscript = compare_pages(ghostscript);
    EXPECT_EQ(by_ghostscript.pages, 10);
    EXPECT_EQ(by_ghostscript.direct, 7) << "pages read straight";
}

// Deflated content is inflated whole where it can be and through MuPDF's filter where it cannot
// (cut short, damaged, with parameters): either way the page reads as the interpreter reads it,
// and a page whose content breaks off is the interpreter's.
TEST(PdfTextDirect, DeflatedContentReadsTheSameBothWays) {
    const Library& lib = Library::get();
    ASSERT_TRUE(lib.ok()) << ::dlerror();
    test::TempDir tmp;
    std::string content;
    for (int i = 0; i < 40; ++i)
        content += "BT /F1 12 Tf 72 " + std::to_string(760 - 18 * i) + " Td (line " + std::to_string(i) +
                   " of deflated words) Tj ET\n";
    const std::string deflated = deflate(content);
    std::string damaged = deflated;
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5A);
    struct Case {
        const char* name;
        std::string dict, data;
        bool direct;
    };
    const std::vector<Case> cases = {
        {"whole", "/Filter /FlateDecode", deflated, true},
        {"filter in an array", "/Filter [/FlateDecode]", deflated, true},
        {"bytes after its end", "/Filter /FlateDecode", deflated + "\r\n% left over", true},
        {"without its check sum", "/Filter /FlateDecode", deflated.substr(0, deflated.size() - 4), true},
        {"with parameters", "/Filter /FlateDecode /DecodeParms << /Predictor 1 >>", deflated, true},
        {"cut short", "/Filter /FlateDecode", deflated.substr(0, deflated.size() * 2 / 3), false},
        {"damaged", "/Filter /FlateDecode", damaged, false},
        {"empty", "/Filter /FlateDecode", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path pdf = tmp / "deflated.pdf";
        test::write_file(pdf, one_page(c.data, false, std::string::npos, c.dict));
        const Compared got = compare_pages(pdf);
        EXPECT_EQ(got.pages, 1);
        EXPECT_EQ(got.direct, c.direct ? 1 : 0);
        if (c.direct && !c.data.empty()) {
            EXPECT_NE(got.text.find("line 39 of deflated words"), std::string::npos) << got.text;
        }
    }
}

// An embedded font's file is read the same however it is deflated: inflated whole where it
// can be, by MuPDF's filter where it cannot (its check sum wrong, cut short). The font has no
// widths, so where each character stands comes from the file itself; the file bare is what
// each deflated one is held to.
TEST(PdfTextDirect, EmbeddedFontFilesReadTheSameHoweverDeflated) {
    const Library& lib = Library::get();
    ASSERT_TRUE(lib.ok()) << ::dlerror();
    test::TempDir tmp;
    const std::string font = test::read_all(fs::path(OVISTO_SOURCE_DIR) / "resources" / "fonts" / "NotoSans-Regular.ttf");
    ASSERT_GT(font.size(), 10000u);
    const std::string deflated = deflate(font);
    std::string wrong_sum = deflated;
    wrong_sum.back() = static_cast<char>(wrong_sum.back() ^ 0x5A);
    const std::string length1 = " /Length1 " + std::to_string(font.size());
    const auto pdf_with = [&](const std::string& dict, const std::string& data) {
        return test::assemble(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
             "/Contents 5 0 R >>",
             "<< /Type /Font /Subtype /TrueType /BaseFont /NotoSans /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>",
             test::stream("", "BT /F1 14 Tf 72 700 Td (Where each glyph stands comes from the file) Tj 0 -30 Td "
                              "(WAVE Tokyo iiii mmmm) Tj ET"),
             "<< /Type /FontDescriptor /FontName /NotoSans /Flags 32 /FontBBox [-621 -389 2800 1067] /ItalicAngle 0 "
             "/Ascent 1069 /Descent -293 /CapHeight 714 /StemV 80 /FontFile2 7 0 R >>",
             test::stream(dict, data)},
            1);
    };
    const auto reading_of = [&](const fs::path& pdf) {
        Reading r;
        FPDF_DOCUMENT doc = lib.FPDF_LoadDocument(pdf.c_str(), nullptr);
        if (!doc) return r;
        if (FPDF_PAGE page = lib.FPDF_LoadPage(doc, 0)) {
            if (FPDF_TEXTPAGE t = lib.FPDFText_LoadPage(page)) {
                r = read(lib, t);
                lib.FPDFText_ClosePage(t);
            }
            lib.FPDF_ClosePage(page);
        }
        lib.FPDF_CloseDocument(doc);
        return r;
    };
    test::write_file(tmp / "bare.pdf", pdf_with(length1.substr(1), font));
    const Reading bare = reading_of(tmp / "bare.pdf");
    ASSERT_NE(show(bare.text).find("WAVE Tokyo iiii mmmm"), std::string::npos) << show(bare.text);
    struct Case {
        const char* name;
        std::string dict, data;
    };
    const std::vector<Case> same = {
        {"deflated", "/Filter /FlateDecode" + length1, deflated},
        {"filter in an array, no length said", "/Filter [/FlateDecode]", deflated},
        {"its length said short", "/Filter /FlateDecode /Length1 100", deflated},
        {"bytes after its end", "/Filter /FlateDecode" + length1, deflated + "\r\n% left over"},
        {"its check sum wrong", "/Filter /FlateDecode" + length1, wrong_sum},
    };
    for (const Case& c : same) {
        SCOPED_TRACE(c.name);
        test::write_file(tmp / "font.pdf", pdf_with(c.dict, c.data));
        const Reading got = reading_of(tmp / "font.pdf");
        EXPECT_EQ(got.text, bare.text) << show(got.text);
        EXPECT_EQ(got.char_boxes, bare.char_boxes);
        EXPECT_EQ(got, bare);
    }
    // A file cut short is MuPDF's to make what it can of: the words are read all the same.
    test::write_file(tmp / "cut.pdf", pdf_with("/Filter /FlateDecode" + length1, deflated.substr(0, deflated.size() / 2)));
    EXPECT_NE(show(reading_of(tmp / "cut.pdf").text).find("WAVE Tokyo iiii mmmm"), std::string::npos);
}

TEST(PdfTextDirect, EveryPageOfMadePdfsReadsTheSameBothWays) {
    const Library& lib = Library::get();
    ASSERT_TRUE(lib.ok()) << ::dlerror();
    test::TempDir tmp;
    // A book and a paper from LibreOffice: three scripts, headings, emphasis, a list and a table.
    std::string html = "<html><head><meta charset=\"utf-8\"></head><body>";
    for (int page = 0; page < 4; ++page) {
        html += "<h2 style=\"page-break-before:always\">Chapter " + std::to_string(page + 1) + "</h2>";
        for (int p = 0; p < 5; ++p)
            html += "<p>The quick brown fox jumps over the lazy dog. <i>Съешь же ещё</i> этих мягких французских "
                    "булок. <b>Oʻzbekiston</b> Respublikasi poytaxti Toshkent shahri. Numbers 12345 and dates "
                    "2025-01-15, the end.</p>";
        html += "<ul><li>first item</li><li>second item</li></ul><table border=\"1\"><tr><td>cell a</td><td>cell "
                "b</td></tr><tr><td>cell c</td><td>cell d</td></tr></table>";
    }
    html += "<p style=\"font-size:7pt\">small print</p><p style=\"font-size:30pt\">Large</p></body></html>";
    const fs::path book = test::libreoffice_pdf(tmp.path(), "book", html);
    ASSERT_TRUE(fs::exists(book));
    const Compared pages = compare_pages(book);
    EXPECT_GE(pages.pages, 4);
    EXPECT_EQ(pages.direct, pages.pages);

    // A PDF this program makes (CID fonts with Identity-H, an image, drawn lines).
    Result<PdfEngine> e = PdfEngine::create(library_dir());
    ASSERT_TRUE(e) << e.error().display();
    const std::string font_bytes = test::read_all("/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf");
    ASSERT_FALSE(font_bytes.empty());
    const fs::path made = tmp / "made.pdf";
    Status ok = e->create(made, [&](PdfBuilder& b) -> Status {
        auto font = b.load_font({reinterpret_cast<const std::uint8_t*>(font_bytes.data()), font_bytes.size()});
        if (!font) return Unexpected(font.error());
        auto page = b.new_page(595, 842);
        if (!page) return Unexpected(page.error());
        if (Status s = b.line(*page, 50, 690, 545, 690, {0, 0, 0}, 1); !s) return s;
        const PdfMatrix at1{1, 0, 0, 1, 60, 650}, at2{1, 0, 0, 1, 60, 620}, at3{0, 1, -1, 0, 300, 300};
        if (Status s = b.text(*page, *font, 14, "Hello Latin text, a b", at1, {0, 0, 0}); !s) return s;
        if (Status s = b.text(*page, *font, 14, "Привет, кириллица", at2, {0, 0, 0}, 0.42f); !s) return s;
        if (Status s = b.text(*page, *font, 12, "Oʻzbek tili gʻalaba", at3, {20, 20, 120}); !s) return s;
        return b.generate_content(*page);
    });
    ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_EQ(compare_pages(made).pages, 1);

    // The fuzz corpus: damaged and odd files, read however each page allows.
    const fs::path corpus = fs::path(OVISTO_SOURCE_DIR) / "tests/fuzz/corpus/pdf";
    int files = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        SCOPED_TRACE(entry.path().filename().string());
        (void)compare_pages(entry.path());
        ++files;
    }
    EXPECT_GT(files, 0);
}

// A page of a line of content and annotations of each kind the text reads: FreeText and form
// fields with appearances, one kept upright on a turned page, one in an ICC colour, one in a
// calibrated one, appearance states; and ones that show nothing (hidden, not viewed, a pop-up,
// a field without a name); with `bare`, ones without appearances, which MuPDF makes, and with
// `odd` ones only the interpreter reads (ActualText, an appearance without resources): either
// leaves every annotation to it.
std::string annotated_page(int rotate, bool bare, bool odd) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "",  // the page
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        test::stream("", "BT /F1 12 Tf 72 720 Td (Content line of the page) Tj ET"),
        test::stream("/N 3", std::string(128, '\0')),  // an ICC profile MuPDF cannot read: it takes RGB
    };
    std::vector<std::string> annots;
    const auto add = [&](const std::string& dict, const std::string& ap_dict, const std::string& body) {
        std::string ap;
        if (!body.empty()) {
            objects.push_back(test::stream("/Type /XObject /Subtype /Form /BBox [0 0 200 30] " + ap_dict, body));
            ap = " /AP << /N " + std::to_string(objects.size()) + " 0 R >>";
        }
        objects.push_back("<< /Type /Annot " + dict + ap + " >>");
        annots.push_back(std::to_string(objects.size()) + " 0 R");
    };
    const std::string helv = "/Resources << /Font << /Helv 4 0 R >> >>";
    const auto words = [](const std::string& w) { return "BT /Helv 10 Tf 2 10 Td (" + w + ") Tj ET"; };
    add("/Subtype /FreeText /Rect [72 600 272 630] /F 4", helv, words("Hello from a FreeText"));
    add("/Subtype /FreeText /Rect [72 560 272 590] /F 20", helv, words("Upright FreeText"));
    add("/Subtype /FreeText /Rect [72 520 272 550] /F 4",
        "/Resources << /Font << /Helv 4 0 R >> /ColorSpace << /Cs1 [/ICCBased 6 0 R] >> >>",
        "/Cs1 cs 0.2 0.4 0.6 sc " + words("In an ICC colour"));
    add("/Subtype /FreeText /Rect [72 480 272 510] /F 4",
        "/Resources << /Font << /Helv 4 0 R >> /ColorSpace << /Cs2 [/CalRGB << /WhitePoint [0.95 1 1.09] >>] >> >>",
        "/Cs2 CS 0.1 0.2 0.3 SC BT /Helv 10 Tf 2 10 Td /Cs2 cs 0.5 0.5 0.5 scn (Calibrated colour) Tj ET");
    add("/Subtype /FreeText /Rect [72 440 272 470] /F 6", helv, words("Hidden words"));
    add("/Subtype /FreeText /Rect [72 400 272 430] /F 36", helv, words("Not viewed"));
    add("/Subtype /Popup /Rect [300 400 400 430] /F 28", helv, words("Pop-up words"));
    add("/Subtype /Widget /FT /Tx /T (name) /V (Field value) /Rect [72 360 272 390]", helv, "/Tx BMC " + words("Field value") + " EMC");
    add("/Subtype /Widget /FT /Tx /Rect [72 320 272 350]", helv, words("Field without a name"));
    if (bare) {
        // Without appearances of their own: MuPDF makes them.
        add("/Subtype /FreeText /Rect [300 600 500 630] /F 4 /Contents (Bare note) /DA (/Helv 10 Tf 0 g)", "", "");
        add("/Subtype /Widget /FT /Tx /T (bare) /V (Bare value) /DA (/Helv 10 Tf 0 g) /Rect [300 560 500 590]", "", "");
    }
    objects.push_back(test::stream("/Type /XObject /Subtype /Form /BBox [0 0 200 30] " + helv, words("State On")));
    const std::string on = std::to_string(objects.size()) + " 0 R";
    objects.push_back(test::stream("/Type /XObject /Subtype /Form /BBox [0 0 200 30] " + helv, words("State Off")));
    const std::string off = std::to_string(objects.size()) + " 0 R";
    objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Btn /T (box) /AS /On /Rect [72 280 272 310] /AP << /N << /On " +
                      on + " /Off " + off + " >> >> >>");
    annots.push_back(std::to_string(objects.size()) + " 0 R");
    if (odd) {
        add("/Subtype /FreeText /Rect [72 240 272 270] /F 4", helv,
            "/Span << /ActualText (Actual words) >> BDC " + words("Drawn words") + " EMC");
        add("/Subtype /FreeText /Rect [72 200 272 230] /F 4", "", words("Without resources"));
    }
    std::string list;
    for (const std::string& a : annots) list += a + " ";
    objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate " + std::to_string(rotate) +
                 " /Resources << /Font << /F1 4 0 R /Helv 4 0 R >> >> /Contents 5 0 R /Annots [" + list + "] >>";
    return test::assemble(objects, 1);
}

TEST(PdfTextDirect, AnnotationsReadTheSameBothWays) {
    const Library& lib = Library::get();
    ASSERT_TRUE(lib.ok()) << ::dlerror();
    test::TempDir tmp;
    // Without the ones only the interpreter reads the annotations are read straight, with either
    // kind by the interpreter: the same either way, on an upright page and on turned ones.
    for (int rotate : {0, 90, 270})
      for (int kinds = 0; kinds < 3; ++kinds) {
        const bool bare = kinds == 1, odd = kinds == 2;
        SCOPED_TRACE("turned " + std::to_string(rotate) + (bare ? ", bare ones" : odd ? ", odd ones" : ""));
        const fs::path pdf = tmp / "annotated.pdf";
        test::write_file(pdf, annotated_page(rotate, bare, odd));
        const Compared got = compare_pages(pdf);
        EXPECT_EQ(got.pages, 1);
        EXPECT_EQ(got.direct, 1);
        for (const char* w : {"Content", "FreeText", "Upright", "ICC", "Calibrated", "Field", "State"})
            EXPECT_NE(got.text.find(w), std::string::npos) << w << " in " << got.text;
        for (const char* w : {"Hidden", "viewed", "Pop", "without a name", "Off"})
            EXPECT_EQ(got.text.find(w), std::string::npos) << w << " in " << got.text;
        EXPECT_EQ(got.text.find("Without resources") != std::string::npos, odd) << got.text;
        EXPECT_EQ(got.text.find("Bare note") != std::string::npos, bare) << got.text;
      }
    // Quartz's FreeText annotations of six writers, one kept upright, in an ICC colour.
    const fs::path quartz = test::shared_corpus("faults") / "pdf" / "pdfjs-freetexts.pdf";
    if (!fs::exists(quartz)) GTEST_SKIP() << "the shared corpus is missing: " << quartz;
    const Compared by_quartz = compare_pages(quartz);
    EXPECT_EQ(by_quartz.pages, 1);
    for (const char* w : {"Acrobat", "Firefox", "Preview", "Edge", "Foxit", "Okular"})
        EXPECT_NE(by_quartz.text.find(w), std::string::npos) << w << " in " << by_quartz.text;
}

// The text loads a font that says what one it loaded says (Quartz gives each annotation's
// appearance a Helvetica of its own) as that one, and a Type 0 font of two-byte codes with its
// Unicode map as it stands: the text of every page and its picture come out as MuPDF's own
// loading gives them, for Word's two-byte fonts, the annotations' fonts, Ghostscript's, a PDF
// this program makes, pages that share fonts and the fuzz corpus's damaged files.
TEST(PdfTextDirect, FontsLoadedForTextReadAndDrawAsMuPDFLoadsThem) {
    const Library& lib = Library::get();
    ASSERT_TRUE(lib.ok() && lib.FPDF_RenderPageBitmap) << ::dlerror();
    test::TempDir tmp;
    const fs::path faults = test::shared_corpus("faults") / "pdf";
    const struct {
        const char* file;
        int pages;
    } cases[] = {{"pdfjs-issue11656.pdf", 1}, {"pdfjs-freetexts.pdf", 1}, {"formatcorpus-507676.pdf", 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        if (!fs::exists(faults / c.file)) GTEST_SKIP() << "the shared corpus is missing: " << faults;
        EXPECT_EQ(compare_font_loading(faults / c.file), c.pages);
    }

    // Two-byte fonts this program writes, on two pages that share them, and the hand-written
    // page's standard fonts (two of them the same Helvetica).
    Result<PdfEngine> e = PdfEngine::create(library_dir());
    ASSERT_TRUE(e) << e.error().display();
    const std::string font_bytes = test::read_all("/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf");
    ASSERT_FALSE(font_bytes.empty());
    const fs::path made = tmp / "made.pdf";
    Status ok = e->create(made, [&](PdfBuilder& b) -> Status {
        auto font = b.load_font({reinterpret_cast<const std::uint8_t*>(font_bytes.data()), font_bytes.size()});
        if (!font) return Unexpected(font.error());
        for (const char* words : {"Hello Latin text, Привет, Oʻzbek tili", "the second page, ещё раз"}) {
            auto page = b.new_page(595, 842);
            if (!page) return Unexpected(page.error());
            if (Status s = b.text(*page, *font, 14, words, PdfMatrix{1, 0, 0, 1, 60, 650}, {0, 0, 0}); !s) return s;
            if (Status s = b.generate_content(*page); !s) return s;
        }
        return {};
    });
    ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_EQ(compare_font_loading(made), 2);
    const fs::path hand = tmp / "hand.pdf";
    test::write_file(hand, one_page("BT /F1 12 Tf 72 700 Td (Helvetica) Tj /F4 12 Tf ( and \001ne) Tj /F2 12 Tf "
                                    "0 -20 Td (Times) Tj /F5 12 Tf (\001\002) Tj ET /Fm1 Do /Fm2 Do"));
    EXPECT_EQ(compare_font_loading(hand), 1);

    const fs::path corpus = fs::path(OVISTO_SOURCE_DIR) / "tests/fuzz/corpus/pdf";
    int files = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        SCOPED_TRACE(entry.path().filename().string());
        (void)compare_font_loading(entry.path());
        ++files;
    }
    EXPECT_GT(files, 0);
}

// The standard fonts' faces have their glyphs found by name and measured once a process, the
// advances read from their charstrings' widths: for every glyph of each, its advance both ways
// MuPDF asks, the width its charstring gives and the glyph its name finds are what FreeType
// itself answers on a face of its own, and so are names no glyph has.
TEST(PdfTextDirect, StandardFacesAnswerAsFreeTypeDoes) {
    const Library& lib = Library::get();
    ASSERT_TRUE(lib.ok() && lib.OVISTO_CheckStandardFaces) << ::dlerror();
    int checked = 0;
    EXPECT_EQ(lib.OVISTO_CheckStandardFaces(&checked), 0);
    EXPECT_GT(checked, 14 * 300) << "every glyph of the fourteen faces";
}

// PDFs of other makers, as Debian's packages ship them (TeX manuals, an Apache FOP book) and
// as Cairo and Tesseract write them: every page reads the same both ways, and the pages that
// read straight are as many as the reader is known to take.
TEST(PdfTextDirect, OtherMakersPdfsReadTheSameBothWays) {
    const Library& lib = Library::get();
    ASSERT_TRUE(lib.ok()) << ::dlerror();
    test::TempDir tmp;
    struct Case {
        const char* path;
        int direct;  // pages read straight; every page where -1
    };
    const Case cases[] = {
        {"/usr/share/doc/valgrind/valgrind_manual.pdf.gz", -1},             // Apache FOP, colour inside text
        {"/usr/share/doc/nettle-dev/nettle.pdf.gz", -1},                    // pdfTeX
        {"/usr/share/doc/libtasn1-doc/libtasn1.pdf", -1},                   // pdfTeX
        {"/usr/share/doc/bzip2/manual.pdf.gz", -1},                         // PassiveTeX, colour inside text
        {"/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz", -1},               // MiKTeX; four pages of forms
        {"/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf", -1},  // pdfTeX, grey inside text
        {"/usr/share/doc/fontconfig/fontconfig-user.pdf.gz", -1},           // pdfTeX, grey inside text
    };
    int read = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const fs::path from = c.path;
        if (!fs::exists(from)) continue;
        fs::path pdf = tmp / from.filename();
        if (from.extension() == ".gz") {
            pdf = tmp / from.stem();
            ASSERT_EQ(std::system(("gzip -dc '" + from.string() + "' > '" + pdf.string() + "'").c_str()), 0);
        }
        const Compared got = compare_pages(fs::exists(pdf) ? pdf : from);
        ASSERT_GT(got.pages, 0);
        EXPECT_EQ(got.direct, c.direct < 0 ? got.pages : c.direct);
        ++read;
    }
    if (read == 0) GTEST_SKIP() << "no manual of the packages above is installed";

    // Cairo's copy of a manual and Tesseract's reading of one of its pages: a Type 0 font
    // whose text is invisible over the scanned image.
    const fs::path tasn1 = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";
    if (!fs::exists(tasn1)) return;
    const fs::path cairo = tmp / "cairo.pdf";
    ASSERT_EQ(std::system(("pdftocairo -pdf '" + tasn1.string() + "' '" + cairo.string() + "'").c_str()), 0);
    // Its pages mark a ligature's letters as actual text: every one is read straight.
    const Compared by_cairo = compare_pages(cairo);
    EXPECT_GT(by_cairo.pages, 30);
    EXPECT_EQ(by_cairo.direct, by_cairo.pages);
    ASSERT_EQ(std::system(("pdftoppm -r 150 -f 2 -l 2 -singlefile -png '" + tasn1.string() + "' '" +
                           (tmp / "scan").string() + "'").c_str()),
              0);
    ASSERT_EQ(std::system(("OMP_THREAD_LIMIT=1 tesseract '" + (tmp / "scan.png").string() + "' '" +
                           (tmp / "scanned").string() + "' -l eng pdf >/dev/null 2>&1").c_str()),
              0);
    const Compared scanned = compare_pages(tmp / "scanned.pdf");
    EXPECT_EQ(scanned.pages, 1);
    EXPECT_EQ(scanned.direct, 1);
    EXPECT_NE(scanned.text.find("ASN"), std::string::npos) << scanned.text;

    // A manual in HTML as MuPDF lays it out: two-byte codes of Type 0 fonts, hundreds of them
    // a page, every page read straight.
    const fs::path html = "/usr/share/doc/ccache/manual.html";
    if (!fs::exists(html)) return;
    const fs::path by_mupdf = tmp / "ccache.pdf";
    ASSERT_EQ(std::system(("mutool convert -o '" + by_mupdf.string() + "' '" + html.string() + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    const Compared laid_out = compare_pages(by_mupdf);
    EXPECT_GT(laid_out.pages, 40);
    EXPECT_EQ(laid_out.direct, laid_out.pages);
    EXPECT_NE(laid_out.text.find("ccache"), std::string::npos);
}

}  // namespace
}  // namespace ovisto::pdf
