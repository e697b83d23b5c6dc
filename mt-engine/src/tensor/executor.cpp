#include "tensor/executor.hpp"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "error.hpp"
#include "tensor/ops.hpp"

namespace mt {

// Persistent workers; the calling thread is worker 0. After a run the workers
// spin for a short while (graphs tend to come back to back, as decoder steps
// do) and then sleep on a condition variable; inside a run they meet at spin
// barriers.
class ThreadPool {
public:
    explicit ThreadPool(int n) : n_(n) {
        for (int i = 1; i < n; ++i) threads_.emplace_back([this, i] { loop(i); });
    }
    ~ThreadPool() {
        stop_.store(true);
        generation_.fetch_add(1);
        { std::lock_guard lock(mutex_); }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

    void run(const std::function<void(int)>& job) {
        if (n_ == 1) {
            job(0);
            return;
        }
        job_ = &job;
        pending_.store(n_ - 1);
        generation_.fetch_add(1);  // seq_cst: pairs with the sleepers count
        if (sleepers_.load() > 0) {
            { std::lock_guard lock(mutex_); }
            wake_.notify_all();
        }
        job(0);
        for (unsigned spins = 0; pending_.load(std::memory_order_acquire) != 0; ++spins) {
            if (spins < 20000) {
                _mm_pause();
            } else {
                std::this_thread::yield();
            }
        }
        job_ = nullptr;
    }

private:
    // Every worker starts having seen generation 0, the value before any run.
    void loop(int ith) {
        unsigned seen = 0;
        for (;;) {
            for (int spins = 0; spins < 10000 && generation_.load(std::memory_order_acquire) == seen;
                 ++spins) {
                _mm_pause();
            }
            if (generation_.load() == seen) {
                sleepers_.fetch_add(1);
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return generation_.load() != seen; });
                sleepers_.fetch_sub(1);
            }
            seen = generation_.load();
            if (stop_.load()) return;
            (*job_)(ith);
            pending_.fetch_sub(1, std::memory_order_release);
        }
    }

    int n_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    const std::function<void(int)>* job_ = nullptr;
    std::atomic<unsigned> generation_{0};
    std::atomic<int> pending_{0};
    std::atomic<int> sleepers_{0};
    std::atomic<bool> stop_{false};
};

namespace {

constexpr std::size_t kAlign = 64;

// The tensor whose memory a node uses: itself, or the root of its view chain.
const Tensor* memory_root(const Tensor* t) {
    while (t->view_src != nullptr) t = t->view_src;
    return t;
}

// First-fit over a list of free blocks that merges neighbours on release.
class Arena {
public:
    std::size_t alloc(std::size_t size) {
        size = detail::align64(std::max<std::size_t>(size, 1));
        auto best = free_.end();
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if (it->second >= size && (best == free_.end() || it->second < best->second)) best = it;
        }
        if (best != free_.end()) {
            const std::size_t offset = best->first;
            const std::size_t rest = best->second - size;
            free_.erase(best);
            if (rest) free_.emplace(offset + size, rest);
            return offset;
        }
        // Grow the top, absorbing a free block that ends there.
        std::size_t offset = top_;
        if (!free_.empty()) {
            auto last = std::prev(free_.end());
            if (last->first + last->second == top_) {
                offset = last->first;
                free_.erase(last);
            }
        }
        top_ = offset + size;
        high_ = std::max(high_, top_);
        return offset;
    }
    void release(std::size_t offset, std::size_t size) {
        size = detail::align64(std::max<std::size_t>(size, 1));
        auto it = free_.emplace(offset, size).first;
        if (it != free_.begin()) {
            auto prev = std::prev(it);
            if (prev->first + prev->second == it->first) {
                prev->second += it->second;
                free_.erase(it);
                it = prev;
            }
        }
        auto next = std::next(it);
        if (next != free_.end() && it->first + it->second == next->first) {
            it->second += next->second;
            free_.erase(next);
        }
        if (it->first + it->second == top_) {
            top_ = it->first;
            free_.erase(it);
        }
    }
    std::size_t high() const { return high_; }

private:
    std::map<std::size_t, std::size_t> free_;
    std::size_t top_ = 0;
    std::size_t high_ = 0;
};

// Spins for up to a millisecond (tasks are short), then sleeps on the counter
// so a busy machine does not burn the time slices of the others. The spin is
// timed, not counted, as a pause lasts from a few to 140 cycles by CPU: a
// wait of tens of microseconds, common at a task's end, used to go to sleep,
// and waking a sleeping thread costs more than that, most of all on a
// virtual machine, where it halts the virtual core.
void wait_done(std::atomic<int>& done, int target, std::atomic<int>& sleepers) {
    constexpr auto kSpin = std::chrono::microseconds(1000);
    const auto start = std::chrono::steady_clock::now();
    for (unsigned spins = 0;; ++spins) {
        if (done.load(std::memory_order_acquire) == target) return;
        _mm_pause();
        if (spins % 64 == 63 && std::chrono::steady_clock::now() - start > kSpin) break;
    }
    sleepers.fetch_add(1);
    for (int v = done.load(); v != target; v = done.load()) done.wait(v);
    sleepers.fetch_sub(1);
}

