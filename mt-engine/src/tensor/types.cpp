/*
 * Describes the storage formats of tensor elements and converts values between them. Size queries
 * go through one table of block lengths and block bytes, where plain types are blocks of one
 * element. The half-float conversions work on bit patterns and also produce the scale kept in each
 * quantised block. The quantisers take a row of floats block by block, and the turn functions
 * interleave the blocks of several Q8_0 rows and take single rows back out.
 */
#include "tensor/types.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace mt {

namespace {

const TypeInfo kF32{"f32", 1, 4};
const TypeInfo kF16{"f16", 1, 2};
const TypeInfo kBF16{"bf16", 1, 2};
const TypeInfo kI32{"i32", 1, 4};
const TypeInfo kI64{"i64", 1, 8};
const TypeInfo kQ8_0{"q8_0", kQuantBlock, sizeof(BlockQ8_0)};
const TypeInfo kQ4_0{"q4_0", kQuantBlock, sizeof(BlockQ4_0)};
// Same block size as Q8_0, since turning only rearranges bytes within a group of rows.
const TypeInfo kQ8_0_R16{"q8_0 turned", kQuantBlock, sizeof(BlockQ8_0)};

}  // namespace

// Q8_0_R16 has no raw code, so it cannot be obtained here; an unknown code gives nullopt.
std::optional<DType> dtype_from_raw(std::uint32_t raw) {
    switch (raw) {
        case 0:
            return DType::F32;
        case 1:
            return DType::F16;
        case 2:
            return DType::Q4_0;
        case 8:
            return DType::Q8_0;
        case 26:
            return DType::I32;
        case 27:
            return DType::I64;
        case 30:
            return DType::BF16;
        default:
            return std::nullopt;
    }
}

const TypeInfo& type_info(DType type) {
    switch (type) {
        case DType::F32:
            return kF32;
        case DType::F16:
            return kF16;
        case DType::BF16:
            return kBF16;
        case DType::I32:
            return kI32;
        case DType::I64:
            return kI64;
        case DType::Q8_0:
            return kQ8_0;
        case DType::Q4_0:
            return kQ4_0;
        case DType::Q8_0_R16:
            return kQ8_0_R16;
    }
    return kF32;
}

// Refuses a negative count, a partial block, or a byte size that does not fit size_t. The limit is
// divided rather than the product tested, because the product could already have wrapped.
std::optional<std::size_t> row_bytes_checked(DType type, std::int64_t n) {
    const TypeInfo& info = type_info(type);
    if (n < 0 || n % info.block != 0) return std::nullopt;
    const auto blocks = static_cast<std::uint64_t>(n / info.block);
    if (blocks > std::numeric_limits<std::size_t>::max() / info.block_bytes) return std::nullopt;
    return static_cast<std::size_t>(blocks * info.block_bytes);
}

// Unchecked counterpart of row_bytes_checked: n must be a non-negative multiple of the block, or
// the partial block is silently dropped.
std::size_t row_bytes(DType type, std::int64_t n) {
    const TypeInfo& info = type_info(type);
    return static_cast<std::size_t>(n / info.block) * info.block_bytes;
}

float f16_to_f32(std::uint16_t h) {
    const std::uint32_t sign = std::uint32_t(h & 0x8000) << 16;
    std::uint32_t exp = (h >> 10) & 0x1f;
    std::uint32_t mant = h & 0x3ff;
    if (exp == 0x1f) return f32_from_bits(sign | 0x7f800000u | (mant << 13));  // inf / nan
    if (exp == 0) {
        if (mant == 0) return f32_from_bits(sign);
        // Subnormal: value = mant * 2^-24.
        const float v = static_cast<float>(mant) * 5.9604644775390625e-8f;
        return sign ? -v : v;
    }
    // Rebiases the exponent from 15 to 127, hence 112: 0x3c00 has exponent 15, becomes 127, and
    // reads as 1.0.
    return f32_from_bits(sign | ((exp + 112) << 23) | (mant << 13));
}

std::uint16_t f32_to_f16(float f) {
    const std::uint32_t x = bits_from_f32(f);
    const std::uint16_t sign = static_cast<std::uint16_t>((x >> 16) & 0x8000);
    const std::uint32_t absx = x & 0x7fffffffu;
    if (absx >= 0x7f800000u) {  // inf or nan (nan keeps a payload bit)
        return sign | 0x7c00 | (absx > 0x7f800000u ? 0x200 : 0);
    }
    // The bound is 65520, halfway between the largest half, 65504, and 65536; the tie goes to
    // infinity.
    if (absx >= 0x477ff000u) return sign | 0x7c00;  // rounds past the largest half
    if (absx < 0x38800000u) {
        // Result is subnormal or zero: scale to units of 2^-24 and round to even.
        const float a = f32_from_bits(absx);
        const float scaled = a * 16777216.0f;  // exact: a power-of-two scaling
        // A value just under 2^-14 can round up to 1024, which is 0x400, the bit pattern of the
        // smallest normal half, so no special case is needed.
        const auto r = static_cast<std::uint32_t>(std::nearbyint(scaled));
        return sign | static_cast<std::uint16_t>(r);
    }
    const std::uint32_t mant = absx & 0x7fffff;
    std::uint32_t h = ((absx >> 23) - 112) << 10 | (mant >> 13);
    const std::uint32_t rest = mant & 0x1fff;
    // Rounds to nearest, ties to even: mantissa 0x1000 over exponent 0 is a tie on even 0x3c00 and
    // stays, while 0x3000 is a tie on odd 0x3c01 and becomes 0x3c02.
    if (rest > 0x1000 || (rest == 0x1000 && (h & 1))) ++h;  // carries into the exponent correctly
    return sign | static_cast<std::uint16_t>(h);
}

