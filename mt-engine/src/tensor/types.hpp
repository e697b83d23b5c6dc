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
    // Q8_0 rows turned at load for the integer kernels (see turn_q8_0); never
    // in a file, so it has no GGUF number.
    Q8_0_R16 = 0x10008,
};

inline constexpr std::int64_t kQuantBlock = 32;

// 32 weights sharing one half-precision scale: value = qs[i] * d.
struct BlockQ8_0 {
    std::uint16_t d;
    std::int8_t qs[kQuantBlock];
};
static_assert(sizeof(BlockQ8_0) == 34);

// Q8_0 weights as the integer kernels read them, made at load from a tensor
// of whole groups of kTurnRows rows, in place: a group keeps its bytes (16
// rows' blocks), and its block b (16 * 34 bytes) holds the 16 rows' scales
// (row r's at 2r), then for q < 8 the rows' bytes 4q..4q+3 of the block with
// 128 added (row r's at 32 + 64q + 4r). One 64-byte load gives a step of every
// row, already the unsigned bytes of a dot-product instruction, and a group's
// blocks are one run of memory in the order the kernels go through them.
inline constexpr std::int64_t kTurnRows = 16;
inline constexpr std::size_t kTurnBlockBytes = kTurnRows * sizeof(BlockQ8_0);

// Turns one group (16 rows of nblk blocks, row_bytes = nblk * 34 apart) in
// place; `scratch` holds a group's bytes.
void turn_q8_0(std::byte* group, std::int64_t nblk, std::byte* scratch);
// Row r of a turned group back as its blocks.
void unturn_q8_0_row(const std::byte* group, int r, std::int64_t nblk, BlockQ8_0* out);
// The start of the group that holds row m of a turned tensor at `base`.
inline const std::byte* turned_group(const std::byte* base, std::size_t row_bytes, std::int64_t m) {
    return base + static_cast<std::size_t>(m / kTurnRows) * kTurnRows * row_bytes;
}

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
