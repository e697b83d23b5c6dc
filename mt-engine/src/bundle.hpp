// A set of GGUF files read as one store: one name space of metadata keys and one
// of tensors, typed getters, and a reader for tensor data.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gguf.hpp"

namespace mt {

struct TensorEntry {
    std::string name;
    std::uint64_t file = 0;    // index into the bundle's paths
    std::uint64_t offset = 0;  // absolute byte offset in that file
    std::uint64_t size = 0;
    DType type = DType::F32;
    std::array<std::int64_t, 4> ne{1, 1, 1, 1};
};

class Bundle {
public:
    struct KeyRef {
        std::size_t file;
        std::int64_t index;
    };

    explicit Bundle(std::vector<std::filesystem::path> paths);
    ~Bundle();
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    // Whether the single file has the key; an unreadable file has none.
    static bool file_has_key(const std::filesystem::path& path, std::string_view key);

    const std::vector<std::filesystem::path>& paths() const { return paths_; }
    bool has_key(std::string_view key) const;
    KeyRef key(std::string_view key) const;
    std::uint32_t u32(std::string_view key) const;
    float f32(std::string_view key) const;
    std::string str(std::string_view key, std::string_view fallback) const;
    std::vector<std::uint8_t> bytes(std::string_view key) const;
    std::vector<std::string> strings(std::string_view key) const;
    std::vector<std::int32_t> ints(std::string_view key) const;

    const TensorEntry* find(std::string_view name) const;
    std::size_t tensor_count() const { return tensors_.size(); }
    const std::map<std::string, TensorEntry, std::less<>>& tensors() const { return tensors_; }
    // Copies the entry's bytes from its file into dst.
    void read(const TensorEntry& entry, void* dst);

private:
    const gguf::Value& value(std::string_view key) const;

    std::vector<std::filesystem::path> paths_;
    std::vector<gguf::File> contexts_;
    std::vector<std::unique_ptr<std::ifstream>> streams_;
    std::map<std::string, KeyRef, std::less<>> keys_;
    std::map<std::string, TensorEntry, std::less<>> tensors_;
};

}  // namespace mt
