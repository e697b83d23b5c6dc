// Compute functions of the graph operations (internal to the tensor layer).
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

#include "tensor/kernels.hpp"
#include "tensor/tensor.hpp"

namespace mt::detail {

class SpinBarrier {
public:
    explicit SpinBarrier(int n) : n_(n) {}
    void wait();

private:
    int n_;
    std::atomic<int> count_{0};
    std::atomic<unsigned> generation_{0};
    std::atomic<int> sleepers_{0};
};

// The first failure raised inside a kernel; the run reports it at the end.
struct ErrorSlot {
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::string message;
    void set(const std::string& text);
};

struct ComputeCtx {
    int ith;
    int nth;
    const kernels::Table* k;
    std::byte* work;  // shared by all threads of the node, 64-byte aligned
    std::size_t work_size;
    SpinBarrier* barrier;
    ErrorSlot* errors;
    std::atomic<std::int64_t>* claims;  // two counters of this node, zero when it starts
    void sync() const { barrier->wait(); }
    // Hands out work items [begin, begin + chunk) in order to whichever thread
    // asks first, so a thread the OS preempts holds up only its own items.
    std::int64_t claim(int phase, std::int64_t chunk) const {
        return claims[phase].fetch_add(chunk, std::memory_order_relaxed);
    }
};

// Scratch bytes the node needs while it runs with nth threads.
std::size_t work_size(const Tensor& node, int nth, const kernels::Table& k);
void compute(const Tensor& node, const ComputeCtx& ctx);
void compute_mul_mat(const Tensor& node, const ComputeCtx& ctx);
std::size_t mul_mat_work_size(const Tensor& node, int nth, const kernels::Table& k);

inline std::size_t align64(std::size_t n) { return (n + 63) & ~std::size_t(63); }

}  // namespace mt::detail
