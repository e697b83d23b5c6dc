// Hostile page sizes in OpenDocument and RTF files: sides and margins of any width clamp to a
// page of a few metres when read, each file opened (and exported as a PDF) in a child whose
// peak memory stays within 50 MB of the same reader's valid file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base/limits.hpp"
#include "tests/core/document/bounded_child.hpp"
#include "tests/core/document/odt/odt_fixture.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::document {
namespace {

namespace fs = std::filesystem;

// The page as read, then the export's outcome.
std::string page_and_export(const fs::path& file, DocFormat format) {
    auto doc = read_path(file, format);
    if (!doc) return "refused: " + doc.error().display();
    const PageSetup& p = doc->section.page;
    const std::string page =
        fmt::format("page {:.0f}x{:.0f} margins {:.0f} {:.0f} {:.0f} {:.0f} bands {:.0f} {:.0f}", p.width, p.height,
                    p.margin_top, p.margin_right, p.margin_bottom, p.margin_left, p.header_distance,
                    p.footer_distance);
    const std::string exported = test::open_and_export(file, format);
    return page + exported.substr(test::opened_part(exported).size());
}

// A flat OpenDocument text of one page layout whose sides are `side` and margins `margin`
// (lengths with their units), with a header band `band` high.
std::string odt_page(const std::string& side, const std::string& margin, const std::string& band = "1cm") {
    const std::string automatic =
        "<style:page-layout style:name=\"pm1\"><style:page-layout-properties fo:page-width=\"" + side +
        "\" fo:page-height=\"" + side + "\" fo:margin-top=\"" + margin + "\" fo:margin-bottom=\"" + margin +
        "\" fo:margin-left=\"" + margin + "\" fo:margin-right=\"" + margin +
        "\"/><style:header-style><style:header-footer-properties fo:min-height=\"" + band +
        "\"/></style:header-style></style:page-layout>";
    return test::odt::flat({.body = "<text:p>text</text:p>",
                            .automatic = automatic,
                            .masters = "<style:master-page style:name=\"Standard\" style:page-layout-name=\"pm1\">"
                                       "<style:header><text:p>head</text:p></style:header></style:master-page>"});
}

// An RTF document of one paragraph whose paper sides are `side` and margins and band
// distances `margin`, in twips.
std::string rtf_page(const std::string& side, const std::string& margin) {
    return "{\\rtf1\\ansi\\paperw" + side + "\\paperh" + side + "\\margl" + margin + "\\margr" + margin + "\\margt" +
           margin + "\\margb" + margin + "\\headery" + margin + "\\footery" + margin + "\\pard text\\par}";
}

struct Case {
    std::string name;
    DocFormat format;
    std::string bytes;
    std::string want;  // the page as read
};

void expect_bounded(const std::vector<Case>& cases, const Case& valid) {
    // The sanitizer's allocator keeps more resident.
    const long slack = (50L << 20) * (OVISTO_SANITIZED ? 3 : 1);
    test::TempDir dir;
    const auto run = [&](const Case& c, std::size_t i) {
        const fs::path file = dir / fmt::format("case{}", i);
        test::write_bytes(file, c.bytes);
        test::ChildOutcome got =
            test::in_child(dir / fmt::format("case{}.txt", i), [&] { return page_and_export(file, c.format); });
        fs::remove(file);
        return got;
    };
    const test::ChildOutcome base = run(valid, 0);
    ASSERT_TRUE(base.ended);
    ASSERT_EQ(test::opened_part(base.text), valid.want);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const test::ChildOutcome got = run(c, i + 1);
        EXPECT_TRUE(got.ended) << got.text;
        EXPECT_EQ(test::opened_part(got.text), c.want);
        EXPECT_TRUE(test::exported_or_refused(got.text)) << got.text;
        EXPECT_LE(got.peak, base.peak + slack) << fmt::format("{} MB against {} MB", got.peak >> 20, base.peak >> 20);
    }
}

const std::string kMax = fmt::format("{:.0f}", limits::kPageMaxSidePoints);
const std::string kMin = fmt::format("{:.0f}", limits::kPageMinSidePoints);

TEST(OdtHostileCounts, PageSizesAndMarginsClampWhenRead) {
    const std::string huge = "page " + kMax + "x" + kMax + " margins " + kMax + " " + kMax + " " + kMax + " " + kMax;
    const std::vector<Case> cases = {
        // A side that is not above 0 keeps A4; a negative margin is none.
        {"sides 0, margins negative", DocFormat::Odt, odt_page("0pt", "-5cm"),
         "page 595x842 margins 28 0 0 0 bands 0 35"},
        {"sides 2^31 pt", DocFormat::Odt, odt_page("2147483648pt", "2147483648pt"), huge + " bands " + kMax + " 35"},
        {"sides 2^32 pt", DocFormat::Odt, odt_page("4294967296pt", "4294967296pt"), huge + " bands " + kMax + " 35"},
        {"sides 2^64-1 pt", DocFormat::Odt, odt_page("18446744073709551615pt", "18446744073709551615pt"),
         huge + " bands " + kMax + " 35"},
        // 3e38 inches is past what a float holds in points.
        {"sides past a float", DocFormat::Odt, odt_page("3e38in", "3e38in"), huge + " bands " + kMax + " 35"},
        {"a tiny page", DocFormat::Odt, odt_page("0.001mm", "0cm"),
         "page " + kMin + "x" + kMin + " margins 28 0 0 0 bands 0 35"},
        // The header band's height is added to the top margin, which stays within the cap.
        {"a header band of 2^32 pt", DocFormat::Odt, odt_page("21cm", "1cm", "4294967296pt"),
         "page 595x595 margins " + kMax + " 28 28 28 bands 28 35"},
    };
    expect_bounded(cases, {"valid", DocFormat::Odt, odt_page("21cm", "1cm"), "page 595x595 margins 57 28 28 28 bands 28 35"});
}

TEST(RtfHostileCounts, PageSizesAndMarginsClampWhenRead) {
    // A parameter past 32 bits reads as the largest 32-bit one.
    const std::string huge = "page " + kMax + "x" + kMax + " margins " + kMax + " " + kMax + " " + kMax + " " + kMax +
                             " bands " + kMax + " " + kMax;
    const std::vector<Case> cases = {
        {"sides 0", DocFormat::Rtf, rtf_page("0", "0"), "page 595x842 margins 0 0 0 0 bands 0 0"},
        {"sides 2^31", DocFormat::Rtf, rtf_page("2147483648", "2147483648"), huge},
        {"sides 2^32", DocFormat::Rtf, rtf_page("4294967296", "4294967296"), huge},
        {"sides 2^64-1", DocFormat::Rtf, rtf_page("18446744073709551615", "18446744073709551615"), huge},
        // Negative values are no sizes: the defaults stay.
        {"sides negative", DocFormat::Rtf, rtf_page("-2147483648", "-2147483648"),
         "page 595x842 margins 72 72 72 72 bands 35 35"},
        {"a tiny page", DocFormat::Rtf, rtf_page("1", "0"),
         "page " + kMin + "x" + kMin + " margins 0 0 0 0 bands 0 0"},
    };
    expect_bounded(cases, {"valid", DocFormat::Rtf, rtf_page("12240", "1440"), "page 612x612 margins 72 72 72 72 bands 72 72"});
}

}  // namespace
}  // namespace ovisto::document
