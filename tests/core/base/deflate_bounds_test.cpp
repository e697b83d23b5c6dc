#include "core/base/deflate_bounds.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/core/base/zip_check.hpp"
#include "tests/support/corpora.hpp"

namespace ovisto::zip {
namespace {

// What zlib finds inflating the stream a block at a time: where the last block starts, where
// it ends, the bytes it inflates to; none when zlib refuses the stream or it is cut short.
std::optional<DeflateBounds> zlib_bounds(const std::string& stream) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    DeflateBounds out;
    char buffer[64 * 1024];
    std::optional<DeflateBounds> found;
    for (int idle = 0;;) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        const uInt before = z.avail_in;
        const int rc = ::inflate(&z, Z_BLOCK);
        out.size += sizeof buffer - z.avail_out;
        idle = rc == Z_BUF_ERROR && z.avail_in == before && z.avail_out == sizeof buffer ? idle + 1 : 0;
        if ((rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) || idle > 1) break;
        // Stopped between blocks: the low bits say how many of the last byte taken are unread,
        // 64 that the block just ended was the last one.
        const std::uint64_t at = (stream.size() - z.avail_in) * std::uint64_t{8} - static_cast<unsigned>(z.data_type & 7);
        if (rc == Z_STREAM_END) break;
        if (z.data_type & 128) {
            if (z.data_type & 64) {
                out.end = at;
                found = out;
                break;
            }
            out.last_block = at;
        }
    }
    inflateEnd(&z);
    return found;
}

