#include "core/base/zip.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <utility>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "core/base/huge_pages.hpp"
#include "core/base/zip_deflate.hpp"
#include "core/base/zip_raw.hpp"

namespace ovisto::zip {

namespace {

// 1980-01-01 00:00:00 as a DOS date and time.
constexpr std::uint16_t kDosDate1980 = 0x0021;
constexpr std::uint16_t kDosTime0 = 0;
constexpr std::uint32_t kRegularFile = 0100000;
constexpr std::uint32_t kDefaultMode = 0100644;
constexpr std::size_t kChunk = 64 * 1024;
// The most a raw stream inflates between two checks of the limits.
constexpr std::size_t kInflateStep = std::size_t{1} << 20;
// The largest declared size a whole read inflates in one call. The call cannot stop half way,
// so an entry that lies about its size costs up to this much before it is refused; a larger one
// is streamed, and held to the ratio limit as it goes.
constexpr std::size_t kAtOnce = std::size_t{32} << 20;

// From this size on, a whole entry's CRC is taken in two halves side by side when the process
// may run on more than one core.
constexpr std::size_t kSplitCrc = std::size_t{4} << 20;

// A DOS time and date as the zip library turns them into a time: a local time, the C library
// deciding whether daylight saving time was in effect, fields out of range carried over.
std::time_t dos_time(std::uint16_t time, std::uint16_t date) {
    std::tm tm{};
    tm.tm_isdst = -1;
    tm.tm_year = ((date >> 9) & 127) + 1980 - 1900;
    tm.tm_mon = ((date >> 5) & 15) - 1;
    tm.tm_mday = date & 31;
    tm.tm_hour = (time >> 11) & 31;
    tm.tm_min = (time >> 5) & 63;
    tm.tm_sec = (time << 1) & 62;
    return std::mktime(&tm);
}

std::uint32_t crc_part(const char* p, std::size_t n) { return update_crc(0, std::string_view(p, n)); }

std::uint32_t crc_of(std::string_view bytes) {
    cpu_set_t set;
    CPU_ZERO(&set);
    const bool cores = ::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
    if (bytes.size() < kSplitCrc || !cores) return crc_part(bytes.data(), bytes.size());
    const std::size_t half = bytes.size() / 2;
    std::uint32_t later = 0;
    std::thread helper;
    try {
        helper = std::thread([&] { later = crc_part(bytes.data() + half, bytes.size() - half); });
    } catch (const std::system_error&) {
        later = crc_part(bytes.data() + half, bytes.size() - half);
    }
    const std::uint32_t first = crc_part(bytes.data(), half);
    if (helper.joinable()) helper.join();
    return static_cast<std::uint32_t>(crc32_combine(first, later, static_cast<z_off_t>(bytes.size() - half)));
}

std::string error_text(zip_error_t* error) {
    std::string text = zip_error_strerror(error);
    zip_error_fini(error);
    return text;
}

ZipError read_error(const EntryInfo& e, zip_file_t* f) {
    return ZipError{fmt::format("{}: {}", e.name, zip_file_strerror(f))};
}

ZipError archive_error(zip_t* za, std::string_view what = {}) {
    std::string text = zip_strerror(za);
    return ZipError{what.empty() ? text : fmt::format("{}: {}", what, text)};
}

// The end record of an archive without entries; libzip writes nothing at all for one.
std::string empty_archive(std::string_view comment) {
    std::string out("PK\x05\x06", 4);
    out.append(16, '\0');
    std::uint16_t n = static_cast<std::uint16_t>(std::min<std::size_t>(comment.size(), 0xFFFF));
    out.push_back(static_cast<char>(n & 0xFF));
    out.push_back(static_cast<char>(n >> 8));
    out.append(comment.substr(0, n));
    return out;
}

// Everything a finished buffer source holds.
ZipResult<std::string> source_bytes(zip_source_t* src) {
    if (zip_source_open(src) < 0) {
        return std::unexpected(ZipError{zip_error_strerror(zip_source_error(src))});
    }
    std::string out;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(src, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
        out.reserve(static_cast<std::size_t>(st.size));
    char buf[kChunk];
    for (;;) {
        zip_int64_t got = zip_source_read(src, buf, sizeof buf);
        if (got < 0) {
            std::string text = zip_error_strerror(zip_source_error(src));
            zip_source_close(src);
            return std::unexpected(ZipError{text});
        }
        if (got == 0) break;
        out.append(buf, static_cast<std::size_t>(got));
    }
    zip_source_close(src);
    return out;
}

}  // namespace

std::optional<std::uint32_t> unix_mode(std::uint32_t external_attributes, std::uint8_t opsys) {
    if (external_attributes == 0) return std::nullopt;
    if ((external_attributes >> 16) != 0) return external_attributes >> 16;
    if (opsys == ZIP_OPSYS_UNIX) return 0u;
    if (opsys == ZIP_OPSYS_DOS) {
        std::uint32_t mode = (external_attributes & 0x10) ? 040775u : 0100664u;
        if (external_attributes & 0x01) mode &= 0140555u;
        return mode;
    }
    return std::nullopt;
}

namespace {

// Whether the directory read straight from `bytes` is the one the zip library read.
bool agrees(const std::vector<raw::Entry>& dir, std::string_view bytes, const std::vector<EntryInfo>& entries) {
    if (dir.size() != entries.size()) return false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const raw::Entry& r = dir[i];
        const EntryInfo& e = entries[i];
        if (raw::name_of(bytes, r) != e.name || raw::method_of(bytes, r) != e.method || raw::crc_of(bytes, r) != e.crc ||
            r.size != e.size || r.compressed_size != e.compressed_size) {
            return false;
        }
    }
    return true;
}
bool agrees(const std::optional<std::vector<raw::Entry>>& dir, std::string_view bytes,
            const std::vector<EntryInfo>& entries) {
    return dir && agrees(*dir, bytes, entries);
}

}  // namespace

// --- reading

struct Archive::Impl {
    // Of an archive held in memory: what keeps its bytes (a string, a mapped file) and the bytes.
    std::shared_ptr<const void> owner;
    std::string_view bytes;
    bool mapped = false;  // the bytes are a read-only mapping of a file
    std::shared_ptr<const std::string> string;  // the owner, when opened over a string
    std::filesystem::path file;  // of an archive opened from a file
    zip_t* za = nullptr;
    Limits limits;
    std::vector<EntryInfo> entries;
    // Entry positions ordered by name, equal names in archive order: a lookup costs a binary
    // search, and the index four bytes an entry.
    std::vector<std::uint32_t> index;
    std::uint64_t inflated = 0;
    bool spent = false;  // a read was refused for the total: the budget is over
    // Entries read whole and CRC-checked: reading one again inflates the same bytes, so it is
    // not counted against the total twice (a slide is read again when first edited).
    std::vector<bool> counted;
    // Reads go through the zip library's one handle and the counts above: one at a time.
    mutable std::mutex lock;
    // Of an archive held in memory whose directory reads straight from its bytes: where each
    // entry stands. Its deflated entries are then inflated from the bytes there, and the zip
    // library's handle, which holds objects of its own for every entry, is let go once the
    // archive is open and opened again only for what it alone reads (other methods, encrypted
    // entries, the comment).
    std::optional<std::vector<raw::Entry>> places;
    // The entries' names one after the other, for an archive listed by the zip library: the
    // names of one listed from its bytes are views of those bytes.
    std::string names;

