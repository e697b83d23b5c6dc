// The blocks of a node arena.
#include "core/workbook/node_pool.hpp"

#include <algorithm>
#include <iterator>

namespace ovisto::workbook {

namespace {

// Blocks double from 64 slots up to this many, so a small map stays small and a large one
// takes few blocks.
constexpr std::size_t kMaxBlockSlots = 16'384;

}  // namespace

void NodeArena::grow() {
    const std::size_t slots = next_block_slots_;
    next_block_slots_ = std::min(slots * 2, kMaxBlockSlots);
    auto* block = static_cast<std::byte*>(::operator new(slots * slot_, std::align_val_t{alignof(std::max_align_t)}));
    blocks_.emplace_back(block);
    next_ = block;
    end_ = block + slots * slot_;
}

void NodeArena::adopt(const std::shared_ptr<NodeArena>& into, NodeArena& other) {
    NodeArena& to = into->serving();
    NodeArena& from = other.serving();
    if (&to == &from) return;
    // Slots left unused at the end of the other's current block, and its free slots, join
    // this free list, so nothing of it is lost.
    for (std::byte* p = from.next_; p && p + from.slot_ <= from.end_; p += from.slot_) from.give(p);
    while (from.free_) to.give(from.take());
    std::move(from.blocks_.begin(), from.blocks_.end(), std::back_inserter(to.blocks_));
    from.blocks_.clear();
    from.next_ = from.end_ = nullptr;
    from.forward_ = into;
}

}  // namespace ovisto::workbook
