/*
 * Turns the service's download messages into a file on disk. download_paper cuts the reply into
 * envelopes with a FrameReader, DownloadAssembler::take decodes the base64 chunk of each message,
 * and the bytes go to a StagedFile beside the target. The order matters: commit replaces the
 * target and runs last, after the stream, its end and the meta have been checked. A return before
 * that drops the StagedFile, whose destructor removes the temporary file. download_from runs the
 * same assembler over a ready list of messages and collects the bytes in memory.
 */
#include "core/papers/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/atomic_write.hpp"
#include "core/net/account.hpp"
#include "core/net/records.hpp"
#include "core/net/connect_stream.hpp"
#include "core/papers/papers.hpp"

namespace ovisto::papers {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The six-bit value of a base64 character, so 'b' gives 27, or -1 for one outside the alphabet.
// '=' also gives -1; decode_base64 handles padding itself.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The character is printed as its number, which keeps control bytes readable: a line feed after
// "QUJD" reads "Invalid symbol 10, offset 4."
std::string invalid_byte(std::size_t at, unsigned char c) {
    return "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(at) + ".";
}

// `what` brings its own leading space, as in " for `meta`", and is empty when the message itself
// has the wrong type.
CoreError wrong(std::string_view what, const json& value, std::string_view expected) {
    return CoreError::service("invalid type" + std::string(what) + ": " + std::string(json_type_name(value)) +
                              ", expected " + std::string(expected));
}

// A missing member leaves its field empty, but one that is present must be a string; unlike a null
// `meta` or `chunk`, a null here is an error.
Result<DownloadMeta> read_meta(const json& object) {
    DownloadMeta out;
    for (auto [k, field] : {std::pair{"fileName", &out.file_name}, std::pair{"contentType", &out.content_type}}) {
        auto it = object.find(k);
        if (it == object.end()) continue;
        if (!it->is_string()) return Unexpected(wrong(std::string(" for `") + k + "`", *it, "a string"));
        *field = it->get<std::string>();
    }
    return out;
}

// Must run before any other system call, which could overwrite errno.
CoreError errno_at(const fs::path& path) { return CoreError::io_errno(path); }

}  // namespace

std::optional<std::string> decode_base64(std::string_view text, std::string& out) {
    // The text is refused in any case; the loop only looks for a foreign character first, because
    // its offset says more than the length message.
    if (text.size() % 4 != 0) {
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] != '=' && sextet(text[i]) < 0) return invalid_byte(i, static_cast<unsigned char>(text[i]));
        return "Invalid input length.";
    }
    out.reserve(out.size() + text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[at + k];
            // Padding counts only in the last two places of the last group. Elsewhere '=' falls
            // through to sextet and is reported, and so is a character that follows a '='.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0 || (v[k] = sextet(c)) < 0) return invalid_byte(at + k, static_cast<unsigned char>(c));
        }
        if (pad == 1 && text[at + 2] == '=') return invalid_byte(at + 2, '=');
        // Joins four sextets into 24 bits. "TWE=" gives 19, 22, 4 and a padded 0, so n is 0x4D6100
        // and the two bytes written are "Ma". "TWF=" gives 0x4D6140, whose low byte is not zero,
        // so it is refused below with symbol 70 at offset 2.
        const std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                                (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
        // The bits a padded group leaves unused must be zero, so every text has one decoding.
        if ((pad == 2 && (n & 0xFFFF) != 0) || (pad == 1 && (n & 0xFF) != 0))
            return "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[at + 3 - pad])) +
                   ", offset " + std::to_string(at + 3 - pad) + ".";
        out += static_cast<char>((n >> 16) & 0xFF);
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(n & 0xFF);
    }
    return std::nullopt;
}

// --- assembling

