// The writing assistant's client: requests and their checks, the decoding of the streamed
// reply, the status and quota records, and the Write and GetStatus calls against a loopback
// server playing the assistant service.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/ai/assist.hpp"
#include "core/settings/config.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::assist {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using connect_stream::ConnectError;
using connect_stream::ErrorDetail;

// Passed to the calls as the current time, so whether a session needs renewal depends on the
// numbers in a test and not on the machine's clock.
constexpr std::uint64_t kNow = 1'700'000'000;

// Frames a payload as the Connect streaming protocol does: one flag byte, four length bytes with
// the highest first, then the payload. A payload of 300 bytes gets the length bytes 00 00 01 2C.
std::string env(std::uint8_t flags, std::string_view payload) {
    std::string out(1, static_cast<char>(flags));
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int shift : {24, 16, 8, 0}) out += static_cast<char>((n >> shift) & 0xFF);
    out += payload;
    return out;
}
std::string msg(const nlohmann::json& j) { return env(0, j.dump()); }
// Flag 2 marks the closing envelope of a stream. Its JSON carries the failure under "error";
// without that member the stream closed normally.
std::string end_with(const nlohmann::json& error) { return env(2, nlohmann::json{{"error", error}}.dump()); }

// Encodes three bytes as four characters, with one or two left-over bytes giving two or three. "A"
// is 0x41, so v is 0x410000, both six-bit groups are 16 and the result is "QQ", with "==" added
// when padding is asked for.
std::string b64(std::string_view s, bool pad = true) {
    static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= s.size(); i += 3) {
        // The casts to an unsigned byte matter: where char is signed, a byte above 0x7F would be
        // widened with its high bits set and spoil the neighbouring groups.
        const std::uint32_t v = (std::uint8_t(s[i]) << 16) | (std::uint8_t(s[i + 1]) << 8) | std::uint8_t(s[i + 2]);
        for (int sh : {18, 12, 6, 0}) out += k[(v >> sh) & 63];
    }
    if (s.size() - i == 1) {
        const std::uint32_t v = std::uint8_t(s[i]) << 16;
        out += k[(v >> 18) & 63];
        out += k[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (s.size() - i == 2) {
        const std::uint32_t v = (std::uint8_t(s[i]) << 16) | (std::uint8_t(s[i + 1]) << 8);
        for (int sh : {18, 12, 6}) out += k[(v >> sh) & 63];
        if (pad) out += "=";
    }
    return out;
}

// The quota detail as the server's protobuf library writes it: protoc encodes the text form.
std::string protoc_encode(const std::string& text_form) {
    test::TempDir dir;
    {
        // The inner block closes the schema file before protoc runs. Without that, buffered text
        // might not be on disk yet and protoc could read an incomplete schema.
        std::ofstream proto(dir / "quota.proto");
        // The encoded bytes carry field numbers and not names, so these numbers decide what the
        // decoder under test receives. The hand-made bytes in DamagedBinaryKeepsWhatWasRead rely
        // on the same numbering.
        proto << "syntax = \"proto3\";\npackage ovisto.assist.v1;\n"
                 "message Usage { int64 used = 2; int64 limit = 3; int64 remaining = 4; bool unlimited = 5; string resets_at = 6; }\n"
                 "message QuotaExceeded { string reason = 1; Usage usage = 2; int64 retry_after_seconds = 3; }\n";
        std::ofstream(dir / "in.txt") << text_form;
    }
    const std::string cmd = "cd '" + dir.path().string() +
                            "' && protoc --encode=ovisto.assist.v1.QuotaExceeded quota.proto < in.txt > out.bin";
    // A failed run is recorded but does not leave the function, which then returns whatever
    // out.bin holds, or an empty string if there is no such file. The caller therefore checks for
    // an empty result before using it.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "protoc is needed (scripts/deps.sh installs protobuf-compiler)";
    std::ifstream in(dir / "out.bin", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Collects what a sink receives. The lock is needed because the stop test delivers events on one
// thread while another polls joined(). The sink keeps a pointer to this object, so the recorder
// must outlive every call made through it.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> deltas;
    int started = 0;
    EventSink sink() {
        return [this](WriteEvent e) {
            std::lock_guard lock(mutex);
            // Anything that is not a delta is counted as a start, so the counter also shows up an
            // unexpected extra event.
            if (auto* d = std::get_if<WriteEvent::Delta>(&e.value)) deltas.push_back(d->text);
            else ++started;
        };
    }
    std::string joined() {
        std::lock_guard lock(mutex);
        std::string s;
        for (auto& d : deltas) s += d;
        return s;
    }
};

TEST(AssistRequest, IssuesInOrderAndCountedInCharacters) {
    // The limits are for text, context and instruction, in that order.
    const InputLimits limits{3, 2, 4};
    struct Case {
        std::optional<Operation> op;
        std::string text, context, instruction;
        std::optional<RequestIssue> want;
    };
    // The order of the checks is part of the contract: a missing operation comes first, then blank
    // fields, then lengths of text, context and instruction. Which field must not be blank depends
    // on the operation: the instruction for Prompt, the text for Rewrite. The wide space U+3000
    // counts as blank too. Three Cyrillic letters take six bytes yet fit a limit of 3.
    const Case cases[] = {
        {std::nullopt, "abc", "", "", RequestIssue::NoOperation},
        {Operation::Rewrite, " \n\t\u3000", "", "", RequestIssue::EmptyText},
        {Operation::Rewrite, "abc", "", "", std::nullopt},             // blank instruction allowed
        {Operation::Prompt, "", "", "wish", std::nullopt},            // blank text allowed
        {Operation::Prompt, "abc", "", "  ", RequestIssue::EmptyInstruction},
        {Operation::Rewrite, "абв", "", "", std::nullopt},            // three two-byte letters
        {Operation::Rewrite, "abcd", "", "", RequestIssue::TextTooLong},
        {Operation::Rewrite, "abcd", "xyz", "", RequestIssue::TextTooLong},  // first issue wins
        {Operation::Rewrite, "ab", "xyz", "", RequestIssue::ContextTooLong},
        {Operation::Rewrite, "ab", "xy", "12345", RequestIssue::InstructionTooLong},
    };
    for (const auto& c : cases) {
        WriteRequest r{c.text, c.context, c.instruction, "", EditorKind::Word, c.op};
        EXPECT_EQ(r.issue(limits), c.want) << c.text << "|" << c.instruction;
    }
    WriteRequest huge{std::string(100000, 'x'), "", "", "", EditorKind::Word, Operation::Shorten};
    EXPECT_EQ(huge.issue(InputLimits{}), std::nullopt) << "limits of 0 mean none";
}

TEST(AssistRequest, BodyLeavesBlankFieldsOutAndKeepsOthersAsTyped) {
    // Blank decides only whether a field is sent, it does not trim: the context of one space
    // disappears, while the text keeps its outer spaces. The editor kinds have their own wire
    // names, so Slides goes out as EDITOR_POWERPOINT.
    WriteRequest r{"  one word ", " ", "", "", EditorKind::Slides, Operation::FixGrammar};
    EXPECT_EQ(r.body(), nlohmann::json::parse(
                            R"({"operation":"OPERATION_FIX_GRAMMAR","editor":"EDITOR_POWERPOINT","text":"  one word "})"));
    WriteRequest p{"", "", "a poem", "uz", EditorKind::Sheet, Operation::Prompt};
    EXPECT_EQ(p.body(), nlohmann::json::parse(
                            R"({"operation":"OPERATION_PROMPT","editor":"EDITOR_EXCEL","instruction":"a poem","language":"uz"})"));
    EXPECT_TRUE(WriteRequest{}.body()["operation"].is_null());
    // Wire names are matched with their case, and an unknown spelling gives no operation instead
    // of an error. Status::parse shows the same rule for its list of operations.
    EXPECT_EQ(operation_from_wire("OPERATION_SUMMARIZE"), Operation::Summarize);
    EXPECT_EQ(operation_from_wire("operation_summarize"), std::nullopt);
    EXPECT_EQ(label_key(Operation::ToneSimple), "assist.op_tone_simple");
}

// The same reply fed in one chunk and split at every byte gives the same events and text.
TEST(AssistStream, DeltasSplitAtEveryByteOrMergedDecodeTheSame) {
    // Each message tests one rule. An unknown member is ignored, a null "started" does not count
    // as a second start, a delta sharing a message with "done" is still delivered, and a delta
    // after "done" is dropped.
    const std::string body = msg({{"started", {{"usage", {{"used", 1}, {"limit", 5}, {"remaining", 4}}}}}}) +
                             msg({{"delta", {{"text", "Salom"}}}}) + msg({{"delta", {{"text", ", dunyo"}}}, {"other", 1}}) +
                             msg({{"started", nullptr}}) + msg({{"delta", {{"text", "!"}}}, {"done", {{"finishReason", "stop"}}}}) +
                             msg({{"delta", {{"text", "after done"}}}});
    for (bool split : {false, true}) {
        WriteStream stream;
        Recorder rec;
        std::optional<AttemptEnd> end;
        if (split) {
            // The loop stops at the first end, so in this run the message after "done" is not fed
            // at all. The merged run below is the one that makes the decoder itself discard it.
            for (std::size_t i = 0; i < body.size() && !end; ++i) {
                auto r = stream.feed(body.substr(i, 1), rec.sink());
                ASSERT_TRUE(r) << r.error().display();
                // A successful feed may still carry no end, which means that more bytes are
                // needed. Most single bytes give that answer, since a message is acted on only
                // once its envelope is complete.
                end = *r;
            }
        } else {
            auto r = stream.feed(body, rec.sink());
            ASSERT_TRUE(r);
            end = *r;
        }
        ASSERT_TRUE(end);
        const auto& outcome = std::get<WriteOutcome>(*end);
        const auto& f = std::get<WriteOutcome::Finished>(outcome.value);
        EXPECT_EQ(f.text, "Salom, dunyo!");
        EXPECT_EQ(f.finish_reason, "stop");
        EXPECT_EQ(f.usage, (Usage{1, 5, 4, false, ""})) << "done without usage: the start's count";
        EXPECT_EQ(rec.deltas, (std::vector<std::string>{"Salom", ", dunyo", "!"}));
        EXPECT_EQ(rec.started, 1);
        EXPECT_TRUE(stream.started());
    }
    WriteStream with_usage;
    // The empty braces pass no sink, so decoding has to work with nobody listening. The numbers
    // left out of the usage read as 0.
    auto r = with_usage.feed(msg({{"done", {{"usage", {{"unlimited", true}, {"resetsAt", "2025-03-01T14:30:00Z"}}}}}}), {});
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(std::get<WriteOutcome::Finished>(std::get<WriteOutcome>(**r).value).usage,
              (Usage{0, 0, 0, true, "2025-03-01T14:30:00Z"}));
}

TEST(AssistStream, TheFinishedUsageIsTheLastOneReported) {
    const nlohmann::json seventeen = {{"used", 3}, {"limit", 20}, {"remaining", 17}};
    const nlohmann::json sixteen = {{"used", 4}, {"limit", 20}, {"remaining", 16}};
    struct Case {
        const char* what;
        std::string body;
        Usage usage;
    };
    // A usage in "done" replaces the one from the start, so 17 remaining becomes 16. When both sit
    // in one message, the start's usage must be read before the end is built, or the outcome would
    // carry an empty count. With no usage anywhere, the default is reported.
    const Case cases[] = {
        {"start only", msg({{"started", {{"usage", sixteen}}}}) + msg({{"done", {{"finishReason", "stop"}}}}),
         Usage{4, 20, 16, false, ""}},
        {"start and done", msg({{"started", {{"usage", seventeen}}}}) + msg({{"done", {{"usage", sixteen}}}}),
         Usage{4, 20, 16, false, ""}},
        {"one message", msg({{"started", {{"usage", sixteen}}}, {"done", nlohmann::json::object()}}),
         Usage{4, 20, 16, false, ""}},
        {"a start without usage", msg({{"started", nlohmann::json::object()}}) + msg({{"done", nlohmann::json::object()}}),
         Usage{}},
        {"neither", msg({{"delta", {{"text", "x"}}}}) + msg({{"done", nlohmann::json::object()}}), Usage{}},
    };
    for (const Case& c : cases) {
        WriteStream stream;
        auto r = stream.feed(c.body, {});
        ASSERT_TRUE(r && *r) << c.what;
        EXPECT_EQ(std::get<WriteOutcome::Finished>(std::get<WriteOutcome>(**r).value).usage, c.usage) << c.what;
    }
}

TEST(AssistStream, UnreadableMessagesAndEndsWithoutResult) {
    // Types are not converted: "5" is no number and 1.5 no whole count. The repeated key is
    // written as raw text, because a JSON object built in code cannot hold the same key twice.
    const std::string bad[] = {
        msg({{"delta", {{"text", 5}}}}),
        msg({{"started", {{"usage", {{"used", "5"}}}}}}),
        msg({{"done", {{"usage", {{"limit", 1.5}}}}}}),
        msg(nlohmann::json::array()),
        env(0, R"({"delta":{"text":"a"},"delta":{"text":"b"}})"),
        env(0, "not json"),
    };
    for (const auto& b : bad) {
        WriteStream s;
        Recorder rec;
        auto r = s.feed(b, rec.sink());
        // The first five bytes are the envelope's flag and length, so the failure message prints
        // only the JSON.
        ASSERT_FALSE(r) << b.substr(5);
        EXPECT_TRUE(r.error().is(ErrorKind::Service));
        EXPECT_TRUE(rec.deltas.empty());
    }
    WriteStream s;
    // The closing envelope has no error, but no "done" came before it. The partial text must not
    // pass for a finished reply, so this is a failure.
    auto r = s.feed(msg({{"delta", {{"text", "partial"}}}}) + env(2, "{}"), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "the writing stream ended without a result");
    WriteStream cut;
    // Eight bytes are the five of the header and three of the payload. Feeding them is no error,
    // as the rest could still come; only ended(), called when the body is over, turns the
    // remainder into one.
    ASSERT_TRUE(cut.feed(msg({{"delta", {{"text", "abc"}}}}).substr(0, 8), {}));
    EXPECT_EQ(cut.ended().text, "stream ended in the middle of a message");
}

TEST(AssistStream, EndCodes) {
    // One string stands for the whole expected ending, so outcomes, a request to sign in again and
    // errors can share one table.
    struct Case {
        bool started_first;
        nlohmann::json error;
        std::string want;  // "cancelled", "unavailable:<msg>", "quota", "reauth", "error:<kind>"
    };
    // For "unauthenticated" the start decides. Before it, the attempt asks for a new sign-in so
    // that the call can be repeated; after it, the same code is a final error. A delta alone does
    // not count as a start, since each case sends one. A code that is not known becomes a Service
    // error.
    const Case cases[] = {
        {false, {{"code", "canceled"}}, "cancelled"},
        {true, {{"code", "unavailable"}, {"message", "busy"}}, "unavailable:busy"},
        {false, {{"code", "resource_exhausted"}}, "quota"},
        {false, {{"code", "unauthenticated"}, {"message", "expired"}}, "reauth"},
        {true, {{"code", "unauthenticated"}, {"message", "expired"}}, "error:unauthenticated"},
        {false, {{"code", "permission_denied"}, {"message", "no"}}, "error:refused"},
        {false, {{"code", "weird"}, {"message", "odd"}}, "error:service"},
    };
    for (const auto& c : cases) {
        WriteStream s;
        std::string body;
        if (c.started_first) body += msg({{"started", nlohmann::json::object()}});
        body += msg({{"delta", {{"text", "part"}}}}) + end_with(c.error);
        auto r = s.feed(body, {});
        std::string got;
        if (!r) {
            got = r.error().is(ErrorKind::Unauthenticated) ? "error:unauthenticated"
                  : r.error().is(ErrorKind::Refused)       ? "error:refused"
                  : r.error().is(ErrorKind::Service)       ? "error:service"
                                                           : "error:other";
        } else if (std::holds_alternative<Reauthenticate>(**r)) {
            got = "reauth";
        } else {
            const auto& o = std::get<WriteOutcome>(**r).value;
            if (std::holds_alternative<WriteOutcome::Cancelled>(o)) got = "cancelled";
            if (auto* u = std::get_if<WriteOutcome::Unavailable>(&o)) {
                got = "unavailable:" + u->message;
                EXPECT_TRUE(s.text().empty()) << "the partial text is discarded";
            }
            if (auto* q = std::get_if<WriteOutcome::Quota>(&o)) {
                got = "quota";
                EXPECT_EQ(q->quota, QuotaExceeded{}) << "no detail: all defaults";
            }
        }
        EXPECT_EQ(got, c.want) << c.error.dump();
    }
}

TEST(AssistQuota, BinaryDetailFromProtocAndDebugJson) {
    const std::string bin = protoc_encode(
        "reason: \"daily_limit\"\nusage { used: 10 limit: 10 remaining: 0 resets_at: \"2025-03-01T00:00:00Z\" }\n"
        "retry_after_seconds: 3600\n");
    ASSERT_FALSE(bin.empty());
    const QuotaExceeded want{"daily_limit", Usage{10, 10, 0, false, "2025-03-01T00:00:00Z"}, 3600};
    // Builds the error around its details, each of which has a type name, a base64 value and an
    // optional debug form in JSON.
    auto error_with = [](std::vector<ErrorDetail> details) {
        return ConnectError{"resource_exhausted", "quota", std::move(details)};
    };
    // The value must decode with and without "=" padding, and the type with or without a prefix
    // before its last slash.
    EXPECT_EQ(quota_from(error_with({{"type.googleapis.com/ovisto.assist.v1.QuotaExceeded", b64(bin), std::nullopt}})), want);
    EXPECT_EQ(quota_from(error_with({{"ovisto.assist.v1.QuotaExceeded", b64(bin, false), std::nullopt}})), want);
    // Only an exact type after the last "/" matches; the first match is the one read.
    EXPECT_EQ(quota_from(error_with({{"ovisto.assist.v1.QuotaExceededX", b64(bin), std::nullopt}})), QuotaExceeded{});
    EXPECT_EQ(quota_from(error_with({{"x/ovisto.assist.v1.QuotaExceeded", b64(bin), std::nullopt},
                                     {"ovisto.assist.v1.QuotaExceeded", b64(protoc_encode("reason: \"other\"")), std::nullopt}})),
              want);
    // A readable debug form wins; an unreadable one falls back to the binary value.
    const auto debug = nlohmann::json::parse(R"({"reason":"rate_limit","usage":{"limit":5},"retryAfterSeconds":30})");
    EXPECT_EQ(quota_from(error_with({{"ovisto.assist.v1.QuotaExceeded", "", debug}})),
              (QuotaExceeded{"rate_limit", Usage{0, 5, 0, false, ""}, 30}));
    const auto bad_debug = nlohmann::json::parse(R"({"usage":{"limit":"10"}})");
    EXPECT_EQ(quota_from(error_with({{"ovisto.assist.v1.QuotaExceeded", b64(bin), bad_debug}})), want);
    // A debug form of JSON null counts as unreadable, so the binary value is used here as well.
    EXPECT_EQ(quota_from(error_with({{"ovisto.assist.v1.QuotaExceeded", b64(bin), nlohmann::json(nullptr)}})), want);
    // A length leaving a remainder of one does not decode.
    EXPECT_EQ(quota_from(error_with({{"ovisto.assist.v1.QuotaExceeded", "QUJDR", std::nullopt}})), QuotaExceeded{});
}

TEST(AssistQuota, DamagedBinaryKeepsWhatWasRead) {
    // Protobuf puts the field number times 8 plus the wire type in front of each value, so 0x18 is
    // field 3 as a varint (3 * 8 + 0). The value has to stay below 128 to fit in the single byte
    // written here.
    auto field3 = [](std::uint8_t v) { return std::string{char(0x18), char(v)}; };
    const std::string reason = std::string{char(0x0A), char(2)} + "ab";
    // The outer 0x12 is field 2, the usage, with a length of 2. Inside it 0x18 is field 3 again,
    // but there it means the limit, here 7.
    const std::string usage_limit = std::string{char(0x12), char(2), char(0x18), char(7)};
    const std::string empty_usage = std::string{char(0x12), char(0)};
    struct Case {
        std::string bytes;
        QuotaExceeded want;
    };
    // Reading stops at the first damaged field and keeps the earlier ones, so a 9 placed after the
    // damage is lost. Of a repeated field the last wins, and an empty second usage replaces the
    // first whole, taking its limit back to 0. Nine 0xFF bytes give 63 set bits and the final 0x01
    // the 64th, which reads as -1. In the text case 0xC3 needs a continuation byte that 0x28 is
    // not, so it becomes U+FFFD and "(" stays.
    const Case cases[] = {
        {field3(4) + field3(9), {"", {}, 9}},
        {usage_limit + empty_usage, {}},
        {usage_limit, {"", Usage{0, 7, 0, false, ""}, 0}},
        {reason + std::string{char(0x1D), 1, 2, 3, 4} + field3(9), {"ab", {}, 0}},       // wire type 5 ends it
        {reason + std::string{char(0x0A), char(50)} + "x", {"ab", {}, 0}},               // length past the end
        {reason + std::string{char(0x18)} + std::string(11, char(0xFF)) + "\x01", {"ab", {}, 0}},  // > 10 bytes
        {std::string{char(0x18), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
                     char(0xFF), char(0xFF), char(0x01)},
         {"", {}, -1}},
        {std::string{char(0x0A), char(2), char(0xC3), char(0x28)}, {"\xEF\xBF\xBD(", {}, 0}},
        {std::string{char(0x08), char(5)} + reason, {"ab", {}, 0}},  // field 1 as a varint is skipped
    };
    for (const auto& c : cases) EXPECT_EQ(quota_from_binary(c.bytes), c.want);
}

TEST(AssistStatus, RepliesReadStrictly) {
    auto s = Status::parse("{}");
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, Status{});
    // Operation names that are not known are skipped, so a service offering more does not break
    // the client, while repeats and their order are kept. A language without a name gets an empty
    // one.
    auto full = Status::parse(R"({"usage":{"used":2,"limit":10,"remaining":8,"resetsAt":"2025-03-01T14:30:00Z"},
        "limits":{"maxTextChars":4000},"languages":[{"code":"uz","name":"Oʻzbek"},{"code":"en"}],
        "operations":["OPERATION_SUMMARIZE","NOPE","operation_summarize","OPERATION_SUMMARIZE","OPERATION_PROMPT"],
        "extra":true})");
    ASSERT_TRUE(full) << full.error().display();
    EXPECT_EQ(full->operations, (std::vector<Operation>{Operation::Summarize, Operation::Summarize, Operation::Prompt}));
    EXPECT_EQ(full->limits.max_text_chars, 4000u);
    EXPECT_EQ(full->languages.at(1), (Language{"en", ""}));
    // An absent member is fine, but a present one must have its exact type: null, 1.0 for a count,
    // 1 for a flag and a negative limit each fail the whole reply.
    for (const char* bad : {R"({"usage":{"used":"5"}})", R"({"limits":{"maxTextChars":-1}})", R"({"usage":{"used":null}})",
                            R"({"operations":[1]})", R"({"languages":{}})", R"({"usage":1,"usage":2})", "[]",
                            R"({"usage":{"used":1.0}})", R"({"usage":{"unlimited":1}})"}) {
        auto r = Status::parse(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().is(ErrorKind::Service)) << bad;
    }
}

