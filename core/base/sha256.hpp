// SHA-256 of bytes and files, as 64 lowercase hex digits: the one digest the core uses for
// downloads, provenance records and the offline model store.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace ovisto {

// A running SHA-256 computation fed piece by piece; OpenSSL stays out of this header.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);

    struct Impl;

private:
    friend std::string hex_digest(Sha256 running);
    std::unique_ptr<Impl> impl_;
};

// Finishes the computation: 64 lowercase hex digits, two per byte.
std::string hex_digest(Sha256 running);
// The digest of a whole byte string.
std::string sha256_hex(std::string_view bytes);
// Streams the file through one 64 KiB buffer; Io naming the file when it cannot be read.
Result<std::string> sha256_file(const std::filesystem::path& path);
// 64 hexadecimal digits of either case.
bool is_sha256_hex(std::string_view text);

}  // namespace ovisto
