/*
 * Checks how file names, bare extensions and detected document kinds map to an office family and
 * store, and that the extension lists agree with that mapping. The first two tests run tables of
 * inputs against an expected optional, where nullopt means the input belongs to no office family.
 * The last test goes the other way: it takes the names listed for a store and family and looks
 * each one up again. The checks in the loops are non-fatal and traced, so one run reports every
 * row that fails.
 */
#include "core/document/package/kind_office.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace ovisto::document::kind {
namespace {

using F = OfficeFamily;
using S = OfficeStore;
using K = DocumentKind;
using O = std::optional<OfficeKind>;

TEST(OfficeKind, ByTheFileName) {
    // The rows without a family mark the edges of name parsing: "dir.x/.docx" has nothing before
    // its dot, "name." nothing after it, and "docx" no dot at all. Mixed case in "Report.DOCX"
    // must not matter.
    const std::vector<std::tuple<std::string, O>> cases = {
        {"Report.DOCX", OfficeKind{F::Word, S::Ooxml}},
        {"macro.dotm", OfficeKind{F::Word, S::Ooxml}},
        {"notes.ODS", OfficeKind{F::Spreadsheet, S::OpenDocument}},
        {"talk.otp", OfficeKind{F::Presentation, S::OpenDocument}},
        {"letter.odt", OfficeKind{F::Word, S::OpenDocument}},
        {"a.doc", OfficeKind{F::Word, S::Legacy}},
        {"deck.pps", OfficeKind{F::Presentation, S::Legacy}},
        {"old.xlt", OfficeKind{F::Spreadsheet, S::Legacy}},
        {"book.xltm", OfficeKind{F::Spreadsheet, S::Ooxml}},
        {"show.ppsm", OfficeKind{F::Presentation, S::Ooxml}},
        {"dir.x/.docx", std::nullopt},
        {"name.", std::nullopt},
        {"docx", std::nullopt},
        {"a.pdf", std::nullopt},
        {"flat.fodt", std::nullopt},  // not a package: the model reads it, no office family
        {"a.rtf", std::nullopt},
    };
    for (const auto& [name, want] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(office_name_kind(name), want);
        // Only the Legacy store asks for conversion: "a.doc" gives true, while "letter.odt" and
        // the unmatched "a.pdf" give false.
        EXPECT_EQ(needs_conversion(name), want && want->store == S::Legacy);
    }
    EXPECT_EQ(office_extension_kind("PPT"), (OfficeKind{F::Presentation, S::Legacy}));
    EXPECT_EQ(office_extension_kind(".ppt"), std::nullopt) << "an extension comes without its dot";
}

TEST(OfficeKind, OfADetectedKind) {
    const std::vector<std::tuple<K, O>> cases = {
        {K::rich(RichFormat::Docx), OfficeKind{F::Word, S::Ooxml}},
        {K::rich(RichFormat::Odt), OfficeKind{F::Word, S::OpenDocument}},
        {K::rich(RichFormat::Rtf), std::nullopt},
        {K::rich(RichFormat::Html), std::nullopt},
        {K::legacy(LegacyFormat::Doc), OfficeKind{F::Word, S::Legacy}},
        {K::legacy(LegacyFormat::WordPerfect), std::nullopt},
        {K::spreadsheet(SheetFormat::Ooxml), OfficeKind{F::Spreadsheet, S::Ooxml}},
        {K::spreadsheet(SheetFormat::Odf), OfficeKind{F::Spreadsheet, S::OpenDocument}},
        {K::spreadsheet(SheetFormat::Binary), OfficeKind{F::Spreadsheet, S::Legacy}},
        {K::spreadsheet(SheetFormat::Numbers), std::nullopt},
        {K::presentation(SlideFormat::Ooxml), OfficeKind{F::Presentation, S::Ooxml}},
        {K::presentation(SlideFormat::Odf), OfficeKind{F::Presentation, S::OpenDocument}},
        {K::presentation(SlideFormat::Binary), OfficeKind{F::Presentation, S::Legacy}},
        {K::presentation(SlideFormat::StarImpress), std::nullopt},
        {K::pdf(), std::nullopt},
        {K::text(), std::nullopt},
        {K::unknown(), std::nullopt},
    };
    for (const auto& [kind, want] : cases) {
        SCOPED_TRACE(std::to_string(int(kind.doc_class)) + "/" + std::to_string(kind.sub_kind));
        EXPECT_EQ(office_kind(kind), want);
        // Guards the dereference, since several kinds map to nullopt.
        if (want) {
            EXPECT_EQ(want->is_deck_or_workbook(), want->family != F::Word);
        }
    }
}

// Every list is one run of the table: each name it gives maps back to its store and family,
// and the lists together give every name once.
TEST(OfficeKind, ExtensionListsOfEachStoreAndFamily) {
    EXPECT_EQ(office_extensions(S::Ooxml, F::Presentation).front(), "pptx");
    EXPECT_EQ(office_extensions(S::Legacy, F::Spreadsheet).size(), 2u);
    // The iterators come from two separate calls, so both calls must return views of the same
    // storage; a container returned by value would break this range.
    const std::vector<std::string_view> odf(office_extensions(S::OpenDocument).begin(),
                                            office_extensions(S::OpenDocument).end());
    // Compared as a vector, so order counts too: text, then presentation, then spreadsheet names.
    EXPECT_EQ(odf, (std::vector<std::string_view>{"odt", "ott", "odp", "otp", "ods", "ots"}));
    std::set<std::string_view> seen;
    std::size_t total = 0;
    for (S store : {S::Ooxml, S::OpenDocument, S::Legacy}) {
        for (F family : {F::Word, F::Spreadsheet, F::Presentation}) {
            const auto names = office_extensions(store, family);
            EXPECT_FALSE(names.empty());
            for (std::string_view name : names) {
                SCOPED_TRACE(std::string(name));
                EXPECT_EQ(office_extension_kind(name), (OfficeKind{family, store}));
                // The set keeps views beyond the life of `names`, so the characters must outlive
                // the returned list.
                seen.insert(name);
                ++total;
            }
        }
    }
    // A name listed twice raises the total but not the set's size, so equality proves there are no
    // duplicates.
    EXPECT_EQ(total, seen.size());
    // Adding or removing an extension in the table means changing this number as well.
    EXPECT_EQ(total, 27u);
}

}  // namespace
}  // namespace ovisto::document::kind
