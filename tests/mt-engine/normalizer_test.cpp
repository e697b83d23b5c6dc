/*
 * Checks how a JSON list of text rules is turned into a normalizer and what the rules do to a
 * string. One helper builds a document that should fail and returns the error text; the other
 * wraps a rule fragment in a version 1 document and applies it to a text. The failure table
 * compares whole messages, so rewording one in the normalizer means changing it here too.
 */
#include "normalizer.hpp"

#include <gtest/gtest.h>

#include "error.hpp"

namespace mt {
namespace {

// Gives "no failure" when the document is accepted, so a check that stops firing shows up as a
// mismatch. An exception of another type than Error is not caught and fails the test.
std::string failure(const std::string& doc) {
    try {
        Normalizer::from_json(doc);
    } catch (const Error& e) {
        return e.what();
    }
    return "no failure";
}

std::string run(const std::string& rules, std::string_view text) {
    return Normalizer::from_json(R"({"version":1,"rules":[)" + rules + "]}")->apply(text);
}

TEST(Normalizer, BuildFailures) {
    // Wrong JSON types are reported with the prefix "json:", while bad content of the right type
    // gets "lang.normalize:". The \xFF entry is an ordinary literal because a raw string would
    // keep the backslash as text.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"rules":[]})", "lang.normalize: unsupported version (expected 1)"},
        {R"({"version":2,"rules":[]})", "lang.normalize: unsupported version (expected 1)"},
        {R"({"version":1})", "lang.normalize: rule 'normalize' needs 'rules'"},
        {R"({"version":1,"rules":{}})", "json: 'rules' must be an array"},
        {R"({"version":1,"rules":[1]})", "json: 'rule' must be an object"},
        {R"({"version":1,"rules":[{}]})", "lang.normalize: rule 'rule' needs 'type'"},
        {R"({"version":1,"rules":[{"type":"map"}]})", "lang.normalize: rule 'map' needs 'table'"},
        {R"({"version":1,"rules":[{"type":"map","table":{"ab":"x"}}]})",
         "lang.normalize: 'table key ab' must be one character"},
        {R"({"version":1,"rules":[{"type":"map","table":{"a":1}}]})", "json: 'table.a' must be a string"},
        {"{\"version\":1,\"rules\":[{\"type\":\"map\",\"table\":{\"a\":\"\xFF\"}}]}",
         "lang.normalize: 'table.a' is not valid UTF-8"},
        {R"({"version":1,"rules":[{"type":"context","chars":"a"}]})",
         "lang.normalize: rule 'context' needs 'to'"},
        {R"({"version":1,"rules":[{"type":"homoglyphs","table":{"a":"bc"},"script_ranges":[]}]})",
         "lang.normalize: 'table.a' must be one character"},
        {R"({"version":1,"rules":[{"type":"homoglyphs","table":{},"script_ranges":[[1]]}]})",
         "lang.normalize: script range needs [lo, hi]"},
        {R"({"version":1,"rules":[{"type":"homoglyphs","table":{},"script_ranges":[["a",2]]}]})",
         "json: 'lo' must be a number"},
        {R"({"version":1,"rules":[{"type":"homoglyphs","table":{},"script_ranges":[[1,nan]]}]})",
         "lang.normalize: 'hi' must be a code point"},
        {R"({"version":1,"rules":[{"type":"lower"}]})", "lang.normalize: unknown rule type 'lower'"},
        {R"([1])", "json: 'lang.normalize' must be an object"},
    };
    for (const auto& [doc, message] : cases) EXPECT_EQ(failure(doc), message) << doc;
}

TEST(Normalizer, Rules) {
    EXPECT_EQ(run("", "anything"), "anything");
    EXPECT_EQ(run(R"({"type":"nfc"})", "e\xCC\x81"), "\xC3\xA9");
    EXPECT_EQ(run(R"({"type":"map","table":{"’":"'","x":""}})", "it’s x"), "it's ");
    const std::string ctx = R"({"type":"context","chars":"'","prev":"o","to":"ʻ"})";
    EXPECT_EQ(run(ctx, "o'zbek"), "oʻzbek");
    // The first quote has nothing before it and the last follows g, so neither has the required o.
    EXPECT_EQ(run(ctx, "'a g'"), "'a g'");
    // The context is read from the input, not from what was already replaced. The third a still
    // sees an a before it; judged by the output it would see b, and the result would be "aba".
    EXPECT_EQ(run(R"({"type":"context","chars":"a","prev":"a","to":"b"})", "aaa"), "abb");
    EXPECT_EQ(run(R"({"type":"context","chars":"a","next":"","to":"b"})", "aa"), "aa");
    const std::string homo =
        R"({"type":"homoglyphs","table":{"a":"а","e":"е","o":"о"},"script_ranges":[[1024,1279]]})";
    // The range 1024 to 1279 is U+0400 to U+04FF, the Cyrillic block. The first word has one Latin
    // o among Cyrillic letters and comes out wholly Cyrillic.
    EXPECT_EQ(run(homo, "мoлоко milk молоко"), "молоко milk молоко");
    // Invalid UTF-8 passes through every rule unchanged.
    EXPECT_EQ(run(R"({"type":"nfc"},{"type":"map","table":{"a":"b"}})", "a\xFF"), "a\xFF");
}

}  // namespace
}  // namespace mt