    // The zip library's handle, opened again over the bytes when it was let go.
    ZipResult<zip_t*> library() {
        if (za) return za;
        zip_error_t err;
        zip_error_init(&err);
        zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
        if (!src) return std::unexpected(ZipError{error_text(&err)});
        za = zip_open_from_source(src, ZIP_RDONLY, &err);
        if (!za) {
            zip_source_free(src);
            return std::unexpected(ZipError{error_text(&err)});
        }
        zip_error_fini(&err);
        return za;
    }

    ~Impl() {
        if (za) zip_discard(za);
    }

    ZipResult<void> within_entries(std::uint64_t n) const {
        if (n > limits.entries) {
            return std::unexpected(
                ZipError{fmt::format("too many entries: {} (the limit is {})", n, limits.entries)});
        }
        return {};
    }

    // The entries of a directory read from the bytes (raw::plain_directory), as the zip library
    // would list them.
    ZipResult<void> load_plain(std::vector<raw::Entry> dir) {
        if (auto ok = within_entries(dir.size()); !ok) return ok;
        const std::string_view zip = bytes;
        entries.reserve(dir.size());
        // Entries written together mostly share one time: each new one is converted once.
        std::optional<std::pair<std::uint32_t, std::time_t>> last;
        for (const raw::Entry& r : dir) {
            EntryInfo e;
            e.name = raw::name_of(zip, r);
            e.method = raw::method_of(zip, r);
            e.crc = raw::crc_of(zip, r);
            e.size = r.size;
            e.compressed_size = r.compressed_size;
            const std::uint32_t stamp = std::uint32_t{raw::dos_date_of(zip, r)} << 16 | raw::dos_time_of(zip, r);
            if (!last || last->first != stamp) {
                last.emplace(stamp, dos_time(raw::dos_time_of(zip, r), raw::dos_date_of(zip, r)));
            }
            e.mtime = last->second;
            e.opsys = raw::opsys_of(zip, r);
            e.external_attributes = raw::attributes_of(zip, r);
            entries.push_back(std::move(e));
        }
        places = std::move(dir);
        index_entries();
        return {};
    }

    void index_entries() {
        counted.assign(entries.size(), false);
        index.resize(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) index[i] = static_cast<std::uint32_t>(i);
        std::stable_sort(index.begin(), index.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return entries[a].name < entries[b].name; });
    }

