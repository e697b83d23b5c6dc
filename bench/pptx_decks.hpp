// The decks the presentation benchmarks run on: flat OpenDocument presentations of n slides
// (a title, bullets at two levels, a 3x3 table, a picture and notes each) that LibreOffice
// converts to PPTX once.
#pragma once

#include <string>

#include <fmt/format.h>

namespace ovisto::bench {

inline constexpr const char* kPng = "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGP4z8AARwzEcQCukw/x0F8jngAAAABJRU5ErkJggg==";

inline std::string fodp(int slides) {
    std::string pages;
    for (int i = 1; i <= slides; ++i) {
        std::string rows;
        for (int r = 0; r < 3; ++r) {
            rows += "<table:table-row>";
            for (int c = 0; c < 3; ++c) rows += fmt::format("<table:table-cell><text:p>r{}c{}</text:p></table:table-cell>", r, c);
            rows += "</table:table-row>";
        }
        pages += fmt::format(
            R"(<draw:page draw:name="S{0}" draw:style-name="dp1" draw:master-page-name="Default">)"
            R"(<draw:frame presentation:style-name="pr1" draw:layer="layout" presentation:class="title" svg:x="1cm" svg:y="0.5cm" svg:width="26cm" svg:height="2cm"><draw:text-box><text:p>Slide {0} title</text:p></draw:text-box></draw:frame>)"
            R"(<draw:frame presentation:style-name="pr1" draw:layer="layout" presentation:class="outline" svg:x="1cm" svg:y="3cm" svg:width="12cm" svg:height="6cm"><draw:text-box><text:list><text:list-item><text:p>Point one of slide {0}</text:p><text:list><text:list-item><text:p>A detail under it</text:p></text:list-item></text:list></text:list-item><text:list-item><text:p>Point two</text:p></text:list-item></text:list></draw:text-box></draw:frame>)"
            R"(<draw:frame svg:x="14cm" svg:y="3cm" svg:width="12cm" svg:height="3cm"><table:table><table:table-column/><table:table-column/><table:table-column/>{1}</table:table></draw:frame>)"
            R"(<draw:frame svg:x="14cm" svg:y="8cm" svg:width="4cm" svg:height="4cm"><draw:image><office:binary-data>{2}</office:binary-data></draw:image></draw:frame>)"
            R"(<presentation:notes><draw:frame presentation:style-name="pr1" draw:layer="layout" presentation:class="notes" svg:x="2cm" svg:y="14cm" svg:width="17cm" svg:height="12cm"><draw:text-box><text:p>Notes for slide {0}</text:p></draw:text-box></draw:frame></presentation:notes></draw:page>)",
            i, rows, kPng);
    }
    return fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8"?>)"
        R"(<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">)"
        R"(<office:automatic-styles><style:page-layout style:name="PM1"><style:page-layout-properties fo:page-width="28cm" fo:page-height="15.75cm"/></style:page-layout>)"
        R"(<style:style style:name="dp1" style:family="drawing-page"/><style:style style:name="pr1" style:family="presentation"/></office:automatic-styles>)"
        R"(<office:master-styles><style:master-page style:name="Default" style:page-layout-name="PM1">)"
        R"(<draw:frame draw:layer="backgroundobjects" presentation:class="title" svg:x="1cm" svg:y="0.5cm" svg:width="26cm" svg:height="2cm" presentation:placeholder="true"><draw:text-box/></draw:frame>)"
        R"(<draw:frame draw:layer="backgroundobjects" presentation:class="outline" svg:x="1cm" svg:y="3cm" svg:width="26cm" svg:height="11cm" presentation:placeholder="true"><draw:text-box/></draw:frame>)"
        R"(<presentation:notes><draw:page-thumbnail presentation:class="page" svg:x="2cm" svg:y="2cm" svg:width="17cm" svg:height="10cm"/><draw:frame presentation:class="notes" presentation:placeholder="true" svg:x="2cm" svg:y="14cm" svg:width="17cm" svg:height="12cm"><draw:text-box/></draw:frame></presentation:notes>)"
        R"(</style:master-page></office:master-styles><office:body><office:presentation>{}</office:presentation></office:body></office:document>)",
        pages);
}

}  // namespace ovisto::bench
