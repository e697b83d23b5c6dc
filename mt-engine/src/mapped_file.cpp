/*
 * Maps a whole file privately into memory, closing the descriptor at once since the mapping
 * outlives it, and lets stretches of it switch between read-only and writable.
 */
#include "mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "error.hpp"

namespace mt {

MappedFile::MappedFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open " + path.string());
    struct stat st {};
    // An empty file is refused here as well, because mmap rejects a length of zero.
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
        ::close(fd);
        fail("cannot stat " + path.string());
    }
    void* addr = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (addr == MAP_FAILED) fail("cannot map " + path.string());
    addr_ = addr;
    size_ = static_cast<std::size_t>(st.st_size);
}

void MappedFile::open_for_writing(const std::byte* p, std::size_t n) {
    if (n == 0) return;
    // Subtracting the offset from size_ keeps a huge n from overflowing an addition to p.
    if (!holds(p) || n > size_ - static_cast<std::size_t>(p - data())) fail("writing outside a mapped file");
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // mprotect needs a page-aligned start: with 4096-byte pages, 0x5010 becomes 0x5000.
    const auto from = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(p) + n;
    if (::mprotect(reinterpret_cast<void*>(from), to - from, PROT_READ | PROT_WRITE) != 0) {
        fail("cannot write to a mapped file's pages");
    }
}

void MappedFile::seal() {
    if (addr_ != nullptr) ::mprotect(addr_, size_, PROT_READ);
}

MappedFile::~MappedFile() {
    if (addr_ != nullptr) ::munmap(addr_, size_);
}

}  // namespace mt
