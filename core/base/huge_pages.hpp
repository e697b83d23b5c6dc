// core/base: a hint for large buffers about to be written once.
#pragma once

#include <cstddef>

namespace ovisto {

// Asks the system to back the whole 2 MB pages inside a buffer of at least 4 MB with huge
// pages, before it is first written: one fault per 2 MB instead of one per 4 KB. Only a hint;
// it changes nothing a caller can read and does nothing where the system offers none.
void prefer_huge_pages(void* data, std::size_t size);

}  // namespace ovisto
