// The paper download: the stream's messages (a meta, then base64 chunks) turned into the
// file's bytes, and the streamed form that writes each chunk, as its envelope arrives, into
// a temporary file beside the target that replaces the target only once the stream ended
// well. Memory holds one envelope at a time; the decoded paper is capped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/error.hpp"
#include "core/base/limits.hpp"

namespace ovisto {
class AccountClient;
struct Session;
}  // namespace ovisto

namespace ovisto::papers {

struct DownloadMeta {
    std::string file_name;     // "fileName"; not used for naming anything
    std::string content_type;  // "contentType"
    bool operator==(const DownloadMeta&) const = default;
};

// Standard base64 (RFC 4648 section 4), padded, no white space, zero unused bits; the decoded
// bytes are appended to `out`. The error names the offending character and its offset.
std::optional<std::string> decode_base64(std::string_view text, std::string& out);

// Takes the stream's messages one at a time; decoded bytes go to the sink.
class DownloadAssembler {
public:
    using Sink = std::function<Status(std::string_view)>;
    explicit DownloadAssembler(Sink sink, std::uint64_t max_bytes = limits::kPaperMaxBytes)
        : sink_(std::move(sink)), max_bytes_(max_bytes) {}

    // One message: its meta (the last one wins), then its chunk.
    Status take(const nlohmann::json& message);
    // The kept meta; Service "the server sent no file" when none came.
    Result<DownloadMeta> finish() const;
    std::uint64_t bytes() const { return bytes_; }

private:
    Sink sink_;
    std::uint64_t max_bytes_;
    std::uint64_t bytes_ = 0;
    std::optional<DownloadMeta> meta_;
    std::string scratch_;
};

// The whole list at once: the meta and the bytes, or the first failure.
Result<std::pair<DownloadMeta, std::string>> download_from(std::vector<nlohmann::json> messages,
                                                           std::uint64_t max_bytes = limits::kPaperMaxBytes);

// A file written beside `target` and put in its place by commit: synced, the old file's
// permission bits kept, renamed, the folder synced. Dropped uncommitted, it is removed and
// the target stays as it was.
class StagedFile {
public:
    static Result<StagedFile> create(const std::filesystem::path& target);
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    ~StagedFile();

    Status write(std::string_view bytes);
    Status commit();
    const std::filesystem::path& temporary() const { return temp_; }

private:
    StagedFile(std::filesystem::path target, std::filesystem::path temp, int fd)
        : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
    void discard();
    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
};

// Download of one format of one task into `target` (its missing folders made first), through
// the client's session rule. The stream's idle time-out is the client's; a cut stream, an
// error at its end, a bad message or chunk, or more than `max_bytes` decoded bytes leave
// the target as it was. Gives the meta the service sent.
Result<DownloadMeta> download_paper(const AccountClient& client, Session& session, std::uint64_t now,
                                    std::string_view task_id, std::string_view format,
                                    const std::filesystem::path& target,
                                    std::uint64_t max_bytes = limits::kPaperMaxBytes);

}  // namespace ovisto::papers
