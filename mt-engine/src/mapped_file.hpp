// A whole file mapped read-only and private: read in place. The loader may
// open a stretch of it for writing to turn block weights, which changes this
// process's copy of those pages and never the file, and closes it again: only
// the pages written are charged as this process's own memory. Unmapped when
// destroyed.
#pragma once

#include <cstddef>
#include <filesystem>

namespace mt {

class MappedFile {
public:
    explicit MappedFile(const std::filesystem::path& path);  // throws mt::Error
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::byte* data() const { return static_cast<std::byte*>(addr_); }
    std::size_t size() const { return size_; }
    bool holds(const std::byte* p) const { return p >= data() && p < data() + size_; }

    // Makes the pages that hold [p, p + n) writable (throws mt::Error); seal()
    // makes the whole mapping read-only again.
    void open_for_writing(const std::byte* p, std::size_t n);
    void seal();

private:
    void* addr_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace mt