// --- against the loopback service

std::string b64url(std::string_view s) {
    // Token parts use the URL form of base64: "-" and "_" in place of "+" and "/", and no padding.
    std::string out = b64(s, false);
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}
// Only the middle part holds data; the outer two are plain words. The tag keeps tokens with the
// same expiry distinct, which the renewal test needs to see that its second attempt used a new
// one.
std::string jwt(std::uint64_t exp, std::string_view tag) {
    return "hdr." + b64url("{\"exp\":" + std::to_string(exp) + ",\"t\":\"" + std::string(tag) + "\"}") + ".sig";
}

// Plays the account side of the service, while each test adds its own replies for the assistant
// calls. A refresh token works once: every renewal replaces it, so a client that goes on using the
// old one gets a 401. The handler refers to this object, which must therefore stay in place while
// the server runs.
struct Service {
    test::LoopbackServer server;
    std::atomic<int> refreshes{0};
    std::string refresh_token = "r0";
    bool revoked = false;

    Service() {
        server.handle("POST", "/ovisto.auth.v1.AuthService/Refresh", [this](const test::Captured& c) {
            test::Reply r;
            r.content_type = "application/json";
            const auto body = nlohmann::json::parse(c.body, nullptr, false);
            if (revoked || body.value("refreshToken", "") != refresh_token) {
                r.status = 401;
                r.body = R"({"code":"unauthenticated","message":"refresh token revoked"})";
                return r;
            }
            // The first renewal turns "r0" into "r1" and issues the token tagged "a1", the second
            // gives "r2" and "a2". The number at the end of a session's refresh token thus tells
            // how many renewals it took in.
            const int n = ++refreshes;
            refresh_token = "r" + std::to_string(n);
            r.body = nlohmann::json{{"token", jwt(kNow + 86400, "a" + std::to_string(n))}, {"refreshToken", refresh_token}}.dump();
            return r;
        });
    }
    AccountClient client(std::uint64_t timeout = 5) {
        // Starts from the default settings and changes only the address and the timeout. Slashes
        // at the end of the address are removed so that adding a path does not double them.
        config::AccountSettings s = config::Settings::defaults().account;
        s.api_base_url = server.url("");
        while (s.api_base_url.back() == '/') s.api_base_url.pop_back();
        s.timeout_secs = timeout;
        auto c = AccountClient::create(s);
        EXPECT_TRUE(c);
        return *c;
    }
    static test::Reply stream(std::string body) {
        test::Reply r;
        r.content_type = "application/connect+json";
        r.body = std::move(body);
        return r;
    }
};