Status DownloadAssembler::take(const json& message) {
    // Both members are checked for type before anything is stored, so a message with a malformed
    // chunk leaves the kept meta unchanged. Null counts as missing for either one.
    if (!message.is_object()) return Unexpected(wrong("", message, "struct DownloadMessage"));
    const json* meta = nullptr;
    const json* chunk = nullptr;
    if (auto it = message.find("meta"); it != message.end() && !it->is_null()) {
        if (!it->is_object()) return Unexpected(wrong(" for `meta`", *it, "struct DownloadMeta"));
        meta = &*it;
    }
    if (auto it = message.find("chunk"); it != message.end() && !it->is_null()) {
        if (!it->is_string()) return Unexpected(wrong(" for `chunk`", *it, "a string"));
        chunk = &*it;
    }
    if (meta) {
        auto read = read_meta(*meta);
        if (!read) return Unexpected(std::move(read).error());
        meta_ = std::move(*read);
    }
    if (!chunk) return {};
    const auto& text = chunk->get_ref<const std::string&>();
    // A chunk decodes to at most three quarters of its length: refuse before decoding.
    if (bytes_ + text.size() / 4 * 3 > max_bytes_ + 2) {
        return Unexpected(CoreError::service("the paper exceeds the limit of " + std::to_string(max_bytes_) +
                                             " bytes"));
    }
    // decode_base64 appends, so the last chunk must go first; a failed decode may also leave whole
    // groups in the buffer.
    scratch_.clear();
    if (auto error = decode_base64(text, scratch_)) return Unexpected(CoreError::service(std::move(*error)));
    // The estimate above allows for two padding characters, so it can pass a chunk that is up to
    // two bytes over. This check on the real size is the exact limit; a paper of exactly
    // max_bytes_ is accepted.
    if (bytes_ + scratch_.size() > max_bytes_) {
        return Unexpected(CoreError::service("the paper exceeds the limit of " + std::to_string(max_bytes_) +
                                             " bytes"));
    }
    bytes_ += scratch_.size();
    // The sink is not called for an empty chunk.
    if (scratch_.empty()) return {};
    return sink_(scratch_);
}

// Asks only for a meta: a stream that had one but no chunk passes with zero bytes.
Result<DownloadMeta> DownloadAssembler::finish() const {
    if (!meta_) return Unexpected(CoreError::service("the server sent no file"));
    return *meta_;
}

// Stops at the first message that fails; the bytes gathered until then are dropped, not returned.
Result<std::pair<DownloadMeta, std::string>> download_from(std::vector<json> messages, std::uint64_t max_bytes) {
    std::string bytes;
    DownloadAssembler assembler(
        [&bytes](std::string_view piece) -> Status {
            bytes.append(piece);
            return {};
        },
        max_bytes);
    for (const json& m : messages)
        if (auto s = assembler.take(m); !s) return Unexpected(s.error());
    auto meta = assembler.finish();
    if (!meta) return Unexpected(std::move(meta).error());
    return std::pair{std::move(*meta), std::move(bytes)};
}

// --- staged file

Result<StagedFile> StagedFile::create(const fs::path& requested) {
    std::error_code ec;
    // A link stays a link: the file it points to is replaced, in its own folder.
    fs::path target = requested;
    if (fs::is_symlink(fs::symlink_status(requested, ec))) {
        fs::path resolved = fs::weakly_canonical(requested, ec);
        if (!ec) target = std::move(resolved);
    }
    // The temporary file must share the target's folder, since rename cannot cross file systems. A
    // bare file name has no parent path and means the current folder.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    auto suffix = random_token(9);
    if (!suffix) return Unexpected(std::move(suffix).error());
    fs::path temp = dir / ("." + target.filename().string() + "." + *suffix + ".part");
    // A name near the folder's limit would leave no room for the decoration.
    if (temp.filename().string().size() > 255) temp = dir / ("." + *suffix + ".part");
    // O_EXCL makes the call fail on a name that already exists, so no other file is opened or
    // truncated. The mode 0666 is cut by the process's umask and stands when there is no old file
    // to copy from.
    const int fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return Unexpected(errno_at(requested));
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0) {
        // Taken before close and unlink, which may change errno.
        CoreError e = errno_at(requested);
        ::close(fd);
        ::unlink(temp.c_str());
        return Unexpected(std::move(e));
    }
    return StagedFile(std::move(target), std::move(temp), fd);
}

// The source gives up both the descriptor and the temporary name. Were either kept, its destructor
// would close the descriptor or delete the file the new object is still writing.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(other.fd_) {
    other.fd_ = -1;
    other.temp_.clear();
}

StagedFile::~StagedFile() { discard(); }

// Can run at any point and more than once: fd_ is -1 once closed and temp_ is empty once the file
// was renamed or removed, so after a successful commit it does nothing.
void StagedFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

