/*
 * Checks how server replies in JSON become typed records, and where reading is lenient or strict.
 * int64 turns what it cannot read into 0, while the records' parse functions refuse a whole reply
 * for a wrong type, a null or a repeated key, with exceptions for ids and the usage map. Missing
 * members keep their defaults and unknown ones are skipped. Most tests are tables of JSON text
 * with the expected value or verdict.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/net/records.hpp"

namespace ovisto {
namespace {

// Accepts integers and strings of decimal digits with an optional sign; leading zeros are fine, a
// leading space is not. Numbers written as 4.0 or 1e2 are floating point to the JSON parser and
// give 0. One past the maximum gives 0 instead of wrapping, yet the minimum reads correctly
// although its magnitude is one above the maximum.
TEST(Int64, NumbersAndDecimalStrings) {
    const std::pair<const char*, std::int64_t> cases[] = {
        {"42", 42},
        {"\"42\"", 42},
        {"\"+42\"", 42},
        {"\"0042\"", 42},
        {"\"-7\"", -7},
        {"\"\"", 0},
        {"\"-\"", 0},
        {"\" 42\"", 0},
        {"\"4.0\"", 0},
        {"4.0", 0},
        {"1e2", 0},
        {"9223372036854775807", 9223372036854775807LL},
        {"\"9223372036854775807\"", 9223372036854775807LL},
        {"9223372036854775808", 0},
        {"\"9223372036854775808\"", 0},
        {"\"-9223372036854775808\"", INT64_MIN},
        {"null", 0},
        {"true", 0},
        {"[1]", 0},
        {"{\"a\":1}", 0},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(int64(nlohmann::json::parse(text)), want) << text;
}

TEST(Records, EmptyObjectReadsAsEmptyValues) {
    auto ex = ExchangeResponse::parse("{}");
    ASSERT_TRUE(ex);
    // Absent members are not an error: the record equals a default-constructed one.
    EXPECT_EQ(ex->data, AuthData{});
    auto details = Details::parse(" {} \n");
    ASSERT_TRUE(details);
    EXPECT_EQ(*details, Details{});
    auto usage = Usage::parse("{}");
    ASSERT_TRUE(usage);
    EXPECT_TRUE(usage->usage.empty());
    auto ad = AdInfo::parse("{}");
    ASSERT_TRUE(ad);
    EXPECT_EQ(*ad, AdInfo{});
    // Ack ignores the members, whatever their types or depth.
    EXPECT_TRUE(Ack::parse("{\"anything\": [1, {\"x\": null}]}"));
    EXPECT_TRUE(RefreshResponse::parse("{}"));
}

TEST(Records, StrictRulesRefuseTheWholeReply) {
    // text → whether Details reads it
    const std::pair<const char*, bool> details[] = {
        {"{\"user\":{\"name\":\"Ann\",\"extra\":{\"deep\":[null]}},\"other\":null}", true},
        {"{\"user\":{\"avatar\":null}}", false},
        {"{\"user\":{\"name\":\"a\",\"name\":\"b\"}}", false},
        {"{\"user\":{\"id\":\"42\"}}", true},
        {"{\"user\":null}", false},
        {"{\"user\":[]}", false},
        {"{\"roles\":\"admin\"} {\"roles\":\"x\"}", false},
        {"{\"roles\":\"admin\"}  \n", true},
        {"", false},
        {"[]", false},
    };
    for (const auto& [text, ok] : details) EXPECT_EQ(Details::parse(text).has_value(), ok) << text;

    auto user = Details::parse("{\"user\":{\"id\":\"42\",\"avatar\":\"https://x/a.png\",\"createdAt\":\"2024\"}}");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->user.id, 42);
    EXPECT_EQ(user->user.avatar, "https://x/a.png");
    EXPECT_EQ(user->user.created_at, "2024");

    // Width is a signed 32-bit value, so 2147483648 is one too many while -5 fits. The refresh
    // time is unsigned, so -1 and 4294967296 both fail. Unlike the user id, a number given as a
    // string is refused.
    const std::pair<const char*, bool> ads[] = {
        {"{\"width\":\"200\"}", false},
        {"{\"width\":2147483648}", false},
        {"{\"width\":-5}", true},
        {"{\"refreshSeconds\":-1}", false},
        {"{\"refreshSeconds\":4294967296}", false},
        {"{\"refreshSeconds\":60}", true},
        {"{\"ok\":1,\"hasAd\":true}", true},
        {"{\"hasAd\":1}", false},
        {"{\"attribution\":{\"label\":7}}", false},
        {"{\"attribution\":{\"label\":\"by\",\"infoUrl\":\"https://i\"}}", true},
    };
    for (const auto& [text, ok] : ads) EXPECT_EQ(AdInfo::parse(text).has_value(), ok) << text;

    auto wrong = Details::parse("\"text\"");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, ErrorKind::Service);
    // The error names the expected record, which tells a reader which reply was wrong.
    EXPECT_NE(wrong.error().display().find("struct Details"), std::string::npos) << wrong.error().display();
}

TEST(Records, AuthAndRefreshMembers) {
    auto ex = ExchangeResponse::parse(
        "{\"data\":{\"token\":\"t\",\"refreshToken\":\"r\",\"userId\":\"42\",\"name\":\"Ann\",\"surname\":\"Lee\","
        "\"email\":\"a@b.c\",\"role\":\"user\",\"phone\":\"+998\",\"telegramUsername\":\"ann\"}}");
    ASSERT_TRUE(ex) << ex.error().display();
    EXPECT_EQ(ex->data.user_id, 42);
    EXPECT_EQ(ex->data.refresh_token, "r");
    EXPECT_EQ(ex->data.telegram_username, "ann");
    // An unreadable id becomes 0 and the rest of the reply is kept, while a null token below
    // refuses it all.
    for (const char* id : {"null", "4.5"}) {
        auto r = RefreshResponse::parse(std::string("{\"userId\":") + id + "}");
        ASSERT_TRUE(r) << id;
        EXPECT_EQ(r->user_id, 0) << id;
    }
    EXPECT_FALSE(ExchangeResponse::parse("{\"data\":{\"token\":null}}"));
    // A reply cut short inside a token: the error never quotes it.
    for (const char* cut : {"{\"data\":{\"token\":\"secret-abc", "{\"token\":\"secret-abc\" x", "{\"token\":\"secret-abc\n\"}"}) {
        // The three texts break inside a string, after a complete member, and at a raw newline in
        // a string. JSON parser messages often quote the last text read, which here would put the
        // token into error output.
        auto broken = RefreshResponse::parse(cut);
        ASSERT_FALSE(broken) << cut;
        EXPECT_EQ(broken.error().display().find("secret-abc"), std::string::npos) << broken.error().display();
        EXPECT_FALSE(broken.error().display().empty());
    }
}

TEST(Records, UsageMapSortedLastDuplicateWins) {
    // The repeated "slide" keeps its later entry, so used is 2 and the map has two entries. Keys
    // are sorted, so "referat" comes first although it arrived second.
    auto u = Usage::parse(
        "{\"usage\":{\"slide\":{\"used\":1,\"limit\":4},\"referat\":{\"used\":\"3\",\"limit\":4,\"remaining\":1},"
        "\"slide\":{\"used\":2,\"limit\":4}}}");
    ASSERT_TRUE(u) << u.error().display();
    ASSERT_EQ(u->usage.size(), 2u);
    EXPECT_EQ(u->usage.begin()->first, "referat");
    EXPECT_EQ(u->usage.at("slide").used, 2);
    EXPECT_EQ(u->usage.at("referat").remaining, 1);
    // Elsewhere a repeated key still refuses the reply.
    EXPECT_FALSE(Usage::parse("{\"usage\":{},\"usage\":{}}"));
    // Repeats are allowed only among the names in the usage map, not inside one entry.
    EXPECT_FALSE(Usage::parse("{\"usage\":{\"a\":{\"used\":1,\"used\":2}}}"));
    EXPECT_FALSE(Usage::parse("{\"usage\":{\"a\":3}}"));
}

TEST(Records, UsageFraction) {
    // 3 of 4 gives 0.75, and 9 of 4 would be 2.25 but is capped at 1. A negative use gives 0, and
    // so does a limit of zero or less, which also avoids dividing by zero.
    const std::tuple<std::int64_t, std::int64_t, float> cases[] = {
        {1, 0, 0.0f}, {1, -5, 0.0f}, {3, 4, 0.75f}, {9, 4, 1.0f}, {-1, 4, 0.0f},
    };
    for (auto [used, limit, want] : cases) {
        UsageInfo info;
        info.used = used;
        info.limit = limit;
        EXPECT_FLOAT_EQ(info.fraction(), want) << used << "/" << limit;
    }
}

}  // namespace
}  // namespace ovisto
