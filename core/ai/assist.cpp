/*
 * Runs a writing request against the assist service and reads its streamed answer. A write renews
 * the session when due, opens the stream, and feeds each chunk to a WriteStream, which passes
 * events to the sink and gathers the text until a result, an error or a cancel ends the attempt.
 * An attempt that asks for new credentials is repeated once with a renewed session. JSON records
 * are read strictly, whereas quota details may also come as base64 protobuf, which is read
 * leniently.
 */
#include "core/ai/assist.hpp"

#include <array>
#include <limits>
#include <utility>

#include "core/base/utf8.hpp"
#include "core/net/session.hpp"

namespace ovisto::assist {
namespace {

struct OperationNames {
    Operation op;
    std::string_view wire;
    std::string_view key;
};
// The name lookups index this table by the enumerator's value, so the rows must stay in the order
// of the enumerators; a row out of place would send the wrong operation.
constexpr std::array<OperationNames, 9> kOperations = {{
    {Operation::Continue, "OPERATION_CONTINUE", "assist.op_continue"},
    {Operation::Rewrite, "OPERATION_REWRITE", "assist.op_rewrite"},
    {Operation::Shorten, "OPERATION_SHORTEN", "assist.op_shorten"},
    {Operation::Expand, "OPERATION_EXPAND", "assist.op_expand"},
    {Operation::FixGrammar, "OPERATION_FIX_GRAMMAR", "assist.op_fix_grammar"},
    {Operation::ToneFormal, "OPERATION_TONE_FORMAL", "assist.op_tone_formal"},
    {Operation::ToneSimple, "OPERATION_TONE_SIMPLE", "assist.op_tone_simple"},
    {Operation::Summarize, "OPERATION_SUMMARIZE", "assist.op_summarize"},
    {Operation::Prompt, "OPERATION_PROMPT", "assist.op_prompt"},
}};

bool blank(std::string_view text) { return trim(text).empty(); }

// --- strict record reading: absent members keep their default; a member of another type
// (null included) makes the record unreadable.

using ReadError = std::string;
using ReadStatus = std::expected<void, ReadError>;

// The second argument is the name the error message gives the value.
ReadStatus expect_object(const nlohmann::json& v, std::string_view what) {
    if (!v.is_object()) return std::unexpected(std::string(what) + " must be an object");
    return {};
}

// Null means the key is absent. A JSON null gives a real pointer, so callers can tell the two
// apart.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

ReadStatus read_i64(const nlohmann::json& object, std::string_view key, std::int64_t& out, std::string_view where) {
    const nlohmann::json* v = member(object, key);
    if (!v) return {};
    // Tested first because is_number_integer is also true for unsigned values, and the parser
    // stores non-negative integers as unsigned. 9223372036854775808 is therefore refused here and
    // not turned negative.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(std::string(where) + std::string(key) + " is out of range");
        out = static_cast<std::int64_t>(u);
        return {};
    }
    if (v->is_number_integer()) {
        out = v->get<std::int64_t>();
        return {};
    }
    // A number with a fraction part ends here too, even 3.0.
    return std::unexpected(std::string(where) + std::string(key) + " must be an integer");
}

ReadStatus read_u64(const nlohmann::json& object, std::string_view key, std::uint64_t& out, std::string_view where) {
    const nlohmann::json* v = member(object, key);
    if (!v) return {};
    if (v->is_number_unsigned()) {
        out = v->get<std::uint64_t>();
        return {};
    }
    // A signed value can come from JSON built in code; 5 is taken, -1 is refused.
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
        out = static_cast<std::uint64_t>(v->get<std::int64_t>());
        return {};
    }
    return std::unexpected(std::string(where) + std::string(key) + " must be a non-negative integer");
}

ReadStatus read_bool(const nlohmann::json& object, std::string_view key, bool& out, std::string_view where) {
    const nlohmann::json* v = member(object, key);
    if (!v) return {};
    if (!v->is_boolean()) return std::unexpected(std::string(where) + std::string(key) + " must be a boolean");
    out = v->get<bool>();
    return {};
}

ReadStatus read_string(const nlohmann::json& object, std::string_view key, std::string& out, std::string_view where) {
    const nlohmann::json* v = member(object, key);
    if (!v) return {};
    if (!v->is_string()) return std::unexpected(std::string(where) + std::string(key) + " must be a string");
    out = v->get<std::string>();
    return {};
}