// Bytes a node's computation reads and writes, for telling whether two tasks
// may run at once: its operands' (views as the bytes they see) and its own.
struct Span {
    const std::byte* begin;
    const std::byte* end;
    bool meets(const Span& o) const { return begin < o.end && o.begin < end; }
};

Span span_of(const Tensor& t) { return {t.bytes(), t.bytes() + t.nbytes()}; }

// Whether task b may run while task a (earlier in the graph) still runs: b reads
// nothing a writes, writes nothing a reads or writes, and their scratch is laid
// out alike (each thread's own share at the same place) or one has none. Only
// single-phase nodes qualify: a phase's wait orders its own scratch.
bool may_overlap(const Tensor& a, const Tensor& b, int threads, const kernels::Table& k) {
    if (detail::parts(a, 1, threads, k) > 0 || detail::parts(b, 1, threads, k) > 0) return false;
    const Span wa = span_of(a), wb = span_of(b);
    if (wa.meets(wb)) return false;
    auto reads_meet = [](const Tensor& t, const Span& w) {
        for (const Tensor* s : t.src)
            if (s != nullptr && s->data != nullptr && span_of(*s).meets(w)) return true;
        for (const Tensor* s : t.column_norm)
            if (s != nullptr && span_of(*s).meets(w)) return true;
        return false;
    };
    if (reads_meet(b, wa) || reads_meet(a, wb)) return false;
    const std::size_t sa = detail::work_size(a, threads, k), sb = detail::work_size(b, threads, k);
    if (sa == 0 || sb == 0) return true;
    if (a.op != Op::MulMat && b.op != Op::MulMat) return sa == sb;  // a share per thread, at slot * size / threads
    // Products lay out a shared part before the threads' shares: alike only
    // for operands alike in every way the layout depends on.
    const Tensor &a0 = *a.src[0], &b0 = *b.src[0], &a1 = *a.src[1], &b1 = *b.src[1];
    return a.op == b.op && a0.type == b0.type && a0.ne == b0.ne && a0.nb == b0.nb && a1.ne == b1.ne &&
           a1.nb == b1.nb && (a.column_norm[0] == nullptr) == (b.column_norm[0] == nullptr);
}

std::byte* aligned_alloc_bytes(std::size_t size) {
    void* p = std::aligned_alloc(kAlign, detail::align64(std::max<std::size_t>(size, 1)));
    if (p == nullptr) fail("cannot allocate " + std::to_string(size) + " bytes of compute memory");
    return static_cast<std::byte*>(p);
}

}  // namespace

Executor::Executor(int n_threads, const kernels::Table* kernels)
    : n_threads_(std::max(1, n_threads)),
      kernels_(kernels != nullptr ? kernels : &kernels::best()),
      pool_(std::make_unique<ThreadPool>(n_threads_)) {}

Executor::~Executor() {
    pool_.reset();
    std::free(arena_);
    std::free(work_);
}

GraphPlan Executor::plan(const Graph& graph) const {
    const auto& nodes = graph.nodes();
    const std::size_t n = nodes.size();
    GraphPlan plan;
    plan.offsets.assign(n, GraphPlan::npos);

    // Last node that reads each planned buffer (through any view of it).
    constexpr std::size_t kForever = static_cast<std::size_t>(-1);
    std::vector<std::size_t> last_use(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const Tensor* t = nodes[i];
        const Tensor* root = memory_root(t);
        if (graph.owns(root)) {
            auto& lu = last_use[static_cast<std::size_t>(root->index)];
            lu = std::max(lu, i);
            if (t->is_output) lu = kForever;
        }
        for (const Tensor* s : t->src) {
            if (s == nullptr) continue;
            const Tensor* sr = memory_root(s);
            if (graph.owns(sr)) {
                auto& lu = last_use[static_cast<std::size_t>(sr->index)];
                if (lu != kForever) lu = std::max(lu, i);
            }
        }
    }

    Arena arena;
    std::vector<std::vector<std::size_t>> frees(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Tensor* t = nodes[i];
        if (graph.planned(i)) {
            plan.offsets[i] = arena.alloc(t->nbytes());
            if (last_use[i] != kForever) frees[std::max(last_use[i], i)].push_back(i);
        }
        for (std::size_t f : frees[i]) arena.release(plan.offsets[f], nodes[f]->nbytes());
        if (t->op != Op::None && t->op != Op::View) {
            plan.work_bytes = std::max(plan.work_bytes, detail::work_size(*t, n_threads_, *kernels_));
        }
    }
    plan.arena_bytes = arena.high();
    return plan;
}