    ZipResult<void> load() {
        zip_int64_t n = zip_get_num_entries(za, 0);
        if (n < 0) return std::unexpected(archive_error(za));
        if (auto ok = within_entries(static_cast<std::uint64_t>(n)); !ok) return ok;
        entries.reserve(static_cast<std::size_t>(n));
        std::vector<std::size_t> ends;  // of each name in `names`, set as views once all are in
        ends.reserve(static_cast<std::size_t>(n));
        for (zip_int64_t i = 0; i < n; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) < 0) {
                return std::unexpected(archive_error(za));
            }
            EntryInfo e;
            names += st.name ? st.name : "";
            ends.push_back(names.size());
            e.method = static_cast<std::uint16_t>(st.comp_method);
            e.crc = st.crc;
            e.size = st.size;
            e.compressed_size = st.comp_size;
            e.mtime = st.mtime;
            zip_uint8_t opsys = 0;
            zip_uint32_t attrs = 0;
            if (zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &opsys, &attrs) == 0) {
                e.opsys = opsys;
                e.external_attributes = attrs;
            }
            entries.push_back(std::move(e));
        }
        names.shrink_to_fit();
        for (std::size_t i = 0, from = 0; i < entries.size(); from = ends[i++]) {
            entries[i].name = std::string_view(names).substr(from, ends[i] - from);
        }
        index_entries();
        if (owner) {
            auto dir = raw::directory(bytes);
            if (agrees(dir, bytes, entries)) {
                places = std::move(dir);
                zip_discard(za);
                za = nullptr;
            }
        }
        return {};
    }

    ZipError over_total() const {
        return ZipError{fmt::format("package too large: more than {} bytes inflated in total", limits.total_bytes)};
    }

    // A whole read is judged by the entry's declared size before anything is inflated: past
    // the entry cap, past the compression ratio, or past what is left of the total, it is
    // refused at the cost of nothing. The declared size then caps the inflation, so a header
    // that understates the size gets no further than its claim.
    std::optional<ZipError> refuse_declared(const EntryInfo& e, bool again) {
        if (e.size > limits.entry_bytes) {
            return ZipError{fmt::format("entry too large: {} declares {} bytes (the limit is {})", e.name, e.size,
                                        limits.entry_bytes)};
        }
        if (e.size > limits.ratio_floor && e.size / std::max<std::uint64_t>(e.compressed_size, 1) >= limits.ratio) {
            return ZipError{fmt::format("entry too large: {} declares {} bytes from {} compressed (the ratio limit is {})",
                                        e.name, e.size, e.compressed_size, limits.ratio)};
        }
        if (!again && e.size > limits.total_bytes - std::min(inflated, limits.total_bytes)) {
            spent = true;
            return over_total();
        }
        return std::nullopt;
    }

    // The ratio limit the declared sizes are held to, on what has really been inflated from what
    // has really been consumed: a bomb is refused past the floor, not at its claim.
    std::optional<ZipError> past_ratio(const EntryInfo& e, std::uint64_t made, std::uint64_t consumed) const {
        if (made <= limits.ratio_floor || made / std::max<std::uint64_t>(consumed, 1) < limits.ratio) return std::nullopt;
        return ZipError{fmt::format("entry too large: {} inflates {} bytes from {} compressed (the ratio limit is {})",
                                    e.name, made, consumed, limits.ratio)};
    }

    static ZipError past_declared(const EntryInfo& e) {
        return ZipError{fmt::format("entry too large: {} inflates past its declared {} bytes", e.name, e.size)};
    }

    // A whole deflated entry whose declared size is cheap to be wrong about inflates in one call
    // into a string of that size, from the archive's bytes in place or from the compressed bytes
    // read whole: no stream state and no window copy. The same refusals as a streamed read: past
    // the declared size, past the ratio on what was really consumed, past the total, and the CRC.
    ZipResult<std::string> inflate_at_once(const EntryInfo& e, bool again, std::string_view stream,
                                           zip_file_t* f) {
        std::string compressed;
        if (f) {
            compressed.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(e.compressed_size, kAtOnce)));
            char in[kChunk];
            for (;;) {
                const zip_int64_t got = zip_fread(f, in, sizeof in);
                if (got < 0) return std::unexpected(read_error(e, f));
                if (got == 0) break;
                compressed.append(in, static_cast<std::size_t>(got));
            }
            stream = compressed;
        }
        thread_local const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(
            libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
        if (!d) throw std::bad_alloc();
        std::string out;
        std::size_t consumed = 0;
        std::size_t made = 0;
        libdeflate_result rc = LIBDEFLATE_BAD_DATA;
        out.resize_and_overwrite(static_cast<std::size_t>(e.size), [&](char* p, std::size_t n) {
            prefer_huge_pages(p, n);
            rc = libdeflate_deflate_decompress_ex(d.get(), stream.data(), stream.size(), p, n, &consumed, &made);
            return rc == LIBDEFLATE_SUCCESS ? made : std::size_t{0};
        });
        if (rc == LIBDEFLATE_INSUFFICIENT_SPACE) {
            if (!again) inflated += e.size;
            return std::unexpected(past_declared(e));
        }
        if (rc != LIBDEFLATE_SUCCESS) return std::unexpected(ZipError{fmt::format("{}: Compressed data invalid", e.name)});
        if (!again) inflated += made;
        if (inflated > limits.total_bytes) return std::unexpected(over_total());
        if (auto refused = past_ratio(e, made, consumed)) return std::unexpected(std::move(*refused));
        if (crc_of(out) != e.crc) return std::unexpected(ZipError{fmt::format("{}: CRC error", e.name)});
        return out;
    }

    // Every byte inflated counts against the archive's total, the bytes of a refused read
    // included; once the total is passed, every later read fails at once. An entry already
    // read whole counts once, however often it is read again.
    ZipResult<std::string> inflate(std::size_t i, std::uint64_t max, bool whole) {
        if (i >= entries.size()) return std::unexpected(ZipError{"no such entry"});
        if (spent || inflated > limits.total_bytes) return std::unexpected(over_total());
        const EntryInfo& e = entries[i];
        const bool again = counted[i];
        if (whole) {
            if (auto refused = refuse_declared(e, again)) return std::unexpected(std::move(*refused));
        }
        // A deflated entry is inflated here from its raw bytes, so that the compressed bytes
        // consumed are known: a header that understates the size would otherwise let an entry
        // inflate up to its claim at any ratio. Other methods and encrypted entries go
        // through the zip library.
        // A deflated entry of an archive whose places are known is read from its bytes there.
        std::string_view stream;
        const bool direct = places && e.method == kDeflated && !(raw::flags_of(bytes, (*places)[i]) & 0x1);
        if (direct) stream = raw::data_of(bytes, (*places)[i]);
        bool raw = direct;
        zip_file_t* f = nullptr;
        if (!direct) {
            auto handle = library();
            if (!handle) return std::unexpected(ZipError{fmt::format("{}: {}", e.name, handle.error().text)});
            zip_stat_t st;
            zip_stat_init(&st);
            raw = e.method == kDeflated && zip_stat_index(za, i, ZIP_FL_ENC_RAW, &st) == 0 &&
                  (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method == ZIP_EM_NONE);
            f = raw ? zip_fopen_index(za, i, ZIP_FL_COMPRESSED) : nullptr;
            // An entry replaced in this archive and not yet written has no compressed bytes to read
            // raw: it is read through the zip library, its new content held to the declared limits.
            if (!f) {
                raw = false;
                zip_error_clear(za);
                f = zip_fopen_index(za, i, 0);
            }
            if (!f) return std::unexpected(archive_error(za, e.name));
        }
        // Deflate adds at most a few bytes a block to what it stores, so more compressed bytes than
        // that are not read whole: they are streamed, which stops at the stream's end.
        if (whole && raw && e.size <= kAtOnce && e.compressed_size <= e.size + e.size / 64 + 1024) {
            ZipResult<std::string> out = inflate_at_once(e, again, stream, f);
            if (f) zip_fclose(f);  // the bytes were read and checked whole: closing has nothing left to say
            if (out) counted[i] = true;
            return out;
        }
        std::size_t fed = 0;  // of `stream`
        z_stream z{};
        if (raw && inflateInit2(&z, -MAX_WBITS) != Z_OK) {
            zip_fclose(f);
            return std::unexpected(ZipError{fmt::format("{}: cannot start inflating", e.name)});
        }
        struct Closer {
            zip_file_t* f;
            z_stream* z;
            bool raw;
            int close() {
                if (raw) inflateEnd(z);
                raw = false;
                const int rc = f ? zip_fclose(f) : 0;
                f = nullptr;
                return rc;
            }
            ~Closer() { close(); }
        } closer{f, &z, raw};
        const std::uint64_t cap = whole ? e.size : max;
        std::string out;
        // The header's size is a claim; reserve only what is cheap to be wrong about. A whole
        // read's claim has passed the entry, ratio and total limits: room for all of it spares
        // growing the string, which holds the old and the new room at once and keeps the new
        // (twice the old, whatever the claim), a large part's size and half as much again. A
        // claim that lies costs address space, not memory: the room past what inflates is never
        // touched.
        const std::uint64_t trusted = whole ? e.size + 1 : std::uint64_t{16u << 20};
        // A whole read also has room for the one byte that would show the entry too large.
        const std::uint64_t past = whole ? 1 : 0;
        out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({e.size + past, cap + past, trusted})));
        prefer_huge_pages(out.data(), out.capacity());
        char buf[kChunk];
        char in[kChunk];
        bool ended = false;  // the raw deflate stream reached its end
        std::uint32_t crc = 0;
        for (;;) {
            // One byte past the cap tells a whole read that the entry is too large.
            const std::uint64_t room = whole ? cap + 1 - out.size() : cap - out.size();
            if (room == 0) break;
            const std::size_t before = out.size();
            std::uint64_t n = 0;
            if (!raw) {
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, room));
                zip_int64_t got = zip_fread(f, buf, want);
                if (got < 0) return std::unexpected(read_error(e, f));
                n = static_cast<std::uint64_t>(got);
            } else if (!ended) {
                // A raw stream inflates straight into the output's room, in steps of up to a
                // megabyte: no copy through a chunk, and zlib keeps only the last window of a
                // step. The room doubles, never past the cap.
                if (out.capacity() - before < kChunk) {
                    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
                        std::max<std::uint64_t>(out.capacity() * 2, before + kChunk), before + room)));
                }
                const std::size_t want = static_cast<std::size_t>(
                    std::min<std::uint64_t>({kInflateStep, room, out.capacity() - before}));
                std::optional<ZipError> failed;
                out.resize_and_overwrite(before + want, [&](char* p, std::size_t) {
                    z.next_out = reinterpret_cast<Bytef*>(p + before);
                    z.avail_out = static_cast<uInt>(want);
                    while (z.avail_out > 0 && !ended) {
                        if (z.avail_in == 0 && direct) {
                            if (fed == stream.size()) break;  // the raw bytes ran out before the stream's end
                            const std::size_t n = std::min(stream.size() - fed, kChunk);
                            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data() + fed));
                            z.avail_in = static_cast<uInt>(n);
                            fed += n;
                        } else if (z.avail_in == 0) {
                            zip_int64_t got = zip_fread(f, in, sizeof in);
                            if (got < 0) {
                                failed = read_error(e, f);
                                break;
                            }
                            if (got == 0) break;  // the raw bytes ran out before the stream's end
                            z.next_in = reinterpret_cast<Bytef*>(in);
                            z.avail_in = static_cast<uInt>(got);
                        }
                        const int rc = ::inflate(&z, Z_NO_FLUSH);
                        if (rc == Z_STREAM_END) {
                            ended = true;
                        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                            failed = ZipError{fmt::format("{}: Compressed data invalid", e.name)};
                            break;
                        }
                    }
                    return before + (want - z.avail_out);
                });
                if (failed) return std::unexpected(std::move(*failed));
                n = out.size() - before;
                if (n == 0 && !ended) {
                    if (!whole) break;
                    return std::unexpected(ZipError{fmt::format("{}: Compressed data invalid", e.name)});
                }
            }
            if (n == 0) break;
            if (!again) inflated += n;
            const std::uint64_t so_far = before + n;
            if (so_far > cap) {
                return std::unexpected(ZipError{
                    whole ? past_declared(e).text : fmt::format("entry too large: {} inflates past {} bytes", e.name, cap)});
            }
            if (inflated > limits.total_bytes) return std::unexpected(over_total());
            if (raw) {
                if (auto refused = past_ratio(e, so_far, z.total_in)) return std::unexpected(std::move(*refused));
                continue;  // its CRC is checked whole below
            }
            // Grown by doubling but never past the cap, so a refused entry costs at most the cap.
            if (so_far > out.capacity()) {
                out.reserve(static_cast<std::size_t>(
                    std::min<std::uint64_t>(std::max<std::uint64_t>(out.capacity() * 2, so_far), cap)));
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
        int rc = closer.close();
        if (whole && raw) crc = crc_of(out);
        if (whole && raw && crc != e.crc) {
            return std::unexpected(ZipError{fmt::format("{}: CRC error", e.name)});
        }
        if (whole && !raw && rc != 0) {
            zip_error_t err;
            zip_error_init_with_code(&err, rc);
            return std::unexpected(ZipError{fmt::format("{}: {}", e.name, error_text(&err))});
        }
        if (whole) counted[i] = true;
        return out;
    }

    // The whole entry in pieces (Archive::read_pieces): a deflated entry of the archive's bytes
    // is inflated a piece at a time, each counted, held to the declared size and the ratio, and
    // its CRC taken as it goes; anything else is read whole and handed over in slices.
    ZipResult<void> inflate_pieces(std::size_t i, const std::function<void(std::string_view)>& take, std::size_t piece) {
        if (i >= entries.size()) return std::unexpected(ZipError{"no such entry"});
        if (spent || inflated > limits.total_bytes) return std::unexpected(over_total());
        piece = std::max<std::size_t>(piece, 1);
        const EntryInfo& e = entries[i];
        const bool direct = places && e.method == kDeflated && !(raw::flags_of(bytes, (*places)[i]) & 0x1);
        if (!direct) {
            auto whole = inflate(i, 0, true);
            if (!whole) return std::unexpected(std::move(whole.error()));
            const std::string_view all(*whole);
            for (std::size_t at = 0; at < all.size(); at += piece) take(all.substr(at, piece));
            return {};
        }
        const bool again = counted[i];
        if (auto refused = refuse_declared(e, again)) return std::unexpected(std::move(*refused));
        const std::string_view stream = raw::data_of(bytes, (*places)[i]);
        z_stream z{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::unexpected(ZipError{fmt::format("{}: cannot start inflating", e.name)});
        struct Ender {
            z_stream* z;
            ~Ender() { inflateEnd(z); }
        } ender{&z};
        // One byte past the declared size tells that the entry is too large.
        std::string out(static_cast<std::size_t>(std::min<std::uint64_t>(piece, e.size + 1)), '\0');
        std::size_t fed = 0;
        std::uint64_t made = 0;
        std::uint32_t crc = 0;
        bool ended = false;
        const ZipError invalid{fmt::format("{}: Compressed data invalid", e.name)};
        while (!ended) {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            while (z.avail_out > 0 && !ended) {
                if (z.avail_in == 0 && fed < stream.size()) {
                    const std::size_t n = std::min(stream.size() - fed, kChunk);
                    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data() + fed));
                    z.avail_in = static_cast<uInt>(n);
                    fed += n;
                }
                // With the raw bytes all taken in, the stream's end may still be to come from
                // what zlib holds: a last call with nothing more to give tells.
                const uInt in_before = z.avail_in, out_before = z.avail_out;
                const int rc = ::inflate(&z, Z_NO_FLUSH);
                if (rc == Z_STREAM_END) {
                    ended = true;
                } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                    return std::unexpected(invalid);
                } else if (z.avail_in == in_before && z.avail_out == out_before) {
                    break;  // the raw bytes ran out before the stream's end
                }
            }
            const std::size_t n = out.size() - z.avail_out;
            if (n == 0 && !ended) return std::unexpected(invalid);
            if (!again) inflated += n;
            made += n;
            if (made > e.size) return std::unexpected(past_declared(e));
            if (inflated > limits.total_bytes) return std::unexpected(over_total());
            if (auto refused = past_ratio(e, made, z.total_in)) return std::unexpected(std::move(*refused));
            const std::string_view got(out.data(), n);
            crc = update_crc(crc, got);
            if (n > 0) take(got);
        }
        if (crc != e.crc) return std::unexpected(ZipError{fmt::format("{}: CRC error", e.name)});
        counted[i] = true;
        return {};
    }
};

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