// The expiry is written both into the token and beside it, so the two agree. The refresh token
// must equal the one a new Service starts with, or the first renewal would be refused.
Session fresh_session(std::uint64_t exp = kNow + 86400) {
    Session s;
    s.token = jwt(exp, "a0");
    s.refresh_token = "r0";
    s.expires_at = exp;
    return s;
}

test::Reply json_ok(std::string body) {
    test::Reply r;
    r.content_type = "application/json";
    r.body = std::move(body);
    return r;
}

const WriteRequest kRewrite{"Bu matn.", "", "", "ru", EditorKind::Word, Operation::Rewrite};

TEST(AssistWrite, FinishedStreamAndTheRequestOnTheWire) {
    Service svc;
    svc.server.on("POST", "/ovisto.assist.v1.AssistService/Write",
                  Service::stream(msg({{"started", {{"usage", {{"used", 1}}}}}}) + msg({{"delta", {{"text", "Это "}}}}) +
                                  msg({{"delta", {{"text", "текст."}}}}) + msg({{"done", {{"finishReason", "stop"}}}})));
    Session session = fresh_session();
    Recorder rec;
    auto r = assist_write(svc.client(), session, kRewrite, std::nullopt, kNow, rec.sink());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(std::get<WriteOutcome::Finished>(r->value).text, "Это текст.");
    EXPECT_EQ(std::get<WriteOutcome::Finished>(r->value).usage, (Usage{1, 0, 0, false, ""}));
    EXPECT_EQ(rec.joined(), "Это текст.");
    EXPECT_EQ(svc.refreshes, 0) << "a token good for a day is not renewed";
    const auto sent = svc.server.requests("/ovisto.assist.v1.AssistService/Write").at(0);
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + session.token);
    EXPECT_EQ(sent.header("Content-Type"), "application/connect+json");
    // The request is framed like the replies: a single envelope with flag 0 around the JSON body.
    EXPECT_EQ(sent.body, msg(kRewrite.body()));
}