std::uint16_t f32_to_bf16(float f) {
    const std::uint32_t x = bits_from_f32(f);
    // NaN is handled before rounding: 0x7f800001 would otherwise lose its low bits and come out as
    // infinity.
    if ((x & 0x7fffffffu) > 0x7f800000u) return static_cast<std::uint16_t>((x >> 16) | 0x40);  // quiet nan
    // Adding the lowest kept bit breaks ties to even: 0x3f808000 gives 0x3f80, 0x3f818000 gives
    // 0x3f82.
    return static_cast<std::uint16_t>((x + 0x7fff + ((x >> 16) & 1)) >> 16);
}

// Works in place on kTurnRows consecutive rows of nblk blocks. The output overwrites rows still to
// be read, so scratch must hold a copy of the whole group.
void turn_q8_0(std::byte* group, std::int64_t nblk, std::byte* scratch) {
    const std::size_t row_bytes = static_cast<std::size_t>(nblk) * sizeof(BlockQ8_0);
    std::memcpy(scratch, group, kTurnRows * row_bytes);
    for (std::int64_t b = 0; b < nblk; ++b) {
        std::byte* out = group + static_cast<std::size_t>(b) * kTurnBlockBytes;
        for (int r = 0; r < kTurnRows; ++r) {
            BlockQ8_0 blk;
            std::memcpy(&blk, scratch + r * row_bytes + static_cast<std::size_t>(b) * sizeof(BlockQ8_0), sizeof blk);
            std::memcpy(out + 2 * r, &blk.d, 2);
            for (int e = 0; e < kQuantBlock; ++e) {
                const auto u = static_cast<std::uint8_t>(static_cast<std::uint8_t>(blk.qs[e]) ^ 0x80u);
                // After 32 bytes of scales, each 64-byte run holds four neighbouring elements from
                // every row: row 3, element 9 lands at 32 + 64 * 2 + 12 + 1 = 173. Flipping the
                // top bit stores the value plus 128 as unsigned, so -1 becomes 127.
                std::memcpy(out + 32 + 64 * (e / 4) + 4 * r + e % 4, &u, 1);
            }
        }
    }
}

// Inverse of turn_q8_0 for the one row r, below kTurnRows; the same XOR undoes the offset.
void unturn_q8_0_row(const std::byte* group, int r, std::int64_t nblk, BlockQ8_0* out) {
    for (std::int64_t b = 0; b < nblk; ++b) {
        const std::byte* in = group + static_cast<std::size_t>(b) * kTurnBlockBytes;
        std::memcpy(&out[b].d, in + 2 * r, 2);
        for (int e = 0; e < kQuantBlock; ++e) {
            std::uint8_t u;
            std::memcpy(&u, in + 32 + 64 * (e / 4) + 4 * r + e % 4, 1);
            out[b].qs[e] = static_cast<std::int8_t>(u ^ 0x80u);
        }
    }
}

void quantise_q8_0(const float* x, BlockQ8_0* out, std::int64_t n) {
    for (std::int64_t b = 0; b < n / kQuantBlock; ++b) {
        const float* v = x + b * kQuantBlock;
        float amax = 0.0f;
        for (int i = 0; i < kQuantBlock; ++i) amax = std::max(amax, std::fabs(v[i]));
        const float d = amax / 127.0f;
        // A block of zeros has d = 0, and an inverse of 0 keeps every level at 0 instead of
        // dividing by zero.
        const float id = d != 0.0f ? 1.0f / d : 0.0f;
        out[b].d = f32_to_f16(d);
        for (int i = 0; i < kQuantBlock; ++i) {
            // With a largest magnitude of 2.54, d is 0.02 and -1.0 becomes -50. The clamp keeps
            // rounding error in the product within the symmetric range.
            out[b].qs[i] = static_cast<std::int8_t>(std::lround(std::clamp(v[i] * id, -127.0f, 127.0f)));
        }
    }
}

void quantise_q4_0(const float* x, BlockQ4_0* out, std::int64_t n) {
    for (std::int64_t b = 0; b < n / kQuantBlock; ++b) {
        const float* v = x + b * kQuantBlock;
        // The element of largest magnitude maps to level -8 exactly, which
        // uses the full range on its side.
        float amax = 0.0f, peak = 0.0f;
        for (int i = 0; i < kQuantBlock; ++i) {
            if (std::fabs(v[i]) > amax) {
                amax = std::fabs(v[i]);
                peak = v[i];
            }
        }
        // The scale takes the opposite sign to the peak: for a peak of 4.0 it is -0.5.
        const float d = peak / -8.0f;
        const float id = d != 0.0f ? 1.0f / d : 0.0f;
        out[b].d = f32_to_f16(d);
        auto level = [&](float value) {
            // Levels are stored with 8 added: at d = -0.5, 4.0 gives 0, 1.0 gives 6, and -4.0
            // reaches 16 and is clamped to 15. A block of zeros stores 8 throughout.
            const float q = std::clamp(std::nearbyint(value * id) + 8.0f, 0.0f, 15.0f);
            return static_cast<std::uint8_t>(q);
        };
        for (int i = 0; i < kQuantBlock / 2; ++i) {
            // The low nibble holds element i, the high one element i + 16.
            out[b].qs[i] = static_cast<std::uint8_t>(level(v[i]) | (level(v[i + 16]) << 4));
        }
    }
}

}  // namespace mt
