// The streaming form of the Connect protocol with JSON payloads: each message travels in an
// envelope (flags byte, 32-bit big-endian length, payload); the reply closes with an
// end-of-stream envelope (flag 0x02) that may carry an error.
//
// Index
//   --- errors      ErrorDetail, ConnectError, EndStream
//   --- envelopes   envelope, Frame, FrameReader, frames
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/error.hpp"

namespace ovisto::connect_stream {

inline constexpr std::uint8_t kEndStreamFlag = 0x02;

// --- errors

struct ErrorDetail {
    std::string type;
    std::string value;  // base64 of the protobuf message, not decoded
    std::optional<nlohmann::json> debug;
};

// The error of a reply: from an end-of-stream envelope or the body of a failed call.
struct ConnectError {
    std::string code;
    std::string message;
    std::vector<ErrorDetail> details;

    // Unknown keys are skipped; a repeated key or a value of another type (null for a
    // string included) makes it unreadable.
    static std::optional<ConnectError> read(const nlohmann::json& object);
    static std::optional<ConnectError> parse(std::string_view text);

    // "unauthenticated" → Unauthenticated; a known RPC code → Refused; else Service. The
    // details are dropped.
    CoreError into_core() &&;
};

// The payload of the end-of-stream envelope; none when it does not read (a clean end).
struct EndStream {
    std::optional<ConnectError> error;
    static std::optional<EndStream> parse(std::string_view text);
};

// --- envelopes

// One request envelope: flags 0 and the compact JSON. A payload of 4 GiB or more cannot be
// described by the length field and is refused.
Result<std::string> envelope(const nlohmann::json& request);

struct Frame {
    struct Message {
        nlohmann::json value;
    };
    struct End {
        std::optional<ConnectError> error;
    };
    std::variant<Message, End> value;

    bool is_end() const { return std::holds_alternative<End>(value); }
};

// Takes envelopes out of a byte stream as it arrives. Between pushes the buffer holds less
// than one complete envelope. An envelope announcing more than `max_envelope` bytes is
// refused as soon as its head arrives, so a hostile length never makes us buffer gigabytes.
class FrameReader {
public:
    FrameReader();
    explicit FrameReader(std::uint64_t max_envelope) : max_envelope_(max_envelope) {}

    // The frames these bytes completed, in order. A message payload that is not JSON fails
    // the call (earlier frames of the same call are dropped; the bad envelope is consumed).
    Result<std::vector<Frame>> push(std::string_view bytes);
    // Fails when the body stopped inside an envelope.
    Status finish() const;

    std::size_t buffered() const { return buffer_.size(); }

private:
    std::string buffer_;
    std::uint64_t max_envelope_;
};

// A whole reply body to its messages: stops at a clean end-of-stream envelope, fails with
// the mapped error of one that carries an error. Every envelope is decoded first, so a bad
// message envelope anywhere fails the call.
Result<std::vector<nlohmann::json>> frames(std::string_view body);

}  // namespace ovisto::connect_stream