ZipResult<Archive> Archive::open(std::shared_ptr<const std::string> bytes, Limits limits) {
    const std::string_view view = bytes ? std::string_view(*bytes) : std::string_view();
    auto archive = open_in_place(bytes, view, limits);
    if (archive) archive->impl_->string = std::move(bytes);
    return archive;
}

ZipResult<Archive> Archive::open_in_place(std::shared_ptr<const void> owner, std::string_view bytes, Limits limits,
                                          bool mapped) {
    if (!owner || bytes.empty()) return std::unexpected(ZipError{"Not a zip archive (no bytes)"});
    // An archive the zip library would open as it stands and list alike is listed from its
    // bytes, without the library's objects for every entry (some 20 MB for a deck of 20,000
    // slides, held while it opens). Any other is left to the library to judge and list.
    if (auto dir = raw::plain_directory(bytes)) {
        auto impl = std::make_unique<Impl>();
        impl->owner = std::move(owner);
        impl->bytes = bytes;
        impl->mapped = mapped;
        impl->limits = limits;
        if (auto ok = impl->load_plain(std::move(*dir)); !ok) return std::unexpected(ok.error());
        return Archive(std::move(impl));
    }
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (!src) return std::unexpected(ZipError{error_text(&err)});
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!za) {
        zip_source_free(src);
        return std::unexpected(ZipError{error_text(&err)});
    }
    zip_error_fini(&err);
    auto impl = std::make_unique<Impl>();
    impl->owner = std::move(owner);
    impl->bytes = bytes;
    impl->mapped = mapped;
    impl->za = za;
    impl->limits = limits;
    if (auto ok = impl->load(); !ok) return std::unexpected(ok.error());
    return Archive(std::move(impl));
}

