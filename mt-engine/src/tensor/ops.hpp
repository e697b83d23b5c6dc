// Compute functions of the graph operations (internal to the tensor layer).
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

#include "tensor/kernels.hpp"
#include "tensor/tensor.hpp"

namespace mt::detail {

// The first failure raised inside a kernel; the run reports it at the end.
struct ErrorSlot {
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::string message;
    void set(const std::string& text);
};

// One call computes part `ith` of `nth` of one phase of a node. Parts go to
// whichever thread asks first, and a phase is over when all its parts are
// done, so a thread the OS preempts holds up only the part it holds.
struct ComputeCtx {
    int ith;    // this part
    int nth;    // parts of this phase
    int slot;   // the thread running it: index of its private scratch
    int phase;  // phases run in order; the next starts when all parts are done
    const kernels::Table* k;
    std::byte* work;  // the node's scratch, 64-byte aligned: shared part, then one per thread
    std::size_t work_size;
    ErrorSlot* errors;
    bool fresh = true;  // the first part of this phase the thread runs: its scratch holds nothing of it yet
};

// Parts of a node's phase when run by `threads` threads; 0 past its last phase.
int parts(const Tensor& node, int phase, int threads, const kernels::Table& k);
int mul_mat_parts(const Tensor& node, int phase, int threads, const kernels::Table& k);

// Scratch bytes the node needs while it runs with nth threads.
std::size_t work_size(const Tensor& node, int nth, const kernels::Table& k);
void compute(const Tensor& node, const ComputeCtx& ctx);
void compute_mul_mat(const Tensor& node, const ComputeCtx& ctx);
std::size_t mul_mat_work_size(const Tensor& node, int nth, const kernels::Table& k);

// One row's norm, (x - mean) / sqrt(var + eps), then * gain + shift when gain
// is not null: the Norm node's values, for products that normalise the
// columns they read (Tensor::column_norm). out may be x.
void norm_row(const kernels::Table& k, const float* x, float* out, std::int64_t n, float eps, const float* gain,
              const float* shift);

inline std::size_t align64(std::size_t n) { return (n + 63) & ~std::size_t(63); }

}  // namespace mt::detail
