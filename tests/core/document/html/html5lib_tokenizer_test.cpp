// The html5lib tokenizer cases (tests/data/html5lib) through the HTML reader's text path: the
// tokenizer cuts the input, and each text token reads as `decode_text` reads it, as the reader's
// text does; attribute values come decoded from the tokenizer.
//
// Only cases that start in the data state are read (the reader has no other start). What is
// compared, per case:
// - the text: every "Character" token of the expected output joined, against our text tokens
//   decoded and joined. Tags, comments and DOCTYPEs are not text, so a case whose expected output
//   has no character token must give no text either.
// - the attributes of each expected start tag, the first of each name, against those of our tag
//   in the same place (names are compared lowercase, values decoded).
// The input is preprocessed first as the cases' format asks (CR LF and CR become LF); the reader
// itself takes any of them as white space.
//
// The cases without markup (no "<" in the input) are read by the whole HTML reader too: its
// document's text must be the expected text with white space collapsed as a page shows it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/document/formats.hpp"
#include "core/document/html/html_tokenizer.hpp"
#include "tests/core/document/white_space.hpp"

namespace ovisto::document::html {
namespace {

using Attributes = std::map<std::string, std::string>;

struct Result {
    std::string text;
    std::vector<Attributes> start_tags;
};

std::string newlines(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\r') {
            out += '\n';
            if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
        } else {
            out += in[i];
        }
    }
    return out;
}

Result ours(std::string_view input) {
    Result r;
    Tokenizer tokens(input);
    while (auto token = tokens.next()) {
        if (auto* text = std::get_if<TextToken>(&*token)) {
            r.text += decode_text(text->text);
        } else if (auto* tag = std::get_if<Tag>(&*token)) {
            Attributes a;
            for (const auto& [name, value] : tag->attributes) a.emplace(name, value);  // the first one stays
            r.start_tags.push_back(std::move(a));
        }
    }
    return r;
}

Result expected(const nlohmann::json& output) {
    Result r;
    for (const auto& token : output) {
        if (!token.is_array() || token.empty()) continue;  // old files mark parse errors with a string
        const std::string kind = token.at(0).get<std::string>();
        if (kind == "Character") {
            r.text += token.at(1).get<std::string>();
        } else if (kind == "StartTag") {
            Attributes a;
            for (const auto& [name, value] : token.at(2).items()) a.emplace(name, value.get<std::string>());
            r.start_tags.push_back(std::move(a));
        }
    }
    return r;
}

using test::collapsed;

bool has_characters(const nlohmann::json& output) {
    for (const auto& token : output)
        if (token.is_array() && !token.empty() && token.at(0) == "Character") return true;
    return false;
}

bool has_attributes(const nlohmann::json& output) {
    for (const auto& token : output)
        if (token.is_array() && token.size() > 2 && token.at(0) == "StartTag" && !token.at(2).empty())
            return true;
    return false;
}

bool data_state(const nlohmann::json& test) {
    if (!test.contains("initialStates")) return true;
    for (const auto& s : test.at("initialStates"))
        if (s == "Data state") return true;
    return false;
}

// Control characters and anything past ASCII as \u escapes, so a failure reads in a terminal.
std::string shown(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

struct Tally {
    std::size_t cases = 0, equal = 0;
    double share() const {
        return cases == 0 ? 1.0 : static_cast<double>(equal) / static_cast<double>(cases);
    }
};

constexpr const char* kFiles[] = {"test1.test",    "test2.test",           "test4.test",
                                  "entities.test", "numericEntities.test", "namedEntities.test"};

TEST(Html5libTokenizerCases, TextAndAttributesReadAsHtmlReadsThem) {
    const std::filesystem::path dir = std::filesystem::path(OVISTO_TEST_DATA) / "html5lib/tokenizer";
    Tally text, no_text, attributes, reader;
    std::vector<std::string> failures;
    for (const char* file : kFiles) {
        std::ifstream in(dir / file);
        ASSERT_TRUE(in) << dir / file;
        const nlohmann::json data = nlohmann::json::parse(in, nullptr, false);
        ASSERT_TRUE(data.is_object() && data.contains("tests")) << file << " is not a case file";
        Tally file_text;
        for (const auto& test : data.at("tests")) {
            if (!data_state(test) || test.value("doubleEscaped", false)) continue;
            const std::string description = test.at("description").get<std::string>();
            const std::string input = newlines(test.at("input").get<std::string>());
            const nlohmann::json& output = test.at("output");
            const Result want = expected(output);
            const Result got = ours(input);
            const std::string where =
                std::string(file) + ": \"" + description + "\" (input \"" + shown(input) + "\")";
            Tally& t = has_characters(output) ? text : no_text;
            ++t.cases;
            if (&t == &text) ++file_text.cases;
            if (got.text == want.text) {
                ++t.equal;
                if (&t == &text) ++file_text.equal;
            } else {
                failures.push_back(where + ": text \"" + shown(got.text) + "\", expected \"" +
                                   shown(want.text) + "\"");
            }
            if (&t == &text && input.find('<') == std::string::npos) {
                ++reader.cases;
                auto document = read(input);
                const std::string read_text = document ? collapsed(document->plain_text()) : "(refused)";
                if (read_text == collapsed(want.text)) {
                    ++reader.equal;
                } else {
                    failures.push_back(where + ": the reader's text \"" + shown(read_text) +
                                       "\", expected \"" + shown(collapsed(want.text)) + "\"");
                }
            }
            if (has_attributes(output)) {
                ++attributes.cases;
                if (got.start_tags == want.start_tags) {
                    ++attributes.equal;
                } else {
                    failures.push_back(where + ": start tag attributes differ");
                }
            }
        }
        std::printf("%-22s %zu of %zu character cases equal\n", file, file_text.equal, file_text.cases);
    }
    for (const auto& f : failures) std::printf("differs: %s\n", f.c_str());
    std::printf("character cases: %zu of %zu equal (%.2f%%)\n", text.equal, text.cases, 100 * text.share());
    std::printf("cases without characters that give no text: %zu of %zu\n", no_text.equal, no_text.cases);
    std::printf("cases with attributes: %zu of %zu equal\n", attributes.equal, attributes.cases);
    std::printf("cases without markup read by the reader: %zu of %zu equal\n", reader.equal, reader.cases);
    EXPECT_GT(text.cases, 500u);
    EXPECT_GE(text.share(), 0.99);
    EXPECT_GE(no_text.share(), 0.99);
    EXPECT_GE(attributes.share(), 0.99);
    EXPECT_GE(reader.share(), 0.99);
}

}  // namespace
}  // namespace ovisto::document::html
