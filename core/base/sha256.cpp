/*
 * Computes SHA-256 digests through OpenSSL and writes them as hex text. Sha256 owns the running
 * context, update feeds it, and hex_digest consumes it, so one object yields one digest. The
 * string and file helpers both go through that same sequence.
 */
#include "core/base/sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <vector>

namespace ovisto {

struct Sha256::Impl {
    EVP_MD_CTX* ctx = nullptr;
    // Freeing a null context is allowed, so this also holds when the constructor throws because
    // none was allocated.
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    impl_->ctx = EVP_MD_CTX_new();
    // Only an exhausted allocator gets here; that is our bug-level failure, not the input's.
    if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot start a SHA-256 computation");
}

// Defaulted here rather than in the header, because unique_ptr needs the complete Impl to delete
// it.
Sha256::~Sha256() = default;
// The source is left with a null impl_, so it must not be updated or finished afterwards.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}

// Taken by value because finishing ends the context; as copying is deleted, callers must move
// their object in.
std::string hex_digest(Sha256 running) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(running.impl_->ctx, digest, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned i = 0; i < len; ++i) {
        // High half first: byte 0xAF gives 10 and 15, written as "af". The 32 digest bytes become
        // 64 characters.
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return hex_digest(std::move(h));
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Unexpected(CoreError::io_errno(path));
    Sha256 h;
    std::vector<char> buf(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            // A signal interrupted the read before any data came, so it is simply tried again.
            if (errno == EINTR) continue;
            // Built before close, which may overwrite errno.
            CoreError e = CoreError::io_errno(path);
            ::close(fd);
            return Unexpected(std::move(e));
        }
        if (n == 0) break;
        // A read may return less than the buffer holds, so only the first n bytes count.
        h.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    return hex_digest(std::move(h));
}

// Upper case passes here although hex_digest writes lower case, so an accepted text may still
// differ from an equal digest in a plain comparison.
bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

}  // namespace ovisto