void Executor::grow(std::size_t arena, std::size_t work) {
    if (arena > arena_size_) {
        std::free(arena_);
        arena_ = nullptr;
        arena_size_ = 0;
        arena_ = aligned_alloc_bytes(arena);
        arena_size_ = arena;
    }
    if (work > work_size_) {
        std::free(work_);
        work_ = nullptr;
        work_size_ = 0;
        work_ = aligned_alloc_bytes(work);
        work_size_ = work;
    }
}

void Executor::reserve(const Graph& graph) {
    const GraphPlan p = plan(graph);
    grow(p.arena_bytes, p.work_bytes);
}

void Executor::run(Graph& graph) {
    const GraphPlan p = plan(graph);
    grow(p.arena_bytes, p.work_bytes);
    const auto& nodes = graph.nodes();
    std::vector<const Tensor*>& work = order_;
    work.clear();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        Tensor* t = nodes[i];
        if (p.offsets[i] != GraphPlan::npos) {
            t->data = arena_ + p.offsets[i];
        } else if (t->view_src != nullptr) {
            if (t->view_src->data == nullptr) fail("view of a tensor without memory");
            t->data = t->view_src->bytes() + t->view_offset;
        } else if (t->data == nullptr) {
            fail("graph leaf without memory");
        }
        if (t->op != Op::None && t->op != Op::View) work.push_back(t);
    }
    for (const Graph::Upload& up : graph.uploads()) {
        if (!up.bytes.empty()) std::memcpy(up.tensor->data, up.bytes.data(), up.bytes.size());
    }
    // Every phase of every node is a task of a few parts; a thread claims parts
    // of the current task until none is left, then waits for the task's last
    // part to finish before it moves on.
    tasks_.clear();
    for (const Tensor* t : work) {
        for (int phase = 0;; ++phase) {
            const int n = detail::parts(*t, phase, n_threads_, *kernels_);
            if (n <= 0) break;
            tasks_.push_back({t, phase, n});
        }
    }
    // A task that needs nothing of the tasks since the last wait joins them:
    // a decoder step's q, k and v products, or its two cache writes, run back
    // to back with one wait after the three (the two) instead of one each.
    for (std::size_t i = 0; i < tasks_.size(); ++i) {
        Task& task = tasks_[i];
        task.first = i;
        if (i == 0) continue;
        const std::size_t first = tasks_[i - 1].first;
        bool joins = true;
        for (std::size_t j = first; j < i && joins; ++j)
            joins = may_overlap(*tasks_[j].node, *task.node, n_threads_, *kernels_);
        task.joins = joins;
        if (joins) task.first = first;
    }
    waits_ = 0;
    for (std::size_t i = 0; i < tasks_.size(); ++i) waits_ += i + 1 == tasks_.size() || !tasks_[i + 1].joins;
    if (counters_size_ < tasks_.size()) {
        counters_size_ = tasks_.size();
        counters_ = std::make_unique<Counters[]>(counters_size_);
    }
    Counters* counters = counters_.get();
    for (std::size_t i = 0; i < tasks_.size(); ++i) {
        counters[i].claimed.store(0, std::memory_order_relaxed);
        counters[i].done.store(0, std::memory_order_relaxed);
    }
    std::atomic<int> sleepers{0};
    detail::ErrorSlot errors;
    const std::function<void(int)> job = [&](int slot) {
        detail::ComputeCtx ctx{0, 1, slot, 0, kernels_, work_, work_size_, &errors};
        for (std::size_t i = 0; i < tasks_.size(); ++i) {
            const Task& task = tasks_[i];
            Counters& c = counters[i];
            ctx.nth = task.parts;
            ctx.phase = task.phase;
            ctx.fresh = true;
            for (int part = c.claimed.fetch_add(1, std::memory_order_relaxed); part < task.parts;
                 part = c.claimed.fetch_add(1, std::memory_order_relaxed)) {
                ctx.ith = part;
                detail::compute(*task.node, ctx);
                ctx.fresh = false;
                if (c.done.fetch_add(1, std::memory_order_acq_rel) + 1 == task.parts && sleepers.load() > 0) {
                    c.done.notify_all();
                }
            }
            if (i + 1 < tasks_.size() && tasks_[i + 1].joins) continue;
            for (std::size_t j = task.first; j <= i; ++j) wait_done(counters[j].done, tasks_[j].parts, sleepers);
        }
    };
    pool_->run(job);
    if (errors.failed.load()) fail(errors.message);
}

}  // namespace mt
