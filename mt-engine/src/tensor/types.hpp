// Element types of tensors, with GGUF's type numbers and byte layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace mt {

// The numbers are the ones GGUF files store.
enum class DType : std::uint32_t {
    F32 = 0,
    F16 = 1,
    Q4_0 = 2,
    Q8_0 = 8,
    I32 = 26,
    I64 = 27,
    BF16 = 30,
};

inline constexpr std::int64_t kQuantBlock = 32;

// 32 weights sharing one half-precision scale: value = qs[i] * d.
struct BlockQ8_0 {
    std::uint16_t d;
    std::int8_t qs[kQuantBlock];
};
static_assert(sizeof(BlockQ8_0) == 34);

// 32 weights as nibbles: element i < 16 is the low nibble of qs[i], element
// i >= 16 the high nibble of qs[i - 16]; value = (nibble - 8) * d.
struct BlockQ4_0 {
    std::uint16_t d;
    std::uint8_t qs[kQuantBlock / 2];
};
static_assert(sizeof(BlockQ4_0) == 18);

struct TypeInfo {
    const char* name;
    std::int64_t block;       // elements per block (1 for plain types)
    std::size_t block_bytes;  // bytes per block
};

// Known to this engine? Any other number found in a file is refused by name.
std::optional<DType> dtype_from_raw(std::uint32_t raw);
const TypeInfo& type_info(DType type);
inline const char* type_name(DType type) { return type_info(type).name; }
inline bool is_quantised(DType type) { return type_info(type).block > 1; }
inline std::size_t element_bytes(DType type) { return type_info(type).block_bytes; }  // plain types only

// Bytes of n consecutive elements; n must be a multiple of the block size.
// Returns nullopt on overflow or a partial block.
std::optional<std::size_t> row_bytes_checked(DType type, std::int64_t n);
std::size_t row_bytes(DType type, std::int64_t n);

// IEEE half and bfloat16, round to nearest even.
inline float f32_from_bits(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
inline std::uint32_t bits_from_f32(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}
float f16_to_f32(std::uint16_t h);
std::uint16_t f32_to_f16(float f);
inline float bf16_to_f32(std::uint16_t h) { return f32_from_bits(std::uint32_t(h) << 16); }
std::uint16_t f32_to_bf16(float f);

// Reference quantisers (used by casts, the writer and tests); n % 32 == 0.
void quantise_q8_0(const float* x, BlockQ8_0* out, std::int64_t n);
void quantise_q4_0(const float* x, BlockQ4_0* out, std::int64_t n);

}  // namespace mt
