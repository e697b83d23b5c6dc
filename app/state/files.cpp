/*
 * Sorts paths into the kinds the screens handle, words sizes, and finds or creates output names
 * that are not taken. Two ways to a free name share the numbering "stem (n).ext": one only looks
 * and returns a path, the other creates the file or folder in the same step, so that two processes
 * cannot both get it. The output helpers build a name from the source's stem and take the first
 * way. Nothing is kept between calls.
 */
#include "app/state/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "app/state/i18n.hpp"
#include "core/base/utf8.hpp"
#include "core/document/package/kind.hpp"

namespace ovisto::desktop::files {

namespace {

bool exists_entry(const std::filesystem::path& path) {
    // Any failure to examine the entry counts as free; a dangling link too (looked through).
    std::error_code ec;
    return std::filesystem::exists(path, ec) && !ec;
}

}  // namespace

std::optional<FileKind> kind_of(const std::filesystem::path& path) {
    using document::kind::DocClass;
    const auto ext = document::kind::lower_extension(path);
    if (!ext) return std::nullopt;
    // The app's own data files are no documents.
    if (*ext == "traineddata") return FileKind::OcrModel;
    if (*ext == "aff" || *ext == "dic") return FileKind::Dictionary;
    // The names the screens take; the kind behind each is the document layer's answer.
    static constexpr std::string_view kRouted[] = {"pdf",  "png", "jpg", "jpeg", "tif", "tiff", "bmp",
                                                   "webp", "doc", "docx", "odt", "rtf", "ppt", "pptx",
                                                   "odp",  "xls", "xlsx", "ods", "txt", "md"};
    // This list is the gate, and the document layer is asked only afterwards. An extension that
    // layer knows but the list lacks therefore gives no kind, and a new format has to be added
    // here as well.
    if (std::find(std::begin(kRouted), std::end(kRouted), *ext) == std::end(kRouted)) return std::nullopt;
    const auto kind = document::kind::extension_kind(*ext);
    if (!kind) return std::nullopt;
    switch (kind->doc_class) {
    case DocClass::Pdf: return FileKind::Pdf;
    case DocClass::Image: return FileKind::Image;
    case DocClass::Text: return FileKind::Text;
    case DocClass::Rich:
        // Markdown is edited as plain text.
        if (kind->sub_kind == static_cast<std::uint8_t>(document::kind::RichFormat::Markdown)) return FileKind::Text;
        return FileKind::Office;
    case DocClass::Legacy:
    case DocClass::Spreadsheet:
    case DocClass::Presentation: return FileKind::Office;
    default: return std::nullopt;
    }
}

// Steps of 1024 with one decimal from the second unit up: 1023 stays in bytes, 1536 gives 1.5 with
// "units.kb", and 1048576 gives 1.0 with "units.mb". The unit is chosen before rounding, so
// 1048575 shows as 1024.0 of the smaller unit. "units.gb" is the largest, so bigger values just
// grow.
std::string human_size(const i18n::I18n& catalogues, std::uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} {}", bytes, catalogues.t("units.bytes"));
    double value = double(bytes) / 1024.0;
    const char* unit = "units.kb";
    if (value >= 1024.0) {
        value /= 1024.0;
        unit = "units.mb";
        if (value >= 1024.0) {
            value /= 1024.0;
            unit = "units.gb";
        }
    }
    return fmt::format("{:.1f} {}", value, catalogues.t(unit));
}

namespace {

// The n-th alternative of a name: "stem (n).ext"; n = 1 is the name itself.
std::filesystem::path numbered(const std::filesystem::path& path, std::uint64_t n) {
    // The number goes before the last extension only: "report.pdf" with 2 becomes "report
    // (2).pdf", while "archive.tar.gz" becomes "archive.tar (2).gz".
    if (n <= 1) return path;
    const std::string stem = lossy_utf8(path.stem().string());
    const std::string ext = lossy_utf8(path.extension().string());
    return path.parent_path() / fmt::format("{} ({}){}", stem, n, ext);
}

// Tries `make` on the free names in turn; EEXIST means someone else holds that name.
template <class Make>
Result<std::filesystem::path> claim(const std::filesystem::path& path, Make make) {
    for (std::uint64_t n = 1;; ++n) {
        std::filesystem::path candidate = numbered(path, n);
        // This look merely skips names known to be taken; whether a name is won is decided by
        // `make` itself. The plain name goes straight to `make`.
        if (n > 1 && exists_entry(candidate)) continue;
        if (make(candidate)) return candidate;
        // `make` must leave errno as its failing system call set it, with nothing run in between.
        // Any cause but EEXIST ends the loop, since a missing or read-only parent folder would
        // fail for every number.
        if (errno != EEXIST) return Unexpected(CoreError::io_errno(candidate));
    }
}

}  // namespace

// The name is looked up, not reserved: nothing is created, and create_unique is the call that
// claims it.
std::filesystem::path unique_path(const std::filesystem::path& path) {
    if (!exists_entry(path)) return path;
    for (std::uint64_t n = 2;; ++n) {
        std::filesystem::path candidate = numbered(path, n);
        if (!exists_entry(candidate)) return candidate;
    }
}

Result<std::filesystem::path> create_unique(const std::filesystem::path& path) {
    return claim(path, [](const std::filesystem::path& candidate) {
        // O_CREAT with O_EXCL makes the test and the creation one atomic step, and fails with
        // EEXIST when the name is taken, even by a dangling link that exists_entry counts as free.
        // The empty file stays behind to hold the name for the caller.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    });
}

Result<std::filesystem::path> create_unique_dir(const std::filesystem::path& path) {
    return claim(
        path, [](const std::filesystem::path& candidate) { return ::mkdir(candidate.c_str(), 0755) == 0; });
}

std::filesystem::path output_in(const std::filesystem::path& dir, const std::filesystem::path& source,
                                std::string_view suffix, std::string_view ext) {
    // The dot is added here, so `ext` comes without one: source "a.docx", suffix "_new" and ext
    // "pdf" give "a_new.pdf", or "a_new (2).pdf" if that exists.
    const std::string name =
        lossy_utf8(source.stem().string()) + std::string(suffix) + "." + std::string(ext);
    return unique_path(dir / name);
}

std::filesystem::path sibling_output(const std::filesystem::path& source, std::string_view suffix,
                                     std::string_view ext) {
    return output_in(source.parent_path(), source, suffix, ext);
}

std::string file_name(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    // A path such as "/" or one ending in a slash has an empty filename; the whole path is shown
    // instead of nothing.
    if (name.empty() || name == "." || name == "..") return lossy_utf8(path.string());
    return lossy_utf8(name.string());
}

// The pointers refer to elements of `recent`, so they hold only as long as that storage is neither
// changed nor freed. The order of `recent` is kept, and a limit of 0 gives an empty list.
std::vector<const std::filesystem::path*> recent_of(std::span<const std::filesystem::path> recent,
                                                    std::span<const FileKind> kinds, std::size_t limit) {
    std::vector<const std::filesystem::path*> out;
    for (const auto& path : recent) {
        if (out.size() >= limit) break;
        const auto kind = kind_of(path);
        if (kind && std::find(kinds.begin(), kinds.end(), *kind) != kinds.end()) out.push_back(&path);
    }
    return out;
}

}  // namespace ovisto::desktop::files
