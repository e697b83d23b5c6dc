/*
 * Builds and checks paper requests and turns the service's JSON replies into typed values. A
 * PaperRequest is filled by make, checked by issue and serialised by body; the calls at the end
 * send their JSON through AccountClient::authorized and name the type that reads the reply.
 * Generation and task replies are read in two steps: parse takes the raw fields and fails on a
 * wrong type, then outcome or state gives them their meaning and uses the reply up. The document
 * embedded in a task reply is read leniently, so a flaw in it does not fail the task.
 */
#include "core/papers/papers.hpp"

#include <algorithm>
#include <limits>

#include "core/base/utf8.hpp"
#include "core/net/account.hpp"
#include "core/net/records.hpp"
#include "core/settings/config.hpp"

namespace ovisto::papers {

using nlohmann::json;

namespace {

// Returns from the enclosing function with the error when `expr` fails. The do-while makes it a
// single statement, which keeps it whole under an unbraced `if`, and `expr` is evaluated once.
#define OVISTO_PAPERS_TRY(expr)                                   \
    do {                                                          \
        if (auto s_ = (expr); !s_) return Unexpected(s_.error()); \
    } while (0)

// A member that must be an object of record `record`; null when missing (or null, where
// `null_absent`).
Result<const json*> record_member(const json& object, std::string_view key, std::string_view record,
                                  bool null_absent) {
    // The pointer refers into `object`, so the document must outlive it. A null result is a
    // success that means "not there"; a failure is an error instead.
    auto it = object.find(key);
    if (it == object.end() || (null_absent && it->is_null())) return nullptr;
    if (!it->is_object()) return Unexpected(wrong_type(key, *it, "struct " + std::string(record)));
    return &*it;
}

// A strict 64-bit member: a JSON integer in range, nothing else.
Status strict_i64(const json& object, std::string_view key, std::int64_t& out) {
    auto it = object.find(key);
    // `out` keeps the value it had, which is the struct's default for the callers here.
    if (it == object.end()) return {};
    // The parser stores integers without a minus sign as unsigned, so the upper bound is tested
    // before the cast: 9223372036854775807 passes and 9223372036854775808 is refused instead of
    // turning negative.
    if (it->is_number_unsigned()) {
        if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Unexpected(wrong_type(key, *it, "i64"));
        out = static_cast<std::int64_t>(it->get<std::uint64_t>());
        return {};
    }
    // Only negative integers from a parsed text get this far. Fractions, numbers in quotes and
    // null end in the error below, and so does 3.0.
    if (it->is_number_integer()) {
        out = it->get<std::int64_t>();
        return {};
    }
    return Unexpected(wrong_type(key, *it, "i64"));
}

Result<LimitInfo> read_limit(const json& object) {
    Members m(object);
    LimitInfo out;
    OVISTO_PAPERS_TRY(m.text("error", out.error));
    OVISTO_PAPERS_TRY(m.text("message", out.message));
    OVISTO_PAPERS_TRY(m.i64("limit", out.limit));
    OVISTO_PAPERS_TRY(m.i64("used", out.used));
    return out;
}

Result<HistoryItem> read_item(const json& object) {
    Members m(object);
    HistoryItem out;
    OVISTO_PAPERS_TRY(m.i64("id", out.id));
    OVISTO_PAPERS_TRY(m.text("taskId", out.task_id));
    OVISTO_PAPERS_TRY(m.text("documentType", out.document_type));
    OVISTO_PAPERS_TRY(m.text("title", out.title));
    OVISTO_PAPERS_TRY(m.text("topic", out.topic));
    OVISTO_PAPERS_TRY(m.text("language", out.language));
    // The map may be missing, but if it is there a single value that is not a string fails the
    // whole item.
    if (auto it = object.find("files"); it != object.end()) {
        if (!it->is_object()) return Unexpected(wrong_type("files", *it, "a map"));
        for (auto f = it->begin(); f != it->end(); ++f) {
            if (!f->is_string()) return Unexpected(wrong_type(f.key(), *f, "a string"));
            out.files[f.key()] = f->get<std::string>();
        }
    }
    // Read by strict_i64, not by Members like the id above, so only a plain JSON integer is
    // accepted.
    OVISTO_PAPERS_TRY(strict_i64(object, "slidesCount", out.slides_count));
    OVISTO_PAPERS_TRY(m.text("createdAt", out.created_at));
    return out;
}

bool blank(std::string_view text) { return trim(text).empty(); }

// The task's own document; any flaw reads as the defaults.
struct TaskData {
    std::string status;
    // In percent as the service sends it; TaskResponse::state turns it into a fraction.
    std::optional<double> progress;
    // Kept as raw JSON, because the service's error may be a string or any other value.
    std::optional<json> error;
    bool has_result = false;
    std::string title;
    // The length of the result's "slides" array; zero when there is none.
    std::size_t parts = 0;
};

// All or nothing: one member of a wrong type discards the document, including a status already
// read. state() then works with an empty TaskData.
std::optional<TaskData> read_task_data(std::string_view text) {
    auto doc = parse_json_strict(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    TaskData out;
    if (!Members(*doc).text("status", out.status)) return std::nullopt;
    if (auto it = doc->find("progress"); it != doc->end() && !it->is_null()) {
        if (!it->is_number()) return std::nullopt;
        out.progress = it->get<double>();
    }
    if (auto it = doc->find("error"); it != doc->end() && !it->is_null()) out.error = *it;
    if (auto it = doc->find("result"); it != doc->end() && !it->is_null()) {
        if (!it->is_object()) return std::nullopt;
        out.has_result = true;
        if (!Members(*it).text("title", out.title)) return std::nullopt;
        // Null reads as missing for "progress", "error" and "result", but a null "slides" is not
        // an array and discards the document.
        if (auto s = it->find("slides"); s != it->end()) {
            if (!s->is_array()) return std::nullopt;
            out.parts = s->size();
        }
    }
    return out;
}

}  // namespace

// --- kinds

std::string_view document_type(PaperKind kind) {
    // These are the service's words, sent by PaperRequest::body and matched by from_document_type.
    switch (kind) {
        case PaperKind::Referat:
            return "referat";
        case PaperKind::Slides:
            return "slide";
        case PaperKind::BusinessPlan:
            return "business_plan";
        case PaperKind::Dissertation:
            return "dissertation";
    }
    return "referat";
}

// Differs from document_type for one kind only: Slides is "slides" here and "slide" for the
// service, so the two must not be swapped.
std::string_view key(PaperKind kind) {
    return kind == PaperKind::Slides ? std::string_view("slides") : document_type(kind);
}

// Inverse of document_type by exact match, case included; the key "slides" is therefore not found.
std::optional<PaperKind> from_document_type(std::string_view type) {
    for (PaperKind k : kPaperKinds)
        if (document_type(k) == type) return k;
    return std::nullopt;
}

// The kind's number serves as the index, so the order of PaperKind has to agree with
// range_of_kind.
const config::PageRange& page_range(const config::PapersSettings& settings, PaperKind kind) {
    return *settings.range_of_kind(static_cast<std::size_t>(kind));
}

// --- request

std::string_view issue_key(PaperIssue issue) {
    switch (issue) {
        case PaperIssue::TopicEmpty:
            return "";
        case PaperIssue::TopicTooLong:
            return "papers.issue_topic_long";
        case PaperIssue::InstructionsTooLong:
            return "papers.issue_instructions_long";
        case PaperIssue::TitlePageTooLong:
            return "papers.issue_title_page_long";
        case PaperIssue::PagesOutOfRange:
            return "papers.issue_pages";
        case PaperIssue::LanguageUnsupported:
            return "papers.issue_language";
    }
    return "";
}

// Counts code points, not bytes: "né" is three bytes and counts as 2. A byte that starts no valid
// sequence counts as one character, which also keeps the loop moving.
std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = utf8_sequence_at(text, i, cp);
        i += len == 0 ? 1 : len;
        ++n;
    }
    return n;
}

