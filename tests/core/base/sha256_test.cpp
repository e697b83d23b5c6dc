/*
 * Checks that hashing in one call, in streamed pieces and from a file agree with each other or
 * with fixed digests, and how a missing file and a malformed hex digest are answered.
 */
#include "core/base/sha256.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace ovisto {
namespace {

TEST(Sha256, KnownDigestsWholeStreamedAndFromFiles) {
    const std::string abc_hex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(sha256_hex("abc"), abc_hex);
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    Sha256 h;
    h.update("a");
    h.update("");
    h.update("bc");
    EXPECT_EQ(hex_digest(std::move(h)), abc_hex);

    const auto path = std::filesystem::temp_directory_path() / "ovisto-sha256-test.bin";
    const std::string big(3 << 20, 'x');  // more than one read buffer
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is hashed.
    std::ofstream(path, std::ios::binary) << big;
    auto file = sha256_file(path);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(*file, sha256_hex(big));
    std::filesystem::remove(path);
    auto missing = sha256_file(path);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ErrorKind::Io);
    EXPECT_TRUE(is_sha256_hex(abc_hex));
    EXPECT_TRUE(is_sha256_hex("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
    EXPECT_FALSE(is_sha256_hex(abc_hex.substr(1)));
    // Dropping one digit leaves 63; the added g restores 64, so only the non-hex character can
    // cause this refusal.
    EXPECT_FALSE(is_sha256_hex(abc_hex.substr(1) + "g"));
}

}  // namespace
}  // namespace ovisto
