// A small deck written part by part: a master with its theme and text styles, one layout with
// a title and a body placeholder, and slides given as shape-tree XML. Tests change any part
// before zipping it.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/zip.hpp"
#include "core/document/package/package.hpp"
#include "core/presentation/presentation.hpp"
#include "tests/support/corpora.hpp"

namespace ovisto::test {

// Declares the a, r and p prefixes on the root elements built here, so the shape markup that tests
// pass in can use them without declaring them. The theme and the relationship parts do not use it
// and declare their own namespace.
inline constexpr const char* kPresNs =
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main")";
inline constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Ids are handed out by position, so the order of the entries is part of the contract: three
// entries become rId1, rId2 and rId3, and the r:id values in the markup that owns these
// relationships must agree. Targets go in unescaped.
inline std::string rels_xml(const std::vector<std::pair<std::string, std::string>>& entries) {
    // entries: (type suffix, target), ids rId1...
    std::string out = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    int n = 1;
    for (const auto& [type, target] : entries) {
        out += fmt::format(R"(<Relationship Id="rId{}" Type="{}/{}" Target="{}"/>)", n++, kRelNs, type, target);
    }
    return out + "</Relationships>";
}

// ASCII markup as UTF-16LE with its byte order mark.
inline std::string utf16le(std::string_view ascii) {
    // Each character is followed by a zero byte, so "<" becomes 3C 00 after the mark. That is
    // right for ASCII alone; a multi-byte UTF-8 character would come out as several wrong code
    // units.
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// The root group takes shape id 1, so shapes in the tree should start at 2. root_attrs lands
// inside the p:sld tag, after the namespaces.
inline std::string slide_xml(const std::string& tree, const std::string& root_attrs = "") {
    return fmt::format(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:sld {} {}><p:cSld><p:spTree>)"
                       R"(<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>{})"
                       R"(</p:spTree></p:cSld></p:sld>)",
                       kPresNs, root_attrs, tree);
}

// Holds a colour scheme and nothing else, with no fonts or effects. The master's clrMap points bg1
// at lt1 and tx1 at dk1, so those two slots lead to system colours and the rest to fixed RGB
// values.
inline std::string theme_xml() {
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="T"><a:themeElements><a:clrScheme name="S">)"
           R"(<a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1><a:lt1><a:sysClr val="window" lastClr="FFFFFF"/></a:lt1>)"
           R"(<a:dk2><a:srgbClr val="1F497D"/></a:dk2><a:lt2><a:srgbClr val="EEECE1"/></a:lt2>)"
           R"(<a:accent1><a:srgbClr val="4F81BD"/></a:accent1><a:accent2><a:srgbClr val="C0504D"/></a:accent2>)"
           R"(<a:accent3><a:srgbClr val="9BBB59"/></a:accent3><a:accent4><a:srgbClr val="8064A2"/></a:accent4>)"
           R"(<a:accent5><a:srgbClr val="4BACC6"/></a:accent5><a:accent6><a:srgbClr val="F79646"/></a:accent6>)"
           R"(<a:hlink><a:srgbClr val="0000FF"/></a:hlink><a:folHlink><a:srgbClr val="800080"/></a:folHlink>)"
           R"(</a:clrScheme></a:themeElements></a:theme>)";
}

// Collects a deck in two stores that stay separate until finished() joins them: parts by name, and
// slides by position. Because nothing is zipped before bytes(), a test may replace a part at any
// moment up to load().
struct DeckFixture {
    std::map<std::string, std::string> parts;
    std::vector<std::string> slide_trees;

