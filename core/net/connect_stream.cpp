#include "core/net/connect_stream.hpp"

// g++ 12 at -O2 sees the optional error inside a frame's variant as possibly uninitialised
// when the frame list grows; it is always constructed (a known false positive).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "core/base/limits.hpp"
#include "core/net/account.hpp"

namespace ovisto::connect_stream {

using nlohmann::json;

namespace {

bool read_string(const json& object, const char* key, std::string& out) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

constexpr std::uint64_t kMaxLength = 0xFFFFFFFFull;

}  // namespace

// --- errors

std::optional<ConnectError> ConnectError::read(const json& object) {
    if (!object.is_object()) return std::nullopt;
    ConnectError e;
    if (!read_string(object, "code", e.code) || !read_string(object, "message", e.message)) return std::nullopt;
    if (auto it = object.find("details"); it != object.end()) {
        if (!it->is_array()) return std::nullopt;
        for (const json& d : *it) {
            if (!d.is_object()) return std::nullopt;
            ErrorDetail detail;
            if (!read_string(d, "type", detail.type) || !read_string(d, "value", detail.value)) return std::nullopt;
            if (auto dbg = d.find("debug"); dbg != d.end() && !dbg->is_null()) detail.debug = *dbg;
            e.details.push_back(std::move(detail));
        }
    }
    return e;
}

std::optional<ConnectError> ConnectError::parse(std::string_view text) {
    auto doc = parse_json_strict(text);
    if (!doc) return std::nullopt;
    return read(*doc);
}

CoreError ConnectError::into_core() && { return rpc_error(code, std::move(message)); }

std::optional<EndStream> EndStream::parse(std::string_view text) {
    auto doc = parse_json_strict(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    EndStream end;
    if (auto it = doc->find("error"); it != doc->end() && !it->is_null()) {
        end.error = ConnectError::read(*it);
        if (!end.error) return std::nullopt;
    }
    return end;
}

// --- envelopes

Result<std::string> envelope(const json& request) {
    std::string payload = request.dump();
    if (payload.size() > kMaxLength) {
        return Unexpected(CoreError::service("request of " + std::to_string(payload.size()) +
                                             " bytes does not fit in one stream envelope"));
    }
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string out;
    out.reserve(payload.size() + 5);
    out += '\0';
    out += static_cast<char>((n >> 24) & 0xFF);
    out += static_cast<char>((n >> 16) & 0xFF);
    out += static_cast<char>((n >> 8) & 0xFF);
    out += static_cast<char>(n & 0xFF);
    out += payload;
    return out;
}

FrameReader::FrameReader() : max_envelope_(limits::kHttpMaxBodyBytes) {}

Result<std::vector<Frame>> FrameReader::push(std::string_view bytes) {
    buffer_.append(bytes);
    std::vector<Frame> out;
    std::size_t at = 0;
    while (buffer_.size() - at >= 5) {
        const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + at);
        const std::uint64_t length = (std::uint64_t(p[1]) << 24) | (std::uint64_t(p[2]) << 16) |
                                     (std::uint64_t(p[3]) << 8) | std::uint64_t(p[4]);
        if (length > max_envelope_) {
            buffer_.erase(0, at);
            return Unexpected(CoreError::service("stream message of " + std::to_string(length) +
                                                 " bytes exceeds the limit of " + std::to_string(max_envelope_) +
                                                 " bytes"));
        }
        if (buffer_.size() - at < length + 5) break;
        const std::uint8_t flags = p[0];
        const std::string_view payload(buffer_.data() + at + 5, static_cast<std::size_t>(length));
        at += static_cast<std::size_t>(length) + 5;
        if (flags & kEndStreamFlag) {
            Frame& frame = out.emplace_back(Frame{Frame::End{}});
            if (auto end = EndStream::parse(payload); end && end->error)
                std::get<Frame::End>(frame.value).error.emplace(std::move(*end->error));
            continue;
        }
        auto value = parse_json_strict(payload);
        if (!value) {
            buffer_.erase(0, at);
            return Unexpected(CoreError::service(value.error()));
        }
        out.push_back(Frame{Frame::Message{std::move(*value)}});
    }
    buffer_.erase(0, at);
    return out;
}

Status FrameReader::finish() const {
    if (!buffer_.empty()) return Unexpected(CoreError::service("stream ended in the middle of a message"));
    return {};
}

Result<std::vector<json>> frames(std::string_view body) {
    FrameReader reader;
    auto all = reader.push(body);
    if (!all) return Unexpected(std::move(all).error());
    std::vector<json> out;
    for (Frame& f : *all) {
        if (auto* m = std::get_if<Frame::Message>(&f.value)) {
            out.push_back(std::move(m->value));
            continue;
        }
        auto& end = std::get<Frame::End>(f.value);
        if (!end.error) return out;
        return Unexpected(std::move(*end.error).into_core());
    }
    if (auto s = reader.finish(); !s) return Unexpected(s.error());
    return out;
}

}  // namespace ovisto::connect_stream
