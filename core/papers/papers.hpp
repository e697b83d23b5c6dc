// Paper generation on the documents service: the kinds of paper, the request the papers
// screen edits and its checks, the Generate reply, the task and history records, and the
// unary client operations. Plain values and pure functions apart from the calls.
//
// Index
//   --- kinds        PaperKind
//   --- request      PaperRequest, PaperIssue
//   --- generate     LimitInfo, GenerateResponse, GenerateOutcome
//   --- task         TaskStatus, TaskState, TaskResponse
//   --- history      HistoryItem, Pagination, History
//   --- calls        generate_paper, paper_task, paper_history, paper_usage, delete_paper
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/error.hpp"
#include "core/net/records.hpp"

namespace ovisto {
class AccountClient;
struct Session;
namespace config {
struct PapersSettings;
struct PageRange;
}  // namespace config
}  // namespace ovisto

namespace ovisto::papers {

// --- kinds

enum class PaperKind : std::uint8_t { Referat, Slides, BusinessPlan, Dissertation };

inline constexpr std::array<PaperKind, 4> kPaperKinds = {PaperKind::Referat, PaperKind::Slides,
                                                         PaperKind::BusinessPlan, PaperKind::Dissertation};

// The service's word for the kind ("slide" for a deck).
std::string_view document_type(PaperKind kind);
// The settings and catalogue key ("slides" for a deck).
std::string_view key(PaperKind kind);
// Exact, case-sensitive match of a document type.
std::optional<PaperKind> from_document_type(std::string_view type);
// The kind's page range in the settings.
const config::PageRange& page_range(const config::PapersSettings& settings, PaperKind kind);

// --- request

enum class PaperIssue : std::uint8_t {
    TopicEmpty,
    TopicTooLong,
    InstructionsTooLong,
    TitlePageTooLong,
    PagesOutOfRange,
    LanguageUnsupported,
};

// The form's catalogue key of an issue; empty for TopicEmpty (the form shows nothing).
std::string_view issue_key(PaperIssue issue);

struct PaperRequest {
    PaperKind kind = PaperKind::Referat;
    std::string topic;
    std::string language;
    std::uint32_t pages = 0;
    std::string instructions;
    std::string institution;
    std::string faculty;
    std::string author;

    // The preferred language when configured, else the first configured one; the kind's
    // default page count.
    static PaperRequest make(PaperKind kind, const config::PapersSettings& settings, std::string_view preferred);
    // The first problem, in the fixed order of the checks; none when it may be sent.
    std::optional<PaperIssue> issue(const config::PapersSettings& settings) const;
    // The Generate body: trimmed texts, blank optional fields left out, no title page for a
    // deck; keys in byte order.
    nlohmann::json body() const;

    bool operator==(const PaperRequest&) const = default;
};

// Characters (Unicode scalar values) of a text.
std::size_t char_count(std::string_view text);

// --- generate

struct LimitInfo {
    std::string error;  // "limit_exceeded" when the limit is used up
    std::string message;
    std::int64_t limit = 0;
    std::int64_t used = 0;
    bool operator==(const LimitInfo&) const = default;
};

struct GenerateOutcome {
    struct Started {
        std::string task_id;
        bool operator==(const Started&) const = default;
    };
    struct LimitReached {
        LimitInfo info;
        bool operator==(const LimitReached&) const = default;
    };
    std::variant<Started, LimitReached> value;
    bool operator==(const GenerateOutcome&) const = default;
};

struct GenerateResponse {
    bool success = false;
    std::string task_id;
    std::optional<LimitInfo> limit_info;

    static Result<GenerateResponse> parse(std::string_view text);
    // A limit refusal, a started task, or Service "the server did not start a generation task".
    Result<GenerateOutcome> outcome() &&;
};

// --- task

enum class TaskStatus : std::uint8_t { Pending, Processing, Completed, Failed };

TaskStatus parse_status(std::string_view word);
// Pending and processing.
inline bool unfinished(TaskStatus s) { return s == TaskStatus::Pending || s == TaskStatus::Processing; }

struct TaskState {
    TaskStatus status = TaskStatus::Pending;
    std::optional<float> progress;  // 0…1
    std::string title;
    std::size_t parts = 0;
    std::string error;
    bool operator==(const TaskState&) const = default;
};

struct TaskResponse {
    std::string status;
    std::string data_json;

    static Result<TaskResponse> parse(std::string_view text);
    // Never fails: an unreadable task document reads as empty.
    TaskState state() &&;
};

// --- history

struct HistoryItem {
    std::int64_t id = 0;  // lenient
    std::string task_id;
    std::string document_type;
    std::string title;
    std::string topic;
    std::string language;
    std::map<std::string, std::string> files;
    std::int64_t slides_count = 0;  // strict
    std::string created_at;

    // The title unless it is blank, else the topic; both untrimmed.
    const std::string& display_title() const;
    std::optional<PaperKind> kind() const { return from_document_type(document_type); }
    bool operator==(const HistoryItem&) const = default;
};

struct Pagination {
    std::int64_t current_page = 0;  // strict
    std::int64_t last_page = 0;     // strict
    std::int64_t total = 0;         // lenient
    bool operator==(const Pagination&) const = default;
};

struct History {
    std::vector<HistoryItem> items;
    Pagination pagination;

    static Result<History> parse(std::string_view text);
    bool operator==(const History&) const = default;
};

// --- calls

inline constexpr std::string_view kGenerateMethod = "ovisto.documents.v1.DocumentsService/Generate";
inline constexpr std::string_view kGetTaskMethod = "ovisto.documents.v1.DocumentsService/GetTask";
inline constexpr std::string_view kListHistoryMethod = "ovisto.documents.v1.DocumentsService/ListHistory";
inline constexpr std::string_view kDeleteHistoryItemMethod = "ovisto.documents.v1.DocumentsService/DeleteHistoryItem";
inline constexpr std::string_view kDownloadMethod = "ovisto.documents.v1.DocumentsService/Download";

// Authorized calls under the client's session rule; `now` is Unix time in seconds.
Result<GenerateResponse> generate_paper(const AccountClient& client, Session& session, std::uint64_t now,
                                        const PaperRequest& request);
Result<TaskResponse> paper_task(const AccountClient& client, Session& session, std::uint64_t now,
                                std::string_view task_id);
Result<History> paper_history(const AccountClient& client, Session& session, std::uint64_t now, std::int64_t page,
                              std::uint32_t per_page);
Result<Usage> paper_usage(const AccountClient& client, Session& session, std::uint64_t now);
// The reply is any JSON and is not read further.
Status delete_paper(const AccountClient& client, Session& session, std::uint64_t now, std::int64_t id);

}  // namespace ovisto::papers