    DeckFixture() {
        // The presentation alone has an Override; master, layout, theme and slides fall under the
        // plain xml default. The png default gives a type to pictures that tests add.
        parts["[Content_Types].xml"] =
            R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
            R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
            R"(<Default Extension="xml" ContentType="application/xml"/>)"
            R"(<Default Extension="png" ContentType="image/png"/>)"
            R"(<Override PartName="/ppt/presentation.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/>)"
            R"(</Types>)";
        parts["_rels/.rels"] = rels_xml({{"officeDocument", "ppt/presentation.xml"}});
        // The title sits at 100,200 and the body at 100,700, unlike the layout's title frame, so a
        // test can tell which level a frame came from. Text sizes are in hundredths of a point:
        // 4400 is 44 points. Levels differ in size and alignment for the same reason.
        parts["ppt/slideMasters/slideMaster1.xml"] = fmt::format(
            R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:sldMaster {}><p:cSld><p:spTree>)"
            R"(<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>)"
            R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="Title"/><p:cNvSpPr/><p:nvPr><p:ph type="title"/></p:nvPr></p:nvSpPr>)"
            R"(<p:spPr><a:xfrm><a:off x="100" y="200"/><a:ext cx="3000" cy="400"/></a:xfrm></p:spPr>)"
            R"(<p:txBody><a:bodyPr anchor="b"/><a:lstStyle/><a:p/></p:txBody></p:sp>)"
            R"(<p:sp><p:nvSpPr><p:cNvPr id="3" name="Body"/><p:cNvSpPr/><p:nvPr><p:ph type="body" idx="1"/></p:nvPr></p:nvSpPr>)"
            R"(<p:spPr><a:xfrm><a:off x="100" y="700"/><a:ext cx="3000" cy="2000"/></a:xfrm></p:spPr>)"
            R"(<p:txBody><a:bodyPr/><a:lstStyle/><a:p/></p:txBody></p:sp>)"
            R"(</p:spTree></p:cSld>)"
            R"(<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3" accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/>)"
            R"(<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/></p:sldLayoutIdLst>)"
            R"(<p:txStyles><p:titleStyle><a:lvl1pPr algn="ctr"><a:defRPr sz="4400"/></a:lvl1pPr></p:titleStyle>)"
            R"(<p:bodyStyle><a:lvl1pPr><a:defRPr sz="3200"/></a:lvl1pPr><a:lvl2pPr algn="r"><a:defRPr sz="2800"/></a:lvl2pPr></p:bodyStyle>)"
            R"(<p:otherStyle><a:lvl1pPr><a:defRPr sz="1800"/></a:lvl1pPr></p:otherStyle></p:txStyles></p:sldMaster>)",
            kPresNs);
        // The layout has to come first: the master's sldLayoutId names rId1, and swapping the two
        // entries would make it point at the theme.
        parts["ppt/slideMasters/_rels/slideMaster1.xml.rels"] =
            rels_xml({{"slideLayout", "../slideLayouts/slideLayout1.xml"}, {"theme", "../theme/theme1.xml"}});
        // The title has its own frame here and so overrides the master's. The content placeholder
        // has an empty spPr and just idx 1, which leaves its frame to be inherited from the
        // master's body.
        parts["ppt/slideLayouts/slideLayout1.xml"] = fmt::format(
            R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:sldLayout {} type="obj"><p:cSld name="Title and Content"><p:spTree>)"
            R"(<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>)"
            R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="Title 1"/><p:cNvSpPr/><p:nvPr><p:ph type="title"/></p:nvPr></p:nvSpPr>)"
            R"(<p:spPr><a:xfrm><a:off x="111" y="222"/><a:ext cx="3333" cy="444"/></a:xfrm></p:spPr></p:sp>)"
            R"(<p:sp><p:nvSpPr><p:cNvPr id="3" name="Content 2"/><p:cNvSpPr/><p:nvPr><p:ph idx="1"/></p:nvPr></p:nvSpPr><p:spPr/></p:sp>)"
            R"(</p:spTree></p:cSld></p:sldLayout>)",
            kPresNs);
        parts["ppt/slideLayouts/_rels/slideLayout1.xml.rels"] = rels_xml({{"slideMaster", "../slideMasters/slideMaster1.xml"}});
        parts["ppt/theme/theme1.xml"] = theme_xml();
    }

    // Stores the complete slide markup, not the bare tree. The position in the list decides the
    // part name: the first slide added becomes slide1.xml.
    void add_slide(const std::string& tree, const std::string& root_attrs = "") {
        slide_trees.push_back(slide_xml(tree, root_attrs));
    }

    // The presentation part, its relationships and the slides, unless a test put its own.
    std::map<std::string, std::string> finished() const {
        // Works on a copy, so a test can call this, take one generated part, edit it and store it
        // in parts. try_emplace then leaves that edited part alone on the next call.
        auto out = parts;
        std::string ids, rels_entries;
        // The master takes rId1, so slide i gets rId(i + 2) and slide id 256 + i, 256 being the
        // lowest id the format allows. The second slide, i = 1, is slide2.xml with rId3 and id
        // 257.
        std::vector<std::pair<std::string, std::string>> rels = {{"slideMaster", "slideMasters/slideMaster1.xml"}};
        for (std::size_t i = 0; i < slide_trees.size(); ++i) {
            std::string name = fmt::format("ppt/slides/slide{}.xml", i + 1);
            out.try_emplace(name, slide_trees[i]);
            out.try_emplace(fmt::format("ppt/slides/_rels/slide{}.xml.rels", i + 1),
                            rels_xml({{"slideLayout", "../slideLayouts/slideLayout1.xml"}}));
            rels.emplace_back("slide", fmt::format("slides/slide{}.xml", i + 1));
            ids += fmt::format(R"(<p:sldId id="{}" r:id="rId{}"/>)", 256 + i, i + 2);
        }
        // This part and the presentation are filled in independently. A test that replaces one of
        // them must keep its r:id values in step with the other, generated one.
        out.try_emplace("ppt/_rels/presentation.xml.rels", rels_xml(rels));
        // The slide size is in EMU, 914400 to the inch, so this is 10 by 7.5 inches. A deck
        // without slides still gets an empty sldIdLst.
        out.try_emplace("ppt/presentation.xml",
                        fmt::format(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:presentation {}>)"
                                    R"(<p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst>)"
                                    R"(<p:sldIdLst>{}</p:sldIdLst><p:sldSz cx="9144000" cy="6858000"/></p:presentation>)",
                                    kPresNs, ids));
        return out;
    }

    std::string bytes() const {
        std::vector<std::pair<std::string, std::string>> entries;
        // A test may have erased the content types part; it is then simply absent from the
        // archive.
        auto all = finished();
        // Content types first, as office programs write them.
        if (auto it = all.find("[Content_Types].xml"); it != all.end()) entries.emplace_back(it->first, it->second);
        for (auto& [name, data] : all) {
            if (name != "[Content_Types].xml") entries.emplace_back(name, data);
        }
        // A failed build is recorded and gives an empty string, so the calling test runs on and
        // fails again when it opens the package.
        auto zipped = zip::build(entries);
        EXPECT_TRUE(zipped.has_value());
        return zipped ? *zipped : std::string();
    }

    // Goes through real zip bytes, so the deck is read the way a file would be. Errors from either
    // step are returned, not asserted, which lets tests examine a refusal; limits reach the
    // package step.
    Result<presentation::Presentation> load(zip::Limits limits = {}) const {
        auto pkg = document::package::Package::open(bytes(), limits);
        if (!pkg) return std::unexpected(pkg.error());
        return presentation::Presentation::load(std::move(*pkg));
    }
};

