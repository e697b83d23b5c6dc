// GGUF reading and writing: round trips, and hostile files that must fail with
// a clean message (never a crash, never an allocation sized by the file).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "error.hpp"
#include "gguf.hpp"
#include "limits.hpp"
#include "support/temp_dir.hpp"

namespace mt::gguf {
namespace {

// Checks GGUF writing and reading against each other, then feeds the parser files that are cut
// short or wrong in a chosen field. sample_file produces a valid file through Writer for the round
// trip, truncation and disk tests; Raw assembles bytes field by field for files with a chosen
// fault. error_of reduces a parse to its error text, empty for success, and the tests look for a
// telling part of it. The budget test writes its file to disk and goes through read_metadata.
std::vector<std::byte> sample_file(std::uint32_t alignment = 32) {
    Writer w(alignment);
    w.set("general.architecture", Value::string("m2m100"));
    w.set("mt.d_model", Value::u32(8));
    w.set("mt.norm_eps", Value::f32(1e-5f));
    w.set("mt.big", Value::u64(4294967301ull));
    const std::int64_t ints[] = {-1, 4294967297ll};
    w.set("mt.ints", Value::array_of<std::int64_t>(ValueType::I64, ints));
    w.set("tokenizer.pieces", Value::string_array({"<s>", "</s>", "▁a"}));
    const std::uint8_t blob[] = {1, 2, 3};
    w.set("tokenizer.model", Value::array_of<std::uint8_t>(ValueType::U8, blob));
    std::vector<float> f(8 * 3);
    // Each element equals its index, so a float read back from a byte offset tells which element
    // it was.
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = float(i);
    const std::int64_t ne_w[] = {8, 3};
    w.add_tensor("enc.0.attn_q.weight", DType::F32, ne_w, std::as_bytes(std::span<const float>(f)));
    // Two blocks of 32 values hold the 64 floats quantised below.
    std::vector<BlockQ8_0> q(2);
    std::vector<float> src(64, 0.25f);
    quantise_q8_0(src.data(), q.data(), 64);
    const std::int64_t ne_q[] = {64};
    w.add_tensor("dec.out_norm.weight", DType::Q8_0, ne_q, std::as_bytes(std::span<const BlockQ8_0>(q)));
    return w.bytes();
}

// Only Error counts as a clean failure. Something like std::bad_alloc from an oversized allocation
// is not caught and fails the test.
std::string error_of(std::span<const std::byte> bytes) {
    try {
        parse(bytes);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

TEST(Gguf, WriterAndReaderRoundTrip) {
    for (std::uint32_t alignment : {32u, 64u}) {
        const auto bytes = sample_file(alignment);
        const File f = parse(bytes);
        EXPECT_EQ(f.version, 3u);
        EXPECT_EQ(f.alignment, alignment);
        EXPECT_EQ(f.data_offset % alignment, 0u);
        // find_key returns a negative index for an absent key; cast to size_t that would become a
        // huge index, so the sign is checked first.
        ASSERT_GE(f.find_key("mt.d_model"), 0);
        EXPECT_EQ(f.kv[static_cast<std::size_t>(f.find_key("mt.d_model"))].value.bits, 8u);
        // Exact equality holds because the float's bits are stored and read back unchanged.
        EXPECT_EQ(f.kv[static_cast<std::size_t>(f.find_key("mt.norm_eps"))].value.as_f32(), 1e-5f);
        EXPECT_EQ(f.kv[static_cast<std::size_t>(f.find_key("general.architecture"))].value.str, "m2m100");
        const Value& pieces = f.kv[static_cast<std::size_t>(f.find_key("tokenizer.pieces"))].value;
        EXPECT_EQ(pieces.strings, (std::vector<std::string>{"<s>", "</s>", "▁a"}));
        ASSERT_EQ(f.tensors.size(), 2u);
        const TensorInfo* q = f.find_tensor("dec.out_norm.weight");
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->type, DType::Q8_0);
        // 64 values make two q8_0 blocks of 34 bytes each, 68 in total.
        EXPECT_EQ(q->size, 68u);
        EXPECT_EQ(q->offset % alignment, 0u);
        const TensorInfo* wq = f.find_tensor("enc.0.attn_q.weight");
        EXPECT_EQ(wq->n_dims, 2);
        EXPECT_EQ(wq->ne[1], 3);
        float v;
        // Tensor offsets count from data_offset, not from the start of the file. Skipping 5 * 4
        // bytes lands on element 5, whose value is 5.0. memcpy avoids reading a float through a
        // pointer that may not be aligned for it.
        std::memcpy(&v, bytes.data() + f.data_offset + wq->offset + 5 * 4, 4);
        EXPECT_EQ(v, 5.0f);
    }
}

TEST(Gguf, EveryTruncationFailsCleanly) {
    const auto bytes = sample_file();
    // The padding after the last tensor's data may go; nothing before it.
    const File full = parse(bytes);
    std::uint64_t needed = 0;
    // Takes the furthest end over all tensors, so the result does not depend on the order in which
    // they are listed.
    for (const TensorInfo& t : full.tensors) needed = std::max(needed, full.data_offset + t.offset + t.size);
    // The test needs real padding to drop: the q8_0 data is 68 bytes and the next multiple of 32
    // is 96. Without padding, the next check would only parse the full file again.
    ASSERT_LT(needed, bytes.size());
    EXPECT_TRUE(error_of(std::span(bytes.data(), needed)).empty());
    // Cuts at each length from 0 up to one byte short of the data, so cuts inside counts, names,
    // values and tensor data are all tried.
    for (std::size_t n = 0; n < needed; ++n) {
        const std::string err = error_of(std::span(bytes.data(), n));
        ASSERT_FALSE(err.empty()) << "prefix of " << n << " bytes parsed";
    }
}

// Builds a header by hand so each field can be made wrong.
struct Raw {
    std::vector<std::byte> b;
    // Appends v in the host's byte order, which matches GGUF's little-endian layout only on a
    // little-endian host. T sets the width on disk, so a bare literal must name its type: put(4)
    // would write an int where a 64-bit field may be due.
    template <typename T>
    Raw& put(T v) {
        const auto* p = reinterpret_cast<const std::byte*>(&v);
        b.insert(b.end(), p, p + sizeof v);
        return *this;
    }
    // A 64-bit length followed by the characters, with no terminator.
    Raw& str(const std::string& s) {
        put<std::uint64_t>(s.size());
        for (char c : s) b.push_back(std::byte(c));
        return *this;
    }
    // The tensor count comes before the key count, in the arguments and on disk alike.
    Raw& header(std::uint64_t tensors, std::uint64_t kv, std::uint32_t version = 3) {
        return put<std::uint32_t>(0x46554747).put(version).put(tensors).put(kv);
    }
    // The dimension count is taken from ne.size(), so an empty or five-element list gives a header
    // with a wrong count but a consistent layout.
    Raw& tensor(const std::string& name, std::vector<std::uint64_t> ne, std::uint32_t type,
                std::uint64_t offset) {
        str(name).put<std::uint32_t>(static_cast<std::uint32_t>(ne.size()));
        for (auto e : ne) put(e);
        return put(type).put(offset);
    }
    // The added bytes are zero. They give the parser enough to read, so that a case fails for its
    // intended reason and not because the file ended early.
    Raw& pad(std::size_t n) {
        b.resize(b.size() + n);
        return *this;
    }
};

// Each case has one main fault and keeps the fields around it plausible, so the expected text
// shows which check refused it.
TEST(Gguf, HostileHeadersFailWithTheirReason) {
    struct Case {
        const char* name;
        Raw raw;
        const char* message;  // a part of the error text
    };
    std::vector<Case> cases;
    cases.push_back(
        {"bad magic", Raw().put<std::uint32_t>(0x46554746).put<std::uint32_t>(3).pad(16), "not a GGUF file"});
    cases.push_back({"version 1", Raw().header(0, 0, 1), "unsupported GGUF version 1"});
    cases.push_back({"huge key count", Raw().header(0, 1ull << 40), "key count"});
    // The count is modest, but 1000 keys cannot fit in 64 bytes; it is weighed against the bytes
    // left.
    cases.push_back(
        {"key count beyond the bytes", Raw().header(0, 1000).pad(64), "key count 1000 does not fit"});
    // The largest 64-bit count: multiplied by an entry size it would wrap, so the check must not
    // rely on such a product.
    cases.push_back({"huge tensor count", Raw().header(~0ull, 0).pad(64), "tensor count"});
    cases.push_back(
        {"key longer than the file", Raw().header(0, 1).put<std::uint64_t>(1ull << 62).pad(8), "a key of"});
    cases.push_back({"string longer than the file",
                     Raw().header(0, 1).str("k").put<std::uint32_t>(8).put<std::uint64_t>(1000).pad(8),
                     "file ends inside a string"});
    cases.push_back({"array count beyond the file",
                     Raw()
                         .header(0, 1)
                         .str("k")
                         .put<std::uint32_t>(9)
                         .put<std::uint32_t>(6)
                         .put<std::uint64_t>(1ull << 27)
                         .pad(8),
                     "file ends inside the array"});
    // 2^20 strings are below the string array cap of 2^24, so what is reported is the lack of
    // bytes.
    cases.push_back({"string array beyond the file",
                     Raw()
                         .header(0, 1)
                         .str("k")
                         .put<std::uint32_t>(9)
                         .put<std::uint32_t>(8)
                         .put<std::uint64_t>(1ull << 20)
                         .pad(8),
                     "file ends inside the array"});
    // Each string costs four times its 8 bytes on disk in memory: the count has its own cap,
    // checked before anything is read or reserved.
    cases.push_back({"string array over its limit",
                     Raw()
                         .header(0, 1)
                         .str("k")
                         .put<std::uint32_t>(9)
                         .put<std::uint32_t>(8)
                         .put<std::uint64_t>((1ull << 24) + 1)
                         .pad(8),
                     "16777217 strings, more than the limit of 16777216"});
    // Under the per-array cap, but more string objects than the file's metadata budget holds:
    // refused on the count, before anything is read or reserved.
    cases.push_back({"string array over the file's budget",
                     Raw()
                         .header(0, 1)
                         .str("k")
                         .put<std::uint32_t>(9)
                         .put<std::uint32_t>(8)
                         .put<std::uint64_t>((1ull << 24) - 1)
                         .pad(8),
                     "past the limit of 268435456 bytes in memory"});
    cases.push_back(
        {"nested arrays",
         Raw().header(0, 1).str("k").put<std::uint32_t>(9).put<std::uint32_t>(9).put<std::uint64_t>(1).pad(
             16),
         "nested arrays"});
    cases.push_back({"unknown value type", Raw().header(0, 1).str("k").put<std::uint32_t>(13).pad(8),
                     "unknown value type 13"});
    // The two values differ, 1 and 2, but the repeated name alone is enough to refuse the file.
    cases.push_back({"duplicate key",
                     Raw()
                         .header(0, 2)
                         .str("k")
                         .put<std::uint32_t>(4)
                         .put<std::uint32_t>(1)
                         .str("k")
                         .put<std::uint32_t>(4)
                         .put<std::uint32_t>(2),
                     "duplicate key 'k'"});
    cases.push_back({"alignment not a power of two",
                     Raw().header(0, 1).str("general.alignment").put<std::uint32_t>(4).put<std::uint32_t>(48),
                     "general.alignment 48"});
    // 32 is a good alignment, so the value's type is the only thing wrong.
    cases.push_back(
        {"alignment of another type",
         Raw().header(0, 1).str("general.alignment").put<std::uint32_t>(10).put<std::uint64_t>(32),
         "general.alignment is not u32"});
    // All extents are 1, so the tensor has a single element and only the number of dimensions is
    // at fault.
    cases.push_back({"five dimensions", Raw().header(1, 0).tensor("t", {1, 1, 1, 1, 1}, 0, 0).pad(32),
                     "has 5 dimensions"});
    cases.push_back({"no dimensions", Raw().header(1, 0).tensor("t", {}, 0, 0).pad(32), "has 0 dimensions"});
    cases.push_back({"unsupported type", Raw().header(1, 0).tensor("w", {256}, 12, 0).pad(256),
                     "type q4_k, which this engine"});
    cases.push_back({"unknown type", Raw().header(1, 0).tensor("w", {4}, 99, 0).pad(64), "type 99"});
    // 40 values are one block of 32 and 8 left over.
    cases.push_back(
        {"partial block", Raw().header(1, 0).tensor("w", {40}, 8, 0).pad(128), "not whole q8_0 blocks"});
    // 2^32 * 2^32 is 2^64, which wraps to 0 in 64 bits; an unchecked product would pass as an
    // empty tensor.
    cases.push_back({"extent overflow",
                     Raw().header(1, 0).tensor("w", {1ull << 32, 1ull << 32}, 0, 0).pad(64),
                     "too many elements"});
    // 2^62 elements still fit a 64-bit count, but at 4 bytes each the size is 2^64 and wraps to 0.
    cases.push_back(
        {"size overflow", Raw().header(1, 0).tensor("w", {1ull << 62}, 0, 0).pad(64), "too large"});
    // All bits set reads as -1 once the extent is taken as signed.
    cases.push_back({"negative extent", Raw().header(1, 0).tensor("w", {~0ull}, 0, 0).pad(64), "extent of"});
    cases.push_back({"misaligned offset", Raw().header(1, 0).tensor("w", {4}, 0, 4).pad(64), "not aligned"});
    // 64 floats need 256 bytes and only 64 follow.
    cases.push_back(
        {"data past the end", Raw().header(1, 0).tensor("w", {64}, 0, 0).pad(64), "runs past the end"});
    // 2^60 is a multiple of 32, so the offset passes the alignment check and must be caught by the
    // range check.
    cases.push_back({"offset past the end", Raw().header(1, 0).tensor("w", {1}, 0, 1ull << 60).pad(64),
                     "runs past the end"});
    // Offsets 0 and 32 are both aligned and the data does not overlap, so only the name is wrong.
    cases.push_back({"duplicate tensor",
                     Raw().header(2, 0).tensor("w", {1}, 0, 0).tensor("w", {1}, 0, 32).pad(128),
                     "duplicate tensor 'w'"});
    for (const Case& c : cases) {
        // If the file parsed after all, err is empty and cannot contain the message, so the case
        // fails.
        const std::string err = error_of(c.raw.b);
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": got \"" << err << "\"";
    }
}

// One budget for all the arrays of a file: three string arrays, each far under its own cap
// and each read whole, add up past it; the third is refused as its count is read.
TEST(Gguf, ArraysOfOneFileShareOneMetadataBudget) {
    // A directory of its own: another run of the suite may be writing the same test's file.
    const ovisto::test::TempDir dir;
    const auto path = dir / "arrays.gguf";
    constexpr std::uint64_t kStrings = 3'000'000;  // 96 MB of string objects each
    // With 32-byte string objects, two arrays take 192,000,000 bytes, under the limit of
    // 268,435,456, and three take 288,000,000, over it. Where std::string is 24 bytes, three take
    // only 216,000,000 and the last assertion stops the build, so kStrings would have to grow.
    static_assert(kStrings < limits::kGgufMaxStringArrayElements);
    static_assert(2 * kStrings * sizeof(std::string) < limits::kGgufMaxMetadataBytes);
    static_assert(3 * kStrings * sizeof(std::string) > limits::kGgufMaxMetadataBytes);
    {
        // The enclosing block closes the stream, so all the data is in the file before
        // read_metadata opens it.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const Raw head = Raw().header(0, 3);
        out.write(reinterpret_cast<const char*>(head.b.data()), std::streamsize(head.b.size()));
        // One buffer of 24,000,000 bytes serves all three arrays, since every element is the same
        // 8 zero bytes.
        const std::vector<char> empty_strings(kStrings * 8, '\0');  // each a zero length
        for (int i = 0; i < 3; ++i) {
            const Raw array =
                Raw().str("tokenizer.list" + std::to_string(i)).put<std::uint32_t>(9).put<std::uint32_t>(8).put(kStrings);
            out.write(reinterpret_cast<const char*>(array.b.data()), std::streamsize(array.b.size()));
            out.write(empty_strings.data(), std::streamsize(empty_strings.size()));
        }
    }
    try {
        read_metadata(path);
        ADD_FAILURE() << "three arrays past the budget were read";
    } catch (const Error& e) {
        // Naming list2, the third array, shows that the first two were accepted and that the total
        // is what ran over.
        EXPECT_NE(std::string(e.what()).find("key 'tokenizer.list2' takes the metadata"), std::string::npos)
            << e.what();
    }
}

TEST(Gguf, ReadMetadataFromAFileAndMissingFile) {
    const ovisto::test::TempDir dir;
    const auto path = dir / "m.gguf";
    const auto bytes = sample_file();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const File f = read_metadata(path);
    // The size covers the whole file, including the padding after the last tensor.
    EXPECT_EQ(f.file_size, bytes.size());
    EXPECT_EQ(f.tensors.size(), 2u);
    EXPECT_THROW(read_metadata(dir / "absent.gguf"), Error);
    // Some systems let a directory be opened and fail only on reading it; this too must end as an
    // Error.
    EXPECT_THROW(read_metadata(dir.path()), Error);  // a directory
}

}  // namespace
}  // namespace mt::gguf
