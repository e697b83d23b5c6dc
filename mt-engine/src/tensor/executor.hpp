// Runs graphs on the CPU: plans every node's memory into one arena that is kept
// and reused across runs, then computes the nodes in order on a thread pool,
// each node split into parts that the threads claim.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tensor/graph.hpp"
#include "tensor/kernels.hpp"

namespace mt {

class ThreadPool;

struct GraphPlan {
    std::vector<std::size_t> offsets;  // per node; npos when the node has no memory of its own
    std::size_t arena_bytes = 0;
    std::size_t work_bytes = 0;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

class Executor {
public:
    explicit Executor(int n_threads = 4, const kernels::Table* kernels = nullptr);
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    int n_threads() const { return n_threads_; }
    const kernels::Table& kernels() const { return *kernels_; }

    GraphPlan plan(const Graph& graph) const;
    // Grows the arena and scratch to what the graph needs, so later runs of
    // graphs no larger allocate nothing.
    void reserve(const Graph& graph);
    // Plans, uploads the inputs and computes. Outputs stay readable until the
    // next run. Failures inside a kernel (an index out of range) are raised here.
    void run(Graph& graph);

    std::size_t arena_bytes() const { return arena_size_; }
    // Times the threads met to wait for the tasks before in the last run: one
    // per task, less those that joined the tasks before them.
    std::size_t waits() const { return waits_; }
    std::size_t work_bytes() const { return work_size_; }

private:
    void grow(std::size_t arena, std::size_t work);

    int n_threads_;
    const kernels::Table* kernels_;
    std::unique_ptr<ThreadPool> pool_;
    std::byte* arena_ = nullptr;
    std::size_t arena_size_ = 0;
    std::byte* work_ = nullptr;
    std::size_t work_size_ = 0;
    // Per-run bookkeeping kept between runs so steady runs allocate nothing.
    struct Task {
        const Tensor* node;
        int phase;
        int parts;
        // The task needs nothing of the tasks since the last wait (see run()):
        // threads go on to it without waiting for them. `first`: the task that
        // wait ended at, the first a wait after this one waits for.
        bool joins = false;
        std::size_t first = 0;
    };
    struct alignas(64) Counters {
        std::atomic<int> claimed{0};
        std::atomic<int> done{0};
    };
    std::vector<const Tensor*> order_;
    std::vector<Task> tasks_;
    std::unique_ptr<Counters[]> counters_;
    std::size_t counters_size_ = 0;
    std::size_t waits_ = 0;
};

}  // namespace mt
