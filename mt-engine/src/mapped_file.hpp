// A whole file mapped read-only and shared; unmapped when destroyed.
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

    const std::byte* data() const { return static_cast<const std::byte*>(addr_); }
    std::size_t size() const { return size_; }

private:
    void* addr_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace mt
