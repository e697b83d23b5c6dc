#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/limits.hpp"
#include "core/net/connect_stream.hpp"

namespace ovisto::connect_stream {
namespace {

std::string env(std::uint8_t flags, std::string_view payload) {
    std::string out(1, static_cast<char>(flags));
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int shift : {24, 16, 8, 0}) out += static_cast<char>((n >> shift) & 0xFF);
    out += payload;
    return out;
}

// A stable text of a frame list, for comparisons.
std::string dump(const std::vector<Frame>& frames) {
    std::string out;
    for (const Frame& f : frames) {
        if (auto* m = std::get_if<Frame::Message>(&f.value)) {
            out += "M" + m->value.dump() + ";";
        } else {
            const auto& e = std::get<Frame::End>(f.value);
            out += e.error ? "E(" + e.error->code + "," + e.error->message + ");" : "E;";
        }
    }
    return out;
}

TEST(Envelope, RequestBytes) {
    auto e = envelope(nlohmann::json{{"a", 1}});
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, std::string("\0\0\0\0\7{\"a\":1}", 12));
}

TEST(FrameReader, SplitAtEveryByteGivesTheSameFrames) {
    const std::string body = env(0, "{\"delta\":\"he\"}") + env(1, "[1,2]") + env(0, "\"x\"") +
                             env(3, "{\"error\":{\"code\":\"not_found\",\"message\":\"gone\"}}");
    FrameReader whole;
    auto all = whole.push(body);
    ASSERT_TRUE(all);
    const std::string want = dump(*all);
    EXPECT_EQ(want, "M{\"delta\":\"he\"};M[1,2];M\"x\";E(not_found,gone);");
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
        FrameReader r;
        auto a = r.push(std::string_view(body).substr(0, cut));
        ASSERT_TRUE(a) << cut;
        auto b = r.push(std::string_view(body).substr(cut));
        ASSERT_TRUE(b) << cut;
        a->insert(a->end(), std::make_move_iterator(b->begin()), std::make_move_iterator(b->end()));
        EXPECT_EQ(dump(*a), want) << cut;
        EXPECT_TRUE(r.finish()) << cut;
    }
    // One byte per push.
    FrameReader bytes;
    std::vector<Frame> got;
    for (char c : body) {
        auto f = bytes.push(std::string_view(&c, 1));
        ASSERT_TRUE(f);
        for (Frame& x : *f) got.push_back(std::move(x));
    }
    EXPECT_EQ(dump(got), want);
}

TEST(FrameReader, KeepsTheHeadOfAnIncompleteEnvelope) {
    const std::string third = env(0, "{\"n\":3}");
    FrameReader r;
    auto f = r.push(env(0, "1") + env(0, "2") + third.substr(0, 4));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size(), 2u);
    EXPECT_EQ(r.buffered(), 4u);
    EXPECT_FALSE(r.finish());
    auto rest = r.push(third.substr(4));
    ASSERT_TRUE(rest);
    EXPECT_EQ(dump(*rest), "M{\"n\":3};");
    EXPECT_TRUE(r.finish());
}

TEST(FrameReader, RefusesAnEnvelopeLongerThanTheCap) {
    FrameReader r;
    std::string head(1, '\0');
    head += "\xFF\xFF\xFF\xF0";
    auto f = r.push(head);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind, ErrorKind::Service);
    EXPECT_NE(f.error().display().find(std::to_string(limits::kHttpMaxBodyBytes)), std::string::npos);
    FrameReader small(8);
    EXPECT_TRUE(small.push(env(0, "12345678")));
    EXPECT_FALSE(small.push(env(0, "123456789")));
}

TEST(FrameReader, EndStreamPayloads) {
    // payload → the End frame it gives
    const std::pair<std::string, std::string> cases[] = {
        {"{}", "E;"},
        {"", "E;"},
        {"{\"error\":null}", "E;"},
        {"not json", "E;"},
        {"{} trailing", "E;"},
        {"{\"error\":{\"code\":\"x\",\"details\":[{\"type\":7}]}}", "E;"},
        {"{\"error\":{\"code\":null}}", "E;"},
        {"{\"error\":{}}", "E(,);"},
        {"{\"error\":{\"code\":\"unauthenticated\",\"message\":\"x\",\"details\":[{\"type\":\"t\",\"value\":\"AA\","
         "\"debug\":{\"k\":1}}]},\"metadata\":{\"a\":[\"b\"]}}",
         "E(unauthenticated,x);"},
    };
    for (const auto& [payload, want] : cases) {
        FrameReader r;
        auto f = r.push(env(2, payload));
        ASSERT_TRUE(f) << payload;
        EXPECT_EQ(dump(*f), want) << payload;
    }
}

TEST(FrameReader, BadMessageFailsAndIsConsumed) {
    FrameReader r;
    auto f = r.push(env(0, "1") + env(0, "") + env(0, "2"));
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind, ErrorKind::Service);
    auto next = r.push("");
    ASSERT_TRUE(next);
    EXPECT_EQ(dump(*next), "M2;");
}

struct BodyCase {
    std::string name;
    std::string body;
    std::optional<std::string> messages;  // the dump of the messages, or none for an error
    ErrorKind kind = ErrorKind::Service;
    std::string display;
};

TEST(Frames, WholeBodies) {
    const BodyCase cases[] = {
        {"empty", "", "", {}, {}},
        {"three bytes", "abc", std::nullopt, ErrorKind::Service, "stream ended in the middle of a message"},
        {"short envelope", env(0, "{}").substr(0, 6), std::nullopt, ErrorKind::Service,
         "stream ended in the middle of a message"},
        {"one then end", env(0, "{\"a\":1}") + env(2, "{}"), "{\"a\":1};", {}, {}},
        {"no end", env(0, "1") + env(0, "2"), "1;2;", {}, {}},
        {"after end ignored", env(0, "1") + env(2, "{}") + env(0, "2") + "xx", "1;", {}, {}},
        {"bad after end", env(0, "1") + env(2, "{}") + env(0, "{bad"), std::nullopt, ErrorKind::Service, ""},
        {"unauthenticated", env(2, "{\"error\":{\"code\":\"unauthenticated\",\"message\":\"x\"}}"), std::nullopt,
         ErrorKind::Unauthenticated, "x"},
        {"not found", env(2, "{\"error\":{\"code\":\"not_found\",\"message\":\"m\"}}"), std::nullopt,
         ErrorKind::Refused, "m"},
        {"empty error", env(2, "{\"error\":{}}"), std::nullopt, ErrorKind::Service, ""},
    };
    for (const BodyCase& c : cases) {
        auto r = frames(c.body);
        if (c.messages) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().display();
            std::string got;
            for (const auto& m : *r) got += m.dump() + ";";
            EXPECT_EQ(got, *c.messages) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().kind, c.kind) << c.name;
            if (!c.display.empty() || c.kind != ErrorKind::Service || c.name == "empty error") {
                EXPECT_EQ(r.error().display(), c.display) << c.name;
            }
        }
    }
    auto refused = frames(env(2, "{\"error\":{\"code\":\"not_found\",\"message\":\"m\"}}"));
    EXPECT_EQ(refused.error().code, RpcCode::NotFound);
}

}  // namespace
}  // namespace ovisto::connect_stream
