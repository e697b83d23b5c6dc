#include "core/base/applog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <limits>
#include <optional>
#include <string_view>

#include "core/base/atomic_write.hpp"
#include "core/base/limits.hpp"
#include "core/base/utf8.hpp"

namespace ovisto {

namespace fs = std::filesystem;

std::string LogEvent::text_line() const {
    switch (kind) {
        case Kind::SessionStarted:
            return "INFO session started v" + text;
        case Kind::SessionEnded:
            return "INFO session ended";
        case Kind::ScreenShown:
            return "INFO screen " + text;
        case Kind::JobFailed:
            return "ERROR job failed: " + text;
        case Kind::UncleanExit:
            return "WARN previous session ended uncleanly";
        case Kind::CrashReportsSent:
            return "INFO crash reports sent: " + std::to_string(count);
        case Kind::FileSetAside:
            return "WARN unreadable " + text;
        case Kind::FolderUnreadable:
            return "WARN unreadable folder: " + text;
        case Kind::FileNotRegular:
            return "WARN not a regular file, kept in memory for this run: " + text;
        case Kind::SettingReset:
            return "WARN setting " + text;
    }
    return {};
}

LogEvent LogEvent::file_set_aside(const fs::path& file, const fs::path& kept) {
    return {Kind::FileSetAside, lossy_utf8(file.filename().native()) + " kept as " +
                                    lossy_utf8(kept.filename().native()) + " in " +
                                    lossy_utf8(kept.parent_path().native())};
}

LogEvent LogEvent::file_not_regular(const fs::path& file) {
    return {Kind::FileNotRegular,
            lossy_utf8(file.filename().native()) + " in " + lossy_utf8(file.parent_path().native())};
}

LogEvent LogEvent::setting_reset(std::string_view key, std::string_view reason, bool raised) {
    return {Kind::SettingReset, std::string(key) + (raised ? " raised to its least value: " : " set to its default: ") +
                                    lossy_utf8(reason)};
}

AppLog::AppLog(fs::path path, std::uint64_t max_bytes)
    : path_(std::move(path)), lock_(std::make_shared<std::mutex>()), max_bytes_(max_bytes) {}

namespace {

// The last bytes of a regular file, enough for `max_bytes` of whole lines: never the whole
// file, and never more than the cap. The first line of what is read is cut off unless the read
// reaches the start of the file (it may be the end of a longer line).
std::optional<std::string> read_end(const fs::path& path, std::size_t max_bytes) {
    const int fd = open_regular(path, O_RDONLY);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // Lines kept count their bytes without a '\r'; twice the budget covers CRLF lines, and one
    // more byte the line break before the oldest one.
    const std::uint64_t budget = std::min<std::uint64_t>(max_bytes, limits::kLogTailMaxBytes) * 2 + 2;
    const std::uint64_t from = size > budget ? size - budget : 0;
    std::string out(static_cast<std::size_t>(size - from), '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(from + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    if (from > 0) {
        const std::size_t nl = out.find('\n');
        out.erase(0, nl == std::string::npos ? out.size() : nl + 1);
    }
    return out;
}

}  // namespace

std::string tail(const fs::path& path, std::size_t max_lines, std::size_t max_bytes) {
    max_bytes = std::min<std::size_t>(max_bytes, limits::kLogTailMaxBytes);
    auto text = read_end(path, max_bytes);
    if (!text || !is_valid_utf8(*text)) return {};
    std::string_view all = *text;
    // Walk back from the end, so a large log costs only the lines kept.
    std::deque<std::string_view> kept;
    std::size_t size = 0;
    std::size_t end = all.size();
    if (end > 0 && all[end - 1] == '\n') --end;
    bool more = !all.empty();
    while (more && kept.size() < max_lines) {
        const std::size_t nl = end == 0 ? std::string_view::npos : all.rfind('\n', end - 1);
        const std::size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
        std::string_view line = all.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (size + line.size() + 1 > max_bytes) break;
        size += line.size() + 1;
        kept.push_front(line);
        if (nl == std::string_view::npos)
            more = false;
        else
            end = nl;
    }
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out.push_back('\n');
        out.append(kept[i]);
    }
    return out;
}

void AppLog::record(const LogEvent& event) const {
    std::lock_guard guard(*lock_);
    std::error_code ec;
    const auto size = fs::file_size(path_, ec);
    if (!ec && size > max_bytes_) {
        std::string kept = tail(path_, std::numeric_limits<std::size_t>::max(), max_bytes_ / 2);
        if (!kept.empty()) kept.push_back('\n');
        (void)write_atomic(path_, kept);
    }
    fs::create_directories(path_.parent_path(), ec);
    // A FIFO in the log's place would hold the program in open() until something reads it.
    const int fd = open_regular(path_, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) return;
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::string line = std::to_string(secs > 0 ? secs : 0) + " " + event.text_line() + "\n";
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace ovisto