ZipResult<Archive> Archive::open_file(const std::filesystem::path& path, Limits limits) {
    int code = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!za) {
        zip_error_t err;
        zip_error_init_with_code(&err, code);
        return std::unexpected(ZipError{error_text(&err)});
    }
    auto impl = std::make_unique<Impl>();
    impl->za = za;
    impl->file = path;
    impl->limits = limits;
    if (auto ok = impl->load(); !ok) return std::unexpected(ok.error());
    return Archive(std::move(impl));
}

const std::filesystem::path& Archive::file() const { return impl_->file; }

const std::vector<EntryInfo>& Archive::entries() const { return impl_->entries; }

std::optional<std::size_t> Archive::find(std::string_view name) const {
    const auto& entries = impl_->entries;
    auto it = std::lower_bound(impl_->index.begin(), impl_->index.end(), name,
                               [&](std::uint32_t i, std::string_view n) { return entries[i].name < n; });
    if (it == impl_->index.end() || entries[*it].name != name) return std::nullopt;
    return *it;
}

ZipResult<std::string> Archive::read(std::size_t index) {
    std::lock_guard hold(impl_->lock);
    return impl_->inflate(index, 0, true);
}

ZipResult<void> Archive::read_pieces(std::size_t index, const std::function<void(std::string_view)>& take,
                                     std::size_t piece_bytes) {
    std::lock_guard hold(impl_->lock);
    return impl_->inflate_pieces(index, take, piece_bytes);
}

ZipResult<std::string> Archive::read_prefix(std::size_t index, std::size_t max) {
    std::lock_guard hold(impl_->lock);
    return impl_->inflate(index, max, false);
}

std::uint64_t Archive::inflated() const {
    std::lock_guard hold(impl_->lock);
    return impl_->inflated;
}

std::string Archive::comment() const {
    std::lock_guard hold(impl_->lock);
    auto za = impl_->library();
    if (!za) return std::string();
    int len = 0;
    const char* c = zip_get_archive_comment(*za, &len, ZIP_FL_ENC_RAW);
    return c && len > 0 ? std::string(c, static_cast<std::size_t>(len)) : std::string();
}

bool Archive::mapped() const { return impl_->mapped; }

const std::shared_ptr<const std::string>& Archive::bytes() const { return impl_->string; }

std::optional<std::string_view> Archive::held() const {
    if (!impl_->owner) return std::nullopt;
    return impl_->bytes;
}

std::optional<std::string_view> Archive::stored_data(std::size_t index) const {
    // The bytes and the places never change once the archive is open: no lock is needed.
    const auto& places = impl_->places;
    if (!places || index >= places->size() || (raw::flags_of(impl_->bytes, (*places)[index]) & 0x1)) return std::nullopt;
    return raw::data_of(impl_->bytes, (*places)[index]);
}

// --- writing

namespace {

zip_int32_t method_for_replaced(const EntryInfo& source, bool like_source) {
    if (!like_source || source.method == kDeflated) return ZIP_CM_DEFLATE;
    if (source.method == kStored) return ZIP_CM_STORE;
    // Some other method: keep it when this libzip can write it.
    if (zip_compression_method_supported(source.method, 1)) return source.method;
    return ZIP_CM_DEFLATE;
}

// The method of an entry written anew, `replaces` the source entry it takes the place of.
zip_int32_t method_for_new(std::string_view name, const EntryInfo* replaces, const WritePolicy& policy) {
    if (policy.stored.contains(name)) return ZIP_CM_STORE;
    return replaces ? method_for_replaced(*replaces, policy.replaced_like_source) : ZIP_CM_DEFLATE;
}

// Levels as the zip library deflates at them.
bool same_level(std::uint32_t a, std::uint32_t b) { return actual_level(a) == actual_level(b); }

// The general purpose bits 1 and 2 the zip library writes for an entry it deflates at `level`:
// maximum (8, 9 and its default), fast (1 and 2) or normal compression.
std::uint16_t level_bits(std::uint32_t level) {
    level = actual_level(level);
    if (level >= 8) return 0x2;
    if (level <= 2) return 0x4;
    return 0;
}

// A source that hands the zip library an entry's bytes deflated ahead of time, with the method,
// CRC and sizes they stand for, so that it copies them as they are instead of deflating the
// entry. It answers with the version and level bits the library's own deflating gives, so the
// headers come out as they would have.
struct DeflatedSource {
    const Deflated* deflated = nullptr;
    std::uint64_t at = 0;
    zip_error_t error;

    static zip_int64_t call(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto* self = static_cast<DeflatedSource*>(state);
        const Deflated& d = *self->deflated;
        switch (cmd) {
        case ZIP_SOURCE_OPEN:
            self->at = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const std::uint64_t n = std::min<std::uint64_t>(len, d.compressed.size() - self->at);
            std::memcpy(data, d.compressed.data() + self->at, static_cast<std::size_t>(n));
            self->at += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &self->error);
            if (!st) return -1;
            zip_stat_init(st);
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD |
                        ZIP_STAT_ENCRYPTION_METHOD;
            st->size = d.size;
            st->comp_size = d.compressed.size();
            st->crc = d.crc;
            st->comp_method = ZIP_CM_DEFLATE;
            st->encryption_method = ZIP_EM_NONE;
            return sizeof *st;
        }
        case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
            auto* attributes = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, len, &self->error);
            if (!attributes) return -1;
            attributes->valid |= ZIP_FILE_ATTRIBUTES_VERSION_NEEDED | ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
            attributes->version_needed = 20;
            attributes->general_purpose_bit_flags = level_bits(d.level);
            attributes->general_purpose_bit_mask = 0x6;
            return 0;
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self->error, data, len);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&self->error);
            delete self;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                  ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
        default:
            zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};

