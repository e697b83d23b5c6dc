#include "core/base/zip_deflate.hpp"

#include <libdeflate.h>
#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/base/deflate_bounds.hpp"

namespace ovisto::zip {

namespace {

ZipError stopped() { return ZipError{"deflating stopped"}; }

// What the zip library deflates an entry with: a raw stream (no zlib header) over the largest
// window, the most memory for the match finder and the default strategy. Found by comparing
// its output with zlib's under every level and memory level; the tests hold it to that.
constexpr int kWindowBits = -MAX_WBITS;
constexpr int kMemLevel = 9;
// The most input a worker deflates between looks at whether it is to stop.
constexpr std::size_t kSlice = 64 * 1024;
// Output of one deflate call, appended to the compressed bytes.
constexpr std::size_t kOut = 64 * 1024;
// Spent input buffers a stream keeps to hand back to its producer.
constexpr std::size_t kSpares = 4;
// Pieces a serial stream's producer may have waiting for the worker before it waits itself:
// a producer faster than deflating would otherwise queue the whole part.
constexpr std::size_t kMostQueued = 4;
// The most bytes one zlib call is given (its counts are 32-bit).
constexpr std::size_t kZlibMax = std::size_t{1} << 30;

// One raw deflate stream and the CRC of what went in.
class Deflater {
public:
    Deflater() = default;
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() {
        if (started_) deflateEnd(&z_);
    }

