// core/base: deflating an entry ahead of the archive, the way `zip::rewrite` deflates it. A part
// written in pieces is deflated on a thread of its own while the rest is still being made, and
// `rewrite` then copies the compressed bytes as they are (zip::Changes::deflated).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/zip.hpp"

namespace ovisto::zip {

// The level the zip library deflates at when none is asked for (WritePolicy::deflate_level 0): its best.
inline constexpr std::uint32_t kLibraryDefaultLevel = 9;
// The level an entry is deflated at for WritePolicy::deflate_level `level`.
constexpr std::uint32_t actual_level(std::uint32_t level) { return level == 0 ? kLibraryDefaultLevel : level; }

// The CRC-32 a zip entry carries, of `bytes` following those `crc` was taken over (0 for none).
std::uint32_t update_crc(std::uint32_t crc, std::string_view bytes);

// `bytes` deflated as `rewrite` deflates a new entry at `level` (WritePolicy::deflate_level).
ZipResult<Deflated> deflate(std::string_view bytes, std::uint32_t level = 0);

// The bytes of `deflated` inflated back, checked against its size and CRC.
ZipResult<std::string> inflate(const Deflated& deflated);

// How a DeflateStream deflates what is appended to it.
enum class StreamDeflation : std::uint8_t {
    // As one stream on one worker: the bytes one call of `deflate` gives.
    serial,
    // In runs of whole pieces, deflated on their own and ended on a byte boundary by up to three
    // workers (as the cores allow, one started as each run opens) and at finish by the producer
    // too, then joined in order into one valid stream: the same bytes for the same pieces
    // whichever thread took which. The first run, of 256 KB or more, is deflated by zlib as its
    // pieces come, so that a stream of one run gives the bytes of `serial`; each run after it,
    // of 1 MB or more, at levels 6 and 7 by libdeflate once it is complete (at a level of its
    // own that gives about zlib's size or less in less time), at the others by zlib too.
    chunked,
};

// Deflates the bytes appended to it on worker threads of its own while the caller makes the
// next ones. Not shareable between threads: one producer appends and finishes. Dropping an
// unfinished stream stops its workers and waits for them.
class DeflateStream {
public:
    // `expected`: about how many bytes will be appended, when the caller knows (0 when not). A
    // chunked stream expected to go on past its first run has that run too deflated whole once it
    // is complete, as the runs after it are (at the levels libdeflate takes them), instead of by
    // zlib as its pieces come; should it be the only run after all, zlib deflates it then, so
    // that the stream still gives the bytes of `serial`.
    explicit DeflateStream(std::uint32_t level = 0, StreamDeflation how = StreamDeflation::serial,
                           std::uint64_t expected = 0);
    DeflateStream(DeflateStream&&) noexcept;
    DeflateStream& operator=(DeflateStream&&) noexcept;
    ~DeflateStream();

    // Takes the bytes and returns an empty string for the next ones, with the capacity of a
    // buffer the worker is done with when it has one.
    std::string append(std::string bytes);
    // Bytes appended so far.
    std::uint64_t size() const;
    // Waits for the workers to deflate everything appended (a chunked stream's producer
    // deflating waiting runs itself meanwhile); the stream is spent after.
    ZipResult<Deflated> finish() &&;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ovisto::zip
