// core/workbook: an allocator that gives the nodes of one map slots from blocks the map owns,
// so that a sheet of a million cells is freed block by block instead of node by node, and its
// nodes lie in the order they were made (a load makes them in sheet order).
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace ovisto::workbook {

// Slots of one size, carved from blocks that grow as the pool does; a freed slot is reused by
// the next allocation. Not shared between threads: each container has its own pool, and a
// copied container starts a new one.
class NodeArena {
public:
    explicit NodeArena(std::size_t slot) : slot_(slot < sizeof(void*) ? sizeof(void*) : slot) {}
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;

    std::size_t slot() const { return slot_; }

    void* take() {
        if (free_) {
            void* p = free_;
            free_ = *static_cast<void**>(p);
            return p;
        }
        if (next_ == end_) grow();
        void* p = next_;
        next_ += slot_;
        return p;
    }
    void give(void* p) {
        *static_cast<void**>(p) = free_;
        free_ = p;
    }
    // Takes over the blocks of another arena of the same slot size; the other one then hands
    // every request on to this one, so the two containers' allocators become interchangeable
    // and one may merge the other's nodes.
    static void adopt(const std::shared_ptr<NodeArena>& into, NodeArena& other);
    // The arena that serves this one's requests: itself unless it was adopted.
    NodeArena& serving() {
        NodeArena* a = this;
        while (a->forward_) a = a->forward_.get();
        return *a;
    }

private:
    void grow();

    struct FreeBlock {
        void operator()(std::byte* p) const {
            ::operator delete(p, std::align_val_t{alignof(std::max_align_t)});
        }
    };
    std::size_t slot_;
    std::size_t next_block_slots_ = 64;
    std::vector<std::unique_ptr<std::byte, FreeBlock>> blocks_;
    std::byte* next_ = nullptr;
    std::byte* end_ = nullptr;
    void* free_ = nullptr;
    std::shared_ptr<NodeArena> forward_;
};

// The allocator of a node-based container whose nodes come from one NodeArena. Single
// allocations of the node size take pool slots; anything else goes to operator new. Copies of
// the allocator share the arena (they are the same container's), a copied container gets a
// fresh arena, and moving or swapping containers carries the arena along.
template <class T>
class NodePool {
public:
    using value_type = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;

    NodePool() = default;
    NodePool(const NodePool&) = default;
    NodePool& operator=(const NodePool&) = default;
    // A moved allocator stays equal to its source, as allocators must: a node made through one
    // may be freed through the other.
    NodePool(NodePool&& other) noexcept : arena_(other.arena_) {}
    NodePool& operator=(NodePool&& other) noexcept {
        arena_ = other.arena_;
        return *this;
    }
    template <class U>
    NodePool(const NodePool<U>& other) noexcept : arena_(other.arena_) {}

    NodePool select_on_container_copy_construction() const { return NodePool(); }

    T* allocate(std::size_t n) {
        if (n == 1 && alignof(T) <= alignof(std::max_align_t)) {
            if (!arena_) arena_ = std::make_shared<NodeArena>(sizeof(T));
            if (arena_->slot() == sizeof(T)) return static_cast<T*>(arena_->serving().take());
        }
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n == 1 && arena_ && arena_->slot() == sizeof(T)) {
            arena_->serving().give(p);
            return;
        }
        std::allocator<T>().deallocate(p, n);
    }

    // Makes the nodes of `other`'s container this one's, for a merge of the two; false when
    // this allocator has no arena yet (its container is empty and may take the other whole).
    bool adopt(const NodePool& other) const {
        if (!arena_) return false;
        if (other.arena_) NodeArena::adopt(arena_, *other.arena_);
        return true;
    }

    template <class U>
    friend bool operator==(const NodePool& a, const NodePool<U>& b) noexcept {
        if (!a.arena_ || !b.arena_) return a.arena_ == b.arena_;
        return &a.arena_->serving() == &b.arena_->serving();
    }

private:
    template <class U>
    friend class NodePool;
    // Made on first use, so that an empty container costs no arena.
    std::shared_ptr<NodeArena> arena_;
};

// Moves every node of `from` into `into` without copying one: `into`'s arena takes over
// `from`'s blocks first. Meant for keys that all come after `into`'s; a key `into` holds
// already keeps `into`'s value.
template <class Map>
void merge_nodes(Map& into, Map& from) {
    if (from.empty()) return;
    if (into.empty() || !into.get_allocator().adopt(from.get_allocator())) {
        into = std::move(from);
        return;
    }
    // The map's own merge relinks the nodes without node handles: with this library a node
    // handle of a map whose allocator holds a shared_ptr keeps a reference per moved node that
    // is never dropped, which would keep both arenas alive for ever.
    into.merge(from);
}

}  // namespace ovisto::workbook
