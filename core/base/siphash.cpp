/*
 * Hashes a byte stream with two 64-bit keys, one round per 8-byte word and three at the end.
 * SipHash13 gathers bytes into little-endian words, and State does the mixing on a copy of its
 * four variables. How the input is split between calls does not affect the result.
 */
#include "core/base/siphash.hpp"

#include <bit>

namespace ovisto {

namespace {

struct State {
    std::uint64_t v0, v1, v2, v3;

    // Each step uses values changed by the ones before, so reordering them changes every stored
    // hash.
    void round() noexcept {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    void word(std::uint64_t m) noexcept {
        v3 ^= m;
        round();
        v0 ^= m;
    }
    std::uint64_t finish(std::uint64_t tail, std::uint64_t length) noexcept {
        // At most seven bytes are pending, which leaves the top byte free for the length modulo
        // 256. After bytes 01 02 03 the last word is 0x0300000000030201.
        word(tail | ((length & 0xFF) << 56));
        v2 ^= 0xFF;
        round();
        round();
        round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

}  // namespace

SipHash13::SipHash13(std::uint64_t k0, std::uint64_t k1) noexcept
    : v0_(k0 ^ 0x736f6d6570736575ull), v1_(k1 ^ 0x646f72616e646f6dull), v2_(k0 ^ 0x6c7967656e657261ull),
      v3_(k1 ^ 0x7465646279746573ull) {}

void SipHash13::word(std::uint64_t m) noexcept {
    State s{v0_, v1_, v2_, v3_};
    s.word(m);
    v0_ = s.v0;
    v1_ = s.v1;
    v2_ = s.v2;
    v3_ = s.v3;
}

void SipHash13::byte(std::uint8_t b) noexcept {
    // The position in the stream picks the shift: the third byte, at length 2, moves up 16 bits.
    tail_ |= static_cast<std::uint64_t>(b) << (8 * (length_ % 8));
    ++length_;
    if (length_ % 8 == 0) {
        word(tail_);
        tail_ = 0;
    }
}

void SipHash13::update(std::span<const std::uint8_t> bytes) noexcept {
    std::size_t i = 0;
    while (i < bytes.size() && length_ % 8 != 0) byte(bytes[i++]);
    // Any word begun earlier is complete by now, so tail_ is zero and whole words can bypass it.
    // With 3 bytes pending, a 10-byte piece gives 5 to that word and leaves 5 for the tail.
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t m = 0;
        // Assembled by shifts, so the value is the same on machines of either byte order.
        for (int b = 0; b < 8; ++b) m |= static_cast<std::uint64_t>(bytes[i + std::size_t(b)]) << (8 * b);
        word(m);
        length_ += 8;
    }
    while (i < bytes.size()) byte(bytes[i++]);
}

void SipHash13::update(std::string_view bytes) noexcept {
    update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::uint64_t SipHash13::finish() const noexcept {
    // Works on a copy, so more bytes can be added after a hash is taken.
    State s{v0_, v1_, v2_, v3_};
    return s.finish(tail_, length_);
}

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0, std::uint64_t k1) noexcept {
    SipHash13 h(k0, k1);
    h.update(bytes);
    return h.finish();
}

}  // namespace ovisto
