// Small XML parts for the translator's scanner, markup and splicing tests: a paragraph
// snippet wrapped into a whole part, scanned with a locator that places every paragraph in
// the body, and a translation restored and spliced back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/doc_translate/locate.hpp"
#include "core/doc_translate/markup.hpp"
#include "core/doc_translate/scan.hpp"

namespace ovisto::doc_translate::test {

inline const std::string kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

inline std::string word_part(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document xmlns:w=\"" + kWordNs +
           "\" xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
           "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><w:body>" +
           body + "</w:body></w:document>";
}

inline std::string drawing_part(const std::string& body) {
    return "<p:sld xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
           "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><p:txBody>" +
           body + "</p:txBody></p:sld>";
}

inline std::string odf_part(const std::string& body) {
    return "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:text>" +
           body + "</office:text></office:body></office:document-content>";
}

// Places every paragraph in the body and counts what the scanner shows it.
struct RecordingLocator : locate::Locator {
    int enters = 0, leaves = 0, locates = 0;
    std::vector<std::string> seen;
    void enter(const xml::Element& tag) override {
        ++enters;
        seen.emplace_back(tag.local);
    }
    void leave(std::string_view, xml::Ns) override { ++leaves; }
    std::optional<locate::Location> locate() override {
        ++locates;
        return locate::Location{locate::Place::none(), locate::Section::body()};
    }
};

inline std::vector<scan::Scanned> scanned(const std::string& part,
                                          const scan::Vocabulary& v = scan::wordprocessing()) {
    RecordingLocator loc;
    auto out = scan::scan(part, v, loc);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().display());
    return out ? std::move(*out) : std::vector<scan::Scanned>{};
}

inline std::vector<std::string> tagged_texts(const std::string& part,
                                             const scan::Vocabulary& v = scan::wordprocessing()) {
    std::vector<std::string> out;
    for (const auto& s : scanned(part, v)) out.push_back(s.paragraph.tagged());
    return out;
}

// The part after restoring `translation` into its only (or first) paragraph.
struct Restored {
    std::string part;
    bool simplified = false;
    std::size_t edits = 0;
};
inline Restored restore_first(const std::string& part, const std::string& translation,
                              const scan::Vocabulary& v = scan::wordprocessing()) {
    auto list = scanned(part, v);
    EXPECT_FALSE(list.empty());
    if (list.empty()) return {part, false, 0};
    auto [edits, simplified] = list.front().paragraph.restore(translation, part, v.space_preserve);
    std::size_t n = edits.size();
    return {markup::splice(part, std::move(edits)), simplified, n};
}

}  // namespace ovisto::doc_translate::test
