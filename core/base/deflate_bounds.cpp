/*
 * Walks a raw deflate stream block by block and decodes its Huffman symbols only to add up how
 * many bytes they stand for; no output is produced. Bits hands out the stream's bits, Code turns
 * them into symbols, and deflate_bounds loops over the blocks, passing each to the stored, fixed
 * or dynamic path. One running size is shared by all blocks, since a match may reach back into an
 * earlier one. Reading past the end gives zeros instead of failing, so the callers must ask past()
 * before they trust what they decoded.
 */
#include "core/base/deflate_bounds.hpp"

#include <array>
#include <cstddef>

namespace ovisto::zip {

namespace {

// Bits taken lowest first, as deflate packs them; past the stream's end it reads zeros, and
// `past` tells that bits were taken there.
class Bits {
public:
    // Keeps only a pointer into the text, which must outlive this object.
    explicit Bits(std::string_view s) : p_(reinterpret_cast<const unsigned char*>(s.data())), n_(s.size()) {}

    // A refill leaves at least 57 bits held, ample for the 16 that are the most asked for at once.
    // Looking beyond the end is no error, because a short last code is still looked up with 15
    // bits.
    std::uint32_t peek(unsigned k) {
        if (held_ < k) refill();
        return static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << k) - 1));
    }
    // Does not refill: at least `k` bits must already be held, as after a peek of `k` or more, or
    // `held_` would wrap around.
    void drop(unsigned k) {
        buffer_ >>= k;
        held_ -= k;
    }
    std::uint32_t take(unsigned k) {
        const std::uint32_t v = peek(k);
        drop(k);
        return v;
    }
    // Bits taken so far.
    std::uint64_t at() const { return next_ * std::uint64_t{8} - held_; }
    // The zeros loaded after the end count in `next_` too, so at() passes the stream's length only
    // once such bits are taken, not when they are merely loaded.
    bool past() const { return at() > n_ * std::uint64_t{8}; }

    // To the next byte boundary, then `bytes` whole bytes on; false when they are not there.
    bool skip_bytes(std::size_t bytes) {
        // Rounds up to a whole byte: bit 13 gives (13 + 7) / 8 = byte 2.
        const std::uint64_t byte = (at() + 7) / 8;
        // The first test keeps `n_ - byte` from wrapping below zero.
        if (byte > n_ || n_ - byte < bytes) return false;
        next_ = static_cast<std::size_t>(byte) + bytes;
        // The buffer may hold bytes from before the new position, so it is emptied and the next
        // peek loads afresh.
        buffer_ = 0;
        held_ = 0;
        return true;
    }
    // The two-byte little-endian value at the next byte boundary.
    std::uint32_t aligned_u16() {
        // Bytes are loaded whole, so the remainder is what is left of the current byte. After a
        // 3-bit header at the stream's start 61 bits are held: 5 are dropped and at() is 8.
        drop(held_ % 8);
        return take(16);
    }

private:
    void refill() {
        while (held_ <= 56) {
            // `next_` moves on even where a zero stands in for a byte; at() and past() depend on
            // that.
            buffer_ |= std::uint64_t{next_ < n_ ? p_[next_] : 0u} << held_;
            ++next_;
            held_ += 8;
        }
    }

    const unsigned char* p_;
    std::size_t n_;
    std::size_t next_ = 0;  // the next byte to load
    std::uint64_t buffer_ = 0;
    unsigned held_ = 0;
};

constexpr unsigned kMaxBits = 15;
// Codes this long or shorter are looked up at once; longer ones are decoded bit by bit.
constexpr unsigned kTableBits = 10;

// A canonical Huffman code: how many codes of each length, the symbols in code order, and a
// table by the next kTableBits bits of the stream of each short code's symbol and length.
struct Code {
    std::array<std::uint16_t, kMaxBits + 1> count{};
    std::array<std::uint16_t, 288> symbol{};
    std::array<std::uint16_t, std::size_t{1} << kTableBits> table{};  // symbol << 4 | length; 0 for none

