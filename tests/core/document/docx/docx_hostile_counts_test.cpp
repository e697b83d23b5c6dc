// Hostile counts in DOCX files: cell spans and page sizes of any width clamp to what a table
// and a page may hold, and files that are no zip are refused from their end, each opened (and
// exported as a PDF) in a child whose peak memory stays within 50 MB of a valid file's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "core/base/limits.hpp"
#include "tests/core/document/bounded_child.hpp"
#include "tests/core/document/docx/docx_package.hpp"
#include "tests/support/corpora.hpp"
#include "tests/support/memory_bound.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::document {
namespace {

namespace fs = std::filesystem;

// A cell of text, with a gridSpan when `span` is not empty.
std::string cell(const std::string& text, const std::string& span = "") {
    const std::string props = span.empty() ? "" : "<w:tcPr><w:gridSpan w:val=\"" + span + "\"/></w:tcPr>";
    return "<w:tc>" + props + "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p></w:tc>";
}

// Two tables: one whose grid declares two columns, one that declares none; the first row of
// each spans `span` columns; a page of the given size and top and left margins, in twips.
std::string tables_docx(const std::string& span, const std::string& width = "11906",
                        const std::string& height = "16838", const std::string& margin = "1440") {
    const std::string declared =
        "<w:tbl><w:tblGrid><w:gridCol w:w=\"3000\"/><w:gridCol w:w=\"3000\"/></w:tblGrid>"
        "<w:tr>" +
        cell("wide", span) + "</w:tr><w:tr>" + cell("a") + cell("b") + "</w:tr></w:tbl>";
    const std::string undeclared = "<w:tbl><w:tr>" + cell("wide", span) + cell("after") + "</w:tr><w:tr>" +
                                   cell("c") + "</w:tr></w:tbl>";
    const std::string page = "<w:sectPr><w:pgSz w:w=\"" + width + "\" w:h=\"" + height +
                             "\"/>"
                             "<w:pgMar w:top=\"" +
                             margin + "\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"" + margin +
                             "\"/></w:sectPr>";
    return test::make_docx(declared + "<w:p/>" + undeclared + "<w:p><w:r><w:t>end</w:t></w:r></w:p>" + page);
}

void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// python-docx's DOCX of one grey PNG of w x h pixels (all black, so its stream is small) drawn
// 5 cm wide, as a generator of such files makes it; no text, so that no font stands in the way
// of its export.
constexpr const char* kPictureScript = R"(import sys, struct, zlib, docx
from docx.shared import Cm
out, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
rows = zlib.compressobj(9)
raw = b''.join(rows.compress(b'\0' * (w + 1)) for _ in range(h)) + rows.flush()
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 0, 0, 0, 0)) + chunk(b'IDAT', raw) + chunk(b'IEND', b'')
open(out + '.png', 'wb').write(png)
d = docx.Document()
d.add_picture(out + '.png', width=Cm(5))
d.save(out)
)";