// A text shape: optional placeholder attributes, optional xfrm, body XML.
inline std::string sp(int id, const std::string& ph_attrs, const std::string& xfrm, const std::string& body,
                      const std::string& extra_sppr = "") {
    // Empty arguments drop their element: without ph_attrs it is an ordinary shape, without xfrm
    // it has no frame of its own, without body it has no txBody at all.
    std::string ph = ph_attrs.empty() ? "" : fmt::format("<p:ph {}/>", ph_attrs);
    return fmt::format(R"(<p:sp><p:nvSpPr><p:cNvPr id="{}" name="Shape {}"/><p:cNvSpPr/><p:nvPr>{}</p:nvPr></p:nvSpPr>)"
                       R"(<p:spPr>{}{}</p:spPr>{}</p:sp>)",
                       id, id, ph, xfrm, extra_sppr, body.empty() ? "" : "<p:txBody><a:bodyPr/><a:lstStyle/>" + body + "</p:txBody>");
}

// The a: prefix suits p:spPr and p:grpSpPr; a graphic frame needs p:xfrm, which must be written by
// hand.
inline std::string xfrm(long long x, long long y, long long cx, long long cy) {
    return fmt::format(R"(<a:xfrm><a:off x="{}" y="{}"/><a:ext cx="{}" cy="{}"/></a:xfrm>)", x, y, cx, cy);
}

// The slide's tree as the deck holds it for editing (read from its part on first use).
inline document::xml::Element& slide_tree(presentation::Presentation& deck, std::size_t index) {
    // Stands in when the tree cannot be read, so a reference can still be returned after the
    // failure is recorded. It is shared by all failing calls, so changes made to it stay.
    static document::xml::Element none;
    auto tree = deck.tree(index);
    EXPECT_TRUE(tree) << tree.error().display();
    return tree ? **tree : none;
}

// Every part of a package, inflated, by name.
inline std::map<std::string, std::string> parts_of(std::string_view bytes) {
    auto pkg = document::package::Package::open(bytes);
    EXPECT_TRUE(pkg.has_value());
    std::map<std::string, std::string> out;
    if (!pkg) return out;
    for (const std::string& n : pkg->names()) {
        auto b = pkg->read(n);
        // Both the read and the value inside it are checked; a part that cannot be read is missing
        // from the map instead of appearing empty.
        if (b && *b) out[n] = **b;
    }
    return out;
}

// The decks of the shared corpus, in name order; none when it is missing.
inline std::vector<std::filesystem::path> corpus_decks() {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    // With the error code, a missing folder gives an empty range instead of an exception.
    for (const auto& e : std::filesystem::directory_iterator(shared_corpus("pptx"), ec)) {
        if (e.path().extension() == ".pptx") out.push_back(e.path());
    }
    // Directory order is unspecified, so sorting keeps runs comparable.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace ovisto::test