TEST(AssistWrite, RenewalBeforeTheCallAndAfterARefusalBeforeStart) {
    Service svc;
    // The replies are served in turn. The first sends a delta and then refuses without a start,
    // which allows one more attempt after a renewal.
    svc.server.script("POST", "/ovisto.assist.v1.AssistService/Write",
                      {Service::stream(msg({{"delta", {{"text", "lost"}}}}) + end_with({{"code", "unauthenticated"}})),
                       Service::stream(msg({{"delta", {{"text", "ok"}}}, {"done", nlohmann::json::object()}}))});
    Session session = fresh_session(kNow + 60);  // expires within the hour: renewed first
    Recorder rec;
    auto r = assist_write(svc.client(), session, kRewrite, std::nullopt, kNow, rec.sink());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(std::get<WriteOutcome::Finished>(r->value).text, "ok");
    // One renewal comes from the token with 60 seconds left, the other from the refusal. The
    // finished text is "ok" alone, because the second attempt collects its text afresh.
    EXPECT_EQ(svc.refreshes, 2);
    EXPECT_EQ(rec.deltas, (std::vector<std::string>{"lost", "ok"})) << "events of the first attempt stay delivered";
    const auto writes = svc.server.requests("/ovisto.assist.v1.AssistService/Write");
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_NE(writes[0].header("Authorization"), writes[1].header("Authorization"));
    EXPECT_EQ(session.refresh_token, "r2");
}

