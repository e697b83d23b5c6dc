#include "core/base/zip_deflate.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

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
constexpr std::size_t kSpares = 2;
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

    ZipResult<Deflated> end() {
        z_.next_in = nullptr;
        z_.avail_in = 0;
        if (auto ok = run(Z_FINISH); !ok) return std::unexpected(ok.error());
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

ZipResult<std::string> inflate(const Deflated& deflated) {
    z_stream z{};
    if (inflateInit2(&z, kWindowBits) != Z_OK) return std::unexpected(ZipError{"cannot start inflating"});
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&z};
    std::string out(static_cast<std::size_t>(deflated.size), '\0');
    std::string_view in = deflated.compressed;
    std::size_t made = 0;
    for (;;) {
        if (z.avail_in == 0 && !in.empty()) {
            const std::size_t n = std::min(in.size(), kZlibMax);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
            z.avail_in = static_cast<uInt>(n);
            in.remove_prefix(n);
        }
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

// The producer and the worker share the queue, the spare buffers and the two flags under the
// mutex; the result is the worker's alone until it is joined.
struct DeflateStream::Impl {
    std::uint32_t level = 0;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> queue;
    std::vector<std::string> spares;
    bool closed = false;           // nothing more comes: deflate what is queued and end
    bool ended = false;            // the worker is done, so what is appended now is dropped
    std::atomic<bool> stop{false}; // dropped: leave the rest
    std::uint64_t appended = 0;    // the producer's count
    ZipResult<Deflated> result = std::unexpected(stopped());
    std::thread worker;

    // The worker's loop; run on the producer's thread when no thread could be started. A
    // failure ends it early, and what was queued is let go at once.
    void run() {
        try {
            result = deflate_queue();
        } catch (const std::bad_alloc&) {
            result = std::unexpected(ZipError{"out of memory while deflating"});
        } catch (...) {
            result = std::unexpected(ZipError{"deflating failed"});
        }
        std::deque<std::string> left;
        {
            std::lock_guard lock(mutex);
            ended = true;
            left.swap(queue);
        }
    }

    ZipResult<Deflated> deflate_queue() {
        Deflater d;
        if (auto ok = d.start(level); !ok) return std::unexpected(ok.error());
        for (;;) {
            std::string piece;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stop.load(std::memory_order_relaxed) || closed || !queue.empty(); });
                if (stop.load(std::memory_order_relaxed)) return std::unexpected(stopped());
                if (queue.empty()) break;
                piece = std::move(queue.front());
                queue.pop_front();
            }
            for (std::string_view rest = piece; !rest.empty();) {
                if (stop.load(std::memory_order_relaxed)) return std::unexpected(stopped());
                const std::size_t n = std::min(rest.size(), kSlice);
                if (auto ok = d.feed(rest.substr(0, n)); !ok) return std::unexpected(ok.error());
                rest.remove_prefix(n);
            }
            piece.clear();
            std::lock_guard lock(mutex);
            if (spares.size() < kSpares) spares.push_back(std::move(piece));
        }
        return d.end();
    }

    void halt() {
        {
            std::lock_guard lock(mutex);
            stop.store(true, std::memory_order_relaxed);
        }
        wake.notify_one();
        if (worker.joinable()) worker.join();
    }
};

DeflateStream::DeflateStream(std::uint32_t level) : impl_(std::make_unique<Impl>()) {
    impl_->level = level;
    try {
        impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
    } catch (const std::system_error&) {
        // No thread to be had: finish deflates everything on the producer's thread.
    }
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
    impl_->appended += bytes.size();
    std::string spare;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->ended) impl_->queue.push_back(std::move(bytes));
        if (!impl_->spares.empty()) {
            spare = std::move(impl_->spares.back());
            impl_->spares.pop_back();
        }
    }
    impl_->wake.notify_one();
    return spare;
}

std::uint64_t DeflateStream::size() const { return impl_ ? impl_->appended : 0; }

ZipResult<Deflated> DeflateStream::finish() && {
    if (!impl_) return std::unexpected(ZipError{"the deflate stream is spent"});
    std::unique_ptr<Impl> impl = std::move(impl_);
    {
        std::lock_guard lock(impl->mutex);
        impl->closed = true;
    }
    impl->wake.notify_one();
    if (impl->worker.joinable()) {
        impl->worker.join();
    } else {
        impl->run();
    }
    return std::move(impl->result);
}

}  // namespace ovisto::zip
