// One input of the GGUF reader fuzzer; shared by the libFuzzer target and the
// corpus replay test, so CI runs the same harness over the corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "error.hpp"
#include "gguf.hpp"

namespace mt::fuzz {

// Parses the bytes; on success checks what the reader promises about every
// tensor (inside the file, aligned). A broken promise aborts, which the fuzzer
// and the test both report.
inline void gguf_one(const std::uint8_t* data, std::size_t size) {
    try {
        const gguf::File f = gguf::parse(std::as_bytes(std::span(data, size)));
        for (const gguf::TensorInfo& t : f.tensors) {
            if (f.data_offset + t.offset + t.size > size || t.offset % f.alignment != 0) __builtin_trap();
        }
    } catch (const Error&) {
        // a clean refusal is the expected outcome for most inputs
    }
}

}  // namespace mt::fuzz
