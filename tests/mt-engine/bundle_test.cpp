// A set of GGUF files as one store: key and tensor name spaces, getters, reads.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "bundle.hpp"
#include "error.hpp"

namespace mt {
namespace {

namespace fs = std::filesystem;
using gguf::Value;
using gguf::ValueType;

// Writes GGUF files with gguf::Writer, opens one or several as a Bundle, and checks what its
// getters, tensor lookup and reads return. Most cases start from core_file, whose values are
// picked to show how a getter narrows or refuses them. The fixture gives each test its own
// directory, and its error helper turns an expected failure into text, so messages are compared as
// plain strings.
class BundleTest : public ::testing::Test {
protected:
    // Clears what an earlier run may have left. The test's name is part of the path, so two tests
    // that both write core.gguf do not share a file.
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("bundle_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    fs::path write(const std::string& name, const gguf::Writer& w) {
        const fs::path p = dir_ / name;
        w.write(p);
        return p;
    }
    // Returns an empty string when nothing was thrown. Only Error is caught; another exception
    // type escapes and fails the test.
    static std::string error(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const Error& e) {
            return e.what();
        }
        return "";
    }
    fs::path dir_;
};

gguf::Writer core_file() {
    gguf::Writer w;
    w.set("general.architecture", Value::string("m2m100"));
    w.set("mt.d_model", Value::u32(16));
    w.set("mt.eps", Value::f32(0.5f));
    // This is 2^32 + 5, so its low 32 bits are 5.
    w.set("mt.wide", Value::u64(4294967301ull));
    w.set("mt.neg", Value::i32(-3));
    // The second value is 2^32 + 1, which becomes 1 when cut to 32 bits.
    const std::int64_t i64s[] = {-1, 4294967297ll};
    w.set("mt.i64s", Value::array_of<std::int64_t>(ValueType::I64, i64s));
    const std::uint32_t u32s[] = {7, 0xffffffffu};
    w.set("mt.u32s", Value::array_of<std::uint32_t>(ValueType::U32, u32s));
    // Signed on disk but read back as unsigned bytes: -2 becomes 256 - 2 = 254.
    const std::int8_t raw[] = {1, -2, 3};
    w.set("tokenizer.model", Value::array_of<std::int8_t>(ValueType::I8, raw));
    w.set("tokenizer.pieces", Value::string_array({"a", "b"}));
    const float data[] = {1, 2, 3, 4};
    const std::int64_t ne[] = {4};
    w.add_tensor("t.a", DType::F32, ne, std::as_bytes(std::span<const float>(data)));
    return w;
}

// Integer getters accept other integer widths and signs and keep the low 32 bits without a range
// check, while a wrong kind of value is an error.
TEST_F(BundleTest, GettersFollowTheirTypeRules) {
    Bundle b({write("core.gguf", core_file())});
    EXPECT_EQ(b.u32("mt.d_model"), 16u);
    EXPECT_EQ(b.u32("mt.wide"), 5u);
    EXPECT_EQ(b.u32("mt.neg"), static_cast<std::uint32_t>(-3));
    EXPECT_EQ(b.f32("mt.eps"), 0.5f);
    EXPECT_EQ(b.ints("mt.i64s"), (std::vector<std::int32_t>{-1, 1}));
    // 0xffffffff keeps its bits and reads as -1 in a signed 32-bit integer.
    EXPECT_EQ(b.ints("mt.u32s"), (std::vector<std::int32_t>{7, -1}));
    EXPECT_EQ(b.bytes("tokenizer.model"), (std::vector<std::uint8_t>{1, 254, 3}));
    EXPECT_EQ(b.strings("tokenizer.pieces"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(b.str("general.architecture", "x"), "m2m100");
    EXPECT_EQ(b.str("absent", ""), "");
    EXPECT_EQ(b.str("absent", "relu"), "relu");
    // Integers and floats are not converted into each other, in either direction.
    EXPECT_EQ(error([&] { b.u32("mt.eps"); }), "key 'mt.eps' is not an integer");
    EXPECT_EQ(error([&] { b.f32("mt.d_model"); }), "key 'mt.d_model' is not f32");
    EXPECT_EQ(error([&] { b.u32("nope"); }), "missing key 'nope'");
    EXPECT_EQ(error([&] { b.bytes("tokenizer.pieces"); }), "key 'tokenizer.pieces' is not a byte array");
    EXPECT_EQ(error([&] { b.ints("mt.d_model"); }), "key 'mt.d_model' is not an int array");
    EXPECT_EQ(error([&] { b.ints("tokenizer.pieces"); }), "key 'tokenizer.pieces' is not an int array");
    // The fallback covers only an absent key; a key that is present with another type still
    // throws.
    EXPECT_FALSE(error([&] { b.str("mt.d_model", ""); }).empty());
    EXPECT_FALSE(error([&] { b.strings("mt.i64s"); }).empty());
}

TEST_F(BundleTest, FilesShareGeneralKeysButNothingElse) {
    gguf::Writer second;
    // Repeats a key of the first file with another value, which is allowed for this name space.
    second.set("general.architecture", Value::string("other"));
    second.set("mt.extra", Value::u32(1));
    const float data[] = {9};
    const std::int64_t ne[] = {1};
    second.add_tensor("t.b", DType::F32, ne, std::as_bytes(std::span<const float>(data)));
    const fs::path p1 = write("a.gguf", core_file()), p2 = write("b.gguf", second);
    Bundle b({p1, p2});
    EXPECT_EQ(b.str("general.architecture", ""), "m2m100");  // the first file's value
    EXPECT_EQ(b.tensor_count(), 2u);
    ASSERT_NE(b.find("t.b"), nullptr);
    // File numbers count from 0 in the order of the paths, and read uses them to fetch the data
    // from the right file.
    EXPECT_EQ(b.find("t.b")->file, 1u);
    float v = 0;
    b.read(*b.find("t.b"), &v);
    EXPECT_EQ(v, 9.0f);

    gguf::Writer dup;
    dup.set("mt.d_model", Value::u32(32));
    const fs::path p3 = write("dup.gguf", dup);
    // The message names the later file, the one that brought the repeated key.
    EXPECT_EQ(error([&] { Bundle({p1, p3}); }), "duplicate key 'mt.d_model' in " + p3.string());
    gguf::Writer bare1, bare2;
    // "general" without a dot is not one of the shared "general." keys, so repeating it is refused
    // like any other key.
    bare1.set("general", Value::u32(1));
    bare2.set("general", Value::u32(2));
    const fs::path g1 = write("g1.gguf", bare1), g2 = write("g2.gguf", bare2);
    EXPECT_EQ(error([&] { Bundle({g1, g2}); }), "duplicate key 'general' in " + g2.string());
    gguf::Writer dupt;
    // Shape and data differ from the first file's t.a (one element against four), yet the name
    // alone makes it a duplicate.
    dupt.add_tensor("t.a", DType::F32, ne, std::as_bytes(std::span<const float>(data)));
    const fs::path p4 = write("dupt.gguf", dupt);
    EXPECT_EQ(error([&] { Bundle({p1, p4}); }), "duplicate tensor 't.a' in " + p4.string());
}

TEST_F(BundleTest, OpeningFailures) {
    EXPECT_EQ(error([] { Bundle(std::vector<fs::path>{}); }), "no model files given");
    const fs::path junk = dir_ / "junk.gguf";
    std::FILE* f = std::fopen(junk.c_str(), "wb");
    std::fputs("not a model at all, just text", f);
    std::fclose(f);
    // Only the start of the message is fixed; rfind at position 0 returns 0 exactly when the text
    // begins with this prefix.
    EXPECT_EQ(error([&] { Bundle({junk}); }).rfind("cannot read gguf: " + junk.string(), 0), 0u);
    EXPECT_EQ(error([&] { Bundle({dir_ / "missing.gguf"}); }).rfind("cannot read gguf: ", 0), 0u);
    EXPECT_TRUE(Bundle::file_has_key(write("c.gguf", core_file()), "mt.d_model"));
    // The static probe answers false for an unreadable or absent file, where opening the same file
    // as a Bundle throws.
    EXPECT_FALSE(Bundle::file_has_key(junk, "mt.d_model"));
    EXPECT_FALSE(Bundle::file_has_key(dir_ / "missing.gguf", "mt.d_model"));
}

TEST_F(BundleTest, ReadingATensorCutOffAfterOpeningIsAShortRead) {
    const fs::path p = write("core.gguf", core_file());
    Bundle b({p});
    // The entry comes from the open bundle, so its size still describes the whole file after the
    // cut below.
    const TensorEntry& e = *b.find("t.a");
    // The tensor holds four floats, 16 bytes, and the file now ends 8 bytes after its start.
    // Opening succeeded on the full file, so only read can notice.
    fs::resize_file(p, e.offset + 8);
    float out[4];
    EXPECT_EQ(error([&] { b.read(e, out); }), "short read for tensor t.a");
}

}  // namespace
}  // namespace mt
