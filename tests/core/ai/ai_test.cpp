/*
 * Checks that provider names parse by exact match and that each kind's name gives back the text it
 * was parsed from. Text that matches no name must come back as a Config error rather than a
 * default kind, and only the local provider works without a key.
 */
#include "core/ai/ai.hpp"

#include <gtest/gtest.h>

namespace ovisto::ai {
namespace {

// Exactly the three names, case and spaces included; the name of a kind reads back as it.
TEST(ProviderKindParse, ExactNamesOnly) {
    struct Case {
        std::string_view text;
        std::optional<ProviderKind> kind;
    } cases[] = {
        {"local", ProviderKind::Local},
        {"anthropic", ProviderKind::Anthropic},
        {"openai_compatible", ProviderKind::OpenAiCompatible},
        {"Anthropic", std::nullopt},
        {" local", std::nullopt},
        {"local ", std::nullopt},
        {"openai", std::nullopt},
        {"openai-compatible", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = parse(c.text);
        if (c.kind) {
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(*got, *c.kind);
            EXPECT_EQ(name(*got), c.text);
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error().kind, ErrorKind::Config);
            // The refused text is quoted unchanged, so "local " keeps its trailing space in the
            // message.
            EXPECT_EQ(got.error().text, "unknown ai provider: " + std::string(c.text));
        }
    }
    EXPECT_FALSE(needs_key(ProviderKind::Local));
    EXPECT_TRUE(needs_key(ProviderKind::Anthropic));
    EXPECT_TRUE(needs_key(ProviderKind::OpenAiCompatible));
}

}  // namespace
}  // namespace ovisto::ai