// Under the parallel policy, the large entries `rewrite` is to deflate, deflated before any is
// written: largest first, on as many threads as there are cores, the calling thread one of them.
// An entry whose deflating fails here is left to the zip library.
std::map<std::string_view, Deflated> deflate_early(const Archive* source, const Changes& changes,
                                                   const WritePolicy& policy) {
    std::map<std::string_view, Deflated> out;
    if (policy.deflation != Deflation::parallel) return out;
    std::vector<std::pair<std::string_view, std::string_view>> jobs;  // name, bytes
    auto consider = [&](std::string_view name, std::string_view bytes, const EntryInfo* replaces) {
        if (bytes.size() < kParallelDeflateFloor || changes.deflated.contains(name)) return;
        if (method_for_new(name, replaces, policy) == ZIP_CM_DEFLATE) jobs.emplace_back(name, bytes);
    };
    if (source) {
        for (const auto& [name, bytes] : changes.replaced) {
            if (changes.removed.contains(name)) continue;
            if (auto i = source->find(name)) consider(name, bytes, &source->entries()[*i]);
        }
    }
    for (const auto& [name, bytes] : changes.added) consider(name, bytes, nullptr);
    // One entry alone gains nothing from a thread: the zip library deflates it as before.
    if (jobs.size() < 2) return out;
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
    std::vector<std::optional<Deflated>> done(jobs.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < jobs.size();) {
            try {
                if (auto d = deflate(jobs[i].second, policy.deflate_level)) done[i] = std::move(*d);
            } catch (const std::bad_alloc&) {
            }
        }
    };
    const std::size_t threads =
        std::min<std::size_t>(jobs.size(), std::max(1u, std::thread::hardware_concurrency()));
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(threads - 1);
        try {
            while (helpers.size() + 1 < threads) helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads than asked for: the ones there are take the rest.
        }
        work();
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (done[i]) out.emplace(jobs[i].first, std::move(*done[i]));
    }
    return out;
}

// Options of an entry written anew at `index`.
ZipResult<void> set_options(zip_t* za, zip_uint64_t index, std::string_view name, zip_int32_t method,
                            std::optional<std::time_t> mtime, std::uint32_t mode, std::uint32_t level) {
    if (zip_set_file_compression(za, index, method, method == ZIP_CM_DEFLATE ? level : 0) < 0) return std::unexpected(archive_error(za, name));
    int rc = mtime ? zip_file_set_mtime(za, index, *mtime, 0)
                   : zip_file_set_dostime(za, index, kDosTime0, kDosDate1980, 0);
    if (rc < 0) return std::unexpected(archive_error(za, name));
    if (zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX, mode << 16) < 0) {
        return std::unexpected(archive_error(za, name));
    }
    return {};
}

// Whether the zip library copies the untouched source entries into what it writes, or leaves
// them out for the caller to copy.
enum class Untouched : std::uint8_t { copied, left_out };

