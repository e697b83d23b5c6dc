// Every CommonMark example read through the Markdown reader: no character of the example's
// visible text is lost. The examples (markdown and reference HTML) are fetched by
// scripts/deps.sh into the tests' data; without them the test is skipped.
//
// What is compared: the reference HTML's text content (tags stripped, entities decoded) against
// the text of our document (body, then notes), both without white space, and the reference's
// characters must appear in ours in order (an ordered subsequence). Not equality: constructs
// outside the subset the reader takes (reference links, autolinks, raw HTML) stay literal text,
// so ours legitimately holds characters the reference hides in markup or attributes. Not a
// multiset either: a character moved to another place in the text is lost where it belonged.
// White space is left out because block structure (indentation, tab stops, line breaks between
// blocks) is not text the reader keeps character for character.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/base/utf8.hpp"
#include "core/document/formats.hpp"

namespace ovisto::document::markdown {
namespace {

// The text content of the reference HTML: tags dropped, then the only references it writes in
// text (&amp; &lt; &gt; &quot;) decoded; a "<" of the text is always written as "&lt;".
std::string html_text(std::string_view html) {
    std::string stripped;
    for (std::size_t i = 0; i < html.size(); ++i) {
        if (html[i] == '<') {
            const std::size_t end = html.find('>', i);
            if (end == std::string_view::npos) break;
            i = end;
            continue;
        }
        stripped += html[i];
    }
    std::string out;
    for (std::size_t i = 0; i < stripped.size(); ++i) {
        if (stripped[i] == '&') {
            bool decoded = false;
            for (auto [name, c] : {std::pair{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}}) {
                if (std::string_view(stripped).substr(i).starts_with(name)) {
                    out += c;
                    i += std::string_view(name).size() - 1;
                    decoded = true;
                    break;
                }
            }
            if (decoded) continue;
        }
        out += stripped[i];
    }
    return out;
}

// Code points without white space (ASCII white space, which is all the reference writes).
std::u32string visible(std::string_view text) {
    std::u32string out;
    for (char32_t c : code_points(text))
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != U'\uFFFC')
            out += c;
    return out;
}

std::string enc(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

std::string document_text(const Document& d) {
    std::string s = d.plain_text();
    for (const Note& n : d.notes)
        for (const Paragraph& p : n.paragraphs) s += "\n" + p.text();
    return s;
}

// The index in `reference` of the first character not found in order in `ours`; npos when
// every one is.
std::size_t first_lost(const std::u32string& reference, const std::u32string& ours) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        const std::size_t found = ours.find(reference[i], at);
        if (found == std::u32string::npos) return i;
        at = found + 1;
    }
    return std::u32string::npos;
}

// Examples outside the subset the reader takes, by number: indented code blocks do not exist
// (four columns make a paragraph line, read inline) and reference links are not resolved. Any
// other example that loses text fails the test; a listed one that keeps all its text is
// reported, to be taken off the list.
const std::set<int> kOutsideSubset = {18,  36,  48,  49,  69,  70,  85,  87, 110,
                                      134, 231, 289, 216, 534, 535, 564};

TEST(CommonMarkExamples, NoCharacterOfTheTextIsLost) {
    const std::filesystem::path path = std::filesystem::path(OVISTO_TEST_DATA) / "commonmark/spec.json";
    std::ifstream in(path);
    if (!in) GTEST_SKIP() << "the CommonMark examples are missing (scripts/deps.sh fetches them)";
    const nlohmann::json examples = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(examples.is_array() && !examples.empty()) << path;
    std::size_t passed = 0;
    for (const auto& e : examples) {
        const std::string markdown = e.at("markdown").get<std::string>();
        const std::u32string reference = visible(html_text(e.at("html").get<std::string>()));
        const std::string ours_text = document_text(read(markdown));
        const std::u32string ours = visible(ours_text);
        const std::size_t lost = first_lost(reference, ours);
        const int number = e.at("example").get<int>();
        const bool listed = kOutsideSubset.contains(number);
        if (lost == std::u32string::npos) {
            ++passed;
            if (listed) std::printf("example %d keeps all its text now: take it off the list\n", number);
            continue;
        }
        if (listed) continue;
        ADD_FAILURE() << "example " << e.at("example").get<int>() << " ("
                      << e.at("section").get<std::string>() << "): lost " << enc(reference.substr(lost, 1))
                      << " of \"" << enc(reference.substr(0, lost)) << "|" << enc(reference.substr(lost))
                      << "\"\nmarkdown: " << markdown << "ours: " << ours_text;
    }
    std::printf("%zu of %zu CommonMark examples keep all their text\n", passed, examples.size());
}

}  // namespace
}  // namespace ovisto::document::markdown