TEST(DocxHostileCounts, SpansPagesAndNoZipStayBounded) {
    // The sanitizer's allocator keeps more resident.
    const long slack = ovisto::test::memory_bound(50L << 20);
    test::TempDir dir;
    // The same reader's valid file of that size: its peak is the baseline.
    write(dir / "valid.docx", tables_docx("2"));
    const test::ChildOutcome valid = test::in_child(
        dir / "valid.txt", [&] { return test::open_and_export(dir / "valid.docx", DocFormat::Docx); });
    ASSERT_TRUE(valid.ended);
    ASSERT_EQ(test::opened_part(valid.text), "grid 3 widths 3 page 595x842");
    ASSERT_TRUE(test::exported_or_refused(valid.text)) << valid.text;

    const std::string cap = std::to_string(limits::kTableMaxColumns);
    const std::string widest = std::to_string(limits::kTableMaxColumns + 1);
    const std::string a4 = "page 595x842";
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        DocFormat format;
        // What it opens as, or its refusal; empty: opened, whatever it holds; "exported": opened
        // and exported.
        std::string want;
    };
    const auto made = [](std::string bytes) { return [bytes](const fs::path& p) { write(p, bytes); }; };
    const auto sparse = [](std::uint64_t size) {
        return [size](const fs::path& p) {
            std::ofstream(p, std::ios::binary).close();
            fs::resize_file(p, size);
        };
    };
    const auto picture = [&](int w, int h) {
        return [&dir, w, h](const fs::path& p) {
            test::write_bytes(dir / "picture.py", kPictureScript);
            test::run_tool({"/usr/bin/python3", (dir / "picture.py").string(), p.string(), std::to_string(w),
                            std::to_string(h)},
                           120, (dir / "picture.log").string());
        };
    };
    const auto shared = [](const char* name) {
        return [name](const fs::path& p) { fs::copy_file(test::shared_corpus("faults") / "docx" / name, p); };
    };
    const std::vector<Case> cases = {
        // A span of 0 counts as 1; others clamp to the columns left in the grid, or to the cap
        // where the table declares none, and a cell after them still takes its column.
        {"span 0", made(tables_docx("0")), DocFormat::Docx, "grid 2 widths 2 " + a4},
        {"span 2^31-1", made(tables_docx("2147483647")), DocFormat::Docx,
         "grid " + widest + " widths " + cap + " " + a4},
        {"span 2^32", made(tables_docx("4294967296")), DocFormat::Docx,
         "grid " + widest + " widths " + cap + " " + a4},
        {"span 2^64-1", made(tables_docx("18446744073709551615")), DocFormat::Docx,
         "grid " + widest + " widths " + cap + " " + a4},
        // Grid columns skipped before and after a row's cells: as many as a row may skip.
        {"grid before and after 2^64-1",
         made(test::make_docx("<w:tbl><w:tr><w:trPr><w:gridBefore w:val=\"18446744073709551615\"/>"
                              "<w:gridAfter w:val=\"18446744073709551615\"/></w:trPr>" +
                              cell("a") + "</w:tr></w:tbl><w:p/>")),
         DocFormat::Docx, ""},
        // A side that is not above 0 keeps the default; a longer one than a page may have clamps.
        {"page 0", made(tables_docx("2", "0", "0", "0")), DocFormat::Docx, "grid 3 widths 3 " + a4},
        {"page 2^31", made(tables_docx("2", "2147483648", "2147483648", "2147483648")), DocFormat::Docx,
         "grid 3 widths 3 page 14400x14400"},
        {"page 2^32", made(tables_docx("2", "4294967296", "4294967296", "4294967296")), DocFormat::Docx,
         "grid 3 widths 3 page 14400x14400"},
        {"page 2^64-1",
         made(tables_docx("2", "18446744073709551615", "18446744073709551615", "18446744073709551615")),
         DocFormat::Docx, "grid 3 widths 3 page 14400x14400"},
        {"the span fault file", shared("made-span_max.docx"), DocFormat::Docx, ""},
        {"the page width fault file", shared("made-page_width_2p32.docx"), DocFormat::Docx, ""},
        // Pictures of many pixels drawn small: decoded at the pixels they are drawn at.
        {"a picture of 16384 x 16384", picture(16384, 16384), DocFormat::Docx, "exported"},
        {"a picture of 65535 x 1", picture(65535, 1), DocFormat::Docx, "exported"},
        {"a picture of 1 x 65535", picture(1, 65535), DocFormat::Docx, "exported"},
        {"the picture fault file", shared("made-png16k.docx"), DocFormat::Docx, ""},
        // Sparse files that are no zip.
        {"no zip of 2 GiB", sparse(2ull << 30), DocFormat::Docx,
         "refused: conversion error: DOCX: not a zip package"},
        {"no zip of 7 GiB", sparse(7ull << 30), DocFormat::Docx,
         fmt::format("refused: conversion error: DOCX: the file is {} bytes, more than the {} bytes a "
                     "document may have",
                     7ull << 30, limits::kDocumentMaxFileBytes)},
        {"no OpenDocument zip of 2 GiB", sparse(2ull << 30), DocFormat::Odt,
         "refused: conversion error: ODT: not a zip package"},
        {"no OpenDocument zip of 7 GiB", sparse(7ull << 30), DocFormat::Odt,
         fmt::format("refused: conversion error: ODT: the file is {} bytes, more than the {} bytes a "
                     "document may have",
                     7ull << 30, limits::kDocumentMaxFileBytes)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path file = dir / fmt::format("case{}.docx", i);
        if (c.name.find("fault") != std::string::npos &&
            !fs::exists(test::shared_corpus("faults") / "docx")) {
            ADD_FAILURE() << "the shared corpus of fault files is missing";
            continue;
        }
        c.make(file);
        const test::ChildOutcome got = test::in_child(dir / fmt::format("case{}.txt", i),
                                                      [&] { return test::open_and_export(file, c.format); });
        EXPECT_TRUE(got.ended) << got.text;
        if (c.want.starts_with("refused: ")) {
            EXPECT_EQ(got.text, c.want);
        } else {
            if (c.want == "exported") {
                EXPECT_TRUE(got.text.ends_with(", exported")) << got.text;
            } else if (!c.want.empty()) {
                EXPECT_EQ(test::opened_part(got.text), c.want);
            }
            EXPECT_FALSE(got.text.starts_with("refused: ")) << got.text;
            EXPECT_TRUE(test::exported_or_refused(got.text)) << got.text;
        }
        EXPECT_LE(got.peak, valid.peak + slack)
            << fmt::format("{} MB against {} MB", got.peak >> 20, valid.peak >> 20);
        fs::remove(file);
    }
}

}  // namespace
}  // namespace ovisto::document
