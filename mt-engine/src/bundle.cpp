/*
 * Merges the metadata of several GGUF files into one lookup of keys and one of tensors. The
 * constructor parses each file and records where its keys and tensors are; the typed getters then
 * go through `value`, which follows such a record back to the parsed file. Tensor data stays on
 * disk until `read` fetches it by the absolute offset stored in the entry. Failures are thrown as
 * Error.
 */
#include "bundle.hpp"

#include <cstring>

#include "error.hpp"

namespace mt {

namespace {

// Copies the bytes instead of casting the pointer, which avoids alignment and aliasing trouble.
// There is no bounds check: callers keep `i` below the element count.
template <typename T>
T element(const gguf::Value& v, std::size_t i) {
    T out;
    std::memcpy(&out, v.raw.data() + i * sizeof(T), sizeof(T));
    return out;
}

}  // namespace

Bundle::Bundle(std::vector<std::filesystem::path> paths) : paths_(std::move(paths)) {
    if (paths_.empty()) fail("no model files given");
    for (std::size_t f = 0; f < paths_.size(); ++f) {
        const std::filesystem::path& path = paths_[f];
        try {
            contexts_.push_back(gguf::read_metadata(path));
        } catch (const Error& e) {
            // The reason helps whoever has to look at a broken download.
            fail("cannot read gguf: " + path.string() + " (" + e.what() + ")");
        }
        const gguf::File& file = contexts_.back();
        for (std::size_t i = 0; i < file.kv.size(); ++i) {
            const std::string& key = file.kv[i].key;
            // Files may repeat "general." keys, and the value from the earliest path wins. Any
            // other key found in two files is an error, since it would be unclear which value
            // holds.
            const auto [it, inserted] = keys_.emplace(key, KeyRef{f, static_cast<std::int64_t>(i)});
            if (!inserted && key.rfind("general.", 0) != 0) {
                fail("duplicate key '" + key + "' in " + path.string());
            }
        }
        for (const gguf::TensorInfo& t : file.tensors) {
            // Offsets in the file count from its data section; adding data_offset makes them
            // absolute, as `read` needs.
            TensorEntry entry{t.name, f, file.data_offset + t.offset, t.size, t.type, t.ne};
            if (!tensors_.emplace(t.name, std::move(entry)).second) {
                fail("duplicate tensor '" + t.name + "' in " + path.string());
            }
        }
    }
}

Bundle::~Bundle() = default;

// Parses the whole metadata of the file to answer, and reports a malformed file as not having the
// key.
bool Bundle::file_has_key(const std::filesystem::path& path, std::string_view key) {
    try {
        return gguf::read_metadata(path).find_key(key) >= 0;
    } catch (const Error&) {
        return false;
    }
}

bool Bundle::has_key(std::string_view key) const { return keys_.find(key) != keys_.end(); }

Bundle::KeyRef Bundle::key(std::string_view key) const {
    const auto it = keys_.find(key);
    if (it == keys_.end()) fail("missing key '" + std::string(key) + "'");
    return it->second;
}

// The reference stays valid for the life of the bundle, as the parsed files are stored only during
// construction.
const gguf::Value& Bundle::value(std::string_view k) const {
    const KeyRef ref = key(k);
    return contexts_[ref.file].kv[static_cast<std::size_t>(ref.index)].value;
}

// Returns the low 32 bits of the stored value, so an i32 of -1 comes back as 4294967295.
std::uint32_t Bundle::u32(std::string_view k) const {
    const gguf::Value& v = value(k);
    switch (v.type) {
        case gguf::ValueType::U32:
        case gguf::ValueType::I32:
        case gguf::ValueType::U64:
            return static_cast<std::uint32_t>(v.bits);
        default:
            fail("key '" + std::string(k) + "' is not an integer");
    }
}

float Bundle::f32(std::string_view k) const {
    const gguf::Value& v = value(k);
    if (v.type != gguf::ValueType::F32) fail("key '" + std::string(k) + "' is not f32");
    return v.as_f32();
}

// The fallback covers only a missing key; a key of another type still fails.
std::string Bundle::str(std::string_view k, std::string_view fallback) const {
    if (!has_key(k)) return std::string(fallback);
    const gguf::Value& v = value(k);
    if (v.type != gguf::ValueType::String) fail("key '" + std::string(k) + "' is not a string");
    return v.str;
}

std::vector<std::uint8_t> Bundle::bytes(std::string_view k) const {
    const gguf::Value& v = value(k);
    if (v.type != gguf::ValueType::Array ||
        (v.elem_type != gguf::ValueType::U8 && v.elem_type != gguf::ValueType::I8)) {
        fail("key '" + std::string(k) + "' is not a byte array");
    }
    std::vector<std::uint8_t> out(v.raw.size());
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!out.empty()) std::memcpy(out.data(), v.raw.data(), out.size());
    return out;
}

std::vector<std::string> Bundle::strings(std::string_view k) const {
    const gguf::Value& v = value(k);
    if (v.type != gguf::ValueType::Array || v.elem_type != gguf::ValueType::String) {
        fail("key '" + std::string(k) + "' is not a string array");
    }
    return v.strings;
}

// Accepts four integer element types and gives signed 32-bit values. For 64-bit elements the low
// 32 bits are kept, so a stored -1 remains -1.
std::vector<std::int32_t> Bundle::ints(std::string_view k) const {
    const gguf::Value& v = value(k);
    std::vector<std::int32_t> out;
    if (v.type == gguf::ValueType::Array) {
        out.resize(v.count);
        switch (v.elem_type) {
            case gguf::ValueType::I32:
            case gguf::ValueType::U32:
                for (std::size_t i = 0; i < out.size(); ++i) out[i] = element<std::int32_t>(v, i);
                return out;
            case gguf::ValueType::I64:
            case gguf::ValueType::U64:
                for (std::size_t i = 0; i < out.size(); ++i) {
                    out[i] =
                        static_cast<std::int32_t>(static_cast<std::uint32_t>(element<std::uint64_t>(v, i)));
                }
                return out;
            default:
                break;
        }
    }
    // Reached both by values that are not arrays and by arrays of other element types, which leave
    // the switch through its default.
    fail("key '" + std::string(k) + "' is not an int array");
}

// Null when there is no such tensor; otherwise a pointer into the map, owned by the bundle.
const TensorEntry* Bundle::find(std::string_view name) const {
    const auto it = tensors_.find(name);
    return it == tensors_.end() ? nullptr : &it->second;
}

// Opens each file on first use and keeps its stream for later reads. `dst` must have room for
// entry.size bytes. Tensors of one file share a stream position, so calls on one bundle must not
// overlap.
void Bundle::read(const TensorEntry& entry, void* dst) {
    if (streams_.size() < paths_.size()) streams_.resize(paths_.size());
    auto& stream = streams_[entry.file];
    if (!stream) {
        auto s = std::make_unique<std::ifstream>(paths_[entry.file], std::ios::binary);
        if (!*s) fail("cannot open " + paths_[entry.file].string());
        stream = std::move(s);
    }
    // A short read leaves error flags on the kept stream, and with those set the next seek or read
    // would fail as well.
    stream->clear();
    stream->seekg(static_cast<std::streamoff>(entry.offset));
    stream->read(static_cast<char*>(dst), static_cast<std::streamsize>(entry.size));
    if (!*stream) fail("short read for tensor " + entry.name);
}

}  // namespace mt