    ZipResult<void> start(std::uint32_t level) {
        out_.level = level;
        out_.crc = 0;
        const int zlevel = static_cast<int>(actual_level(level));
        if (level > Z_BEST_COMPRESSION ||
            deflateInit2(&z_, zlevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
            return std::unexpected(ZipError{fmt::format("cannot start deflating at level {}", level)});
        }
        started_ = true;
        return {};
    }

    ZipResult<void> feed(std::string_view bytes) {
        out_.crc = update_crc(out_.crc, bytes);
        out_.size += bytes.size();
        while (!bytes.empty()) {
            const std::size_t n = std::min(bytes.size(), kZlibMax);
            z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
            z_.avail_in = static_cast<uInt>(n);
            if (auto ok = run(Z_NO_FLUSH); !ok) return ok;
            bytes.remove_prefix(n);
        }
        return {};
    }

    // Starts a new run at the same level.
    ZipResult<void> restart() {
        out_.compressed.clear();
        out_.crc = 0;
        out_.size = 0;
        if (deflateReset(&z_) != Z_OK) return std::unexpected(ZipError{"deflating failed"});
        return {};
    }

    // Deflates what is left; Z_FINISH ends the stream, Z_SYNC_FLUSH ends the run on a byte
    // boundary for another to follow.
    ZipResult<Deflated> end(int flush = Z_FINISH) {
        z_.next_in = nullptr;
        z_.avail_in = 0;
        if (auto ok = run(flush); !ok) return std::unexpected(ok.error());
        return std::move(out_);
    }

private:
    // Deflates all input given; with Z_FINISH, to the stream's end.
    ZipResult<void> run(int flush) {
        char buf[kOut];
        for (;;) {
            z_.next_out = reinterpret_cast<Bytef*>(buf);
            z_.avail_out = sizeof buf;
            const int rc = ::deflate(&z_, flush);
            if (rc == Z_STREAM_ERROR) return std::unexpected(ZipError{"deflating failed"});
            out_.compressed.append(buf, sizeof buf - z_.avail_out);
            if (flush == Z_FINISH ? rc == Z_STREAM_END : z_.avail_out != 0) return {};
        }
    }

    z_stream z_{};
    bool started_ = false;
    Deflated out_;
};

}  // namespace

std::uint32_t update_crc(std::uint32_t crc, std::string_view bytes) {
    return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

ZipResult<Deflated> deflate(std::string_view bytes, std::uint32_t level) {
    Deflater d;
    if (auto ok = d.start(level); !ok) return std::unexpected(ok.error());
    if (auto ok = d.feed(bytes); !ok) return std::unexpected(ok.error());
    return d.end();
}

namespace {

// A raw inflate stream, ended when it goes, and the compressed bytes not yet given to it.
struct RawInflater {
    explicit RawInflater(std::string_view compressed) : in(compressed) {
        started = inflateInit2(&z, kWindowBits) == Z_OK;
    }
    ~RawInflater() {
        if (started) inflateEnd(&z);
    }
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;

    // Hands zlib the next bytes once it has taken all it was given.
    void feed() {
        if (z.avail_in != 0 || in.empty()) return;
        const std::size_t n = std::min(in.size(), kZlibMax);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(n);
        in.remove_prefix(n);
    }

    z_stream z{};
    std::string_view in;
    bool started = false;
};

}  // namespace

ZipResult<std::string> inflate(const Deflated& deflated) {
    RawInflater inflater(deflated.compressed);
    if (!inflater.started) return std::unexpected(ZipError{"cannot start inflating"});
    z_stream& z = inflater.z;
    std::string out(static_cast<std::size_t>(deflated.size), '\0');
    std::size_t made = 0;
    for (;;) {
        inflater.feed();
        // One byte of room past the size lets a stream that goes on past it show itself.
        char past;
        const bool full = made == out.size();
        const std::size_t room = full ? 1 : std::min(out.size() - made, kZlibMax);
        z.next_out = reinterpret_cast<Bytef*>(full ? &past : out.data() + made);
        z.avail_out = static_cast<uInt>(room);
        const int rc = ::inflate(&z, Z_NO_FLUSH);
        const std::size_t got = room - z.avail_out;
        if (full && got > 0) return std::unexpected(ZipError{"deflated bytes inflate past their size"});
        made += got;
        if (rc == Z_STREAM_END) break;
        // There is always input left or room to inflate into, so a call that can make no
        // progress (Z_BUF_ERROR) means the stream was cut short.
        if (rc != Z_OK) return std::unexpected(ZipError{"deflated bytes are invalid"});
    }
    if (made != out.size()) return std::unexpected(ZipError{"deflated bytes end before their size"});
    if (update_crc(0, out) != deflated.crc) return std::unexpected(ZipError{"deflated bytes fail their CRC"});
    return out;
}

// --- DeflateStream

namespace {

// A chunked stream's first run is whole pieces of at least this many bytes, deflated by zlib
// as they come, so that a part no longer than that is deflated while it is being made and
// gives the bytes of one call.
constexpr std::size_t kFirstRun = 256 * 1024;
// The runs after it are whole pieces of at least this many bytes, each deflated at once once it
// is complete. A run starts with no window behind it: over the main part of a long generated
// Word document, which deflates a hundredfold, runs of a megabyte come to a tenth more than
// one stream (still a fifth less than zlib's one stream), runs of 256 KB to half as much again.
constexpr std::size_t kRun = 1024 * 1024;
// The most workers a chunked stream starts.
constexpr std::size_t kMostWorkers = 3;
// The start of a run that libdeflate's fastest level looks at to choose the run's level.
constexpr std::size_t kProbe = 64 * 1024;

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

// Whether the runs after the first are deflated by libdeflate at zlib's `level` (1-9): at 6
// and 7. At the other levels its output is larger than zlib's at the same level over some
// markup, by more than half at 3 and a hundredth at 9.
constexpr bool by_libdeflate(std::uint32_t level) { return level == 6 || level == 7; }

// libdeflate's level for a run deflated at 6 or 7: its near-optimal parser (8) where its
// fastest level takes the run's start to under a twentieth, and 7 elsewhere. Over markup that
// repeats that much (a long generated document) the near-optimal parser is quick and a tenth
// to a fifth smaller than zlib's 6; over text its level 7 is about as small as zlib's 6 and
// half again as fast, where 8 is slower than zlib.
int libdeflate_level(std::string_view run, libdeflate_compressor* fastest) {
    const std::size_t n = std::min(run.size(), kProbe);
    char probe[kProbe];
    const std::size_t made = libdeflate_deflate_compress(fastest, run.data(), n, probe, sizeof probe);
    return made != 0 && made * 20 < n ? 8 : 7;
}

// A run's stream as libdeflate ends it, with its last block final, made one another run may
// follow: that block's final bit cleared and an empty stored block after it, which ends the
// run on a byte boundary as zlib's sync flush does. Where the last block starts and ends is
// found by walking the stream's codes, which also checks that it gives `size` bytes.
ZipResult<void> continue_after(std::string& stream, std::uint64_t size) {
    const std::optional<DeflateBounds> bounds = deflate_bounds(stream);
    if (!bounds || bounds->size != size || bounds->end == 0) return std::unexpected(ZipError{"deflating failed"});
    const std::uint64_t last_block = bounds->last_block;
    const std::uint64_t end = bounds->end;
    stream[last_block / 8] = static_cast<char>(static_cast<unsigned char>(stream[last_block / 8]) & ~(1u << (last_block % 8)));
    // The stored block's three header bits, all zero, right after the last block; then the
    // bytes to the next boundary and its empty length and the length's complement.
    stream.resize((end + 3 + 7) / 8, '\0');
    if (end % 8) stream[end / 8] = static_cast<char>(static_cast<unsigned char>(stream[end / 8]) & ((1u << (end % 8)) - 1));
    stream.append("\x00\x00\xff\xff", 4);
    return {};
}

// The cores this process may run on.
std::size_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Pieces appended, taken by one thread at a time: in a serial stream a piece fed into the one
// stream, in a chunked one a run deflated on its own. A chunked run is taken while the
// producer still adds to it: its thread deflates each piece as it comes, until it is complete.
struct Job {
    std::deque<std::string> pieces;  // grown under the mutex; an element stays where it is
    std::uint64_t size = 0;  // the bytes added to the run (chunked)
    bool first = false;      // the stream's first run (chunked), which zlib deflates as it comes
    bool complete = false;   // no more pieces come (chunked)
    bool last = false;       // the run ends the stream (chunked), set with `complete`
    Deflated out;            // the run deflated (chunked)
};

// What a thread deflating a chunked stream's runs keeps from run to run.
struct RunTools {
    std::optional<Deflater> zlib;
    Compressor fastest;
    Compressor levels[9];  // by libdeflate level
    std::string joined;  // a run of several pieces, made one
};

}  // namespace

// The producer and the workers share the jobs, the spare buffers and the flags under the
// mutex; a job taken is its thread's alone until the workers are joined. A serial stream's
// result is its worker's alone until it is joined.
struct DeflateStream::Impl {
    std::uint32_t level = 0;
    StreamDeflation how = StreamDeflation::serial;
    bool first_whole = false;  // a chunked stream's first run is deflated whole when it is not the last
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drained;  // a serial stream's worker took a job, or ended
    std::deque<std::unique_ptr<Job>> jobs;  // in order; a serial stream lets go of those fed
    std::size_t taken = 0;                  // jobs a thread has taken (chunked)
    std::vector<std::string> spares;
    bool closed = false;            // nothing more comes: deflate what is queued and end
    bool ended = false;             // a worker is done or failed, so what is appended now is dropped
    std::atomic<bool> stop{false};  // dropped: leave the rest
    std::uint64_t appended = 0;     // the producer's count
    Job* open = nullptr;            // the run the producer adds to (chunked)
    std::optional<ZipError> failure;  // the first a chunked stream's threads met
    ZipResult<Deflated> result = std::unexpected(stopped());  // a serial stream's
    std::vector<std::thread> workers;  // the producer's to start, join and count
    std::size_t most_workers = 1;

    bool stopping() const { return stop.load(std::memory_order_relaxed); }

    // A job's buffers back to the producer, as many as it keeps.
    void recycle(Job& job) {
        std::deque<std::string> pieces = std::move(job.pieces);
        std::lock_guard lock(mutex);
        for (std::string& p : pieces) {
            if (spares.size() == kSpares) break;
            p.clear();
            spares.push_back(std::move(p));
        }
    }

    // Feeds the job's pieces to `d` a slice at a time, looking at whether to stop between.
    ZipResult<void> feed(Deflater& d, const Job& job) {
        for (const std::string& piece : job.pieces) {
            for (std::string_view rest = piece; !rest.empty();) {
                if (stopping()) return std::unexpected(stopped());
                const std::size_t n = std::min(rest.size(), kSlice);
                if (auto ok = d.feed(rest.substr(0, n)); !ok) return ok;
                rest.remove_prefix(n);
            }
        }
        return {};
    }

    // A serial stream's worker; run on the producer's thread when no thread could be started.
    // A failure ends it early, and what was queued is let go at once.
    void run_serial() {
        try {
            result = deflate_queue();
        } catch (const std::bad_alloc&) {
            result = std::unexpected(ZipError{"out of memory while deflating"});
        } catch (...) {
            result = std::unexpected(ZipError{"deflating failed"});
        }
        std::deque<std::unique_ptr<Job>> left;
        {
            std::lock_guard lock(mutex);
            ended = true;
            left.swap(jobs);
        }
        drained.notify_all();
    }

    ZipResult<Deflated> deflate_queue() {
        Deflater d;
        if (auto ok = d.start(level); !ok) return std::unexpected(ok.error());
        for (;;) {
            std::unique_ptr<Job> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping() || closed || !jobs.empty(); });
                if (stopping()) return std::unexpected(stopped());
                if (jobs.empty()) break;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            drained.notify_one();
            if (auto ok = feed(d, *job); !ok) return std::unexpected(ok.error());
            recycle(*job);
        }
        return d.end();
    }

