// GGUF files (versions 2 and 3): the metadata reader and a writer.
//
// The reader is the engine's guard against hostile files: every length, count,
// offset and size is checked against the bytes the file has, and against the
// named caps in limits.hpp, before anything is allocated for it. It reads
// metadata only; tensor data is mapped or read later by offset.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tensor/types.hpp"

namespace mt::gguf {

enum class ValueType : std::uint32_t {
    U8 = 0,
    I8 = 1,
    U16 = 2,
    I16 = 3,
    U32 = 4,
    I32 = 5,
    F32 = 6,
    Bool = 7,
    String = 8,
    Array = 9,
    U64 = 10,
    I64 = 11,
    F64 = 12,
};

const char* value_type_name(ValueType type);
// Bytes of one scalar of the type; 0 for strings and arrays.
std::size_t scalar_bytes(ValueType type);

struct Value {
    ValueType type = ValueType::U8;
    ValueType elem_type = ValueType::U8;  // arrays only
    std::uint64_t bits = 0;               // scalars: the little-endian bytes, zero-extended
    std::string str;                      // strings
    std::vector<std::byte> raw;           // arrays of scalars: the elements as stored
    std::vector<std::string> strings;     // arrays of strings
    std::uint64_t count = 0;              // arrays: element count

    static Value u32(std::uint32_t v);
    static Value i32(std::int32_t v);
    static Value u64(std::uint64_t v);
    static Value i64(std::int64_t v);
    static Value f32(float v);
    static Value boolean(bool v);
    static Value string(std::string v);
    static Value array(ValueType elem, std::span<const std::byte> elements, std::uint64_t count);
    template <typename T>
    static Value array_of(ValueType elem, std::span<const T> values) {
        return array(elem, std::as_bytes(values), values.size());
    }
    static Value string_array(std::vector<std::string> values);

    float as_f32() const;
};

struct KeyValue {
    std::string key;
    Value value;
};

struct TensorInfo {
    std::string name;
    DType type = DType::F32;
    int n_dims = 1;
    std::array<std::int64_t, 4> ne{1, 1, 1, 1};
    std::uint64_t offset = 0;  // within the data section
    std::uint64_t size = 0;    // bytes of its data
};

struct File {
    std::uint32_t version = 3;
    std::vector<KeyValue> kv;  // in file order
    std::vector<TensorInfo> tensors;
    std::uint64_t alignment = 32;
    std::uint64_t data_offset = 0;  // absolute offset of the data section
    std::uint64_t file_size = 0;

    // Index into kv, or -1.
    std::int64_t find_key(std::string_view key) const;
    const TensorInfo* find_tensor(std::string_view name) const;

    std::unordered_map<std::string, std::size_t> key_index;  // built by the reader
};

// Parses a whole file held in memory (tests and fuzzers feed bytes here).
File parse(std::span<const std::byte> bytes);
// Reads the metadata of the file at path. Failures say what is wrong.
File read_metadata(const std::filesystem::path& path);

// Builds GGUF files for tests and benchmarks (deterministic: keys and tensors in
// the order added).
class Writer {
public:
    explicit Writer(std::uint32_t alignment = 32) : alignment_(alignment) {}
    void set(std::string key, Value value);
    void add_tensor(std::string name, DType type, std::span<const std::int64_t> ne,
                    std::span<const std::byte> data);
    std::vector<std::byte> bytes() const;
    void write(const std::filesystem::path& path) const;  // throws mt::Error on failure

private:
    struct PendingTensor {
        TensorInfo info;
        std::vector<std::byte> data;
    };
    std::uint32_t alignment_;
    std::vector<KeyValue> kv_;
    std::vector<PendingTensor> tensors_;
};

}  // namespace mt::gguf
