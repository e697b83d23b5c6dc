// Named caps for what the engine reads from model files (outside input).
#pragma once

#include <cstdint>

namespace mt::limits {

inline constexpr std::uint64_t kGgufMaxTensors = 1u << 20;
inline constexpr std::uint64_t kGgufMaxKeys = 1u << 20;
inline constexpr std::uint64_t kGgufMaxKeyBytes = 65535;
inline constexpr std::uint64_t kGgufMaxStringBytes = 256ull << 20;
inline constexpr std::uint64_t kGgufMaxArrayElements = 1ull << 28;
// Strings in one array value: a vocabulary and its merges, each at most kModelMaxVocab long.
// Each costs far more in memory than its 8 bytes of length on disk.
inline constexpr std::uint64_t kGgufMaxStringArrayElements = 1ull << 24;
// Bytes in memory of all the metadata values of one file together (string and array values,
// keys): one budget per file, so that many arrays each under their own cap cannot add up.
// Real models hold a few tens of MiB (a vocabulary and its merges). The file's size bounds
// it as well: every string takes at least 8 bytes on disk and every element is read.
inline constexpr std::uint64_t kGgufMaxMetadataBytes = 256ull << 20;
inline constexpr std::uint64_t kGgufMaxTensorNameBytes = 256;
inline constexpr std::uint64_t kGgufMaxAlignment = 1u << 16;
inline constexpr std::uint64_t kGgufDefaultAlignment = 32;

// --- model hyperparameters (checked before any size is derived from them)
inline constexpr std::uint32_t kModelMaxDModel = 1u << 16;
inline constexpr std::uint32_t kModelMinDModel = 4;  // the position formula divides by d_model / 2 - 1
inline constexpr std::uint32_t kModelMaxLayers = 1024;
inline constexpr std::uint32_t kModelMaxHeads = 4096;
inline constexpr std::uint32_t kModelMaxFfn = 1u << 20;
inline constexpr std::uint32_t kModelMaxPositions = 1u << 20;
inline constexpr std::uint32_t kModelMaxVocab = 1u << 24;
inline constexpr std::uint64_t kModelMaxPositionTableBytes = 1ull << 30;

}  // namespace mt::limits
