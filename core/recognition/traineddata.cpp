// The structure check every recognition model passes before it is installed.
#include <cstdio>
#include <cstring>

#include "core/base/utf8.hpp"
#include "core/recognition/model_manager.hpp"

namespace ovisto::models {

namespace {

constexpr std::uint32_t kMaxComponents = 64;
// The largest header the check can need: a 4-byte count and 64 offsets of 8 bytes, 4 + 512 = 516
// bytes, so one read of this size holds any table that is accepted.
constexpr std::size_t kHeaderBytes = 4 + 8 * kMaxComponents;

// Takes the bytes from the most significant down, mirroring the index for little-endian input: 02
// 01 00 00 gives 258 when little is true. n must not exceed 8, the width of the result.
std::uint64_t load(const unsigned char* p, std::size_t n, bool little) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = little ? n - 1 - i : i;
        v = (v << 8) | p[at];
    }
    return v;
}

}  // namespace

std::optional<std::string> traineddata_problem(std::string_view head, std::uint64_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(head.data());
    if (head.size() < 4) return "file is too small";
    bool little = true;
    // A small count read in the wrong byte order becomes huge, which tells the order: 00 00 00 03
    // is 50331648 as little-endian, over 64, and 3 as big-endian.
    std::uint64_t count = load(p, 4, true);
    if (count < 1 || count > kMaxComponents) {
        little = false;
        count = load(p, 4, false);
        if (count < 1 || count > kMaxComponents) return "missing component table";
    }
    const std::uint64_t table_end = 4 + 8 * count;
    if (head.size() < table_end) return "truncated component table";
    bool any = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto offset = static_cast<std::int64_t>(load(p + 4 + 8 * i, 8, little));
        if (offset == -1) continue;
        any = true;
        // A negative offset other than -1 fails the first comparison, so the cast on the right
        // sees no negative number.
        if (offset < static_cast<std::int64_t>(table_end) || static_cast<std::uint64_t>(offset) >= length)
            return "component offsets are out of range";
    }
    if (!any) return "component offsets are out of range";
    return std::nullopt;
}

Result<std::uint64_t> validate_traineddata(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return Unexpected(CoreError::io_errno(path));
    std::error_code ec;
    const auto length = fs::file_size(path, ec);
    if (ec) {
        std::fclose(f);
        return Unexpected(CoreError::io(path, ec));
    }
    unsigned char buf[kHeaderBytes];
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    // Asked before fclose, which ends the stream; a short count alone is no failure, since small
    // files end early.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return Unexpected(CoreError::io(path, std::make_error_code(std::errc::io_error)));
    if (auto why = traineddata_problem(std::string_view(reinterpret_cast<const char*>(buf), n), length)) {
        return Unexpected(CoreError::config(lossy_utf8(path.native()) + " is not a valid traineddata file: " + *why));
    }
    return length;
}

}  // namespace ovisto::models
