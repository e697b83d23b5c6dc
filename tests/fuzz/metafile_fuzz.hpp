// One input of the metafile fuzzer, shared by the libFuzzer target and the corpus replay test:
// any bytes, decoded within the export's limit of image pixels, are either no picture or
// pixels of the size they say, never more than that limit; only a metafile gives any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/limits.hpp"
#include "core/document/image_info.hpp"

namespace ovisto::fuzz {

inline void metafile_one(const std::uint8_t* data, std::size_t size) {
    using namespace ovisto::document;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool metafile = is_metafile(bytes);
    const std::optional<RgbaPixels> p = decode_metafile(bytes, limits::kImageMaxPixels);
    if (!p) return;
    if (!metafile) __builtin_trap();
    const std::uint64_t pixels = std::uint64_t{p->size.width} * p->size.height;
    if (pixels == 0 || pixels > limits::kImageMaxPixels || p->pixels.size() != pixels * 4) __builtin_trap();
}

}  // namespace ovisto::fuzz
