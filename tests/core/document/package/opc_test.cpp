/*
 * Checks the naming rules, relationship lists and content types of an OPC package. The name
 * functions are pure and tested on strings alone. Relationships and ContentTypes are loaded from
 * small packages that package_with builds in memory, then queried and edited through their
 * methods. Both keep their XML in root and tell by changed whether an edit took effect, so the
 * tests check that lookups and edits without effect leave the flag false before they make real
 * ones. Steps within a test build on each other, as each new id depends on those already there.
 */
#include "core/document/package/opc.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/document/package/package.hpp"
#include "core/document/package/xml.hpp"
#include "core/base/zip.hpp"

namespace ovisto::document::opc {
namespace {

// The same relationship kinds exist under two prefixes, transitional and strict. by_kind takes
// only the last word, such as styles, and finds it under the strict one too, while by_type needs
// the whole string to match.
constexpr std::string_view kTransitional =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kStrict = "http://purl.oclc.org/ooxml/officeDocument/relationships";

TEST(OpcNames, RelationshipsPathsBothWays) {
    struct Case {
        std::string part, rels;
    };
    for (const Case& c : std::vector<Case>{{"", "_rels/.rels"},
                                           {"document.xml", "_rels/document.xml.rels"},
                                           {"word/document.xml", "word/_rels/document.xml.rels"},
                                           {"ppt/slides/slide1.xml", "ppt/slides/_rels/slide1.xml.rels"}}) {
        EXPECT_EQ(relationships_path(c.part), c.rels);
        // Each row is checked in both directions. The empty part name stands for the package
        // itself, whose list is _rels/.rels.
        EXPECT_EQ(source_of_relationships(c.rels), c.part) << c.rels;
    }
    EXPECT_EQ(source_of_relationships("word/document.xml"), std::nullopt);
    // Ending in .rels is not enough: the file must also lie directly in a _rels directory.
    EXPECT_EQ(source_of_relationships("word/foo/bar.xml.rels"), std::nullopt);
    EXPECT_EQ(directory("word/media/a.png"), "word/media");
    EXPECT_EQ(directory("a.png"), "");
}

TEST(OpcNames, ResolveAndRelativeTargets) {
    struct Case {
        std::string base, target, part;
    };
    // A leading slash starts from the package root, and a .. above the root is dropped. Empty and
    // . segments are skipped: word with ./a//b/../c.xml goes word, a, b, back to word/a, then
    // c.xml. An empty target gives the base itself.
    for (const Case& c : std::vector<Case>{{"word", "media/image1.png", "word/media/image1.png"},
                                           {"word", "../customXml/item1.xml", "customXml/item1.xml"},
                                           {"word", "/word/styles.xml", "word/styles.xml"},
                                           {"", "../x.xml", "x.xml"},
                                           {"word", "../../a.xml", "a.xml"},
                                           {"word", "./a//b/../c.xml", "word/a/c.xml"},
                                           {"word", "", "word"},
                                           {"", "word/document.xml", "word/document.xml"}}) {
        EXPECT_EQ(resolve_target(c.base, c.target), c.part) << c.base << " + " << c.target;
    }
    EXPECT_EQ(relative_target("word", "word/media/image1.png"), "media/image1.png");
    EXPECT_EQ(relative_target("word", "customXml/item1.xml"), "../customXml/item1.xml");
    EXPECT_EQ(relative_target("", "word/document.xml"), "word/document.xml");
    EXPECT_EQ(relative_target("word/media", "word/media"), "");
    EXPECT_EQ(relative_to("word", "word/styles.xml"), "styles.xml");
    // The base is cut off only as a whole directory. wordy merely begins with word, so the name
    // stays as it is, and unlike relative_target no .. is written.
    EXPECT_EQ(relative_to("word", "wordy/styles.xml"), "wordy/styles.xml");
    EXPECT_EQ(relative_to("", "/styles.xml"), "styles.xml");
}

// Each entry serves a case: a strict type, an external link with an attribute from a foreign
// namespace, an ordinary image, an explicit Internal mode, and an entry without Target. The ids
// rIdZq1 and rIdZq3 leave a gap at 2 for the insert test.
const char* kDocumentRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://purl.oclc.org/ooxml/officeDocument/relationships/styles" Target="styles.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" )"
    R"(Target="https://example.org/" TargetMode="External" x:keep="1" xmlns:x="urn:x"/>)"
    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/image1.png"/>)"
    R"(<Relationship Id="rIdZq1" Type="t" Target="../customXml/item1.xml" TargetMode="Internal"/>)"
    R"(<Relationship Id="rIdZq3" Type="t"/>)"
    R"(</Relationships>)";

package::Package package_with(std::vector<std::pair<std::string, std::string>> parts) {
    auto bytes = zip::build(parts);
    EXPECT_TRUE(bytes.has_value());
    auto p = package::Package::open(*bytes);
    EXPECT_TRUE(p.has_value());
    return std::move(*p);
}

TEST(OpcRelationships, LoadLookUpAndEdit) {
    auto pkg = package_with({{"word/_rels/document.xml.rels", kDocumentRels}});
    auto rels = Relationships::load(pkg, "word/document.xml");
    ASSERT_TRUE(rels.has_value()) << rels.error().display();
    EXPECT_EQ(rels->path, "word/_rels/document.xml.rels");
    EXPECT_EQ(rels->base, "word");
    EXPECT_FALSE(rels->changed);
    EXPECT_EQ(rels->entries().size(), 5u);

    auto internal = rels->internal_targets();
    // Five entries less two leave three, so index 2 is rIdZq1, whose ../customXml/item1.xml is
    // resolved against word.
    ASSERT_EQ(internal.size(), 3u);  // the external link and the entry without Target drop out
    EXPECT_EQ(internal[2].part, "customXml/item1.xml");

    EXPECT_EQ(rels->target("rId3"), "word/media/image1.png");
    EXPECT_EQ(rels->target("rId2"), std::nullopt);
    EXPECT_EQ(rels->external("rId2"), "https://example.org/");
    EXPECT_EQ(rels->external("rId3"), std::nullopt);
    EXPECT_EQ(rels->by_kind("styles"), "word/styles.xml");
    EXPECT_EQ(rels->by_type(std::string(kTransitional) + "/styles"), std::nullopt);
    EXPECT_EQ(rels->by_type(std::string(kStrict) + "/styles"), "word/styles.xml");
    EXPECT_EQ(rels->target("missing"), std::nullopt);
    EXPECT_FALSE(rels->changed);

    // Ids fill the first gap of their own series.
    EXPECT_EQ(rels->insert("t", "a.xml", false), "rIdZq2");
    EXPECT_TRUE(rels->changed);
    // With 1, 2 and 3 now taken the next id is 4. add_part is given the full part name and stores
    // it relative to the base, as the XML below shows.
    EXPECT_EQ(rels->add_part(std::string(kTransitional) + "/image", "word/media/image2.png"), "rIdZq4");
    EXPECT_EQ(rels->target("rIdZq4"), "word/media/image2.png");
    const xml::Element& added = *rels->entries().back();
    EXPECT_EQ(
        added.to_xml(),
        R"(<Relationship Id="rIdZq4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/image2.png"/>)");

    // One relationship per distinct URL; case matters.
    EXPECT_EQ(rels->link("https://example.org/"), "rId2");
    std::string other = rels->link("https://Example.org/");
    EXPECT_EQ(rels->link("https://Example.org/"), other);
    EXPECT_EQ(rels->external(other), "https://Example.org/");
    // Five loaded, one from insert, one from add_part and one new link. The repeated link calls
    // added nothing.
    EXPECT_EQ(rels->entries().size(), 8u);

    // retarget takes a name counted from the package root, not from the base, so leaving word puts
    // ../ in front of the stored target.
    rels->retarget("rId3", "media/other.png");
    EXPECT_EQ(rels->target("rId3"), "media/other.png");
    EXPECT_EQ(rels->entries()[2]->attr("Target"), "../media/other.png");

    rels->remove("rId1");
    EXPECT_EQ(rels->by_kind("styles"), std::nullopt);
    // What the wrapper does not know survives the round trip.
    auto reparsed = xml::parse(xml::serialize(rels->root));
    ASSERT_TRUE(reparsed.has_value());
    EXPECT_EQ(*reparsed, rels->root);
    EXPECT_NE(xml::serialize(rels->root).find(R"(x:keep="1")"), std::string::npos);
}

TEST(OpcRelationships, UnchangedByMisses) {
    auto pkg = package_with({{"word/_rels/document.xml.rels", kDocumentRels}});
    auto rels = Relationships::load(pkg, "word/document.xml");
    ASSERT_TRUE(rels.has_value());
    // A copy of the whole tree, so that an edit which failed to set the flag would show as well.
    xml::Element before = rels->root;
    rels->retarget("nobody", "x.xml");
    rels->remove("nobody");
    EXPECT_FALSE(rels->changed);
    EXPECT_EQ(rels->root, before);
}

TEST(OpcRelationships, AbsentPartEmptyAndErrors) {
    auto pkg = package_with({{"broken/_rels/a.xml.rels", "<Relationships><oops></Relationships>"}});
    // A missing list is not an error: it loads as an empty root, unchanged. Relationships::empty
    // below starts out as changed instead.
    auto absent = Relationships::load(pkg, "");
    ASSERT_TRUE(absent.has_value());
    EXPECT_EQ(absent->path, "_rels/.rels");
    EXPECT_FALSE(absent->changed);
    EXPECT_EQ(absent->root.to_xml(),
              R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"/>)");
    EXPECT_EQ(absent->insert("t", "word/document.xml", false), "rIdZq1");

    auto empty = Relationships::empty("ppt/slides/slide1.xml");
    EXPECT_TRUE(empty.changed);
    EXPECT_EQ(empty.path, "ppt/slides/_rels/slide1.xml.rels");
    EXPECT_EQ(empty.base, "ppt/slides");

    auto broken = Relationships::load(pkg, "broken/a.xml");
    ASSERT_FALSE(broken.has_value());
    // rfind with position 0 tests for a prefix, so the parser's own detail after it may vary.
    EXPECT_EQ(broken.error().text.rfind("malformed xml: ", 0), 0u);
}

const char* kTypes =
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="png" ContentType="image/png"/><Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="main+xml"/></Types>)";

TEST(OpcContentTypes, LookUpEnsureAndRemove) {
    auto pkg = package_with({{"[Content_Types].xml", kTypes}});
    auto loaded = ContentTypes::load(pkg);
    // Two layers: the outer one fails on an error, the inner one is empty when the package has no
    // content types part, as the end of this test shows.
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    ContentTypes& ct = **loaded;
    EXPECT_EQ(ct.default_type("PNG"), "image/png");
    EXPECT_EQ(ct.default_type("gif"), std::nullopt);
    // Part names are given without the leading slash that PartName carries, and letter case is
    // ignored.
    EXPECT_EQ(ct.override_type("WORD/document.xml"), "main+xml");

    // The ensure calls only fill gaps: the part and png already have a type, so the other one
    // offered is dropped and nothing changes.
    ct.ensure_override("word/document.xml", "other");
    ct.remove_override("word/none.xml");
    ct.ensure_default("png", "image/other");
    EXPECT_FALSE(ct.changed);
    EXPECT_EQ(ct.override_type("word/document.xml"), "main+xml");

    ct.ensure_default("jpeg", "image/jpeg");
    ct.ensure_override("word/header1.xml", "header+xml");
    EXPECT_TRUE(ct.changed);
    std::string xml = ct.root.to_xml();
    // New entries go to the end in call order, so the jpeg Default follows the existing Override
    // instead of joining the other Defaults.
    EXPECT_NE(xml.find(R"(<Override PartName="/word/document.xml" ContentType="main+xml"/>)"
                       R"(<Default Extension="jpeg" ContentType="image/jpeg"/>)"
                       R"(<Override PartName="/word/header1.xml" ContentType="header+xml"/>)"),
              std::string::npos)
        << xml;
    ct.remove_override("Word/Document.xml");
    EXPECT_EQ(ct.override_type("word/document.xml"), std::nullopt);

    auto none = package_with({{"a.xml", "<a/>"}});
    auto missing = ContentTypes::load(none);
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());
}

}  // namespace
}  // namespace ovisto::document::opc