// Takes the preferred language if it is configured, else the first configured one. With no
// languages configured the field keeps its default, and issue() cannot accept the request.
PaperRequest PaperRequest::make(PaperKind kind, const config::PapersSettings& settings, std::string_view preferred) {
    PaperRequest out;
    out.kind = kind;
    const auto& langs = settings.languages;
    if (std::find(langs.begin(), langs.end(), preferred) != langs.end()) out.language = std::string(preferred);
    else if (!langs.empty()) out.language = langs.front();
    out.pages = page_range(settings, kind).default_count;
    return out;
}

// Gives the first problem in a fixed order, not all of them. Texts are measured after trimming,
// the same form body() sends, so blanks around them never count against a limit.
std::optional<PaperIssue> PaperRequest::issue(const config::PapersSettings& settings) const {
    const std::string_view t = trim(topic);
    if (t.empty()) return PaperIssue::TopicEmpty;
    if (char_count(t) > settings.topic_max_chars) return PaperIssue::TopicTooLong;
    if (char_count(trim(instructions)) > settings.instructions_max_chars) return PaperIssue::InstructionsTooLong;
    // Slides have no title page: body() leaves these fields out, so an overlong leftover in them
    // must not block the request.
    if (kind != PaperKind::Slides) {
        for (const std::string* field : {&institution, &faculty, &author})
            if (char_count(trim(*field)) > settings.title_page_max_chars) return PaperIssue::TitlePageTooLong;
    }
    const auto& range = page_range(settings, kind);
    // Both ends are allowed: with a range of 5 to 20, the counts 5 and 20 pass and 21 does not.
    if (pages < range.min || pages > range.max) return PaperIssue::PagesOutOfRange;
    const auto& langs = settings.languages;
    if (std::find(langs.begin(), langs.end(), language) == langs.end()) return PaperIssue::LanguageUnsupported;
    return std::nullopt;
}

