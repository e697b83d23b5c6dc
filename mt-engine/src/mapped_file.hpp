// A whole file mapped private: read in place, and written only where the
// loader turns block weights, which changes this process's copy of those
// pages and never the file. Unmapped when destroyed.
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

private:
    void* addr_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace mt