TEST(AssistWrite, RefusalsAndBrokenBodies) {
    // An empty want_error selects the outcome branch, and a key is compared only where the case
    // names one.
    struct Case {
        std::vector<test::Reply> replies;
        std::string want_error;  // empty: an outcome is expected
        std::string want_outcome;
        std::string want_key = {};  // the catalogue text the user reads in place of the error's words
    };
    test::Reply http_401;
    http_401.status = 401;
    http_401.content_type = "application/json";
    http_401.body = R"({"code":"unauthenticated","message":"bad token"})";
    test::Reply html_500;
    html_500.status = 500;
    html_500.body = "<html>oops</html>";
    // The extra pair of braces makes the details an array holding one object; without it the list
    // would become the object itself. With an empty value, the reason can come only from the debug
    // form.
    test::Reply quota = Service::stream(end_with({{"code", "resource_exhausted"},
                                                  {"details", {{{"type", "ovisto.assist.v1.QuotaExceeded"},
                                                                {"value", ""},
                                                                {"debug", {{"reason", "rate_limit"}}}}}}}));
    // The single 401 answers both attempts, and the error then reads "unauthenticated" instead of
    // the server's "bad token". After a start nothing is repeated and the server's own message,
    // "gone", is kept. An HTTP failure whose body is not a Connect error is named by its status.
    const Case cases[] = {
        {{http_401}, "unauthenticated", "", "assist.signed_out"},              // refused twice before start
        {{html_500}, "HTTP 500", ""},                                           // not a Connect error body
        {{Service::stream(msg({{"delta", {{"text", "x"}}}}))}, "the writing stream ended without a result", "",
         "assist.reply_unreadable"},
        {{Service::stream(msg({{"delta", {{"text", "x"}}}}).substr(0, 9))}, "stream ended in the middle of a message", ""},
        {{quota}, "", "quota:rate_limit"},
        {{Service::stream(msg({{"started", nlohmann::json::object()}}) + end_with({{"code", "unauthenticated"}, {"message", "gone"}}))},
         "gone", "", "assist.signed_out"},
    };
    for (const auto& c : cases) {
        Service svc;
        svc.server.script("POST", "/ovisto.assist.v1.AssistService/Write", c.replies);
        Session session = fresh_session();
        auto r = assist_write(svc.client(), session, kRewrite, std::nullopt, kNow, {});
        if (!c.want_error.empty()) {
            ASSERT_FALSE(r) << c.want_error;
            EXPECT_EQ(r.error().text, c.want_error);
            if (!c.want_key.empty()) {
                EXPECT_EQ(r.error().key, c.want_key) << c.want_error;
            }
        } else {
            ASSERT_TRUE(r) << r.error().display();
            const auto* q = std::get_if<WriteOutcome::Quota>(&r->value);
            ASSERT_TRUE(q);
            EXPECT_EQ("quota:" + q->quota.reason, c.want_outcome);
        }
    }
}

