// SHA-256 digests as the program stores and compares them: 64 lowercase hexadecimal digits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace ovisto {

// A streaming digest: feed it in pieces, then take the hex text once.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::string_view bytes);
    // The digest of everything fed; the object is spent afterwards.
    std::string hex();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string sha256_hex(std::string_view bytes);
// The digest of a file read in pieces, with the number of bytes read.
struct FileDigest {
    std::string hex;
    std::uint64_t size = 0;
};
Result<FileDigest> sha256_file(const std::filesystem::path& path);
// Raw digest bytes as lowercase hex.
std::string hex_digest(const unsigned char* digest, unsigned length);

}  // namespace ovisto
