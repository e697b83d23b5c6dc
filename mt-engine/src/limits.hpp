// Named caps for what the engine reads from model files (outside input).
#pragma once

#include <cstdint>

namespace mt::limits {

inline constexpr std::uint64_t kGgufMaxTensors = 1u << 20;
inline constexpr std::uint64_t kGgufMaxKeys = 1u << 20;
inline constexpr std::uint64_t kGgufMaxKeyBytes = 65535;
inline constexpr std::uint64_t kGgufMaxStringBytes = 256ull << 20;
inline constexpr std::uint64_t kGgufMaxArrayElements = 1ull << 28;
inline constexpr std::uint64_t kGgufMaxTensorNameBytes = 256;
inline constexpr std::uint64_t kGgufMaxAlignment = 1u << 16;
inline constexpr std::uint64_t kGgufDefaultAlignment = 32;

}  // namespace mt::limits
