// The paper service's records: request checks and body, Generate outcomes, task states,
// history pages with strict and lenient numbers, and the download messages.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/papers/download.hpp"
#include "core/papers/papers.hpp"
#include "core/settings/config.hpp"

namespace ovisto::papers {
namespace {

using nlohmann::json;

// Returns a copy, so a test can alter its settings without touching another's.
config::PapersSettings defaults() { return config::Settings::defaults().papers; }

// Repeats a whole string, which lets a test build text from multi-byte characters; n of 0 gives an
// empty string.
std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

TEST(PaperKinds, TypesAndKeysDifferForTheDeck) {
    // The deck is "slide" to the service but "slides" as a key. Mixing the two would fail in one
    // direction only, so both are pinned, along with the way back.
    EXPECT_EQ(document_type(PaperKind::Slides), "slide");
    EXPECT_EQ(key(PaperKind::Slides), "slides");
    EXPECT_EQ(from_document_type("slide"), PaperKind::Slides);
    EXPECT_EQ(from_document_type("business_plan"), PaperKind::BusinessPlan);
    // The match is exact: the key form, a capital letter, an empty name and a trailing space are
    // refused, with no trimming or folding of case.
    for (std::string_view bad : {"slides", "Referat", "", "referat "}) EXPECT_FALSE(from_document_type(bad)) << bad;
    const auto s = defaults();
    EXPECT_EQ(page_range(s, PaperKind::Referat).min, 4u);
    EXPECT_EQ(page_range(s, PaperKind::Dissertation).max, 150u);
}

TEST(PaperRequest, NewTakesConfiguredLanguageAndDefaultPages) {
    const auto s = defaults();
    auto r = PaperRequest::make(PaperKind::BusinessPlan, s, "ru");
    EXPECT_EQ(r.language, "ru");
    EXPECT_EQ(r.pages, 25u);
    // "de" is not among the configured languages, so the request falls back to "uz" instead of
    // starting out with an issue.
    EXPECT_EQ(PaperRequest::make(PaperKind::Referat, s, "de").language, "uz");
    auto none = s;
    // With no configured language there is nothing to fall back on, and even the requested "uz" is
    // dropped for an empty string.
    none.languages.clear();
    EXPECT_EQ(PaperRequest::make(PaperKind::Referat, none, "uz").language, "");
}

TEST(PaperRequest, IssuesInTheirOrder) {
    const auto s = defaults();
    struct Case {
        const char* name;
        PaperKind kind;
        std::string topic;
        std::uint32_t pages;
        std::string instructions;
        std::string author;
        std::string language;
        // Holds the first issue found, not a list: an empty topic hides instructions that are too
        // long. No value means the request may be sent.
        std::optional<PaperIssue> issue;
    } cases[] = {
        {"ok", PaperKind::Referat, "Iqlim", 12, "", "", "uz", std::nullopt},
        {"spaces only", PaperKind::Referat, " \t\u3000 ", 12, "", "", "uz", PaperIssue::TopicEmpty},
        {"empty wins over long instructions", PaperKind::Referat, "", 12, std::string(501, 'x'), "", "uz",
         PaperIssue::TopicEmpty},
        {"2000 letters with spaces around", PaperKind::Referat, "  " + std::string(2000, 'a') + "  ", 12, "", "",
         "uz", std::nullopt},
        {"2001 letters", PaperKind::Referat, std::string(2001, 'a'), 12, "", "", "uz", PaperIssue::TopicTooLong},
        {"700 three-byte characters", PaperKind::Referat, repeat("\u0436", 0) + repeat("\u4e2d", 700), 12, "", "",
         "uz", std::nullopt},
        {"501 instructions", PaperKind::Referat, "T", 12, std::string(501, 'i'), "", "uz",
         PaperIssue::InstructionsTooLong},
        {"long author on a referat", PaperKind::Referat, "T", 12, "", std::string(300, 'a'), "uz",
         PaperIssue::TitlePageTooLong},
        {"long author on a deck", PaperKind::Slides, "T", 10, "", std::string(300, 'a'), "uz", std::nullopt},
        {"3 pages", PaperKind::Referat, "T", 3, "", "", "uz", PaperIssue::PagesOutOfRange},
        {"4 pages", PaperKind::Referat, "T", 4, "", "", "uz", std::nullopt},
        {"20 pages", PaperKind::Referat, "T", 20, "", "", "uz", std::nullopt},
        {"21 pages", PaperKind::Referat, "T", 21, "", "", "uz", PaperIssue::PagesOutOfRange},
        {"11 slides", PaperKind::Slides, "T", 11, "", "", "uz", PaperIssue::PagesOutOfRange},
        {"upper-case language", PaperKind::Referat, "T", 12, "", "", "UZ", PaperIssue::LanguageUnsupported},
        {"language with a space", PaperKind::Referat, "T", 12, "", "", "uz ", PaperIssue::LanguageUnsupported},
    };
    for (const Case& c : cases) {
        // Starts from a valid request and then overwrites the fields of the row, so a row fails
        // only for what it states. The author limit applies to a referat but not to a deck, which
        // has no use for the field.
        PaperRequest r = PaperRequest::make(c.kind, s, "uz");
        r.topic = c.topic;
        r.pages = c.pages;
        r.instructions = c.instructions;
        r.author = c.author;
        r.language = c.language;
        // Pages from 4 to 20 are valid for a referat, both ends included. The language must match
        // a configured code exactly, so "UZ" and "uz " are unsupported.
        EXPECT_EQ(r.issue(s), c.issue) << c.name;
    }
}

TEST(PaperRequest, BodyKeysAndOrder) {
    const auto s = defaults();
    PaperRequest referat = PaperRequest::make(PaperKind::Referat, s, "uz");
    referat.topic = "  Iqlim  ";
    referat.instructions = "  ";
    // The topic is trimmed, and instructions of blanks are left out entirely rather than sent
    // empty. The page count travels as slideCount for a referat too. The keys come out in sorted
    // order, so the whole text can be compared.
    EXPECT_EQ(referat.body().dump(), R"({"documentType":"referat","language":"uz","slideCount":12,"topic":"Iqlim"})");

    PaperRequest full = referat;
    full.instructions = " formal ";
    full.institution = " TATU ";
    full.faculty = "AT";
    full.author = " Ali ";
    EXPECT_EQ(full.body().dump(),
              R"({"author":"Ali","documentType":"referat","faculty":"AT","institution":"TATU",)"
              R"("instructions":"formal","language":"uz","slideCount":12,"topic":"Iqlim"})");

    // The copy still carries institution, faculty and author; the body of a deck must leave them
    // out although they are set.
    PaperRequest deck = full;
    deck.kind = PaperKind::Slides;
    deck.pages = 10;
    EXPECT_EQ(deck.body().dump(),
              R"({"documentType":"slide","instructions":"formal","language":"uz","slideCount":10,"topic":"Iqlim"})");
}

TEST(GenerateResponse, Outcomes) {
    using Started = GenerateOutcome::Started;
    using Limit = GenerateOutcome::LimitReached;
    // Order of the decision: the error "limit_exceeded" means the limit even beside success and a
    // task id, while another error there does not stop a start. Without success, a limitInfo
    // object, even an empty one, means the limit. Null counts as absent. What remains needs both
    // success and a non-empty task id. In LimitInfo the limit comes before the used count; both
    // accept a number or its text, so "-3" is -3, while 1.5 and "five" become 0.
    struct Case {
        const char* reply;
        std::optional<GenerateOutcome> outcome;  // none: the service error
    } cases[] = {
        {R"({"success":true,"taskId":"t-1"})", GenerateOutcome{Started{"t-1"}}},
        {R"({"success":false,"taskId":"t-1"})", std::nullopt},
        {R"({"success":true,"taskId":"t-1","limitInfo":{"error":"limit_exceeded","limit":"5","used":5}})",
         GenerateOutcome{Limit{LimitInfo{"limit_exceeded", "", 5, 5}}}},
        {R"({"success":true,"taskId":"t-1","limitInfo":{"error":"other"}})", GenerateOutcome{Started{"t-1"}}},
        {R"({"success":false,"limitInfo":{}})", GenerateOutcome{Limit{LimitInfo{}}}},
        {R"({"success":true,"taskId":"t-1","limitInfo":null})", GenerateOutcome{Started{"t-1"}}},
        {R"({"success":true,"taskId":""})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"success":false,"limitInfo":{"used":"-3","limit":1.5,"message":"Kunlik limit"}})",
         GenerateOutcome{Limit{LimitInfo{"", "Kunlik limit", 0, -3}}}},
        {R"({"success":false,"limitInfo":{"used":"five"}})", GenerateOutcome{Limit{LimitInfo{}}}},
    };
    for (const Case& c : cases) {
        auto reply = GenerateResponse::parse(c.reply);
        ASSERT_TRUE(reply) << c.reply << ": " << reply.error().display();
        // outcome() is called on a moved reply, which must not be used again afterwards.
        auto outcome = std::move(*reply).outcome();
        if (!c.outcome) {
            ASSERT_FALSE(outcome) << c.reply;
            EXPECT_EQ(outcome.error().display(), "the server did not start a generation task");
        } else {
            ASSERT_TRUE(outcome) << c.reply;
            EXPECT_EQ(*outcome, *c.outcome) << c.reply;
        }
    }
    // Here the reply itself is malformed, so parse fails before an outcome is considered. Null is
    // accepted for limitInfo but not for taskId, and a repeated key is an error even when both
    // values agree.
    for (const char* bad : {R"({"success":"yes"})", R"({"taskId":null})", R"({"limitInfo":[]})",
                            R"({"success":true,"success":true})", R"("text")", R"({"limitInfo":{"message":3}})"}) {
        auto reply = GenerateResponse::parse(bad);
        EXPECT_FALSE(reply) << bad;
        // EXPECT_FALSE does not end the test, and reading error() from a reply that did parse
        // would be undefined.
        if (!reply) {
            EXPECT_TRUE(reply.error().is(ErrorKind::Service));
        }
    }
    // The message names the record being read, so a log shows which reply had the wrong shape.
    EXPECT_NE(GenerateResponse::parse(R"([1])").error().display().find("struct GenerateResponse"), std::string::npos);
}

TEST(TaskResponse, States) {
    // The outer status wins if it is not empty, so "processing" stands against an inner "failed";
    // with an empty one the status inside dataJson is used. Matching is exact: "cancelled" and
    // "error" mean failed, while "Completed" and "canceled" are unknown and count as pending.
    struct Case {
        json reply;
        // Holds status, progress, title, slide count and error. Progress turns percent into a
        // fraction and is clamped to the range 0 to 1: 40 gives 0.4, 150 gives 1 and -5 gives 0.
        // Slides are counted whatever they contain, so eleven numbers and one object make 12.
        TaskState state;
    } cases[] = {
        {{{"status", "processing"}, {"dataJson", R"({"progress":40})"}}, {TaskStatus::Processing, 0.4f, "", 0, ""}},
        {{{"status", ""}, {"dataJson", R"({"status":"completed","result":{"title":"Iqlim","slides":[1,2,3,4,5,6,7,8,9,10,11,{}]}})"}},
         {TaskStatus::Completed, std::nullopt, "Iqlim", 12, ""}},
        {{{"status", "processing"}, {"dataJson", R"({"status":"failed"})"}}, {TaskStatus::Processing, std::nullopt, "", 0, ""}},
        {{{"status", "cancelled"}, {"dataJson", R"({"status":"completed"})"}}, {TaskStatus::Failed, std::nullopt, "", 0, ""}},
        {{{"status", "Completed"}}, {TaskStatus::Pending, std::nullopt, "", 0, ""}},
        {{{"status", "canceled"}}, {TaskStatus::Pending, std::nullopt, "", 0, ""}},
        {{{"status", "error"}}, {TaskStatus::Failed, std::nullopt, "", 0, ""}},
        {{{"dataJson", R"({"progress":150})"}}, {TaskStatus::Pending, 1.0f, "", 0, ""}},
        {{{"dataJson", R"({"progress":-5})"}}, {TaskStatus::Pending, 0.0f, "", 0, ""}},
        {{{"dataJson", R"({"progress":12.5})"}}, {TaskStatus::Pending, 0.125f, "", 0, ""}},
        {{{"status", "processing"}, {"dataJson", ""}}, {TaskStatus::Processing, std::nullopt, "", 0, ""}},
        {{{"status", "processing"}, {"dataJson", R"({"progress":40} x)"}}, {TaskStatus::Processing, std::nullopt, "", 0, ""}},
        {{{"status", "processing"}, {"dataJson", R"({"progress":"40"})"}}, {TaskStatus::Processing, std::nullopt, "", 0, ""}},
        {{{"status", "processing"}, {"dataJson", R"({"progress":40,"result":{"title":null}})"}},
         {TaskStatus::Processing, std::nullopt, "", 0, ""}},
        {{{"status", "failed"}, {"dataJson", R"({"error":"quota"})"}}, {TaskStatus::Failed, std::nullopt, "", 0, "quota"}},
        {{{"status", "failed"}, {"dataJson", R"({"error":{"z":1, "a":[true, null]}})"}},
         {TaskStatus::Failed, std::nullopt, "", 0, R"({"a":[true,null],"z":1})"}},
        {{{"status", "failed"}, {"dataJson", R"({"error":7})"}}, {TaskStatus::Failed, std::nullopt, "", 0, "7"}},
        {{{"status", "failed"}, {"dataJson", R"({"error":null})"}}, {TaskStatus::Failed, std::nullopt, "", 0, ""}},
    };
    for (const Case& c : cases) {
        // dataJson is JSON text inside a JSON string, and dump() adds the second layer of
        // escaping. If the inner text is broken or one of its fields has the wrong type, it is
        // dropped whole: a null title also loses the progress of 40 beside it. An error that is
        // not a string is kept as compact JSON with sorted keys, and null becomes empty.
        auto reply = TaskResponse::parse(c.reply.dump());
        ASSERT_TRUE(reply) << c.reply.dump();
        EXPECT_EQ(std::move(*reply).state(), c.state) << c.reply.dump();
    }
    // The outer fields get no such leniency: a wrong type or null there fails the parse.
    for (const char* bad : {R"({"status":1})", R"({"dataJson":{}})", R"({"status":null})", "[]"})
        EXPECT_FALSE(TaskResponse::parse(bad)) << bad;
}

TEST(History, StrictAndLenientNumbers) {
    // Two items cover the tolerated differences: an id as text or number, an unknown key, missing
    // fields and a document type that is not known. The total may be text as well, unlike the page
    // numbers beside it.
    const char* page = R"({"items":[
        {"id":"42","taskId":"t-9","documentType":"slide","title":"   ","topic":"Sayyoralar","language":"uz",
         "files":{"pptx":"a.pptx"},"slidesCount":10,"createdAt":"2025-03-01T10:20:30Z","extra":[1]},
        {"id":7,"title":" Reja ","documentType":"unknown"}],
        "pagination":{"currentPage":1,"lastPage":3,"total":"41"}})";
    auto h = History::parse(page);
    ASSERT_TRUE(h) << h.error().display();
    ASSERT_EQ(h->items.size(), 2u);
    EXPECT_EQ(h->items[0].id, 42);
    EXPECT_EQ(h->items[0].kind(), PaperKind::Slides);
    // The title is only blanks, so the topic is shown in its place.
    EXPECT_EQ(h->items[0].display_title(), "Sayyoralar");
    EXPECT_EQ(h->items[0].files.at("pptx"), "a.pptx");
    EXPECT_EQ(h->items[0].slides_count, 10);
    // A title with visible text is returned as it came; the blanks around it are not trimmed.
    EXPECT_EQ(h->items[1].display_title(), " Reja ");
    // An unknown document type leaves this item without a kind but does not cost the rest of the
    // page.
    EXPECT_FALSE(h->items[1].kind());
    EXPECT_EQ(h->pagination, (Pagination{1, 3, 41}));

    auto empty = History::parse("{}");
    // Missing parts are not errors: an empty object is a page with no items and default page
    // numbers.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->items.empty());
    EXPECT_EQ(empty->pagination, Pagination{});
    EXPECT_EQ(HistoryItem{}.display_title(), "");

    // Slide counts and page numbers must be real integers; text, a fraction or null is refused. So
    // are a null title, a container of the wrong type and a repeated key, and one bad item fails
    // the whole page.
    for (const char* bad : {
             R"({"items":[{"slidesCount":"10"}]})",
             R"({"items":[{"slidesCount":1.5}]})",
             R"({"pagination":{"currentPage":"1"}})",
             R"({"pagination":{"lastPage":null}})",
             R"({"items":[{"files":{"pdf":1}}]})",
             R"({"items":[{"files":[]}]})",
             R"({"items":[{"title":null}]})",
             R"({"items":["x"]})",
             R"({"items":{}})",
             R"({"pagination":"1"})",
             R"({"items":[{"id":1,"id":2}]})",
         }) {
        auto r = History::parse(bad);
        EXPECT_FALSE(r) << bad;
        if (!r) {
            EXPECT_TRUE(r.error().is(ErrorKind::Service)) << bad;
        }
    }
    // The record named is the inner HistoryItem, where the fault lies, and not the page around it.
    EXPECT_NE(History::parse(R"({"items":["x"]})").error().display().find("struct HistoryItem"), std::string::npos);
    // Only the id and the total are lenient: a fraction or a boolean becomes 0 instead of failing
    // the page.
    auto lenient = History::parse(R"({"items":[{"id":1.5}],"pagination":{"total":true}})");
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->items[0].id, 0);
    EXPECT_EQ(lenient->pagination.total, 0);
}