    // False when the lengths oversubscribe the code.
    bool build(const std::uint8_t* lengths, unsigned n) {
        count.fill(0);
        table.fill(0);
        for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
        // Length 0 marks a symbol without a code; counted, it would shift the first code of every
        // length.
        count[0] = 0;
        int left = 1;
        for (unsigned len = 1; len <= kMaxBits; ++len) {
            // `left` is the number of codes still free at this length. Three codes of length 1
            // give 2 - 3 = -1, too many. Codes left free at the end are accepted, and decode gives
            // -1 when it meets one.
            left = left * 2 - count[len];
            if (left < 0) return false;
        }
        std::array<std::uint16_t, kMaxBits + 2> offset{};
        for (unsigned len = 1; len <= kMaxBits; ++len) offset[len + 1] = static_cast<std::uint16_t>(offset[len] + count[len]);
        std::array<std::uint32_t, kMaxBits + 1> next{};
        std::uint32_t code = 0;
        for (unsigned len = 1; len <= kMaxBits; ++len) {
            // The first code of each length follows from the counts. One code of length 1, one of
            // 2 and two of 3 start at binary 0, 10 and 110.
            code = (code + count[len - 1]) << 1;
            next[len] = code;
        }
        for (unsigned s = 0; s < n; ++s) {
            const unsigned len = lengths[s];
            if (len == 0) continue;
            symbol[offset[len]++] = static_cast<std::uint16_t>(s);
            const std::uint32_t c = next[len]++;
            if (len > kTableBits) continue;
            // Codes are packed from their highest bit, while a peeked value has the stream's first
            // bit lowest, so the table's index is the code reversed.
            std::uint32_t reversed = 0;
            for (unsigned b = 0; b < len; ++b) reversed |= ((c >> b) & 1u) << (len - 1 - b);
            // Fills every index whose low `len` bits are this code, whatever bits follow it: a
            // code of 8 bits takes 4 of the 1024 entries.
            for (std::uint32_t i = reversed; i < table.size(); i += std::uint32_t{1} << len) {
                // The length is at least 1, so even symbol 0 gives an entry other than 0, the mark
                // for none.
                table[i] = static_cast<std::uint16_t>(s << 4 | len);
            }
        }
        return true;
    }

    // The next symbol, or -1 when no code of the table comes next.
    int decode(Bits& bits) const {
        const std::uint32_t v = bits.peek(kMaxBits);
        if (const std::uint16_t e = table[v & (table.size() - 1)]) {
            bits.drop(e & 15u);
            return e >> 4;
        }
        // Codes too long for the table are matched one length at a time. `first` is the first code
        // of the current length and `index` the number of symbols with shorter codes, so `code -
        // first` counts on from `index`.
        int code = 0, first = 0, index = 0;
        for (unsigned len = 1; len <= kMaxBits; ++len) {
            code |= static_cast<int>((v >> (len - 1)) & 1u);
            const int c = count[len];
            if (code - c < first) {
                bits.drop(len);
                return symbol[static_cast<std::size_t>(index + (code - first))];
            }
            index += c;
            first = (first + c) << 1;
            code <<= 1;
        }
        return -1;
    }
};

// Indexed by symbol - 257, with the extra bits added to the base: symbol 266 is entry 9, base 13
// with one extra bit, so a length of 13 or 14.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by the distance symbol in the same way: symbol 4 has base 5 and one extra bit, a
// distance of 5 or 6.
constexpr std::array<std::uint16_t, 30> kDistanceBase = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                         33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The symbols of one coded block up to its end; `size` grows by what they inflate to.
bool walk_codes(Bits& bits, const Code& literals, const Code& distances, std::uint64_t& size) {
    for (;;) {
        const int s = literals.decode(bits);
        // The past() test also ends the loop: the zeros after the end could otherwise decode as
        // literals without limit.
        if (s < 0 || bits.past()) return false;
        if (s < 256) {
            ++size;
            continue;
        }
        if (s == 256) return true;
        const unsigned l = static_cast<unsigned>(s - 257);
        // The fixed code also has symbols 286 and 287, which stand for no length.
        if (l >= kLengthBase.size()) return false;
        const std::uint32_t length = kLengthBase[l] + bits.take(kLengthExtra[l]);
        const int d = distances.decode(bits);
        if (d < 0 || static_cast<unsigned>(d) >= kDistanceBase.size()) return false;
        const std::uint32_t distance = kDistanceBase[static_cast<unsigned>(d)] + bits.take(kDistanceExtra[static_cast<unsigned>(d)]);
        // `size` counts the output of all blocks so far, so a match may reach into earlier blocks
        // but not before the first byte.
        if (distance > size || bits.past()) return false;
        size += length;
    }
}