// The system may take only part of the bytes, so the loop goes on with the rest and repeats a call
// that a signal interrupted. Errors name the target, the path the caller knows, not the temporary
// file.
Status StagedFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Unexpected(errno_at(target_));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// The contents are synced before the rename, so that after a crash the target's name does not
// stand for data that never reached the disk. When a step fails, temp_ is still set and the
// destructor removes the file.
Status StagedFile::commit() {
    if (::fsync(fd_) != 0) return Unexpected(errno_at(target_));
    if (::close(fd_) != 0) {
        // The descriptor is not closed a second time after a failed close, as its number may
        // already belong to another file.
        fd_ = -1;
        return Unexpected(errno_at(target_));
    }
    fd_ = -1;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return Unexpected(errno_at(target_));
    // The target is replaced from here on, so the name is forgotten and the result of the folder
    // sync does not change the outcome.
    temp_.clear();
    (void)sync_directory(target_.has_parent_path() ? target_.parent_path() : fs::path("."));
    return {};
}

// --- the streamed download

Result<DownloadMeta> download_paper(const AccountClient& client, Session& session, std::uint64_t now,
                                    std::string_view task_id, std::string_view format, const fs::path& target,
                                    std::uint64_t max_bytes) {
    if (target.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return Unexpected(CoreError::io(target.parent_path(), ec));
    }
    const json request{{"taskId", std::string(task_id)}, {"format", std::string(format)}};
    // The body is consumed envelope by envelope, so only the decoded cap bounds it.
    AccountClient streaming = client;
    // For a max_bytes of 3,000,000 this is 4,000,000 characters of base64 plus 16 MiB for the JSON
    // and framing around them. It is set on a copy, so the caller's client keeps its own limit.
    streaming.stream_max_bytes = max_bytes / 3 * 4 + 16 * 1024 * 1024;
    // Each attempt (a retry after a renewal included) starts on a fresh temporary file.
    return streaming.with_session(session, now, [&](std::string_view token) -> Result<DownloadMeta> {
        auto file = StagedFile::create(target);
        if (!file) return Unexpected(std::move(file).error());
        // The sink refers to `file`, which therefore has to outlive the assembler; both are local
        // to the attempt, as are the reader and the flags below, so a retry counts from zero.
        DownloadAssembler assembler([&file](std::string_view piece) { return file->write(piece); }, max_bytes);
        // An envelope never carries more base64 than the cap allows, plus its JSON around it.
        connect_stream::FrameReader reader(max_bytes / 3 * 4 + 64 * 1024);
        bool ended = false;
        bool answered = false;
        std::optional<connect_stream::ConnectError> end_error;
        auto on_chunk = [&](std::string_view piece) -> Status {
            answered = true;
            // Bytes that come after the end envelope are ignored.
            if (ended) return {};
            auto frames = reader.push(piece);
            if (!frames) return Unexpected(std::move(frames).error());
            for (auto& f : *frames) {
                if (auto* m = std::get_if<connect_stream::Frame::Message>(&f.value)) {
                    if (auto s = assembler.take(m->value); !s) return s;
                    continue;
                }
                ended = true;
                end_error = std::move(std::get<connect_stream::Frame::End>(f.value).error);
                break;
            }
            return {};
        };
        auto reply = streaming.open_stream(kDownloadMethod, token, request, on_chunk);
        if (!reply) {
            // The service answered and then broke off (or went silent): its failure, not a
            // missing connection.
            if (answered && reply.error().is(ErrorKind::Network))
                return Unexpected(CoreError::service("the download broke off: " + reply.error().text));
            return Unexpected(std::move(reply).error());
        }
        // An error in the reply goes before one in the end envelope, and both before the check for
        // an unfinished stream, so the service's own reason is the one reported.
        if (reply->error) return Unexpected(std::move(*reply->error).into_core());
        if (end_error) return Unexpected(std::move(*end_error).into_core());
        if (!ended) {
            if (auto s = reader.finish(); !s) return Unexpected(s.error());
        }
        auto meta = assembler.finish();
        if (!meta) return Unexpected(std::move(meta).error());
        // Reached only with a meta in hand and no error; until this call the target has not been
        // touched.
        if (auto s = file->commit(); !s) return Unexpected(s.error());
        return std::move(*meta);
    });
}

}  // namespace ovisto::papers
