/*
 * Reads and writes the GGUF container. Parsing goes through a Source, over memory or a file, that
 * knows how many bytes are left; `parse_source` takes the header, the keys and the tensor
 * descriptions in file order, and checks each length against a limit and the remaining bytes
 * before allocating for it. The result describes where tensor data lies but does not hold it. The
 * Writer collects keys and tensors in memory and lays them out in the same order, with offsets
 * that the parser accepts.
 */
#include "gguf.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "error.hpp"
#include "limits.hpp"

namespace mt::gguf {

namespace {

constexpr std::uint32_t kMagic = 0x46554747;  // "GGUF" read little-endian

// Bytes in, with the count of bytes left always known, so every length can be
// checked before anything is allocated for it.
class Source {
public:
    virtual ~Source() = default;
    std::uint64_t pos() const { return pos_; }
    std::uint64_t size() const { return size_; }
    std::uint64_t left() const { return size_ - pos_; }
    // The position moves only after the fetch, because SpanSource uses it as the place to copy
    // from.
    void read(void* dst, std::uint64_t n, const char* what) {
        if (n > left()) fail(std::string("file ends inside ") + what);
        if (n == 0) return;  // empty strings and arrays have no buffer to fill
        fetch(dst, n);
        pos_ += n;
    }
    void skip(std::uint64_t n, const char* what) {
        if (n > left()) fail(std::string("file ends inside ") + what);
        seek(pos_ + n);
        pos_ += n;
    }

protected:
    virtual void fetch(void* dst, std::uint64_t n) = 0;
    virtual void seek(std::uint64_t to) = 0;
    std::uint64_t pos_ = 0;
    std::uint64_t size_ = 0;
};

// A view of memory it does not own. Seeking needs no work here, since fetching always starts from
// the current position.
class SpanSource final : public Source {
public:
    explicit SpanSource(std::span<const std::byte> bytes) : bytes_(bytes) { size_ = bytes.size(); }

private:
    void fetch(void* dst, std::uint64_t n) override { std::memcpy(dst, bytes_.data() + pos_, n); }
    void seek(std::uint64_t) override {}
    std::span<const std::byte> bytes_;
};

// Borrows an open FILE whose position has to match `pos_`, so it must be handed over at its start.
class FileSource final : public Source {
public:
    FileSource(std::FILE* f, std::uint64_t size) : f_(f) { size_ = size; }

private:
    void fetch(void* dst, std::uint64_t n) override {
        if (std::fread(dst, 1, n, f_) != n) fail("read error");
    }
    void seek(std::uint64_t to) override {
        if (std::fseek(f_, static_cast<long>(to), SEEK_SET) != 0) fail("seek error");
    }
    std::FILE* f_;
};

// Copies the bytes without swapping them, so the host has to use the byte order of the file.
template <typename T>
T read_scalar(Source& src, const char* what) {
    T v;
    src.read(&v, sizeof v, what);
    return v;
}

// The length is only a claim by the file. It is held against the limit and then the bytes left
// before the string is created, so an absurd length ends in an error and not in a huge allocation.
std::string read_string(Source& src, std::uint64_t cap, const char* what) {
    const auto len = read_scalar<std::uint64_t>(src, what);
    if (len > cap)
        fail(std::string(what) + " of " + std::to_string(len) + " bytes exceeds the limit of " +
             std::to_string(cap));
    if (len > src.left()) fail(std::string("file ends inside ") + what);
    std::string s(len, '\0');
    src.read(s.data(), len, what);
    return s;
}

// What the metadata of one file may take in memory, charged before each allocation.
class Budget {
public:
    // Compares before subtracting, so the unsigned remainder cannot wrap around.
    void take(std::uint64_t bytes, const std::string& key) {
        if (bytes > left_) {
            fail("key '" + key + "' takes the metadata of the file past the limit of " +
                 std::to_string(limits::kGgufMaxMetadataBytes) + " bytes in memory");
        }
        left_ -= bytes;
    }

private:
    std::uint64_t left_ = limits::kGgufMaxMetadataBytes;
};

// Heap bytes of a string of `len` bytes beyond its object (short strings live inside it).
std::uint64_t heap_bytes(std::uint64_t len) { return len < sizeof(std::string) / 2 ? 0 : len + 1; }

// Relies on the type numbers running without gaps from 0 to F64, the highest.
bool valid_type(std::uint32_t raw) { return raw <= static_cast<std::uint32_t>(ValueType::F64); }

// Fills the fields that fit the type: `str` for a string, `bits` for a scalar, and for an array
// `count` with either `strings` or the packed bytes in `raw`. The key serves only for error
// messages.
Value read_value(Source& src, ValueType type, const std::string& key, Budget& budget) {
    Value v;
    v.type = type;
    if (type == ValueType::String) {
        v.str = read_string(src, limits::kGgufMaxStringBytes, "a string value");
        budget.take(heap_bytes(v.str.size()), key);
        return v;
    }
    if (type != ValueType::Array) {
        const std::size_t n = scalar_bytes(type);
        // Only the first n bytes of the 64-bit field are written, which are its low bytes on a
        // little-endian host.
        src.read(&v.bits, n, "a value");
        if (type == ValueType::Bool && v.bits > 1)
            fail("key '" + key + "' has a bool value of " + std::to_string(v.bits));
        return v;
    }
    const auto elem_raw = read_scalar<std::uint32_t>(src, "an array type");
    if (!valid_type(elem_raw))
        fail("key '" + key + "' has an array of unknown type " + std::to_string(elem_raw));
    v.elem_type = static_cast<ValueType>(elem_raw);
    // Strings are handled separately below, so with arrays refused here the element size used as a
    // divisor further down cannot be 0.
    if (v.elem_type == ValueType::Array) fail("key '" + key + "' holds nested arrays");
    v.count = read_scalar<std::uint64_t>(src, "an array length");
    if (v.count > limits::kGgufMaxArrayElements) {
        fail("key '" + key + "' has " + std::to_string(v.count) + " elements, more than the limit of " +
             std::to_string(limits::kGgufMaxArrayElements));
    }
    if (v.elem_type == ValueType::String) {
        if (v.count > limits::kGgufMaxStringArrayElements) {
            fail("key '" + key + "' has " + std::to_string(v.count) + " strings, more than the limit of " +
                 std::to_string(limits::kGgufMaxStringArrayElements));
        }
        // Every string takes at least its 8-byte length. The array grows as it is read: the
        // count is a claim, and a string in memory costs several times its bytes on disk.
        // The string objects are charged at once (so the array can be reserved), each
        // string's own bytes as it is read.
        budget.take(v.count * sizeof(std::string), key);
        // With 100 bytes left, at most 12 strings can follow.
        if (v.count > src.left() / 8) fail("file ends inside the array of key '" + key + "'");
        v.strings.reserve(v.count);
        for (std::uint64_t i = 0; i < v.count; ++i) {
            v.strings.push_back(read_string(src, limits::kGgufMaxStringBytes, "a string value"));
            budget.take(heap_bytes(v.strings.back().size()), key);
        }
        return v;
    }
    const std::size_t esize = scalar_bytes(v.elem_type);
    // Dividing the bytes left avoids a product that could overflow. With 100 bytes left, a u32
    // array may claim up to 25 elements, and the multiplications after this check stay within the
    // file size.
    if (v.count > src.left() / esize) fail("file ends inside the array of key '" + key + "'");
    budget.take(v.count * esize, key);
    v.raw.resize(v.count * esize);
    src.read(v.raw.data(), v.raw.size(), "an array");
    return v;
}

// Serves only the error message for unsupported tensor types: a type listed here is reported by
// name, others by number.
const char* ggml_type_name(std::uint32_t raw) {
    switch (raw) {
        case 3:
            return "q4_1";
        case 6:
            return "q5_0";
        case 7:
            return "q5_1";
        case 9:
            return "q8_1";
        case 10:
            return "q2_k";
        case 11:
            return "q3_k";
        case 12:
            return "q4_k";
        case 13:
            return "q5_k";
        case 14:
            return "q6_k";
        case 15:
            return "q8_k";
        case 24:
            return "i8";
        case 25:
            return "i16";
        case 28:
            return "f64";
        default:
            return nullptr;
    }
}

// The sections are read strictly in sequence, as nothing in the file says where the next one
// starts. The keys must come first for another reason too: the alignment among them decides which
// tensor offsets are valid.
File parse_source(Source& src) {
    File file;
    file.file_size = src.size();
    const auto magic = read_scalar<std::uint32_t>(src, "the header");
    if (magic != kMagic) fail("not a GGUF file");
    file.version = read_scalar<std::uint32_t>(src, "the header");
    // Version 1 stored its counts and lengths in 32 bits, which the 64-bit reads below would
    // misread.
    if (file.version != 2 && file.version != 3)
        fail("unsupported GGUF version " + std::to_string(file.version));
    const auto n_tensors = read_scalar<std::uint64_t>(src, "the header");
    const auto n_kv = read_scalar<std::uint64_t>(src, "the header");
    // A key takes at least 12 bytes (length and type), a tensor description 24.
    if (n_kv > limits::kGgufMaxKeys || n_kv > src.left() / 12) {
        fail("key count " + std::to_string(n_kv) + " does not fit the file");
    }
    if (n_tensors > limits::kGgufMaxTensors || n_tensors > src.left() / 24) {
        fail("tensor count " + std::to_string(n_tensors) + " does not fit the file");
    }

    file.kv.reserve(n_kv);
    // One budget covers all keys of the file, so many moderate values are limited as well as a
    // single large one.
    Budget budget;
    for (std::uint64_t i = 0; i < n_kv; ++i) {
        KeyValue kv;
        kv.key = read_string(src, limits::kGgufMaxKeyBytes, "a key");
        budget.take(heap_bytes(kv.key.size()), kv.key);
        const auto raw = read_scalar<std::uint32_t>(src, "a value type");
        if (!valid_type(raw)) fail("key '" + kv.key + "' has unknown value type " + std::to_string(raw));
        kv.value = read_value(src, static_cast<ValueType>(raw), kv.key, budget);
        // The current size of `kv` is the index this pair is about to get, so the entry is made
        // before the push, while the key has not been moved away.
        if (!file.key_index.emplace(kv.key, file.kv.size()).second) fail("duplicate key '" + kv.key + "'");
        file.kv.push_back(std::move(kv));
    }

    // When the key is absent, the alignment that `file` started with stays in force.
    const std::int64_t align_key = file.find_key("general.alignment");
    if (align_key >= 0) {
        const Value& v = file.kv[static_cast<std::size_t>(align_key)].value;
        if (v.type != ValueType::U32) fail("general.alignment is not u32");
        // Clearing the lowest set bit leaves 0 only for a power of two: 32 & 31 is 0, while 48 &
        // 47 is 32. Zero would pass that test, so it is refused separately; it would also be a
        // divisor below.
        if (v.bits == 0 || (v.bits & (v.bits - 1)) != 0 || v.bits > limits::kGgufMaxAlignment) {
            fail("general.alignment " + std::to_string(v.bits) + " is not a power of two up to " +
                 std::to_string(limits::kGgufMaxAlignment));
        }
        file.alignment = v.bits;
    }

    file.tensors.reserve(n_tensors);
    // Used only to detect repeated names.
    std::unordered_map<std::string, bool> names;
    for (std::uint64_t i = 0; i < n_tensors; ++i) {
        TensorInfo t;
        t.name = read_string(src, limits::kGgufMaxTensorNameBytes, "a tensor name");
        const auto n_dims = read_scalar<std::uint32_t>(src, "a tensor description");
        if (n_dims < 1 || n_dims > 4)
            fail("tensor '" + t.name + "' has " + std::to_string(n_dims) + " dimensions");
        t.n_dims = static_cast<int>(n_dims);
        std::uint64_t elements = 1;
        bool empty = false;
        for (std::uint32_t d = 0; d < n_dims; ++d) {
            const auto e = read_scalar<std::uint64_t>(src, "a tensor description");
            // Extents are stored signed, so larger values would turn negative.
            if (e > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                fail("tensor '" + t.name + "' has an extent of " + std::to_string(e));
            }
            t.ne[d] = static_cast<std::int64_t>(e);
            if (e == 0) empty = true;
        }
        // Skipped when an extent is 0, which would be a divisor here. The limit is divided by the
        // extent before multiplying, so the product is never formed if it would overflow.
        for (std::uint32_t d = 0; d < n_dims && !empty; ++d) {
            const auto e = static_cast<std::uint64_t>(t.ne[d]);
            if (elements > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / e) {
                fail("tensor '" + t.name + "' has too many elements");
            }
            elements *= e;
        }
        const auto type_raw = read_scalar<std::uint32_t>(src, "a tensor description");
        const auto type = dtype_from_raw(type_raw);
        if (!type) {
            const char* known = ggml_type_name(type_raw);
            fail("tensor '" + t.name + "' has type " +
                 (known ? std::string(known) : std::to_string(type_raw)) +
                 ", which this engine does not support");
        }
        t.type = *type;
        t.offset = read_scalar<std::uint64_t>(src, "a tensor description");
        const TypeInfo& info = type_info(t.type);
        // Block types pack a fixed number of elements together, and a row has to consist of whole
        // blocks. For a block of 32, a row of 96 passes as three blocks and a row of 100 is
        // refused.
        if (t.ne[0] % info.block != 0) {
            fail("tensor '" + t.name + "' has rows of " + std::to_string(t.ne[0]) + " elements, not whole " +
                 info.name + " blocks");
        }
        // Size = rows * row bytes, with overflow checks on both steps.
        const auto row = row_bytes_checked(t.type, t.ne[0]);
        // Everything beyond the first extent counts as rows: extents 64, 10 and 3 give 1920
        // elements and 30 rows. An empty tensor gets 0 without dividing, as its first extent may
        // be the one that is 0.
        const std::uint64_t rows = empty ? 0 : elements / static_cast<std::uint64_t>(t.ne[0]);
        if (!row || (rows != 0 && *row > std::numeric_limits<std::uint64_t>::max() / rows)) {
            fail("tensor '" + t.name + "' is too large");
        }
        t.size = empty ? 0 : *row * rows;
        // Offsets count from the start of the data section, which is itself aligned, so an aligned
        // offset is also aligned within the file.
        if (t.offset % file.alignment != 0)
            fail("tensor '" + t.name + "' is not aligned in the data section");
        if (!names.emplace(t.name, true).second) fail("duplicate tensor '" + t.name + "'");
        file.tensors.push_back(std::move(t));
    }

    const std::uint64_t pos = src.pos();
    // Rounds up to the alignment. With 32, position 100 becomes 128; position 128 stays, because
    // the outer remainder turns a full step of 32 into 0.
    const std::uint64_t data = pos + (file.alignment - pos % file.alignment) % file.alignment;
    file.data_offset = data;
    // A file without tensors may end right after its keys, with no padding up to the data section.
    if (!file.tensors.empty() && data > src.size()) fail("the data section starts past the end of the file");
    // The minimum keeps the unsigned subtraction from wrapping when such a file ends before the
    // data section.
    const std::uint64_t available = src.size() - std::min(data, src.size());
    for (const TensorInfo& t : file.tensors) {
        // The offset is tested first, so the subtraction cannot wrap, and offset plus size is
        // never added up, which could overflow.
        if (t.offset > available || t.size > available - t.offset) {
            fail("tensor '" + t.name + "' runs past the end of the file");
        }
    }
    return file;
}

}  // namespace

const char* value_type_name(ValueType type) {
    switch (type) {
        case ValueType::U8:
            return "u8";
        case ValueType::I8:
            return "i8";
        case ValueType::U16:
            return "u16";
        case ValueType::I16:
            return "i16";
        case ValueType::U32:
            return "u32";
        case ValueType::I32:
            return "i32";
        case ValueType::F32:
            return "f32";
        case ValueType::Bool:
            return "bool";
        case ValueType::String:
            return "string";
        case ValueType::Array:
            return "array";
        case ValueType::U64:
            return "u64";
        case ValueType::I64:
            return "i64";
        case ValueType::F64:
            return "f64";
    }
    // Reached only by a number that is no enumerator, such as one cast from an integer.
    return "?";
}

std::size_t scalar_bytes(ValueType type) {
    switch (type) {
        case ValueType::U8:
        case ValueType::I8:
        case ValueType::Bool:
            return 1;
        case ValueType::U16:
        case ValueType::I16:
            return 2;
        case ValueType::U32:
        case ValueType::I32:
        case ValueType::F32:
            return 4;
        case ValueType::U64:
        case ValueType::I64:
        case ValueType::F64:
            return 8;
        case ValueType::String:
        case ValueType::Array:
            // Neither has a fixed size, so 0 tells callers to handle them separately.
            return 0;
    }
    return 0;
}

// These builders fill Value by position: type, element type, bits, string, raw bytes, strings,
// count. For anything but an array the element type is just a filler.
Value Value::u32(std::uint32_t v) { return Value{ValueType::U32, ValueType::U8, v, {}, {}, {}, 0}; }
Value Value::i32(std::int32_t v) {
    // Goes through the unsigned 32-bit type so the sign is not extended: -1 is stored as
    // 0xFFFFFFFF, with the upper half of the field 0.
    return Value{ValueType::I32, ValueType::U8, static_cast<std::uint32_t>(v), {}, {}, {}, 0};
}
Value Value::u64(std::uint64_t v) { return Value{ValueType::U64, ValueType::U8, v, {}, {}, {}, 0}; }
Value Value::i64(std::int64_t v) {
    return Value{ValueType::I64, ValueType::U8, static_cast<std::uint64_t>(v), {}, {}, {}, 0};
}
Value Value::f32(float v) { return Value{ValueType::F32, ValueType::U8, bits_from_f32(v), {}, {}, {}, 0}; }
Value Value::boolean(bool v) { return Value{ValueType::Bool, ValueType::U8, v ? 1u : 0u, {}, {}, {}, 0}; }
Value Value::string(std::string v) {
    return Value{ValueType::String, ValueType::U8, 0, std::move(v), {}, {}, 0};
}
// The writer emits the count and the bytes as given, so `count` must equal the size of `elements`
// divided by the size of one element.
Value Value::array(ValueType elem, std::span<const std::byte> elements, std::uint64_t count) {
    return Value{
        ValueType::Array, elem, 0, {}, std::vector<std::byte>(elements.begin(), elements.end()), {}, count};
}
Value Value::string_array(std::vector<std::string> values) {
    // Taken before the vector is moved from.
    const std::uint64_t n = values.size();
    return Value{ValueType::Array, ValueType::String, 0, {}, {}, std::move(values), n};
}
// Meaningful only for an F32 value; the type is not checked here.
float Value::as_f32() const { return f32_from_bits(static_cast<std::uint32_t>(bits)); }

// Gives the index into `kv`, or -1 when the key is absent.
std::int64_t File::find_key(std::string_view key) const {
    const auto it = key_index.find(std::string(key));
    return it == key_index.end() ? -1 : static_cast<std::int64_t>(it->second);
}

// Searches linearly. The pointer refers into `tensors` and lasts only while that vector is
// unchanged.
const TensorInfo* File::find_tensor(std::string_view name) const {
    for (const TensorInfo& t : tensors) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

File parse(std::span<const std::byte> bytes) {
    SpanSource src(bytes);
    return parse_source(src);
}

File read_metadata(const std::filesystem::path& path) {
    // The deleter closes the file on every way out, including the exceptions thrown while parsing.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) fail("cannot open " + path.string());
    struct stat st {};
    // Only a regular file has a size that the length checks can be based on, so directories and
    // pipes are refused.
    if (fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) fail("cannot stat " + path.string());
    // Has to come before the first read. Parsing makes many tiny reads, which the 64 KiB buffer
    // gathers into fewer system calls.
    std::setvbuf(f.get(), nullptr, _IOFBF, 1 << 16);
    FileSource src(f.get(), static_cast<std::uint64_t>(st.st_size));
    return parse_source(src);
}

// --- writer

namespace {

void put(std::vector<std::byte>& out, const void* p, std::size_t n) {
    const auto* b = static_cast<const std::byte*>(p);
    out.insert(out.end(), b, b + n);
}
template <typename T>
void put_scalar(std::vector<std::byte>& out, T v) {
    put(out, &v, sizeof v);
}
void put_string(std::vector<std::byte>& out, const std::string& s) {
    put_scalar<std::uint64_t>(out, s.size());
    put(out, s.data(), s.size());
}
// Pads by the length of the whole output, so it aligns positions in the file.
void pad_to(std::vector<std::byte>& out, std::size_t alignment) {
    while (out.size() % alignment != 0) out.push_back(std::byte{0});
}

}  // namespace

// Replacing a value keeps the key at its place and avoids a second entry, which the parser would
// refuse.
void Writer::set(std::string key, Value value) {
    for (KeyValue& kv : kv_) {
        if (kv.key == key) {
            kv.value = std::move(value);
            return;
        }
    }
    kv_.push_back({std::move(key), std::move(value)});
}

// Copies the data, so the caller's buffer may go afterwards. The parser accepts one to four
// extents and derives the size from them and the type, so `data` has to be exactly that long.
void Writer::add_tensor(std::string name, DType type, std::span<const std::int64_t> ne,
                        std::span<const std::byte> data) {
    PendingTensor t;
    t.info.name = std::move(name);
    t.info.type = type;
    t.info.n_dims = static_cast<int>(ne.size());
    for (std::size_t d = 0; d < ne.size() && d < 4; ++d) t.info.ne[d] = ne[d];
    t.data.assign(data.begin(), data.end());
    t.info.size = t.data.size();
    tensors_.push_back(std::move(t));
}

std::vector<std::byte> Writer::bytes() const {
    std::vector<std::byte> out;
    put_scalar<std::uint32_t>(out, kMagic);
    put_scalar<std::uint32_t>(out, 3);
    put_scalar<std::uint64_t>(out, tensors_.size());
    // A copy, so the alignment key can be added to the output without changing the writer.
    std::vector<KeyValue> kv = kv_;
    // A reader that finds no alignment key assumes the default, so any other alignment has to be
    // recorded. A key set by the caller is left alone and must then name the alignment used here.
    if (alignment_ != limits::kGgufDefaultAlignment) {
        bool present = false;
        for (const KeyValue& k : kv) present = present || k.key == "general.alignment";
        if (!present) kv.push_back({"general.alignment", Value::u32(alignment_)});
    }
    // Written only now, because the key added above counts too.
    put_scalar<std::uint64_t>(out, kv.size());
    for (const KeyValue& k : kv) {
        put_string(out, k.key);
        put_scalar<std::uint32_t>(out, static_cast<std::uint32_t>(k.value.type));
        const Value& v = k.value;
        if (v.type == ValueType::String) {
            put_string(out, v.str);
        } else if (v.type == ValueType::Array) {
            put_scalar<std::uint32_t>(out, static_cast<std::uint32_t>(v.elem_type));
            put_scalar<std::uint64_t>(out, v.count);
            if (v.elem_type == ValueType::String) {
                for (const std::string& s : v.strings) put_string(out, s);
            } else {
                put(out, v.raw.data(), v.raw.size());
            }
        } else {
            // Writes the leading bytes of the field, the counterpart of how `read_value` fills it.
            put(out, &v.bits, scalar_bytes(v.type));
        }
    }
    std::uint64_t offset = 0;
    for (const PendingTensor& t : tensors_) {
        put_string(out, t.info.name);
        put_scalar<std::uint32_t>(out, static_cast<std::uint32_t>(t.info.n_dims));
        for (int d = 0; d < t.info.n_dims; ++d)
            put_scalar<std::uint64_t>(out, static_cast<std::uint64_t>(t.info.ne[d]));
        put_scalar<std::uint32_t>(out, static_cast<std::uint32_t>(t.info.type));
        put_scalar<std::uint64_t>(out, offset);
        // Advances by the size rounded up to the alignment. For sizes 100 and 40 at 32, the
        // offsets are 0 and 128, and a third tensor would start at 192. The padding after each
        // tensor below must follow the same rule, or the offsets would point to the wrong bytes.
        offset += (t.data.size() + alignment_ - 1) / alignment_ * alignment_;
    }
    // Places the data section at the next aligned position, where the parser computes its start.
    pad_to(out, alignment_);
    for (const PendingTensor& t : tensors_) {
        put(out, t.data.data(), t.data.size());
        pad_to(out, alignment_);
    }
    return out;
}

// Builds the whole file in memory first, so tensor data is held twice while writing.
void Writer::write(const std::filesystem::path& path) const {
    const std::vector<std::byte> data = bytes();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f || std::fwrite(data.data(), 1, data.size(), f.get()) != data.size()) {
        fail("cannot write " + path.string());
    }
    // Closed by hand because buffered bytes may reach the disk only now, and an error such as a
    // full disk would go unnoticed in the deleter. Releasing the pointer first prevents a second
    // close.
    if (std::fclose(f.release()) != 0) fail("cannot write " + path.string());
}

}  // namespace mt::gguf