    // A chunked stream's worker, and its producer at finish: takes the next run waiting and
    // deflates it, until none is left to take, the stream is dropped or a thread failed.
    void run_chunked() {
        try {
            RunTools tools;
            for (;;) {
                Job* job = nullptr;
                {
                    std::unique_lock lock(mutex);
                    wake.wait(lock, [&] { return stopping() || failure || closed || taken < jobs.size(); });
                    if (stopping() || failure || taken == jobs.size()) return;
                    job = jobs[taken++].get();
                }
                if (auto ok = deflate_run(tools, *job); !ok) return fail(ok.error());
            }
        } catch (const std::bad_alloc&) {
            fail(ZipError{"out of memory while deflating"});
        } catch (...) {
            fail(ZipError{"deflating failed"});
        }
    }

    ZipResult<void> deflate_run(RunTools& t, Job& job) {
        if (by_libdeflate(actual_level(level)) && (!job.first || first_whole)) {
            if (!job.first) return deflate_whole(t, job);
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping() || failure || job.complete; });
                if (stopping() || failure) return std::unexpected(stopped());
            }
            // The only run: zlib's one stream, as `serial` gives it.
            if (!job.last) return deflate_whole(t, job);
        }
        std::optional<Deflater>& d = t.zlib;
        if (!d) {
            if (auto ok = d.emplace().start(level); !ok) {
                d.reset();
                return ok;
            }
        }
        if (auto ok = d->restart(); !ok) return ok;
        for (std::size_t i = 0;; ++i) {
            std::string* piece = nullptr;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping() || failure || i < job.pieces.size() || job.complete; });
                if (stopping() || failure) return std::unexpected(stopped());
                if (i == job.pieces.size()) break;
                piece = &job.pieces[i];
            }
            for (std::string_view rest = *piece; !rest.empty();) {
                if (stopping()) return std::unexpected(stopped());
                const std::size_t n = std::min(rest.size(), kSlice);
                if (auto ok = d->feed(rest.substr(0, n)); !ok) return ok;
                rest.remove_prefix(n);
            }
            std::string spent = std::move(*piece);
            spent.clear();
            std::lock_guard lock(mutex);
            if (spares.size() < kSpares) spares.push_back(std::move(spent));
        }
        auto out = d->end(job.last ? Z_FINISH : Z_SYNC_FLUSH);
        if (!out) return std::unexpected(out.error());
        job.out = std::move(*out);
        return {};
    }

    // A run after the first, deflated whole by libdeflate once the producer has completed it.
    ZipResult<void> deflate_whole(RunTools& t, Job& job) {
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return stopping() || failure || job.complete; });
            if (stopping() || failure) return std::unexpected(stopped());
        }
        std::string_view run;
        if (job.pieces.size() == 1) {
            run = job.pieces.front();
        } else {
            t.joined.clear();
            t.joined.reserve(job.size);
            for (const std::string& piece : job.pieces) t.joined += piece;
            run = t.joined;
        }
        if (!t.fastest) t.fastest.reset(libdeflate_alloc_compressor(1));
        if (!t.fastest) return std::unexpected(ZipError{"out of memory while deflating"});
        const int at = libdeflate_level(run, t.fastest.get());
        Compressor& c = t.levels[at];
        if (!c) c.reset(libdeflate_alloc_compressor(at));
        if (!c) return std::unexpected(ZipError{"out of memory while deflating"});
        // Room for the worst case, which markup comes nowhere near: left as it is, not cleared,
        // so that only the pages the stream is written to are touched.
        std::string compressed;
        std::size_t made = 0;
        compressed.resize_and_overwrite(libdeflate_deflate_compress_bound(c.get(), run.size()), [&](char* p, std::size_t n) {
            made = libdeflate_deflate_compress(c.get(), run.data(), run.size(), p, n);
            return made;
        });
        if (made == 0) return std::unexpected(ZipError{"deflating failed"});
        if (!job.last) {
            if (auto ok = continue_after(compressed, run.size()); !ok) return ok;
        }
        job.out.level = level;
        job.out.crc = update_crc(0, run);
        job.out.size = run.size();
        job.out.compressed = std::move(compressed);
        recycle(job);
        return {};
    }

    void fail(ZipError error) {
        {
            std::lock_guard lock(mutex);
            if (!failure) failure = std::move(error);
            ended = true;
        }
        wake.notify_all();
    }

    // The runs joined in order, once every thread is done with them.
    ZipResult<Deflated> joined() {
        if (failure) return std::unexpected(*failure);
        Deflated out;
        out.level = level;
        std::size_t total = 0;
        for (const auto& job : jobs) total += job->out.compressed.size();
        out.compressed.reserve(total);
        for (const auto& job : jobs) {
            out.compressed += job->out.compressed;
            out.crc = static_cast<std::uint32_t>(
                crc32_combine(out.crc, job->out.crc, static_cast<z_off_t>(job->out.size)));
            out.size += job->out.size;
        }
        return out;
    }

    // The producer's next piece, added to the open run (opened with a worker more while there
    // are fewer than the most); the run is complete once it holds kFirstRun bytes (the first)
    // or kRun. `last` ends the stream with what was added.
    void add_piece(std::string bytes, bool last) {
        bool opened = false;
        {
            std::lock_guard lock(mutex);
            if (ended) return;
            if (!open) {
                auto job = std::make_unique<Job>();
                job->first = jobs.empty();
                open = job.get();
                jobs.push_back(std::move(job));
                opened = true;
            }
            open->size += bytes.size();
            if (!bytes.empty()) open->pieces.push_back(std::move(bytes));
            if (last || open->size >= (open->first ? kFirstRun : kRun)) {
                open->complete = true;
                open->last = last;
                open = nullptr;
            }
        }
        wake.notify_all();
        if (opened && workers.size() < most_workers) start_worker();
    }

    // When no thread can be had, what it would have done is left to the others, and at the
    // end to finish on the producer's thread.
    void start_worker() {
        try {
            workers.emplace_back([this] {
                if (how == StreamDeflation::serial) {
                    run_serial();
                } else {
                    run_chunked();
                }
            });
        } catch (const std::system_error&) {
            most_workers = workers.size();
        }
    }

    void halt() {
        {
            std::lock_guard lock(mutex);
            stop.store(true, std::memory_order_relaxed);
        }
        wake.notify_all();
        for (std::thread& t : workers)
            if (t.joinable()) t.join();
    }
};