// Does not check anything; issue() should have found no problem first. Blank optional texts are
// left out instead of being sent empty.
json PaperRequest::body() const {
    json out = json::object();
    out["topic"] = std::string(trim(topic));
    out["documentType"] = std::string(document_type(kind));
    out["language"] = language;
    // The page count goes under this name for every kind, not only for slides.
    out["slideCount"] = pages;
    if (!blank(instructions)) out["instructions"] = std::string(trim(instructions));
    if (kind != PaperKind::Slides) {
        if (!blank(institution)) out["institution"] = std::string(trim(institution));
        if (!blank(faculty)) out["faculty"] = std::string(trim(faculty));
        if (!blank(author)) out["author"] = std::string(trim(author));
    }
    return out;
}

// --- generate

Result<GenerateResponse> GenerateResponse::parse(std::string_view text) {
    auto doc = json_object(text, "GenerateResponse");
    if (!doc) return Unexpected(std::move(doc).error());
    Members m(*doc);
    GenerateResponse out;
    OVISTO_PAPERS_TRY(m.boolean("success", out.success));
    OVISTO_PAPERS_TRY(m.text("taskId", out.task_id));
    // A null "limitInfo" counts as missing here, while History::parse refuses a null "pagination".
    auto limit = record_member(*doc, "limitInfo", "LimitInfo", true);
    if (!limit) return Unexpected(std::move(limit).error());
    if (*limit) {
        auto info = read_limit(**limit);
        if (!info) return Unexpected(std::move(info).error());
        out.limit_info = std::move(*info);
    }
    return out;
}

// The limit is looked at first: with limit info, a reply that failed, or one that succeeded but
// carries "limit_exceeded", is LimitReached. Other limit info beside a success does not stop the
// start. A success without a task id is an error, since there would be nothing to poll.
Result<GenerateOutcome> GenerateResponse::outcome() && {
    if (limit_info && (!success || limit_info->error == "limit_exceeded"))
        return GenerateOutcome{GenerateOutcome::LimitReached{std::move(*limit_info)}};
    if (success && !task_id.empty()) return GenerateOutcome{GenerateOutcome::Started{std::move(task_id)}};
    return Unexpected(CoreError::service("the server did not start a generation task"));
}

// --- task

TaskStatus parse_status(std::string_view word) {
    // Any other word, an empty one included, reads as Pending. state() builds on this to tell when
    // the outer status says nothing definite.
    if (word == "processing") return TaskStatus::Processing;
    if (word == "completed") return TaskStatus::Completed;
    if (word == "error" || word == "failed" || word == "cancelled") return TaskStatus::Failed;
    return TaskStatus::Pending;
}

Result<TaskResponse> TaskResponse::parse(std::string_view text) {
    auto doc = json_object(text, "TaskResponse");
    if (!doc) return Unexpected(std::move(doc).error());
    Members m(*doc);
    TaskResponse out;
    OVISTO_PAPERS_TRY(m.text("status", out.status));
    OVISTO_PAPERS_TRY(m.text("dataJson", out.data_json));
    return out;
}