const std::pair<Code, Code>& fixed_codes() {
    static const std::pair<Code, Code> codes = [] {
        std::pair<Code, Code> c;
        std::array<std::uint8_t, 288> lengths{};
        for (unsigned s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        c.first.build(lengths.data(), 288);
        lengths.fill(5);
        // Only 30 of the 32 five-bit codes are given a symbol; the other two decode to -1 and fail
        // the walk.
        c.second.build(lengths.data(), 30);
        return c;
    }();
    return codes;
}

// The code tables a dynamic block's header gives; false when they are invalid.
bool read_codes(Bits& bits, Code& literals, Code& distances) {
    const unsigned nlen = bits.take(5) + 257;
    const unsigned ndist = bits.take(5) + 1;
    const unsigned ncode = bits.take(4) + 4;
    // The fields can give up to 288 and 32; with these limits the sum is at most 316 and fits in
    // `lengths`.
    if (nlen > 286 || ndist > 30) return false;
    static constexpr std::array<std::uint8_t, 19> kOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::array<std::uint8_t, 320> lengths{};
    // Lengths the header does not send stay 0, so those symbols have no code.
    for (unsigned i = 0; i < ncode; ++i) lengths[kOrder[i]] = static_cast<std::uint8_t>(bits.take(3));
    Code lencode;
    if (!lencode.build(lengths.data(), 19)) return false;
    lengths.fill(0);
    // Literal and distance lengths form one sequence, and a repeat may run from the first into the
    // second.
    for (unsigned i = 0; i < nlen + ndist;) {
        const int s = lencode.decode(bits);
        if (s < 0 || bits.past()) return false;
        if (s < 16) {
            lengths[i++] = static_cast<std::uint8_t>(s);
            continue;
        }
        std::uint8_t repeated = 0;
        unsigned times = 0;
        if (s == 16) {
            if (i == 0) return false;
            repeated = lengths[i - 1];
            times = 3 + bits.take(2);
        } else if (s == 17) {
            times = 3 + bits.take(3);
        } else {
            times = 11 + bits.take(7);
        }
        // Checked before the copy, so a repeat can't write beyond the announced lengths.
        if (i + times > nlen + ndist) return false;
        for (; times > 0; --times) lengths[i++] = repeated;
    }
    if (lengths[256] == 0) return false;  // a block that could not end
    return literals.build(lengths.data(), nlen) && distances.build(lengths.data() + nlen, ndist);
}

}  // namespace

std::optional<DeflateBounds> deflate_bounds(std::string_view stream) {
    Bits bits(stream);
    DeflateBounds out;
    Code literals, distances;
    for (bool last = false; !last;) {
        // Overwritten at each block, so the last one's start remains.
        out.last_block = bits.at();
        last = bits.take(1) != 0;
        const std::uint32_t type = bits.take(2);
        if (type == 0) {
            const std::uint32_t length = bits.aligned_u16();
            const std::uint32_t complement = bits.take(16);
            // A length of 5 needs the complement 0xFFFA. The content is skipped unread: with the
            // block at the stream's start it begins at byte 5, and the walk goes on at bit 80.
            if (bits.past() || (length ^ 0xffffu) != complement || !bits.skip_bytes(length)) return std::nullopt;
            out.size += length;
        } else if (type == 1) {
            const auto& [fixed_literals, fixed_distances] = fixed_codes();
            if (!walk_codes(bits, fixed_literals, fixed_distances, out.size)) return std::nullopt;
        } else if (type == 2) {
            if (!read_codes(bits, literals, distances) || !walk_codes(bits, literals, distances, out.size)) return std::nullopt;
        } else {
            return std::nullopt;
        }
        if (bits.past()) return std::nullopt;
    }
    out.end = bits.at();
    return out;
}

}  // namespace ovisto::zip
