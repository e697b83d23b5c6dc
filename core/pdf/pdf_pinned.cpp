// The engine bound to a library that must be this build's own (a downloaded component): its
// own file, apart from the rest of the engine, so a program that never asks for the check
// links neither the hash nor the crypto library under it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/base/sha256.hpp"
#include "core/pdf/pdf.hpp"

#if OVISTO_HAVE_PDFIUM_PIN
#include "pdfium_pin.hpp"
#endif

namespace ovisto::pdf {

namespace fs = std::filesystem;

namespace {

// The file is hashed through one descriptor, which is handed on open for the load.
Result<int> check_pinned(const fs::path& file) {
    const std::string name = file.filename().string();
#if OVISTO_HAVE_PDFIUM_PIN
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Unexpected(CoreError::io(file, std::error_code(errno, std::generic_category())));
    struct Closer {
        int fd;
        bool keep = false;
        ~Closer() {
            if (!keep) ::close(fd);
        }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != pdfium_pin::kLibrarySize)
        return Unexpected(CoreError::checksum(name));
    Sha256 running;
    std::string buffer(1 << 16, '\0');
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Unexpected(CoreError::io(file, std::error_code(errno, std::generic_category())));
        if (n == 0) break;
        running.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    if (hex_digest(std::move(running)) != pdfium_pin::kLibrarySha256) return Unexpected(CoreError::checksum(name));
    closer.keep = true;
    return fd;
#else
    return Unexpected(CoreError::checksum(name));
#endif
}

}  // namespace

Result<PdfEngine> PdfEngine::create(const fs::path& library_dir, LibraryCheck check) {
    return create_with(library_dir, check == LibraryCheck::Pinned ? &check_pinned : nullptr);
}

}  // namespace ovisto::pdf
