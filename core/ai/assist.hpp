// core/ai: the client side of the vendor's writing assistant: the request and its checks,
// the decoder of the streamed reply ("ovisto.assist.v1.AssistService/Write"), the status
// and quota records ("GetStatus", the "QuotaExceeded" error detail), and the account-client
// calls that run them.
//
// Index
//   --- vocabulary   Operation, EditorKind
//   --- status       Usage, InputLimits, Language, Status, QuotaExceeded, quota_from
//   --- request      WriteRequest, RequestIssue
//   --- stream       WriteEvent, WriteOutcome, WriteStream
//   --- calls        write_once, assist_write, assist_status
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/error.hpp"
#include "core/jobs/jobs.hpp"
#include "core/net/account.hpp"
#include "core/net/connect_stream.hpp"

namespace ovisto::assist {

// --- vocabulary

enum class Operation : std::uint8_t {
    Continue,
    Rewrite,
    Shorten,
    Expand,
    FixGrammar,
    ToneFormal,
    ToneSimple,
    Summarize,
    Prompt,
};
inline constexpr Operation kAllOperations[] = {
    Operation::Continue,   Operation::Rewrite,    Operation::Shorten,   Operation::Expand, Operation::FixGrammar,
    Operation::ToneFormal, Operation::ToneSimple, Operation::Summarize, Operation::Prompt,
};
// "OPERATION_CONTINUE" …; exact and case-sensitive.
std::string_view wire_name(Operation op);
std::optional<Operation> operation_from_wire(std::string_view text);
// "assist.op_continue" …
std::string_view label_key(Operation op);

enum class EditorKind : std::uint8_t { Word, Sheet, Slides };
// "EDITOR_WORD", "EDITOR_EXCEL", "EDITOR_POWERPOINT".
std::string_view wire_name(EditorKind kind);

// --- status

// The assistant's own quota (not the account's feature usage).
struct Usage {
    std::int64_t used = 0;
    std::int64_t limit = 0;
    std::int64_t remaining = 0;
    bool unlimited = false;
    std::string resets_at;  // "resetsAt"
    bool operator==(const Usage&) const = default;
};

struct InputLimits {
    std::uint64_t max_text_chars = 0;         // 0: no limit
    std::uint64_t max_context_chars = 0;
    std::uint64_t max_instruction_chars = 0;
    bool operator==(const InputLimits&) const = default;
};

struct Language {
    std::string code;
    std::string name;
    bool operator==(const Language&) const = default;
};

struct Status {
    Usage usage;
    InputLimits limits;
    std::vector<Language> languages;
    std::vector<Operation> operations;  // reply order; names of no operation dropped
    bool operator==(const Status&) const = default;

    // The GetStatus reply. Every member optional; a repeated member, a wrong type, a quoted
    // or fractional number makes the whole reply unreadable (Service with the reason).
    static Result<Status> parse(std::string_view text);
    static Result<Status> read(const nlohmann::json& value);
};

struct QuotaExceeded {
    std::string reason;
    Usage usage;
    std::int64_t retry_after_seconds = 0;
    bool operator==(const QuotaExceeded&) const = default;
};

// The quota detail of a "resource_exhausted" error: its debug JSON when that reads, else
// its binary value; all defaults when neither does. Never fails.
QuotaExceeded quota_from(const connect_stream::ConnectError& error);
// The binary form alone (protobuf wire format): what was read before any damage stays.
QuotaExceeded quota_from_binary(std::string_view bytes);
// Standard base64 with or without "=" padding; none when it does not decode.
std::optional<std::string> decode_base64(std::string_view text);

// --- request

enum class RequestIssue : std::uint8_t {
    NoOperation,
    EmptyText,
    EmptyInstruction,
    TextTooLong,
    ContextTooLong,
    InstructionTooLong,
};

struct WriteRequest {
    std::string text;
    std::string context;
    std::string instruction;
    std::string language;  // empty: the language of the text
    EditorKind editor = EditorKind::Word;
    std::optional<Operation> operation;

    std::optional<RequestIssue> issue(const InputLimits& limits) const;
    nlohmann::json body() const;
};

// Characters as Unicode scalar values of valid UTF-8 (invalid bytes count one each).
std::uint64_t char_count(std::string_view text);

// --- stream

struct WriteEvent {
    struct Started {
        Usage usage;
    };
    struct Delta {
        std::string text;
    };
    std::variant<Started, Delta> value;
};
using EventSink = std::function<void(WriteEvent)>;

struct WriteOutcome {
    struct Finished {
        std::string text;
        std::string finish_reason;
        Usage usage;
        bool operator==(const Finished&) const = default;
    };
    struct Quota {
        QuotaExceeded quota;
        bool operator==(const Quota&) const = default;
    };
    struct Unavailable {
        std::string message;
        bool operator==(const Unavailable&) const = default;
    };
    struct Cancelled {
        bool operator==(const Cancelled&) const = default;
    };
    std::variant<Finished, Quota, Unavailable, Cancelled> value;
    bool operator==(const WriteOutcome&) const = default;
};

// The credentials were refused before anything started: the attempt may be repeated with a
// renewed session.
struct Reauthenticate {};

// One attempt's end: an outcome, the reauthentication mark, or none (more bytes needed);
// errors travel in the Result.
using AttemptEnd = std::variant<WriteOutcome, Reauthenticate>;

class WriteStream {
public:
    // The chunk's frames in order: events go to `sink` as each frame completes. None while
    // the stream goes on.
    Result<std::optional<AttemptEnd>> feed(std::string_view chunk, const EventSink& sink);
    // The end of a stream that carried an error, by its code.
    Result<AttemptEnd> failed(const connect_stream::ConnectError& error);
    // The body ended: an unfinished frame, else "ended without a result".
    CoreError ended() const;

    const std::string& text() const { return text_; }
    bool started() const { return started_; }

private:
    connect_stream::FrameReader reader_;
    std::string text_;
    Usage usage_;  // as the started message reported it
    bool started_ = false;
};

// --- calls

inline constexpr std::string_view kWriteMethod = "ovisto.assist.v1.AssistService/Write";
inline constexpr std::string_view kStatusMethod = "ovisto.assist.v1.AssistService/GetStatus";
inline constexpr std::string_view kQuotaDetailType = "ovisto.assist.v1.QuotaExceeded";

// One attempt with the token as it is. A set token ends the transfer (Cancelled) within
// 100 ms even while no chunk comes; deltas already delivered stay delivered.
Result<AttemptEnd> write_once(const AccountClient& client, std::string_view token, const WriteRequest& request,
                              const std::optional<CancelToken>& cancel, const EventSink& sink);
// The renewal rule around write_once with one retry after a refusal before start.
Result<WriteOutcome> assist_write(const AccountClient& client, Session& session, const WriteRequest& request,
                                  const std::optional<CancelToken>& cancel, std::uint64_t now, const EventSink& sink);
// GetStatus with {} under the client's session rule.
Result<Status> assist_status(const AccountClient& client, Session& session, std::uint64_t now);

}  // namespace ovisto::assist
