#include "core/base/sha256.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <vector>

namespace ovisto {

struct Sha256::Impl {
    EVP_MD_CTX* ctx = nullptr;
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    impl_->ctx = EVP_MD_CTX_new();
    // Allocation failure of a few bytes is not a condition the program recovers from.
    if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) std::abort();
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}

std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(impl_->ctx, digest, &len);
    return hex_digest(digest, len);
}

std::string hex_digest(const unsigned char* digest, unsigned length) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0xF]);
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return h.hex();
}

Result<FileDigest> sha256_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Unexpected(CoreError::io_errno(path));
    Sha256 h;
    std::vector<char> buf(1 << 20);
    FileDigest out;
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const auto n = in.gcount();
        if (n > 0) {
            h.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
            out.size += static_cast<std::uint64_t>(n);
        }
    }
    if (in.bad()) return Unexpected(CoreError::io(path, std::make_error_code(std::errc::io_error)));
    out.hex = h.hex();
    return out;
}

}  // namespace ovisto