TEST(Base64, StrictStandardAlphabet) {
    // No value in bytes means the text must be refused. In "aB==" the B stands for 000001, and its
    // last four bits belong to no byte, so they must be zero as in "aA=="; the 9 in "bG9=" breaks
    // the same rule with its last two. Without this rule several texts would decode to the same
    // bytes.
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", std::string()},
        {"aGVs", std::string("hel")},
        {"bG8=", std::string("lo")},
        {"aA==", std::string("h")},
        {"+/8=", std::string("\xfb\xff")},
        {"aGVsbG8", std::nullopt},     // padding missing
        {"aGVs\nbG8=", std::nullopt},  // a line break
        {"-_8=", std::nullopt},        // the URL-safe alphabet
        {"aGV", std::nullopt},
        {"aB==", std::nullopt},  // unused bits set
        {"bG9=", std::nullopt},
        {"a===", std::nullopt},
        {"aG=s", std::nullopt},
        {"aA==aGVs", std::nullopt},  // padding inside
        {"aGVs ", std::nullopt},
    };
    for (const Case& c : cases) {
        // A new buffer for each row, so bytes from an earlier one cannot make a wrong result look
        // right.
        std::string out;
        auto error = decode_base64(c.text, out);
        if (c.bytes) {
            // decode_base64 returns an error or nothing. The *error in the message is evaluated
            // only when the check fails, that is, when there is an error to read.
            EXPECT_FALSE(error) << c.text << ": " << *error;
            EXPECT_EQ(out, *c.bytes) << c.text;
        } else {
            EXPECT_TRUE(error) << c.text;
        }
    }
}

