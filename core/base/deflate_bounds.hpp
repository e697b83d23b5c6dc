// core/base: where the blocks of a raw deflate stream lie, found by walking its codes without
// inflating a byte: the stream's last block, where it ends and how many bytes it inflates to.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ovisto::zip {

struct DeflateBounds {
    std::uint64_t last_block = 0;  // the bit the last block's header starts at
    std::uint64_t end = 0;         // the bit after the last block
    std::uint64_t size = 0;        // the bytes the stream inflates to
};

// The bounds of the raw deflate stream at the start of `stream` (bits counted from the first
// byte's lowest); none when the stream is invalid or cut short: a reserved block type, a
// stored length its complement contradicts, a code table that oversubscribes or leaves out
// the end of a block, a code no table holds, a distance past the start. Reads no byte past
// `stream` however it is made.
std::optional<DeflateBounds> deflate_bounds(std::string_view stream);

}  // namespace ovisto::zip
