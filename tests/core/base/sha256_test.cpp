#include "core/base/sha256.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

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
    EXPECT_EQ(h.hex(), abc_hex);

    const auto path = std::filesystem::temp_directory_path() / "ovisto-sha256-test.bin";
    const std::string big(3 << 20, 'x');  // more than one read buffer
    std::ofstream(path, std::ios::binary) << big;
    auto file = sha256_file(path);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->hex, sha256_hex(big));
    EXPECT_EQ(file->size, big.size());
    std::filesystem::remove(path);
    auto missing = sha256_file(path);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ErrorKind::Io);
}

}  // namespace
}  // namespace ovisto