TEST(DownloadFrom, MetaAndChunks) {
    // These wrap a value as the two kinds of message, with its type unchecked, so the refused rows
    // below can pass null or a number.
    auto meta = [](json m) { return json{{"meta", std::move(m)}}; };
    auto chunk = [](const char* c) { return json{{"chunk", c}}; };
    // "hello": the first three bytes and the last two.
    auto five = download_from({meta({{"fileName", "a.docx"}, {"contentType", "x"}}), chunk("aGVs"), chunk("bG8=")});
    ASSERT_TRUE(five) << five.error().display();
    EXPECT_EQ(five->second, "hello");
    EXPECT_EQ(five->first, (DownloadMeta{"a.docx", "x"}));

    auto empty = download_from({meta(json::object())});
    // A meta alone is a valid file of zero bytes; it is the meta, not a chunk, that says a file
    // was sent.
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->second, "");

    auto two = download_from({chunk("aGVs"), meta({{"fileName", "1"}}), json{{"meta", {{"fileName", "2"}}}, {"chunk", "bG8="}},
                              json{{"meta", nullptr}, {"chunk", nullptr}, {"other", 1}}, chunk("")});
    // A chunk may come before the meta, one message may carry both, and a later meta replaces an
    // earlier one. Null fields count as absent, unknown keys are skipped and an empty chunk adds
    // nothing, so the bytes are still "hello".
    ASSERT_TRUE(two);
    EXPECT_EQ(two->first.file_name, "2");
    EXPECT_EQ(two->second, "hello");

    // Neither list has a meta: no messages at all, and a chunk alone. Both give the same error,
    // even though the second brought bytes.
    for (auto messages : std::vector<std::vector<json>>{{}, {chunk("aGVs")}}) {
        auto r = download_from(messages);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "the server sent no file");
    }
    // Each chunk is decoded on its own. "aGVsbA" and "==" would make "hell" if joined, yet they
    // are refused because neither is whole groups of four. A null fileName is an error although a
    // null meta is not, and a message that is no object fails even when a good meta follows.
    const std::vector<std::vector<json>> refused = {
        {meta({{"fileName", nullptr}})},
        {meta({{"contentType", 1}})},
        {json{{"meta", "x"}}},
        {json{{"chunk", 5}}},
        {meta(json::object()), chunk("aGVsb")},
        {meta(json::object()), chunk("aGVsbA"), chunk("==")},  // cut off a four-character boundary
        {json("text"), meta(json::object())},
        {json(3)},
    };
    for (const auto& messages : refused) {
        auto r = download_from(messages);
        EXPECT_FALSE(r) << json(messages).dump();
        if (!r) {
            EXPECT_TRUE(r.error().is(ErrorKind::Service));
        }
    }
    EXPECT_NE(download_from({json("text")}).error().display().find("struct DownloadMessage"), std::string::npos);

    // Past the cap, refused without decoding the whole stream.
    auto big = download_from({meta(json::object()), chunk("aGVs"), chunk("aGVs")}, 5);
    // Each chunk decodes to three bytes, so the second brings the total to 6, over the cap of 5.
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().display().find("limit"), std::string::npos);
    // Three bytes and one make 4, exactly the cap, which is still allowed.
    EXPECT_TRUE(download_from({meta(json::object()), chunk("aGVs"), chunk("aA==")}, 4));
}

}  // namespace
}  // namespace ovisto::papers
