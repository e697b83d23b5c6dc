// Installing the PDF component: look where it may already be, else download the pinned
// archive, check it whole before reading it, unpack the library, check it, move it into place.
#include "core/recognition/pdfium.hpp"

#include <fmt/format.h>

#include "core/base/archive.hpp"
#include "core/base/sha256.hpp"
#include "core/recognition/model_manager.hpp"

#if OVISTO_HAVE_PDFIUM_PIN
#include "pdfium_pin.hpp"
#endif

namespace ovisto::models {

// The generated header exists only in a build that defines the pin, so both the include and this
// branch hang on the same macro.
PdfiumPin PdfiumPin::of_build() {
#if OVISTO_HAVE_PDFIUM_PIN
    return PdfiumPin{std::string(pdfium_pin::kArchiveSha256), pdfium_pin::kArchiveSize,
                     std::string(pdfium_pin::kLibrarySha256), pdfium_pin::kLibrarySize};
#else
    // The default members leave both digests empty, so empty() is true and ensure_pdfium stops
    // before any download.
    return {};
#endif
}

std::string pdfium_library_name() { return "libpdfium.so"; }

std::optional<std::string> pdfium_platform() {
#if defined(__linux__) && defined(__x86_64__)
    return "linux-x64";
#else
    return std::nullopt;
#endif
}

std::string pdfium_archive_name(std::string_view platform) { return fmt::format("pdfium-{}.tgz", platform); }

// All trailing slashes go, not just one: a base of "host/a//" with "x.tgz" gives "host/a/x.tgz".
// An empty base still gets the separator and yields "/x.tgz".
std::string pdfium_archive_url(std::string_view base, std::string_view archive) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return fmt::format("{}/{}", base, archive);
}

namespace {

// The entry's components without "." ones equal "lib", then the library's name.
bool is_wanted(std::string_view stored) {
    // "./lib//libpdfium.so" leaves the two parts "lib" and "libpdfium.so" and matches.
    // "../lib/libpdfium.so" leaves three, because ".." is kept as a part, and does not.
    std::vector<std::string_view> parts;
    while (!stored.empty()) {
        std::size_t slash = stored.find('/');
        std::string_view part = stored.substr(0, slash);
        if (!part.empty() && part != ".") parts.push_back(part);
        // Without this exit the loop would never end: npos + 1 wraps to 0, so nothing would be
        // removed from the text.
        if (slash == std::string_view::npos) break;
        stored.remove_prefix(slash + 1);
    }
    return parts.size() == 2 && parts[0] == "lib" && parts[1] == pdfium_library_name();
}

// The size is compared first, so a file of the wrong length is refused without being hashed. The
// digest comparison does not fold case, so the pin must be spelled as sha256_file spells its
// result.
Status checked_digest(const fs::path& file, std::uint64_t size, std::string_view sha256) {
    std::error_code ec;
    const std::uint64_t actual = fs::file_size(file, ec);
    if (ec) return Unexpected(CoreError::io(file, ec));
    if (actual != size) return Unexpected(CoreError::checksum(file.filename().string()));
    auto digest = sha256_file(file);
    if (!digest) return Unexpected(std::move(digest).error());
    if (*digest != sha256) return Unexpected(CoreError::checksum(file.filename().string()));
    return {};
}

}  // namespace

Status extract_pdfium(const fs::path& archive, const fs::path& dest, std::uint64_t library_size) {
    const std::string wanted = (fs::path("lib") / pdfium_library_name()).string();
    auto reader = archive::Reader::open(archive);
    if (!reader) {
        // Io errors pass through unchanged; any other failure to open is reported as an invalid
        // argument on the archive's path.
        if (reader.error().is(ErrorKind::Io)) return Unexpected(std::move(reader).error());
        return Unexpected(CoreError::io(archive, std::make_error_code(std::errc::invalid_argument)));
    }
    for (;;) {
        auto entry = reader->next();
        if (!entry) return Unexpected(CoreError::io(archive, std::make_error_code(std::errc::invalid_argument)));
        // An empty entry marks the end of the archive and leads to the "not found" error below,
        // while a read failure has already returned above.
        if (!*entry) break;
        if (!is_wanted((*entry)->name)) continue;
        // Checked before anything is written. A link or directory under the wanted name ends the
        // extraction; it is not skipped in favour of a later entry.
        if ((*entry)->type != archive::Entry::Type::File)
            return Unexpected(CoreError::config(fmt::format("{} in {} is not a regular file", wanted, archive.string())));
        auto written = reader->copy_to(dest, library_size);
        // The count must match exactly, so an entry that is too short fails as well. A partly
        // written file is discarded before the error is returned.
        if (!written || *written != library_size) {
            discard(dest);
            if (!written && written.error().is(ErrorKind::Io)) return Unexpected(std::move(written).error());
            return Unexpected(CoreError::checksum(wanted));
        }
        return {};
    }
    return Unexpected(CoreError::config(fmt::format("{} not found in {}", wanted, archive.string())));
}

Result<fs::path> ModelManager::ensure_pdfium(const fs::path& dir, const JobContext& job) const {
    const std::string name = pdfium_library_name();
    std::optional<fs::path> places[] = {resources_pdfium, dir};
    // The resources directory is tried before dir, and an unset one is skipped. Passing the error
    // code makes a place that cannot be examined count as not holding the library, instead of
    // throwing.
    for (const std::optional<fs::path>& place : places) {
        if (!place) continue;
        std::error_code ec;
        if (fs::is_regular_file(*place / name, ec)) return *place / name;
    }
    const fs::path target = dir / name;
    const std::optional<std::string> platform = pdfium_platform();
    if (!platform) return Unexpected(CoreError::config("pdfium is not available for linux"));
    if (pdfium_pin.empty()) return Unexpected(CoreError::config("this build has no PDF component to download"));
    const std::string archive = pdfium_archive_name(*platform);
    const std::string url = pdfium_archive_url(settings.pdfium_release_url, archive);

    const fs::path archive_part = part_path(dir / archive);
    DownloadOptions options = download_options;
    // The limit is set on a copy, so the manager's own download options stay as they were.
    options.max_bytes = pdfium_pin.archive_size;
    auto got = download_file(url, archive_part, archive, job, options);
    if (!got) return Unexpected(std::move(got).error());
    // Size and digest come from the download's own result. Both must match before extract_pdfium
    // may parse a byte of the archive.
    if (got->size != pdfium_pin.archive_size || got->sha256 != pdfium_pin.archive_sha256) {
        discard(archive_part);
        return Unexpected(CoreError::checksum(archive));
    }

    const fs::path staged = part_path(target);
    Status unpacked = extract_pdfium(archive_part, staged, pdfium_pin.library_size);
    // The archive is dropped whether or not unpacking worked; from here on only the staged library
    // is left to clean up.
    discard(archive_part);
    // Runs only after a successful extraction, so an earlier error is kept and returned. The
    // length is already known to match there; the digest is what proves the content.
    if (unpacked) unpacked = checked_digest(staged, pdfium_pin.library_size, pdfium_pin.library_sha256);
    if (!unpacked) {
        discard(staged);
        return Unexpected(unpacked.error());
    }
    // The last point at which a cancel still stops the install; past it the job reports
    // its result, so a finished job never says "cancelled" with a library in place.
    if (auto s = job.commit(); !s) {
        discard(staged);
        return Unexpected(s.error());
    }
    // Unlike job.commit() above, this call takes the staged file to its final name. The path is
    // returned only once that has succeeded.
    if (auto s = commit(staged, target); !s) return Unexpected(s.error());
    return target;
}

}  // namespace ovisto::models