std::expected<Usage, ReadError> read_usage(const nlohmann::json& v, std::string_view where) {
    if (auto ok = expect_object(v, where); !ok) return std::unexpected(ok.error());
    Usage u;
    const std::string w = std::string(where) + ".";
    // All five reads run, left to right, before the loop looks at the first result. The error
    // returned is the first in that order, and the partly filled record is dropped with it.
    for (auto r : {read_i64(v, "used", u.used, w), read_i64(v, "limit", u.limit, w),
                   read_i64(v, "remaining", u.remaining, w), read_bool(v, "unlimited", u.unlimited, w),
                   read_string(v, "resetsAt", u.resets_at, w)})
        if (!r) return std::unexpected(r.error());
    return u;
}

// Replaces the target as a whole and only after a full read; an absent key leaves it untouched,
// which lets a caller preset a fallback. Names are joined on the way down, giving messages such as
// "done.usage.used must be an integer".
ReadStatus read_usage_member(const nlohmann::json& object, std::string_view key, Usage& out, std::string_view where) {
    const nlohmann::json* v = member(object, key);
    if (!v) return {};
    auto u = read_usage(*v, std::string(where) + std::string(key));
    if (!u) return std::unexpected(u.error());
    out = std::move(*u);
    return {};
}

std::expected<QuotaExceeded, ReadError> read_quota(const nlohmann::json& v) {
    if (auto ok = expect_object(v, "quota detail"); !ok) return std::unexpected(ok.error());
    QuotaExceeded q;
    for (auto r : {read_string(v, "reason", q.reason, ""), read_usage_member(v, "usage", q.usage, ""),
                   read_i64(v, "retryAfterSeconds", q.retry_after_seconds, "")})
        if (!r) return std::unexpected(r.error());
    return q;
}

// --- protobuf wire format

struct Wire {
    // Not owned: views returned by delimited point into the same buffer, which must outlive them.
    std::string_view bytes;
    // Never passes the end of the bytes, so the subtraction in delimited cannot wrap.
    std::size_t at = 0;

    // Ten bytes carry 64 bits; a longer varint is damage and ends the reading.
    std::optional<std::uint64_t> varint() {
        // Each byte carries seven bits, lowest group first, and its top bit says that more follow.
        // The bytes AC 02 give 0x2C + (2 << 7) = 300.
        std::uint64_t value = 0;
        for (int i = 0; i < 10; ++i) {
            if (at >= bytes.size()) return std::nullopt;
            const auto b = static_cast<std::uint8_t>(bytes[at++]);
            // Widened before the shift, which reaches 63 for the tenth byte.
            value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) return value;
        }
        return std::nullopt;
    }
    std::optional<std::string_view> delimited() {
        auto len = varint();
        // Compared with what is left and not by adding to the position, since a huge length could
        // wrap that sum.
        if (!len || *len > bytes.size() - at) return std::nullopt;
        std::string_view out = bytes.substr(at, static_cast<std::size_t>(*len));
        at += static_cast<std::size_t>(*len);
        return out;
    }
};

// Calls `field(number, wire type, varint value, delimited bytes)` until the end or damage.
template <class F>
void read_message(std::string_view bytes, F&& field) {
    Wire w{bytes};
    while (w.at < bytes.size()) {
        auto key = w.varint();
        // Stopping early reports no error: fields already passed on stay, so a cut record gives a
        // partly filled value.
        if (!key) return;
        // The key packs both parts: 0x12 is field 2 with wire type 2.
        const std::uint64_t number = *key >> 3;
        const unsigned type = static_cast<unsigned>(*key & 7);
        if (type == 0) {
            auto v = w.varint();
            if (!v) return;
            field(number, type, *v, std::string_view());
        } else if (type == 2) {
            auto d = w.delimited();
            if (!d) return;
            field(number, type, 0, *d);
        } else {
            return;
        }
    }
}

// Fields with other numbers are ignored, and a repeated one overwrites the earlier value. A
// negative count travels as a ten-byte varint, and the cast to signed brings it back.
Usage usage_from_binary(std::string_view bytes) {
    Usage u;
    read_message(bytes, [&u](std::uint64_t n, unsigned type, std::uint64_t v, std::string_view d) {
        if (type == 0) {
            if (n == 2) u.used = static_cast<std::int64_t>(v);
            if (n == 3) u.limit = static_cast<std::int64_t>(v);
            if (n == 4) u.remaining = static_cast<std::int64_t>(v);
            if (n == 5) u.unlimited = v != 0;
        } else if (n == 6) {
            // The bytes may not be valid UTF-8, so they are converted before being kept as text.
            u.resets_at = lossy_utf8(d);
        }
    });
    return u;
}