// `rewrite` through the zip library: every entry a zip_source of its own.
ZipResult<std::string> rewrite_with_library(const Archive* source, const Changes& changes, const WritePolicy& policy,
                                            Untouched untouched) {
    // The source is opened once more, read-only, for raw copies; the new archive is written
    // into a buffer of its own. Both stay open until the new archive is closed.
    zip_error_t err;
    zip_error_init(&err);
    zip_t* from = nullptr;
    if (source && untouched == Untouched::copied && !source->held()) {
        int code = 0;
        from = zip_open(source->file().c_str(), ZIP_RDONLY, &code);
        if (!from) {
            zip_error_init_with_code(&err, code);
            return std::unexpected(ZipError{error_text(&err)});
        }
    } else if (source && untouched == Untouched::copied) {
        const std::string_view base = *source->held();
        zip_source_t* in = zip_source_buffer_create(base.data(), base.size(), 0, &err);
        if (!in) return std::unexpected(ZipError{error_text(&err)});
        from = zip_open_from_source(in, ZIP_RDONLY, &err);
        if (!from) {
            zip_source_free(in);
            return std::unexpected(ZipError{error_text(&err)});
        }
    }
    zip_source_t* dst = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_t* za = dst ? zip_open_from_source(dst, ZIP_CREATE | ZIP_TRUNCATE, &err) : nullptr;
    if (!za) {
        if (dst) zip_source_free(dst);
        if (from) zip_discard(from);
        return std::unexpected(ZipError{error_text(&err)});
    }
    zip_error_fini(&err);
    zip_source_keep(dst);
    auto fail = [&](ZipError e) -> ZipResult<std::string> {
        zip_discard(za);
        zip_source_free(dst);
        if (from) zip_discard(from);
        return std::unexpected(std::move(e));
    };
    auto add = [&](std::string_view name, zip_source_t* data) -> ZipResult<zip_uint64_t> {
        if (!data) return std::unexpected(archive_error(za, name));
        zip_int64_t index = zip_file_add(za, std::string(name).c_str(), data, 0);
        if (index < 0) {
            zip_source_free(data);
            return std::unexpected(archive_error(za, name));
        }
        return static_cast<zip_uint64_t>(index);
    };
    auto add_bytes = [&](std::string_view name, const std::string& bytes) {
        return add(name, zip_source_buffer(za, bytes.data(), bytes.size(), 0));
    };
    // An entry written anew comes from its bytes, or from bytes deflated ahead of time: the
    // caller's or, under the parallel policy, ours. Such bytes that the entry cannot take as
    // they are (it is to be stored, or deflated at another level) are inflated again and held
    // here until the archive is closed.
    const std::map<std::string_view, Deflated> early = deflate_early(source, changes, policy);
    std::deque<std::string> inflated;
    auto add_new = [&](std::string_view name, const std::string& bytes,
                       zip_int32_t method) -> ZipResult<zip_uint64_t> {
        const Deflated* d = nullptr;
        if (auto it = changes.deflated.find(name); it != changes.deflated.end()) {
            d = &it->second;
        } else if (auto at = early.find(name); at != early.end()) {
            d = &at->second;
        }
        if (!d) return add_bytes(name, bytes);
        if (method == ZIP_CM_DEFLATE && same_level(d->level, policy.deflate_level)) {
            auto state = std::make_unique<DeflatedSource>();
            state->deflated = d;
            zip_error_init(&state->error);
            zip_source_t* src = zip_source_function(za, &DeflatedSource::call, state.get());
            if (!src) {
                zip_error_fini(&state->error);
                return add(name, nullptr);
            }
            state.release();  // the source frees it
            return add(name, src);
        }
        auto back = inflate(*d);
        if (!back) return std::unexpected(ZipError{fmt::format("{}: {}", name, back.error().text)});
        return add_bytes(name, inflated.emplace_back(std::move(*back)));
    };

    if (source) {
        const auto& entries = source->entries();
        std::unordered_map<std::string_view, bool> seen;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const EntryInfo& e = entries[i];
            if (changes.removed.contains(e.name)) continue;
            // A second entry of a name already copied is unreachable by name; it goes.
            if (!seen.emplace(e.name, true).second) continue;
            if (e.name.empty() || e.name.find('\0') != std::string::npos) continue;
            auto it = changes.replaced.find(e.name);
            if (it != changes.replaced.end()) {
                const zip_int32_t method = method_for_new(e.name, &e, policy);
                auto index = add_new(e.name, it->second, method);
                if (!index) return fail(index.error());
                bool like = policy.replaced_like_source;
                std::optional<std::time_t> mtime;
                std::uint32_t mode = kDefaultMode;
                if (like) {
                    // Before 1980 a DOS time cannot say it; the writer's default stands in.
                    if (e.mtime >= 315532800) mtime = e.mtime;
                    if (auto m = unix_mode(e.external_attributes, e.opsys)) mode = kRegularFile | (*m & 0777);
                }
                if (auto ok = set_options(za, *index, e.name, method, mtime, mode, policy.deflate_level); !ok)
                    return fail(ok.error());
                continue;
            }
            if (untouched == Untouched::left_out) continue;
            // Untouched: the compressed bytes go over as they are, with their CRC, sizes,
            // method, time, attributes and comment.
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(from, i, 0, &st) == 0 && (st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
                st.encryption_method != ZIP_EM_NONE) {
                return fail(ZipError{fmt::format("{}: encrypted entries are not supported", e.name)});
            }
            auto index = add(e.name, zip_source_zip(za, from, i, ZIP_FL_COMPRESSED, 0, -1));
            if (!index) return fail(index.error());
            if (e.method == kStored && zip_set_file_compression(za, *index, ZIP_CM_STORE, 0) < 0) {
                return fail(archive_error(za, e.name));
            }
            // Set even where the copy would carry it: libzip copies empty entries as fresh ones.
            if (zip_file_set_mtime(za, *index, e.mtime, 0) < 0) return fail(archive_error(za, e.name));
            std::uint8_t opsys = e.opsys;
            std::uint32_t attrs = e.external_attributes;
            if (attrs == 0) opsys = ZIP_OPSYS_UNIX, attrs = kDefaultMode << 16;
            if (zip_file_set_external_attributes(za, *index, 0, opsys, attrs) < 0) {
                return fail(archive_error(za, e.name));
            }
            zip_uint32_t comment_len = 0;
            const char* comment = zip_file_get_comment(from, i, &comment_len, ZIP_FL_ENC_RAW);
            if (comment && comment_len > 0 &&
                zip_file_set_comment(za, *index, comment, static_cast<zip_uint16_t>(comment_len), 0) < 0) {
                return fail(archive_error(za, e.name));
            }
        }
    }

    for (const auto& [name, bytes] : changes.added) {
        if (name.empty() || name.find('\0') != std::string::npos) return fail(ZipError{"invalid entry name"});
        const zip_int32_t method = method_for_new(name, nullptr, policy);
        auto index = add_new(name, bytes, method);
        if (!index) return fail(index.error());
        if (auto ok = set_options(za, *index, name, method, std::nullopt, kDefaultMode, policy.deflate_level); !ok)
            return fail(ok.error());
    }

    std::string comment =
        policy.keep_comment && source && untouched == Untouched::copied ? source->comment() : std::string();
    if (!comment.empty() && zip_set_archive_comment(za, comment.data(),
                                                    static_cast<zip_uint16_t>(
                                                        std::min<std::size_t>(comment.size(), 0xFFFF))) < 0) {
        return fail(archive_error(za));
    }
    bool empty = zip_get_num_entries(za, 0) == 0;
    if (zip_close(za) < 0) return fail(archive_error(za));
    if (from) zip_discard(from);
    // libzip writes nothing at all for an archive without entries.
    if (empty) {
        zip_source_free(dst);
        return empty_archive(comment);
    }
    auto out = source_bytes(dst);
    zip_source_free(dst);
    return out;
}

// An entry in the order `rewrite` writes it: an untouched one as it stands in the source, one
// written anew as the next entry of what the zip library wrote.
struct Planned {
    bool fresh = false;
    std::size_t index = 0;  // in the source's raw directory, for an untouched entry
};

}  // namespace

namespace {

// The untouched entries of `dir` (over `base`: the source's bytes, or the records a file
// directory copied) and the entries written anew by the zip library, in the order `rewrite`
// writes them, handed to `emit` with the comment. `data_at`: where each entry of `dir` has its
// bytes in the source's file, for a source read from one.
template <class Emit>
auto rewrite_raw(const Archive& source, std::string_view base, const std::vector<raw::Entry>& dir,
                 const std::vector<std::uint64_t>* data_at, const Changes& changes, const WritePolicy& policy,
                 Emit emit) -> decltype(emit(std::span<const raw::Piece>(), std::string_view())) {
    const auto& entries = source.entries();
    std::vector<Planned> plan;
    plan.reserve(entries.size() + changes.added.size());
    // The names copied are those the source's index finds, less the removed ones: no set of
    // every name is made (a deck of 20,000 slides has some 80,000).
    auto copied = [&](std::string_view name) { return source.find(name) && !changes.removed.contains(name); };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const EntryInfo& e = entries[i];
        if (changes.removed.contains(e.name)) continue;
        // A second entry of a name already copied is unreachable by name; it goes. The index
        // finds a name's first entry.
        if (source.find(e.name) != i) continue;
        if (e.name.empty() || e.name.find('\0') != std::string::npos) continue;
        if (changes.replaced.contains(e.name)) {
            plan.push_back({true, 0});
            continue;
        }
        if (raw::flags_of(base, dir[i]) & 0x1) {
            return std::unexpected(ZipError{fmt::format("{}: encrypted entries are not supported", e.name)});
        }
        plan.push_back({false, i});
    }
    // The library refuses an addition whose name it has written; here it has not written the
    // untouched ones.
    for (const auto& [name, bytes] : changes.added) {
        if (copied(name)) return std::unexpected(ZipError{fmt::format("{}: File already exists", name)});
        plan.push_back({true, 0});
    }