TEST(AssistWrite, RevokedRefreshTokenIsTheError) {
    Service svc;
    svc.revoked = true;
    // A good reply is ready, so the zero count at the end shows that the failed renewal stopped
    // the call before anything was written.
    svc.server.on("POST", "/ovisto.assist.v1.AssistService/Write", Service::stream(msg({{"done", nlohmann::json::object()}})));
    Session session = fresh_session(kNow + 10);
    auto r = assist_write(svc.client(), session, kRewrite, std::nullopt, kNow, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::Unauthenticated));
    EXPECT_EQ(r.error().key, "assist.signed_out") << "read as the sign-in it needs";
    EXPECT_EQ(svc.server.count("/ovisto.assist.v1.AssistService/Write"), 0u);
}

// Stop while the stream is silent: the attempt ends at once, and the delta the server sends
// after the stop never reaches the sink.
TEST(AssistWrite, StopOnAStalledStreamEndsQuicklyWithoutLateDeltas) {
    Service svc;
    test::Reply r = Service::stream("");
    // The second piece follows 600 ms after the first, and the stall then keeps the stream open,
    // so the reply does not end by itself.
    r.pieces = {msg({{"delta", {{"text", "first"}}}}), msg({{"delta", {{"text", "late"}}}})};
    r.piece_delay = 600ms;
    r.stall = true;
    svc.server.on("POST", "/ovisto.assist.v1.AssistService/Write", r);
    CancelToken token;
    Recorder rec;
    std::optional<Result<WriteOutcome>> result;
    Clock::time_point returned;
    std::thread job([&] {
        Session session = fresh_session();
        // The timeout of 30 seconds is far beyond the test's length, so an early return must come
        // from the token. The client and the call both get it, and the test cancels through its
        // own copy.
        AccountClient client = svc.client(30);
        client.cancel = token;
        // The result and the return time are written here without a lock. That works because the
        // test reads them only after join().
        result = assist_write(client, session, kRewrite, token, kNow, rec.sink());
        returned = Clock::now();
    });
    // The wait is bounded, so a first delta that fails to arrive makes the check below fail
    // instead of hanging the test.
    const auto deadline = Clock::now() + 5s;
    while (rec.joined().empty() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(rec.joined(), "first");
    std::this_thread::sleep_for(100ms);
    const auto stopped = Clock::now();
    token.cancel();
    job.join();
    // The stop comes about 100 ms after the first delta, leaving about 500 ms until the late
    // piece. A bound of 200 ms therefore rules out a client that notices the stop only when more
    // data arrives.
    EXPECT_LT(returned - stopped, 200ms);
    ASSERT_TRUE(result && *result);
    EXPECT_TRUE(std::holds_alternative<WriteOutcome::Cancelled>((*result)->value));
    std::this_thread::sleep_for(700ms);  // the late piece's time has passed
    EXPECT_EQ(rec.joined(), "first");
}

// What the user reads comes from the catalogue: a broken message is the service's fault, and
// a stream that falls silent after the service began to answer is no lost connection.
TEST(AssistWrite, BrokenMessagesAndAStallAfterTheAnswerBeganAreTheServicesFault) {
    test::Reply stalled = Service::stream("");
    stalled.pieces = {msg({{"delta", {{"text", "first"}}}})};
    stalled.stall = true;
    test::Reply silent = Service::stream("");
    // The delay is three times the client's timeout of one second, so the client gives up before
    // any part of the answer.
    silent.delay = 3000ms;
    const struct {
        const char* name;
        test::Reply reply;
        ErrorKind kind;
        const char* key;
    } cases[] = {
        {"not json", Service::stream(env(0, "{not json")), ErrorKind::Service, "assist.reply_unreadable"},
        {"wrong shape", Service::stream(msg({{"delta", {{"text", 5}}}})), ErrorKind::Service, "assist.reply_unreadable"},
        {"stalled", stalled, ErrorKind::Service, "assist.stalled"},
        // Still a network failure, worded as the service's silence rather than a lost connection.
        {"no answer at all", silent, ErrorKind::Network, "net.no_answer"},
    };
    for (const auto& c : cases) {
        // The checks that follow do not print which case they belong to; the trace adds its name
        // to each failure.
        SCOPED_TRACE(c.name);
        Service svc;
        svc.server.on("POST", "/ovisto.assist.v1.AssistService/Write", c.reply);
        Session session = fresh_session();
        auto r = assist_write(svc.client(1), session, kRewrite, std::nullopt, kNow, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind) << r.error().display();
        EXPECT_EQ(r.error().key, c.key);
    }
}

TEST(AssistStatusCall, EmptyBodyAndRenewal) {
    Service svc;
    svc.server.on("POST", "/ovisto.assist.v1.AssistService/GetStatus",
                  json_ok(R"({"operations":["OPERATION_REWRITE"]})"));
    // Five seconds of validity force a renewal, which also updates this session for the second
    // call.
    Session session = fresh_session(kNow + 5);
    auto s = assist_status(svc.client(), session, kNow);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(s->operations, std::vector<Operation>{Operation::Rewrite});
    EXPECT_EQ(svc.refreshes, 1);
    // This call is not streamed, so its body is bare JSON without an envelope.
    EXPECT_EQ(svc.server.requests("/ovisto.assist.v1.AssistService/GetStatus").at(0).body, "{}");
    svc.server.on("POST", "/ovisto.assist.v1.AssistService/GetStatus",
                  json_ok(R"({"usage":{"used":"5"}})"));
    auto bad = assist_status(svc.client(), session, kNow);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().is(ErrorKind::Service));
}

}  // namespace
}  // namespace ovisto::assist