// Covers the standard alphabet only: '-', '_' and a '=' in the middle of the text all give -1,
// which fails the decoding.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// A failing record of the stream: the reader's reason as a Service error, shown to the user
// in their own words (the reason stays for the log).
CoreError unreadable(std::string_view what, const ReadError& reason) {
    return CoreError::service(std::string(what) + ": " + reason).keyed("assist.reply_unreadable");
}

// Three results: an error for a malformed record, an empty optional when the member is absent or
// null, and a value otherwise. An empty object counts as started, with default usage.
std::expected<std::optional<WriteEvent::Started>, ReadError> read_started(const nlohmann::json& m) {
    const nlohmann::json* v = member(m, "started");
    if (!v || v->is_null()) return std::nullopt;
    if (auto ok = expect_object(*v, "started"); !ok) return std::unexpected(ok.error());
    WriteEvent::Started s;
    if (auto r = read_usage_member(*v, "usage", s.usage, "started."); !r) return std::unexpected(r.error());
    return s;
}

}  // namespace

// --- vocabulary

std::string_view wire_name(Operation op) { return kOperations[static_cast<std::size_t>(op)].wire; }
std::string_view label_key(Operation op) { return kOperations[static_cast<std::size_t>(op)].key; }

std::optional<Operation> operation_from_wire(std::string_view text) {
    for (const auto& o : kOperations)
        if (o.wire == text) return o.op;
    return std::nullopt;
}

// The wire names differ from the enumerators for Sheet and Slides, so they cannot be derived from
// them.
std::string_view wire_name(EditorKind kind) {
    switch (kind) {
        case EditorKind::Word: return "EDITOR_WORD";
        case EditorKind::Sheet: return "EDITOR_EXCEL";
        case EditorKind::Slides: return "EDITOR_POWERPOINT";
    }
    // Only a value outside the enumerators gets here.
    return "EDITOR_WORD";
}

// --- status

Result<Status> Status::read(const nlohmann::json& value) {
    if (!value.is_object()) return Unexpected(unreadable("status reply", "the reply must be an object"));
    Status s;
    if (auto r = read_usage_member(value, "usage", s.usage, ""); !r) return Unexpected(unreadable("status reply", r.error()));
    // Without limits the defaults stay. A null is not treated as absent: it fails the reply, as it
    // does for the two lists below.
    if (const nlohmann::json* l = member(value, "limits")) {
        if (!l->is_object()) return Unexpected(unreadable("status reply", "limits must be an object"));
        for (auto r : {read_u64(*l, "maxTextChars", s.limits.max_text_chars, "limits."),
                       read_u64(*l, "maxContextChars", s.limits.max_context_chars, "limits."),
                       read_u64(*l, "maxInstructionChars", s.limits.max_instruction_chars, "limits.")})
            if (!r) return Unexpected(unreadable("status reply", r.error()));
    }
    if (const nlohmann::json* langs = member(value, "languages")) {
        if (!langs->is_array()) return Unexpected(unreadable("status reply", "languages must be an array"));
        for (const auto& item : *langs) {
            if (!item.is_object()) return Unexpected(unreadable("status reply", "a language must be an object"));
            Language lang;
            for (auto r : {read_string(item, "code", lang.code, "language."), read_string(item, "name", lang.name, "language.")})
                if (!r) return Unexpected(unreadable("status reply", r.error()));
            s.languages.push_back(std::move(lang));
        }
    }
    if (const nlohmann::json* ops = member(value, "operations")) {
        if (!ops->is_array()) return Unexpected(unreadable("status reply", "operations must be an array"));
        for (const auto& item : *ops) {
            if (!item.is_string()) return Unexpected(unreadable("status reply", "an operation must be a string"));
            // A name this table does not know is dropped without an error, while an item that is
            // not a string fails the whole reply.
            if (auto op = operation_from_wire(item.get<std::string>())) s.operations.push_back(*op);
        }
    }
    return s;
}