std::string zlib_deflate(const std::string& bytes, int level, int strategy) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(::deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string libdeflate_deflate(const std::string& bytes, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::string out(libdeflate_deflate_compress_bound(c, bytes.size()), '\0');
    out.resize(libdeflate_deflate_compress(c, bytes.data(), bytes.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

struct Stream {
    std::string label;
    std::string bytes;  // deflated
};

// Streams of every block type, short codes and long ones, many blocks and one, from both
// compressors the zip layer uses, over real markup, text, noise and runs of one letter.
std::vector<Stream> streams() {
    std::mt19937 rng(11);
    std::string noise(300 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    // Letters of very unequal frequencies, which give codes longer than ten bits.
    std::string skewed;
    for (int i = 0; i < 200000; ++i) {
        const unsigned r = rng() % 100000;
        skewed += static_cast<char>('a' + (r < 50000 ? 0 : r < 75000 ? 1 : r < 90000 ? 2 : 3 + (r % 23)));
    }
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"worksheet", test::zip_entry(test::shared_corpus("xlsx") / "issue.2301.xlsx", "xl/worksheets/sheet1.xml")},
        {"document", test::long_document(1200 * 1024)},
        {"noise", noise},
        {"skewed letters", skewed},
        {"one letter", std::string(300 * 1024, 'a')},
        {"one byte", "x"},
        {"empty", ""},
    };
    std::vector<Stream> out;
    for (const auto& [label, bytes] : inputs) {
        for (int level : {0, 1, 6, 9}) out.push_back({label + ", zlib " + std::to_string(level), zlib_deflate(bytes, level, Z_DEFAULT_STRATEGY)});
        out.push_back({label + ", zlib fixed codes", zlib_deflate(bytes, 6, Z_FIXED)});
        out.push_back({label + ", zlib Huffman only", zlib_deflate(bytes, 6, Z_HUFFMAN_ONLY)});
        out.push_back({label + ", zlib runs", zlib_deflate(bytes, 6, Z_RLE)});
        for (int level : {0, 1, 7, 8, 12}) out.push_back({label + ", libdeflate " + std::to_string(level), libdeflate_deflate(bytes, level)});
    }
    return out;
}

TEST(DeflateBounds, FindWhatZlibFindsBlockByBlock) {
    for (const Stream& s : streams()) {
        SCOPED_TRACE(s.label);
        const auto expected = zlib_bounds(s.bytes);
        ASSERT_TRUE(expected.has_value());
        const auto found = deflate_bounds(s.bytes);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->last_block, expected->last_block);
        EXPECT_EQ(found->end, expected->end);
        EXPECT_EQ(found->size, expected->size);
        // Bytes after the stream are not read as more of it.
        const auto followed = deflate_bounds(s.bytes + std::string("\x55\xaa", 2));
        ASSERT_TRUE(followed.has_value());
        EXPECT_EQ(followed->end, expected->end);
    }
}

// Every stream cut short is refused, as zlib refuses it. A stream with a bit flipped is never
// read past its bytes, and where zlib still reads it whole, the walk finds zlib's bounds.
TEST(DeflateBounds, CutShortIsRefusedAndDamageIsNeverReadPast) {
    std::mt19937 rng(5);
    for (const Stream& s : streams()) {
        if (s.bytes.size() < 4) continue;
        SCOPED_TRACE(s.label);
        for (std::size_t keep : {std::size_t{0}, std::size_t{1}, s.bytes.size() / 2, s.bytes.size() - 1}) {
            const std::string cut = s.bytes.substr(0, keep);
            EXPECT_FALSE(zlib_bounds(cut).has_value()) << keep;
            EXPECT_FALSE(deflate_bounds(cut).has_value()) << keep;
        }
        for (int i = 0; i < 24; ++i) {
            std::string damaged = s.bytes;
            // The headers are where the tables are: half of the damage falls in the first bytes.
            const std::size_t at = i % 2 ? rng() % std::min<std::size_t>(damaged.size(), 64) : rng() % damaged.size();
            damaged[at] = static_cast<char>(damaged[at] ^ static_cast<char>(1u << (rng() % 8)));
            const auto expected = zlib_bounds(damaged);
            const auto found = deflate_bounds(damaged);
            // zlib also refuses incomplete codes and distances past its window that the walk,
            // which only needs the bounds of streams deflate made, lets through.
            if (found && expected) {
                EXPECT_EQ(found->last_block, expected->last_block) << at;
                EXPECT_EQ(found->end, expected->end) << at;
                EXPECT_EQ(found->size, expected->size) << at;
            }
            if (!found) continue;
            EXPECT_LE(found->end, damaged.size() * 8) << at;
        }
    }
}

// Hand-made blocks: an empty stored block, a stored block whose length its complement
// contradicts, the reserved block type, a final fixed block of one literal.
TEST(DeflateBounds, HandMadeBlocks) {
    struct Case {
        const char* label;
        std::string bytes;
        std::optional<DeflateBounds> bounds;
    };
    const Case cases[] = {
        {"empty final stored block", std::string("\x01\x00\x00\xff\xff", 5), DeflateBounds{0, 40, 0}},
        {"stored block then empty final one", std::string("\x00\x02\x00\xfd\xff" "ab" "\x01\x00\x00\xff\xff", 12),
         DeflateBounds{56, 96, 2}},
        {"length against its complement", std::string("\x01\x02\x00\xfc\xff" "ab", 7), std::nullopt},
        {"stored bytes missing", std::string("\x01\x05\x00\xfa\xff" "ab", 7), std::nullopt},
        {"reserved block type", std::string("\x07\x00", 2), std::nullopt},
        // Final, fixed codes: 'a' (0x61 + 0x30 = 0x91 in eight bits), then the end code (seven zero bits).
        {"fixed block of one literal", std::string("\x4b\x04\x00", 3), DeflateBounds{0, 18, 1}},
        // Final, fixed codes: a match of three at distance one before any byte.
        {"a distance before the start", std::string("\x03\x02", 2), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto found = deflate_bounds(c.bytes);
        ASSERT_EQ(found.has_value(), c.bounds.has_value());
        if (!found) continue;
        EXPECT_EQ(found->last_block, c.bounds->last_block);
        EXPECT_EQ(found->end, c.bounds->end);
        EXPECT_EQ(found->size, c.bounds->size);
        const auto expected = zlib_bounds(c.bytes);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(found->end, expected->end);
        EXPECT_EQ(found->size, expected->size);
    }
}

}  // namespace
}  // namespace ovisto::zip
