// SipHash-1-3: a fast keyed 64-bit hash for cache keys and file names made from outside text.
// Its values name files on disk (the viewer's preview cache) and keys kept across runs, so they
// must never change.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ovisto {

class SipHash13 {
public:
    explicit SipHash13(std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;

    void byte(std::uint8_t b) noexcept;
    void update(std::span<const std::uint8_t> bytes) noexcept;
    void update(std::string_view bytes) noexcept;
    // The hash of everything given so far; the state is left as it was.
    [[nodiscard]] std::uint64_t finish() const noexcept;

private:
    void word(std::uint64_t m) noexcept;

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;
    std::uint64_t length_ = 0;
};

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;

}  // namespace ovisto