Result<Status> Status::parse(std::string_view text) {
    auto doc = parse_json_strict(text);
    if (!doc) return Unexpected(CoreError::service("status reply: " + doc.error()));
    return read(*doc);
}

// Padding is optional. "TWE=" loses its '=', the three characters give 18 bits, 16 of them become
// "Ma" and the last two must be zero. Empty text decodes to an empty string, not to a failure.
std::optional<std::string> decode_base64(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    // One character past a group of four holds six bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = base64_value(c);
        if (v < 0) return std::nullopt;
        // At most 12 pending bits matter at any time, so older ones may run off the top of the
        // 32-bit value.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // The bits left over past the last whole byte must be zero, as a padded encoder writes them.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

QuotaExceeded quota_from_binary(std::string_view bytes) {
    QuotaExceeded q;
    // Each field is taken only with its expected wire type, so a varint under number 1 cannot
    // blank the reason.
    read_message(bytes, [&q](std::uint64_t n, unsigned type, std::uint64_t v, std::string_view d) {
        if (n == 1 && type == 2) q.reason = lossy_utf8(d);
        if (n == 2 && type == 2) q.usage = usage_from_binary(d);
        if (n == 3 && type == 0) q.retry_after_seconds = static_cast<std::int64_t>(v);
    });
    return q;
}

// The first detail of the quota type decides the result. Its JSON form is preferred; when that is
// absent, null or unreadable, the binary form is read. With no such detail, or with base64 that
// cannot be decoded, the caller gets a default record and not an error.
QuotaExceeded quota_from(const connect_stream::ConnectError& error) {
    for (const auto& detail : error.details) {
        std::string_view type = detail.type;
        // Drops everything up to the last slash, so the type matches with or without a URL prefix.
        if (auto slash = type.rfind('/'); slash != std::string_view::npos) type.remove_prefix(slash + 1);
        if (type != kQuotaDetailType) continue;
        if (detail.debug && !detail.debug->is_null())
            if (auto q = read_quota(*detail.debug)) return std::move(*q);
        auto bytes = decode_base64(detail.value);
        if (!bytes) return {};
        return quota_from_binary(*bytes);
    }
    return {};
}

// --- request

std::uint64_t char_count(std::string_view text) {
    // Counts the bytes that do not continue a UTF-8 sequence, that is, code points: "é" is C3 A9
    // and counts once.
    std::uint64_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Gives the first problem found, testing presence before length. A prompt needs an instruction and
// may have no text; the other operations need text.
std::optional<RequestIssue> WriteRequest::issue(const InputLimits& limits) const {
    if (!operation) return RequestIssue::NoOperation;
    if (*operation == Operation::Prompt) {
        if (blank(instruction)) return RequestIssue::EmptyInstruction;
    } else if (blank(text)) {
        return RequestIssue::EmptyText;
    }
    // A limit of 0 means no limit, and a text of exactly the limit passes. White space around the
    // text counts.
    auto over = [](std::uint64_t limit, std::string_view s) { return limit != 0 && char_count(s) > limit; };
    if (over(limits.max_text_chars, text)) return RequestIssue::TextTooLong;
    if (over(limits.max_context_chars, context)) return RequestIssue::ContextTooLong;
    if (over(limits.max_instruction_chars, instruction)) return RequestIssue::InstructionTooLong;
    return std::nullopt;
}

nlohmann::json WriteRequest::body() const {
    nlohmann::json b = nlohmann::json::object();
    // An unset operation is written as null; issue() reports such a request as NoOperation.
    b["operation"] = operation ? nlohmann::json(wire_name(*operation)) : nlohmann::json(nullptr);
    b["editor"] = wire_name(editor);
    const std::pair<const char*, const std::string*> optional_members[] = {
        {"text", &text}, {"context", &context}, {"instruction", &instruction}, {"language", &language}};
    // Blank members are left out; the others go as they are, untrimmed.
    for (const auto& [key, value] : optional_members)
        if (!blank(*value)) b[key] = *value;
    return b;
}

// --- stream

Result<std::optional<AttemptEnd>> WriteStream::feed(std::string_view chunk, const EventSink& sink) {
    // Takes the next piece of the stream. An error means the stream failed, a filled optional
    // means the attempt is over, and an empty one asks for more; one chunk may yield several
    // frames or none.
    auto frames = reader_.push(chunk);
    if (!frames) {
        CoreError e = std::move(frames).error();
        // Only errors of the Service kind get this key; others keep what they carry.
        if (e.is(ErrorKind::Service)) e = std::move(e).keyed("assist.reply_unreadable");
        return Unexpected(std::move(e));
    }
    for (auto& frame : *frames) {
        if (auto* end = std::get_if<connect_stream::Frame::End>(&frame.value)) {
            // A done message returns before this point, so an end frame without an error means
            // that no result came.
            if (!end->error)
                return Unexpected(
                    CoreError::service("the writing stream ended without a result").keyed("assist.reply_unreadable"));
            auto r = failed(*end->error);
            if (!r) return Unexpected(std::move(r).error());
            return std::optional<AttemptEnd>(std::move(*r));
        }
        const nlohmann::json& m = std::get<connect_stream::Frame::Message>(frame.value).value;
        if (!m.is_object()) return Unexpected(unreadable("writing stream message", "the message must be an object"));
        auto started = read_started(m);
        if (!started) return Unexpected(unreadable("writing stream message", started.error()));
        // Stored before done is read, so one message carrying both parts lets done fall back on
        // this usage.
        if (*started) usage_ = (*started)->usage;
        std::optional<std::string> delta;
        // A null counts as absent. An object without text gives an empty piece, which still goes
        // to the sink.
        if (const nlohmann::json* d = member(m, "delta"); d && !d->is_null()) {
            if (!d->is_object()) return Unexpected(unreadable("writing stream message", "delta must be an object"));
            std::string text;
            if (auto r = read_string(*d, "text", text, "delta."); !r) return Unexpected(unreadable("writing stream message", r.error()));
            delta = std::move(text);
        }
        std::optional<WriteOutcome::Finished> done;
        if (const nlohmann::json* d = member(m, "done"); d && !d->is_null()) {
            if (!d->is_object()) return Unexpected(unreadable("writing stream message", "done must be an object"));
            WriteOutcome::Finished f;
            // A done message without usage leaves the count the start reported.
            f.usage = usage_;
            for (auto r : {read_string(*d, "finishReason", f.finish_reason, "done."),
                           read_usage_member(*d, "usage", f.usage, "done.")})
                if (!r) return Unexpected(unreadable("writing stream message", r.error()));
            done = std::move(f);
        }
        // Events go out only after every part of the message has been read, so a malformed done
        // keeps the delta beside it from being shown. Within one message the order is started,
        // delta, done.
        if (*started) {
            started_ = true;
            if (sink) sink(WriteEvent{std::move(**started)});
        }
        if (delta) {
            // Appended before the move in the next step, which may empty the piece.
            text_ += *delta;
            if (sink) sink(WriteEvent{WriteEvent::Delta{std::move(*delta)}});
        }
        if (done) {
            // The final text is the pieces joined, so "Hel" and "lo" give "Hello". Frames after
            // done in the same chunk are not looked at.
            done->text = std::exchange(text_, std::string());
            return std::optional<AttemptEnd>(WriteOutcome{std::move(*done)});
        }
    }
    return std::optional<AttemptEnd>();
}

// Sorts a service error into an outcome the caller shows, a request to renew the session, or a
// plain error.
Result<AttemptEnd> WriteStream::failed(const connect_stream::ConnectError& error) {
    if (error.code == "canceled") return AttemptEnd(WriteOutcome{WriteOutcome::Cancelled{}});
    if (error.code == "unavailable") {
        text_.clear();
        return AttemptEnd(WriteOutcome{WriteOutcome::Unavailable{error.message}});
    }
    if (error.code == "resource_exhausted") return AttemptEnd(WriteOutcome{WriteOutcome::Quota{quota_from(error)}});
    // Asks for a renewal only while nothing has started; later, a repeated attempt would send the
    // sink a second start.
    if (error.code == "unauthenticated" && !started_) return AttemptEnd(Reauthenticate{});
    // into_core consumes its object and the argument is const, hence the copy.
    connect_stream::ConnectError copy = error;
    return Unexpected(std::move(copy).into_core());
}

CoreError WriteStream::ended() const {
    // The reader's own complaint goes first, as it is more exact than the general message below.
    if (auto ok = reader_.finish(); !ok) return ok.error();
    return CoreError::service("the writing stream ended without a result").keyed("assist.reply_unreadable");
}

// --- calls

Result<AttemptEnd> write_once(const AccountClient& client, std::string_view token, const WriteRequest& request,
                              const std::optional<CancelToken>& cancel, const EventSink& sink) {
    WriteStream stream;
    // Filled by the callback, which can return only a status and so has to leave the real result
    // here.
    std::optional<Result<AttemptEnd>> end;
    // The transfer is cut by the client's own token; this one is the caller's (the same in
    // a job) and is read after every chunk as well.
    AccountClient call = client;
    if (cancel) call.cancel = cancel;
    bool answered = false;
    // Returning a cancelled error is how the callback stops the transfer, also after a normal
    // finish. The real result is put in end beforehand.
    auto on_chunk = [&](std::string_view piece) -> ovisto::Status {
        answered = true;
        auto r = stream.feed(piece, sink);
        if (!r) {
            end.emplace(Unexpected(std::move(r).error()));
            return Unexpected(CoreError::cancelled());
        }
        if (*r) {
            end.emplace(std::move(**r));
            return Unexpected(CoreError::cancelled());
        }
        // Read after the chunk has been fed, so a result that arrives in the same chunk wins over
        // the cancel.
        if (cancel && cancel->is_cancelled()) {
            end.emplace(AttemptEnd(WriteOutcome{WriteOutcome::Cancelled{}}));
            return Unexpected(CoreError::cancelled());
        }
        return {};
    };
    auto reply = call.open_stream(kWriteMethod, token, request.body(), on_chunk);
    // Must come before the reply is examined: the reply may hold the callback's own stop signal,
    // which would turn a finished text into a cancelled one.
    if (end) return std::move(*end);
    if (!reply) {
        // With end still empty, the callback did not stop the transfer, so this is a real cancel.
        if (reply.error().is(ErrorKind::Cancelled)) return AttemptEnd(WriteOutcome{WriteOutcome::Cancelled{}});
        // The service had begun to answer: a silence now is its fault, not the network's.
        if (answered && reply.error().is(ErrorKind::Network))
            return Unexpected(CoreError::service("the writing stream stalled: " + reply.error().text).keyed("assist.stalled"));
        return Unexpected(std::move(reply).error());
    }
    // The service answered with an error in place of a stream; it is sorted in the same way as an
    // error at the stream's end.
    if (reply->error) return stream.failed(*reply->error);
    if (cancel && cancel->is_cancelled()) return AttemptEnd(WriteOutcome{WriteOutcome::Cancelled{}});
    return Unexpected(stream.ended());
}

Result<WriteOutcome> assist_write(const AccountClient& client, Session& session, const WriteRequest& request,
                                  const std::optional<CancelToken>& cancel, std::uint64_t now, const EventSink& sink) {
    // A session the service no longer takes (a renewal refused, a stream ended unauthenticated
    // after it started) reads as the sign-in it needs; the service's words stay for the log.
    auto refused = [](CoreError e) {
        if (e.is(ErrorKind::Unauthenticated) && e.key.empty()) e = std::move(e).keyed("assist.signed_out");
        return Unexpected(std::move(e));
    };
    if (due_for_refresh(session.expires_at, now)) {
        auto renewed = client.renew(session);
        if (!renewed) return refused(std::move(renewed).error());
        // The caller's session is replaced in place, so the renewed one is kept even when the
        // write then fails.
        session = std::move(*renewed);
    }
    // Two attempts at most. The first may end in a request to renew, after which the loop runs
    // again with the new token; the same request from the second leaves the loop and becomes the
    // signed-out error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto r = write_once(client, session.token, request, cancel, sink);
        if (!r) return refused(std::move(r).error());
        // Every outcome ends the loop, including a quota refusal and an unavailable service, so
        // neither is retried here.
        if (auto* outcome = std::get_if<WriteOutcome>(&*r)) return std::move(*outcome);
        if (attempt == 1) break;
        auto renewed = client.renew(session);
        if (!renewed) return refused(std::move(renewed).error());
        session = std::move(*renewed);
    }
    return Unexpected(CoreError::unauthenticated("unauthenticated").keyed("assist.signed_out"));
}

Result<Status> assist_status(const AccountClient& client, Session& session, std::uint64_t now) {
    // The session is passed by reference and the time with it, and the reply is read as a Status
    // record.
    return client.authorized<Status>(session, now, kStatusMethod, nlohmann::json::object());
}

}  // namespace ovisto::assist