// Cannot fail. The outer status wins unless it reads as Pending; then the embedded document's
// status decides. With an outer "pending" and a document of {"status":"processing","progress":45},
// the result is Processing at 0.45.
TaskState TaskResponse::state() && {
    const TaskData data = read_task_data(data_json).value_or(TaskData{});
    TaskState out;
    out.status = parse_status(status);
    if (out.status == TaskStatus::Pending) out.status = parse_status(data.status);
    // Clamped, so a progress of 140 gives 1.0 and -5 gives 0.0; without one the default stays.
    if (data.progress) out.progress = static_cast<float>(std::clamp(*data.progress / 100.0, 0.0, 1.0));
    out.title = data.title;
    out.parts = data.parts;
    // A string is taken as it is, without quotes; anything else becomes its JSON text, such as
    // {"code":5}.
    if (data.error) {
        // nlohmann keeps objects sorted by key and dumps them compactly.
        out.error = data.error->is_string() ? data.error->get<std::string>() : data.error->dump();
    }
    return out;
}

// --- history

const std::string& HistoryItem::display_title() const { return blank(title) ? topic : title; }

// One malformed entry fails the whole page of history; entries are not skipped. Missing "items" or
// "pagination" is accepted and leaves the defaults.
Result<History> History::parse(std::string_view text) {
    auto doc = json_object(text, "History");
    if (!doc) return Unexpected(std::move(doc).error());
    History out;
    if (auto it = doc->find("items"); it != doc->end()) {
        if (!it->is_array()) return Unexpected(wrong_type("items", *it, "a sequence"));
        for (const json& entry : *it) {
            if (!entry.is_object()) return Unexpected(wrong_type("items", entry, "struct HistoryItem"));
            auto item = read_item(entry);
            if (!item) return Unexpected(std::move(item).error());
            out.items.push_back(std::move(*item));
        }
    }
    auto page = record_member(*doc, "pagination", "Pagination", false);
    if (!page) return Unexpected(std::move(page).error());
    if (*page) {
        const json& p = **page;
        OVISTO_PAPERS_TRY(strict_i64(p, "currentPage", out.pagination.current_page));
        OVISTO_PAPERS_TRY(strict_i64(p, "lastPage", out.pagination.last_page));
        OVISTO_PAPERS_TRY(Members(p).i64("total", out.pagination.total));
    }
    return out;
}

// --- calls

namespace {

// Any JSON reply; its content is not used.
struct AnyReply {
    // Has the same static parse as the other reply types given to authorized. The text must still
    // be valid JSON, so a garbled reply to a deletion is reported as a failure.
    static Result<AnyReply> parse(std::string_view text) {
        auto doc = parse_json_strict(text);
        if (!doc) return Unexpected(CoreError::service(doc.error()));
        return AnyReply{};
    }
};

}  // namespace

// Sends the request as it stands, so issue() is for the caller to run first. A success here only
// means the reply was readable; outcome() tells whether a task started.
Result<GenerateResponse> generate_paper(const AccountClient& client, Session& session, std::uint64_t now,
                                        const PaperRequest& request) {
    return client.authorized<GenerateResponse>(session, now, kGenerateMethod, request.body());
}

// One query with no waiting; the caller repeats it and reads the progress through state().
Result<TaskResponse> paper_task(const AccountClient& client, Session& session, std::uint64_t now,
                                std::string_view task_id) {
    return client.authorized<TaskResponse>(session, now, kGetTaskMethod, json{{"taskId", std::string(task_id)}});
}

Result<History> paper_history(const AccountClient& client, Session& session, std::uint64_t now, std::int64_t page,
                              std::uint32_t per_page) {
    return client.authorized<History>(session, now, kListHistoryMethod, json{{"page", page}, {"perPage", per_page}});
}

Result<Usage> paper_usage(const AccountClient& client, Session& session, std::uint64_t now) {
    return client.authorized<Usage>(session, now, kGetUsageMethod, json::object());
}

// The id travels as decimal text, 42 as "42", unlike the numeric page in paper_history.
Status delete_paper(const AccountClient& client, Session& session, std::uint64_t now, std::int64_t id) {
    auto reply = client.authorized<AnyReply>(session, now, kDeleteHistoryItemMethod, json{{"id", std::to_string(id)}});
    if (!reply) return Unexpected(std::move(reply).error());
    return {};
}

}  // namespace ovisto::papers
