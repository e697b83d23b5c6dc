/*
 * Walks a zip or tar archive as a forward-only stream through one libarchive handle. A Reader
 * comes from a file or from memory, then next() moves to an entry and copy_to() or skip_data()
 * drains that entry's data through the shared loop in pump(). next() also stores the entry's name
 * in the shared state, so that a later size error can say which entry it was. Stored names are
 * returned raw, and relative_name() is the separate step that turns one into a usable path.
 */
#include "core/base/archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "core/base/utf8.hpp"

namespace ovisto::archive {

namespace fs = std::filesystem;

struct Reader::Impl {
    ::archive* a = nullptr;
    std::string label;  // the path or "archive", for messages
    std::string entry;
    ~Impl() {
        if (a) archive_read_free(a);
    }
    std::string message() const {
        // libarchive gives a null string when it recorded no error, hence the fallback text.
        const char* m = archive_error_string(a);
        return m ? std::string(m) : std::string("unreadable archive");
    }
    CoreError error() const { return CoreError::config(label + ": " + message()); }
};

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here because unique_ptr needs the complete Impl to
// delete it.
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

// Both slash kinds separate parts: "a/./b//c" gives a/b/c, while "a\..\b" gives none even though
// it would stay inside.
std::optional<fs::path> relative_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
    // A path handed to the system as a C string would end at the NUL and differ from the name
    // checked here.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    fs::path out;
    std::size_t at = 0;
    // A trailing slash makes one last pass with at equal to the size: "dir/" yields "dir" and then
    // an empty part, which is dropped.
    while (at <= name.size()) {
        std::size_t end = name.find_first_of("/\\", at);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(at, end - at);
        if (part == "..") return std::nullopt;
        // "C:" would be a drive elsewhere; such a name is not a relative path.
        if (part.size() == 2 && part[1] == ':' && at == 0) return std::nullopt;
        if (!part.empty() && part != ".") out /= std::string(part);
        at = end + 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

namespace {

// The handle may be null on return, so callers check it before opening.
std::unique_ptr<Reader::Impl> fresh(std::string label) {
    auto impl = std::make_unique<Reader::Impl>();
    impl->a = archive_read_new();
    impl->label = std::move(label);
    if (impl->a) {
        archive_read_support_filter_gzip(impl->a);
        archive_read_support_format_zip(impl->a);
        archive_read_support_format_tar(impl->a);
    }
    return impl;
}

}  // namespace

Result<Reader> Reader::open(const fs::path& path) {
    // Opening the file once beforehand turns a missing or unreadable file into an Io error with
    // its errno, not a Config error from libarchive.
    std::FILE* probe = std::fopen(path.c_str(), "rb");
    if (!probe) return Unexpected(CoreError::io_errno(path));
    std::fclose(probe);
    auto impl = fresh(lossy_utf8(path.native()));
    if (!impl->a) return Unexpected(CoreError::config(impl->label + ": out of memory"));
    if (archive_read_open_filename(impl->a, path.c_str(), 64 * 1024) != ARCHIVE_OK)
        return Unexpected(impl->error());
    return Reader(std::move(impl));
}

Result<Reader> Reader::open_memory(std::string_view bytes) {
    auto impl = fresh("archive");
    if (!impl->a) return Unexpected(CoreError::config("archive: out of memory"));
    if (archive_read_open_memory(impl->a, bytes.data(), bytes.size()) != ARCHIVE_OK)
        return Unexpected(impl->error());
    return Reader(std::move(impl));
}

Result<std::optional<Entry>> Reader::next() {
    archive_entry* e = nullptr;
    // This call also passes over whatever data of the previous entry was left unread.
    const int r = archive_read_next_header(impl_->a, &e);
    if (r == ARCHIVE_EOF) return std::optional<Entry>();
    // A header read with a mere warning is still used.
    if (r < ARCHIVE_WARN || !e) return Unexpected(impl_->error());
    Entry out;
    const char* name = archive_entry_pathname(e);
    out.name = name ? name : "";
    impl_->entry = out.name;
    // Links are tested before the file type, since a tar hard link can be reported as a regular
    // file.
    if (archive_entry_symlink(e) || archive_entry_hardlink(e)) {
        out.type = Entry::Type::Link;
    } else {
        switch (archive_entry_filetype(e)) {
            case AE_IFREG:
                out.type = Entry::Type::File;
                break;
            case AE_IFDIR:
                out.type = Entry::Type::Directory;
                break;
            case AE_IFLNK:
                out.type = Entry::Type::Link;
                break;
            default:
                out.type = Entry::Type::Other;
        }
    }
    return std::optional<Entry>(std::move(out));
}

namespace {

Result<std::uint64_t> pump(Reader::Impl& impl, std::uint64_t max_bytes,
                           const std::function<Status(std::string_view)>& sink) {
    std::vector<char> buf(64 * 1024);
    std::uint64_t total = 0;
    for (;;) {
        const la_ssize_t n = archive_read_data(impl.a, buf.data(), buf.size());
        if (n < 0) return Unexpected(impl.error());
        if (n == 0) return total;
        total += static_cast<std::uint64_t>(n);
        // Checked before the sink runs, so no byte of the crossing piece is delivered. With a
        // limit of 100000 and full buffers, 65536 bytes pass and the second read, making 131072,
        // fails. Exactly the limit is allowed.
        if (total > max_bytes) {
            return Unexpected(CoreError::config(impl.label + ": entry " + lossy_utf8(impl.entry) +
                                                " inflates past the limit of " + std::to_string(max_bytes) +
                                                " bytes"));
        }
        if (auto s = sink(std::string_view(buf.data(), static_cast<std::size_t>(n))); !s)
            return Unexpected(s.error());
    }
}

}  // namespace

Result<std::uint64_t> Reader::copy_to(const fs::path& dest, std::uint64_t max_bytes) {
    std::FILE* out = std::fopen(dest.c_str(), "wb");
    if (!out) return Unexpected(CoreError::io_errno(dest));
    auto n = pump(*impl_, max_bytes, [&](std::string_view piece) -> Status {
        if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size())
            return Unexpected(CoreError::io_errno(dest));
        return {};
    });
    // Flushing brings out write failures still hidden in the stdio buffer, such as a full disk; an
    // error from pump() takes precedence over this one.
    const bool flushed = std::fflush(out) == 0;
    std::fclose(out);
    if (n && !flushed) return Unexpected(CoreError::io(dest, std::make_error_code(std::errc::io_error)));
    return n;
}

Result<std::uint64_t> Reader::skip_data(std::uint64_t max_bytes) {
    return pump(*impl_, max_bytes, [](std::string_view) -> Status { return {}; });
}

}  // namespace ovisto::archive