DeflateStream::DeflateStream(std::uint32_t level, StreamDeflation how, std::uint64_t expected)
    : impl_(std::make_unique<Impl>()) {
    impl_->level = level;
    impl_->how = how;
    // Past two first runs' worth, the first is most likely not the only one.
    impl_->first_whole = how == StreamDeflation::chunked && expected >= 2 * kFirstRun;
    // A serial stream's one worker waits for the first piece; a chunked stream's start as
    // runs are queued.
    impl_->most_workers =
        how == StreamDeflation::serial ? 1 : std::clamp<std::size_t>(usable_cores() - 1, 1, kMostWorkers);
    impl_->workers.reserve(impl_->most_workers);
    if (how == StreamDeflation::serial) impl_->start_worker();
}

DeflateStream::DeflateStream(DeflateStream&&) noexcept = default;

DeflateStream& DeflateStream::operator=(DeflateStream&& other) noexcept {
    if (this != &other) {
        if (impl_) impl_->halt();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

DeflateStream::~DeflateStream() {
    if (impl_) impl_->halt();
}

std::string DeflateStream::append(std::string bytes) {
    if (!impl_ || bytes.empty()) {
        bytes.clear();
        return bytes;
    }
    Impl& impl = *impl_;
    impl.appended += bytes.size();
    if (impl.how == StreamDeflation::chunked) {
        impl.add_piece(std::move(bytes), false);
    } else {
        auto job = std::make_unique<Job>();
        job->pieces.push_back(std::move(bytes));
        {
            std::unique_lock lock(impl.mutex);
            // With no worker the queue is deflated at finish, here.
            impl.drained.wait(lock, [&] {
                return impl.ended || impl.stopping() || impl.workers.empty() || impl.jobs.size() < kMostQueued;
            });
            if (!impl.ended) impl.jobs.push_back(std::move(job));
        }
        impl.wake.notify_one();
    }
    std::string spare;
    std::lock_guard lock(impl.mutex);
    if (!impl.spares.empty()) {
        spare = std::move(impl.spares.back());
        impl.spares.pop_back();
    }
    return spare;
}

std::uint64_t DeflateStream::size() const { return impl_ ? impl_->appended : 0; }

ZipResult<Deflated> DeflateStream::finish() && {
    if (!impl_) return std::unexpected(ZipError{"the deflate stream is spent"});
    std::unique_ptr<Impl> impl = std::move(impl_);
    if (impl->how == StreamDeflation::chunked) {
        impl->add_piece(std::string(), true);
    }
    {
        std::lock_guard lock(impl->mutex);
        impl->closed = true;
    }
    impl->wake.notify_all();
    if (impl->how == StreamDeflation::chunked) {
        impl->run_chunked();
        for (std::thread& t : impl->workers) t.join();
        return impl->joined();
    }
    if (!impl->workers.empty()) {
        impl->workers.front().join();
    } else {
        impl->run_serial();
    }
    return std::move(impl->result);
}

}  // namespace ovisto::zip
