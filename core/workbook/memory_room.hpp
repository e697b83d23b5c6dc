// core/workbook: how much more memory this process may take, for a load that must refuse a
// workbook before it runs out instead of dying of it.
#pragma once

#include <cstdint>

namespace ovisto::workbook {

// The least of the memory the system still has available, the room left under the process's
// address-space limit and the room left under its control group's limit; UINT64_MAX when none
// of them can be read.
std::uint64_t memory_room();

}  // namespace ovisto::workbook