    auto fresh = rewrite_with_library(&source, changes, policy, Untouched::left_out);
    if (!fresh) return std::unexpected(fresh.error());
    const auto fresh_dir = raw::directory(*fresh);
    if (!fresh_dir) return std::unexpected(ZipError{"the entries written anew do not read back"});
    std::vector<raw::Piece> pieces;
    pieces.reserve(plan.size());
    std::size_t next = 0;
    for (const Planned& p : plan) {
        if (!p.fresh) {
            if (data_at) {
                pieces.push_back({base, dir[p.index], true, (*data_at)[p.index]});
            } else {
                pieces.push_back({base, dir[p.index], false, 0, source.mapped()});
            }
            continue;
        }
        if (next >= fresh_dir->size()) return std::unexpected(ZipError{"the entries written anew do not read back"});
        pieces.push_back({*fresh, (*fresh_dir)[next++]});
    }
    if (next != fresh_dir->size()) return std::unexpected(ZipError{"the entries written anew do not read back"});
    const std::string comment = policy.keep_comment ? source.comment() : std::string();
    return emit(std::span<const raw::Piece>(pieces), std::string_view(comment));
}

// A file descriptor closed when it goes.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

ZipResult<std::string> rewrite(const Archive* source, const Changes& changes, const WritePolicy& policy) {
    if (source && !source->held()) return std::unexpected(ZipError{"source archive is not held in memory"});
    if (!source) return rewrite_with_library(nullptr, changes, policy, Untouched::copied);
    // The untouched entries are copied straight from the source's bytes, and only the entries
    // written anew go through the zip library: it would hold objects of its own for every
    // entry it copies. A source whose directory this layer reads otherwise than the library
    // (bytes before the first entry, a split archive) is left to the library whole.
    const std::string_view base = *source->held();
    const auto dir = raw::directory(base);
    if (!agrees(dir, base, source->entries())) return rewrite_with_library(source, changes, policy, Untouched::copied);
    return rewrite_raw(*source, base, *dir, nullptr, changes, policy,
                       [](std::span<const raw::Piece> pieces, std::string_view comment) -> ZipResult<std::string> {
                           return raw::assemble(pieces, comment);
                       });
}

ZipResult<void> rewrite_into(const Archive* source, const Changes& changes, const WritePolicy& policy,
                             const std::function<bool(std::string_view)>& write) {
    const auto whole = [&](ZipResult<std::string> bytes) -> ZipResult<void> {
        if (!bytes) return std::unexpected(bytes.error());
        if (!write(*bytes)) return std::unexpected(ZipError{"the archive could not be written"});
        return {};
    };
    const auto pieces_from = [&](int fd) {
        return [&write, fd](std::span<const raw::Piece> pieces, std::string_view comment) -> ZipResult<void> {
            if (!raw::assemble_into(pieces, comment, fd, write)) {
                return std::unexpected(ZipError{"the archive could not be written"});
            }
            return {};
        };
    };
    if (!source) return whole(rewrite_with_library(nullptr, changes, policy, Untouched::copied));
    if (source->held()) {
        const std::string_view base = *source->held();
        const auto dir = raw::directory(base);
        if (!agrees(dir, base, source->entries())) {
            return whole(rewrite_with_library(source, changes, policy, Untouched::copied));
        }
        return rewrite_raw(*source, base, *dir, nullptr, changes, policy, pieces_from(-1));
    }
    Descriptor in{::open(source->file().c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return std::unexpected(ZipError{fmt::format("cannot open the archive: {}", std::strerror(errno))});
    const auto dir = raw::file_directory(in.fd, limits::kZipMaxDirectoryBytes);
    // A file that changed since it was opened, or whose directory reads otherwise here than in
    // the zip library, is left to the library, which copies from the file it opened.
    if (!dir || !agrees(dir->entries, dir->headers, source->entries())) {
        return whole(rewrite_with_library(source, changes, policy, Untouched::copied));
    }
    return rewrite_raw(*source, dir->headers, dir->entries, &dir->data_at, changes, policy, pieces_from(in.fd));
}

ZipResult<void> rewrite_to_file(const Archive* source, const Changes& changes, const WritePolicy& policy,
                                const std::filesystem::path& out) {
    std::error_code ec;
    // Writing over the file being copied would copy what was just written.
    if (source && !source->file().empty() && std::filesystem::equivalent(source->file(), out, ec)) {
        return std::unexpected(ZipError{"the archive cannot be written over its source"});
    }
    Descriptor file{::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (file.fd < 0) return std::unexpected(ZipError{fmt::format("cannot create the file: {}", std::strerror(errno))});
    int failed = 0;
    auto done = rewrite_into(source, changes, policy, [&](std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(file.fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed = n < 0 ? errno : ENOSPC;
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    });
    if (done && ::close(std::exchange(file.fd, -1)) != 0) failed = errno;
    if (!done || failed) {
        std::filesystem::remove(out, ec);
        if (failed) return std::unexpected(ZipError{fmt::format("cannot write the file: {}", std::strerror(failed))});
        return done;
    }
    return {};
}

ZipResult<std::string> build(const std::vector<std::pair<std::string, std::string>>& entries,
                             const WritePolicy& policy) {
    Changes changes;
    changes.added = entries;
    return rewrite(nullptr, changes, policy);
}

ZipResult<bool> has_end_record(const std::filesystem::path& path) {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(ZipError{ec.message()});
    // The record is 22 bytes and a comment of at most 65,535 after it, so it lies in the tail.
    constexpr std::uint64_t kRecord = 22;
    constexpr std::uint64_t kTail = kRecord + 0xFFFF;
    if (size < kRecord) return false;
    const std::uint64_t tail = std::min(size, kTail);
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(ZipError{"cannot open the file"});
    std::string bytes(tail, '\0');
    in.seekg(static_cast<std::streamoff>(size - tail));
    in.read(bytes.data(), static_cast<std::streamsize>(tail));
    if (static_cast<std::uint64_t>(in.gcount()) != tail)
        return std::unexpected(ZipError{"cannot read the file's end"});
    for (std::size_t at = bytes.size() - kRecord + 1; at-- > 0;) {
        if (bytes.compare(at, 4, "PK\x05\x06") != 0) continue;
        const std::size_t comment =
            static_cast<unsigned char>(bytes[at + 20]) |
            (static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 21])) << 8);
        // A record whose comment runs past the file's end is some other bytes.
        if (at + kRecord + comment <= bytes.size()) return true;
    }
    return false;
}

}  // namespace ovisto::zip
