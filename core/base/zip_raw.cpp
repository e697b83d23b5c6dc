#include "core/base/zip_raw.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace ovisto::zip::raw {

namespace {

constexpr std::string_view kLocalSig("PK\3\4", 4);
constexpr std::string_view kCentralSig("PK\1\2", 4);
constexpr std::string_view kEndSig("PK\5\6", 4);
constexpr std::string_view kEnd64Sig("PK\6\6", 4);
constexpr std::string_view kLocatorSig("PK\6\7", 4);
constexpr std::size_t kLocalFixed = 30;
constexpr std::size_t kCentralFixed = 46;
constexpr std::size_t kEndFixed = 22;
constexpr std::size_t kEnd64Fixed = 56;
constexpr std::size_t kLocatorFixed = 20;
constexpr std::uint16_t kZip64Field = 0x0001;
constexpr std::uint16_t kZip64Version = 45;
constexpr std::uint16_t kDataDescriptor = 0x0008;
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFFu;
constexpr std::uint8_t kUnix = 3;
constexpr std::uint32_t kDefaultMode = 0100644;

std::uint64_t le(std::string_view d, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(d[at + static_cast<std::size_t>(k)]);
    return v;
}
std::uint16_t le16(std::string_view d, std::size_t at) { return static_cast<std::uint16_t>(le(d, at, 2)); }
std::uint32_t le32(std::string_view d, std::size_t at) { return static_cast<std::uint32_t>(le(d, at, 4)); }

void put(std::string& out, std::uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// Whether `need` bytes from `at` lie within `size`, without overflowing.
bool fits(std::uint64_t at, std::uint64_t need, std::uint64_t size) { return at <= size && need <= size - at; }

// The extra fields less the zip64 one, whose values the writer sets afresh; empty when the
// fields do not parse.
std::size_t kept_extra_size(std::string_view extra) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < extra.size();) {
        if (extra.size() - at < 4) return 0;
        const std::size_t len = le16(extra, at + 2);
        if (extra.size() - at - 4 < len) return 0;
        if (le16(extra, at) != kZip64Field) n += 4 + len;
        at += 4 + len;
    }
    return n;
}

void put_kept_extra(std::string& out, std::string_view extra) {
    if (kept_extra_size(extra) == 0) return;
    for (std::size_t at = 0; at < extra.size();) {
        const std::size_t len = le16(extra, at + 2);
        if (le16(extra, at) != kZip64Field) out.append(extra.substr(at, 4 + len));
        at += 4 + len;
    }
}

// The central record's parts.
struct Central {
    std::string_view fixed, name, extra, comment;
};

Central central_of(std::string_view zip, const Entry& e) {
    const std::size_t at = static_cast<std::size_t>(e.central);
    const std::size_t n = le16(zip, at + 28), m = le16(zip, at + 30), k = le16(zip, at + 32);
    return {zip.substr(at, kCentralFixed), zip.substr(at + kCentralFixed, n), zip.substr(at + kCentralFixed + n, m),
            zip.substr(at + kCentralFixed + n + m, k)};
}

// The fields a local header and a central record share, from the version needed to the
// name's length: the entry's own, no data descriptor following it.
void put_shared(std::string& out, const Central& c, bool zip64, std::uint64_t compressed_size, std::uint64_t size) {
    put(out, std::max<std::uint16_t>(le16(c.fixed, 6), zip64 ? kZip64Version : 0), 2);
    put(out, le16(c.fixed, 8) & ~kDataDescriptor, 2);
    out.append(c.fixed.substr(10, 10));  // method, time, date, CRC
    put(out, compressed_size, 4);
    put(out, size, 4);
    put(out, c.name.size(), 2);
}

// The local header's extra fields.
std::string_view local_extra_of(std::string_view zip, const Entry& e) {
    const std::size_t at = static_cast<std::size_t>(e.local);
    return zip.substr(at + kLocalFixed + le16(zip, at + 26), le16(zip, at + 28));
}

// What the writer puts where: a local header needs zip64 for a size that does not fit 32 bits,
// a central record also for an offset that does not.
bool big_sizes(const Entry& e) { return e.size >= kMax32 || e.compressed_size >= kMax32; }
std::size_t zip64_central_size(const Entry& e, std::uint64_t offset) {
    return (e.size >= kMax32 ? 8 : 0) + (e.compressed_size >= kMax32 ? 8 : 0) + (offset >= kMax32 ? 8 : 0);
}

// The size of the central record at `at`, its name, extra fields and comment with it.
std::uint64_t record_size(std::string_view zip, std::uint64_t at) {
    const std::size_t c = static_cast<std::size_t>(at);
    return kCentralFixed + le16(zip, c + 28) + le16(zip, c + 30) + le16(zip, c + 32);
}

// The central record at `at`, which lies within `cd_end`: the entry (its local header not yet
// looked at) and where that header stands. None when it does not read.
std::optional<std::pair<Entry, std::uint64_t>> parse_central(std::string_view zip, std::uint64_t at,
                                                             std::uint64_t cd_end) {
    if (!fits(at, kCentralFixed, cd_end) || zip.substr(static_cast<std::size_t>(at), 4) != kCentralSig) return std::nullopt;
    const std::size_t c = static_cast<std::size_t>(at);
    const std::size_t n = le16(zip, c + 28), m = le16(zip, c + 30), k = le16(zip, c + 32);
    if (!fits(at + kCentralFixed, n + m + k, cd_end)) return std::nullopt;
    Entry e;
    e.central = at;
    e.compressed_size = le32(zip, c + 20);
    e.size = le32(zip, c + 24);
    std::uint64_t local = le32(zip, c + 42);
    std::uint64_t disk = le16(zip, c + 34);
    // Zip64 values stand in the extra field in this order, each only where its field says so.
    const std::string_view extra = zip.substr(c + kCentralFixed + n, m);
    for (std::size_t x = 0; x + 4 <= extra.size();) {
        const std::size_t len = le16(extra, x + 2);
        if (extra.size() - x - 4 < len) return std::nullopt;
        if (le16(extra, x) == kZip64Field) {
            std::size_t y = x + 4;
            const std::size_t stop = x + 4 + len;
            auto take = [&](std::uint64_t& field, int bytes) {
                if (stop - y < static_cast<std::size_t>(bytes)) return false;
                field = le(extra, y, bytes);
                y += static_cast<std::size_t>(bytes);
                return true;
            };
            if (e.size == kMax32 && !take(e.size, 8)) return std::nullopt;
            if (e.compressed_size == kMax32 && !take(e.compressed_size, 8)) return std::nullopt;
            if (local == kMax32 && !take(local, 8)) return std::nullopt;
            if (disk == kMax16 && !take(disk, 4)) return std::nullopt;
            break;
        }
        x += 4 + len;
    }
    if (disk != 0) return std::nullopt;
    return std::pair{e, local};
}

// A directory as `directory` reads it, with where its end records stand.
struct Read {
    std::vector<Entry> entries;
    std::size_t end = 0;                    // the end record
    std::optional<std::size_t> end64;       // the zip64 end record, when a locator points to one
    std::uint64_t cd_offset = 0, cd_size = 0;
};

std::optional<Read> read_directory(std::string_view zip) {
    const std::uint64_t size = zip.size();
    if (size < kEndFixed) return std::nullopt;
    // The end record: the last signature whose comment fits the bytes after it.
    std::optional<std::size_t> end;
    const std::size_t lowest = size > kEndFixed + kMax16 ? static_cast<std::size_t>(size) - kEndFixed - kMax16 : 0;
    for (std::size_t at = static_cast<std::size_t>(size) - kEndFixed + 1; at-- > lowest;) {
        if (zip.substr(at, 4) == kEndSig && fits(at + kEndFixed, le16(zip, at + 20), size)) {
            end = at;
            break;
        }
    }
    if (!end) return std::nullopt;
    if (le16(zip, *end + 4) != 0 || le16(zip, *end + 6) != 0) return std::nullopt;  // split archives
    std::uint64_t count = le16(zip, *end + 10);
    std::uint64_t cd_size = le32(zip, *end + 12);
    std::uint64_t cd_offset = le32(zip, *end + 16);
    std::uint64_t cd_limit = *end;  // the directory ends before the records after it
    std::optional<std::size_t> end64;
    if (*end >= kLocatorFixed && zip.substr(*end - kLocatorFixed, 4) == kLocatorSig) {
        const std::size_t locator = *end - kLocatorFixed;
        const std::uint64_t at = le(zip, locator + 8, 8);
        if (!fits(at, kEnd64Fixed, locator) || zip.substr(static_cast<std::size_t>(at), 4) != kEnd64Sig) return std::nullopt;
        const std::size_t e64 = static_cast<std::size_t>(at);
        if (le32(zip, e64 + 16) != 0 || le32(zip, e64 + 20) != 0) return std::nullopt;
        count = le(zip, e64 + 32, 8);
        cd_size = le(zip, e64 + 40, 8);
        cd_offset = le(zip, e64 + 48, 8);
        cd_limit = at;
        end64 = e64;
    } else if (count == kMax16 || cd_size == kMax32 || cd_offset == kMax32) {
        return std::nullopt;
    }
    if (!fits(cd_offset, cd_size, cd_limit)) return std::nullopt;
    // A claimed count is never trusted to size anything: each record takes 46 bytes at least.
    if (count > cd_size / kCentralFixed) return std::nullopt;
    Read read{{}, *end, end64, cd_offset, cd_size};
    std::vector<Entry>& out = read.entries;
    out.reserve(static_cast<std::size_t>(count));
    const std::uint64_t cd_end = cd_offset + cd_size;
    std::uint64_t at = cd_offset;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto parsed = parse_central(zip, at, cd_end);
        if (!parsed) return std::nullopt;
        auto [e, local] = *parsed;
        const std::size_t c = static_cast<std::size_t>(at);
        const std::size_t n = le16(zip, c + 28);
        if (!fits(local, kLocalFixed, cd_offset) || zip.substr(static_cast<std::size_t>(local), 4) != kLocalSig) {
            return std::nullopt;
        }
        const std::size_t l = static_cast<std::size_t>(local);
        const std::size_t ln = le16(zip, l + 26), lm = le16(zip, l + 28);
        if (ln != n || !fits(local + kLocalFixed, ln + lm, cd_offset)) return std::nullopt;
        if (zip.substr(l + kLocalFixed, ln) != zip.substr(c + kCentralFixed, n)) return std::nullopt;
        e.local = local;
        if (!fits(local + kLocalFixed + ln + lm, e.compressed_size, cd_offset)) return std::nullopt;
        out.push_back(e);
        at += record_size(zip, at);
    }
    return read;
}

// Whether `s` is UTF-8 as the zip library takes a name or comment flagged so: printable ASCII
// with tab, line feed and carriage return, and well-formed sequences of two to four bytes (no
// overlong forms, no surrogates, nothing past U+10FFFF).
bool plain_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b >= 0x20 && b < 0x80) || b == '\t' || b == '\n' || b == '\r') {
            ++i;
            continue;
        }
        std::size_t more = 0;
        std::uint32_t cp = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            more = 1, cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2, cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3, cp = b & 0x07;
        } else {
            return false;
        }
        if (s.size() - i - 1 < more) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3F);
        }
        if ((more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
            return false;
        }
        i += 1 + more;
    }
    return true;
}

}  // namespace

std::optional<std::vector<Entry>> plain_directory(std::string_view zip) {
    auto read = read_directory(zip);
    if (!read) return std::nullopt;
    const std::size_t size = zip.size();
    const std::size_t end = read->end;
    // One end record in all the bytes the zip library searches for one, which ends the bytes
    // with its comment: no other candidate it could weigh, and no bytes after the comment.
    const std::size_t searched = std::min<std::size_t>(size, kEndFixed + kMax16 + kLocatorFixed);
    const std::string_view tail = zip.substr(size - searched);
    if (tail.find(kEndSig) != end - (size - searched) || tail.find(kEndSig, end - (size - searched) + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    if (end + kEndFixed + le16(zip, end + 20) != size) return std::nullopt;
    const std::uint64_t on_disk = le16(zip, end + 8), count16 = le16(zip, end + 10);
    const std::uint64_t size32 = le32(zip, end + 12), offset32 = le32(zip, end + 16);
    if (on_disk != count16) return std::nullopt;
    const std::uint64_t count = read->entries.size();
    if (read->end64) {
        // The locator names disk 0 of one; the zip64 record has no extensible data, is followed by
        // the locator, counts alike on this disk and in all, and the end record's values are its
        // own or the marks that send a reader to it.
        const std::size_t locator = end - kLocatorFixed, e64 = *read->end64;
        if (le32(zip, locator + 4) != 0 || le32(zip, locator + 16) != 1) return std::nullopt;
        if (le(zip, e64 + 4, 8) != kEnd64Fixed - 12 || e64 + kEnd64Fixed != locator) return std::nullopt;
        if (le(zip, e64 + 24, 8) != le(zip, e64 + 32, 8)) return std::nullopt;
        if ((count16 != kMax16 && count16 != count) || (size32 != kMax32 && size32 != read->cd_size) ||
            (offset32 != kMax32 && offset32 != read->cd_offset)) {
            return std::nullopt;
        }
    }
    // The records fill the directory exactly.
    std::uint64_t at = read->cd_offset;
    for (const Entry& e : read->entries) {
        if (e.central != at) return std::nullopt;
        const std::size_t c = static_cast<std::size_t>(e.central);
        const std::size_t n = le16(zip, c + 28), m = le16(zip, c + 30), k = le16(zip, c + 32);
        at += kCentralFixed + n + m + k;
        const std::uint16_t flags = le16(zip, c + 8), method = le16(zip, c + 10);
        // Strong encryption and AES entries the library reads otherwise.
        if ((flags & 0x0040) || method == 99) return std::nullopt;
        const std::string_view name = zip.substr(c + kCentralFixed, n);
        if (name.find('\0') != std::string_view::npos) return std::nullopt;
        if ((flags & 0x0800) && (!plain_utf8(name) || !plain_utf8(zip.substr(c + kCentralFixed + n + m, k)))) {
            return std::nullopt;
        }
        // Extra fields that parse whole, none of those the library reads a name, comment or
        // method from, and a zip64 field wherever a value says it is there.
        const std::string_view extra = zip.substr(c + kCentralFixed + n, m);
        bool zip64 = false;
        for (std::size_t x = 0; x < extra.size();) {
            if (extra.size() - x < 4) return std::nullopt;
            const std::uint16_t id = le16(extra, x);
            const std::size_t len = le16(extra, x + 2);
            if (extra.size() - x - 4 < len) return std::nullopt;
            if (id == 0x7075 || id == 0x6375 || id == 0x9901) return std::nullopt;
            zip64 = zip64 || id == kZip64Field;
            x += 4 + len;
        }
        const bool marked = le32(zip, c + 20) == kMax32 || le32(zip, c + 24) == kMax32 || le32(zip, c + 42) == kMax32;
        if ((marked && !zip64) || le16(zip, c + 34) == kMax16) return std::nullopt;
        if (e.size > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    }
    if (at != read->cd_offset + read->cd_size) return std::nullopt;
    return std::move(read->entries);
}

std::optional<std::vector<Entry>> directory(std::string_view zip) {
    auto read = read_directory(zip);
    if (!read) return std::nullopt;
    return std::move(read->entries);
}

namespace {

// Reads exactly `n` bytes at `at` of the file; false when it cannot.
bool read_at(int fd, std::uint64_t at, std::size_t n, std::string& out) {
    out.resize(n);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, out.data() + done, n - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

std::optional<FileDirectory> file_directory(int fd, std::uint64_t directory_cap) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0) return std::nullopt;
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    if (size < kEndFixed) return std::nullopt;
    // The end record and the zip64 locator before it lie in the file's tail.
    const std::uint64_t tail_size = std::min<std::uint64_t>(size, kEndFixed + kMax16 + kLocatorFixed);
    const std::uint64_t tail_at = size - tail_size;
    std::string tail;
    if (!read_at(fd, tail_at, static_cast<std::size_t>(tail_size), tail)) return std::nullopt;
    std::optional<std::size_t> end;
    for (std::size_t at = tail.size() - kEndFixed + 1; at-- > 0;) {
        if (std::string_view(tail).substr(at, 4) == kEndSig && fits(at + kEndFixed, le16(tail, at + 20), tail.size())) {
            end = at;
            break;
        }
    }
    if (!end) return std::nullopt;
    if (le16(tail, *end + 4) != 0 || le16(tail, *end + 6) != 0) return std::nullopt;
    std::uint64_t count = le16(tail, *end + 10);
    std::uint64_t cd_size = le32(tail, *end + 12);
    std::uint64_t cd_offset = le32(tail, *end + 16);
    std::uint64_t cd_limit = tail_at + *end;
    if (*end >= kLocatorFixed && std::string_view(tail).substr(*end - kLocatorFixed, 4) == kLocatorSig) {
        const std::uint64_t locator = tail_at + *end - kLocatorFixed;
        const std::uint64_t at = le(tail, *end - kLocatorFixed + 8, 8);
        std::string e64;
        if (!fits(at, kEnd64Fixed, locator) || !read_at(fd, at, kEnd64Fixed, e64) ||
            std::string_view(e64).substr(0, 4) != kEnd64Sig) {
            return std::nullopt;
        }
        if (le32(e64, 16) != 0 || le32(e64, 20) != 0) return std::nullopt;
        count = le(e64, 32, 8);
        cd_size = le(e64, 40, 8);
        cd_offset = le(e64, 48, 8);
        cd_limit = at;
    } else if (count == kMax16 || cd_size == kMax32 || cd_offset == kMax32) {
        return std::nullopt;
    }
    if (!fits(cd_offset, cd_size, cd_limit) || cd_size > directory_cap) return std::nullopt;
    if (count > cd_size / kCentralFixed) return std::nullopt;
    // The records go first in `headers`, at their offsets from the directory's start; each
    // entry's local header (without its data) after them.
    FileDirectory out;
    if (!read_at(fd, cd_offset, static_cast<std::size_t>(cd_size), out.headers)) return std::nullopt;
    out.entries.reserve(static_cast<std::size_t>(count));
    out.data_at.reserve(static_cast<std::size_t>(count));
    std::string local_header;
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto parsed = parse_central(out.headers, at, cd_size);
        if (!parsed) return std::nullopt;
        auto [e, local] = *parsed;
        const std::size_t c = static_cast<std::size_t>(at);
        const std::size_t n = le16(out.headers, c + 28);
        if (!fits(local, kLocalFixed, cd_offset) || !read_at(fd, local, kLocalFixed, local_header) ||
            std::string_view(local_header).substr(0, 4) != kLocalSig) {
            return std::nullopt;
        }
        const std::size_t ln = le16(local_header, 26), lm = le16(local_header, 28);
        if (ln != n || !fits(local + kLocalFixed, ln + lm, cd_offset)) return std::nullopt;
        std::string rest;
        if (!read_at(fd, local + kLocalFixed, ln + lm, rest)) return std::nullopt;
        if (std::string_view(rest).substr(0, ln) != std::string_view(out.headers).substr(c + kCentralFixed, n)) {
            return std::nullopt;
        }
        const std::uint64_t data = local + kLocalFixed + ln + lm;
        if (!fits(data, e.compressed_size, cd_offset)) return std::nullopt;
        e.local = out.headers.size();
        out.headers += local_header;
        out.headers += rest;
        out.entries.push_back(e);
        out.data_at.push_back(data);
        at += record_size(out.headers, at);
    }
    return out;
}

std::string_view name_of(std::string_view zip, const Entry& e) { return central_of(zip, e).name; }
std::string_view data_of(std::string_view zip, const Entry& e) {
    const std::size_t at = static_cast<std::size_t>(e.local);
    return zip.substr(at + kLocalFixed + le16(zip, at + 26) + le16(zip, at + 28),
                      static_cast<std::size_t>(e.compressed_size));
}
std::uint16_t method_of(std::string_view zip, const Entry& e) { return le16(zip, static_cast<std::size_t>(e.central) + 10); }
std::uint16_t flags_of(std::string_view zip, const Entry& e) { return le16(zip, static_cast<std::size_t>(e.central) + 8); }
std::uint32_t crc_of(std::string_view zip, const Entry& e) { return le32(zip, static_cast<std::size_t>(e.central) + 16); }
std::uint16_t dos_time_of(std::string_view zip, const Entry& e) { return le16(zip, static_cast<std::size_t>(e.central) + 12); }
std::uint16_t dos_date_of(std::string_view zip, const Entry& e) { return le16(zip, static_cast<std::size_t>(e.central) + 14); }
std::uint8_t opsys_of(std::string_view zip, const Entry& e) {
    return static_cast<std::uint8_t>(le16(zip, static_cast<std::size_t>(e.central) + 4) >> 8);
}
std::uint32_t attributes_of(std::string_view zip, const Entry& e) { return le32(zip, static_cast<std::size_t>(e.central) + 38); }

namespace {

// Where `assemble` puts the archive: one string, sized once.
struct StringOut {
    std::string out;
    bool append(std::string_view bytes) {
        out.append(bytes);
        return true;
    }
    bool data(const Piece& p) { return append(data_of(p.zip, p.entry)); }
};

// Where `assemble_into` puts it: handed on a piece at a time, the compressed bytes of an entry
// in a file read from there in pieces of a bounded size.
// The whole pages within `bytes` of a read-only file mapping dropped from the process: they
// are clean, and read from the file again if looked at.
void let_go(std::string_view bytes) {
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t from = (at + page - 1) / page * page, to = (at + bytes.size()) / page * page;
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

struct PiecesOut {
    int fd;
    const std::function<bool(std::string_view)>& write;
    std::string buffer;
    bool append(std::string_view bytes) { return write(bytes); }
    bool data(const Piece& p) {
        if (!p.in_file && !p.mapped) return append(data_of(p.zip, p.entry));
        if (!p.in_file) {
            const std::string_view all = data_of(p.zip, p.entry);
            for (std::size_t done = 0; done < all.size(); done += kCopyPiece) {
                const std::string_view step = all.substr(done, kCopyPiece);
                if (!write(step)) return false;
                let_go(step);
            }
            return true;
        }
        for (std::uint64_t done = 0; done < p.entry.compressed_size;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kCopyPiece, p.entry.compressed_size - done));
            if (!read_at(fd, p.data_at + done, n, buffer) || !write(buffer)) return false;
            done += n;
        }
        return true;
    }
};

// Every local header and the entry's bytes, then the central directory and the end records.
template <class Out>
bool assemble_to(std::span<const Piece> pieces, std::string_view comment, Out& sink) {
    comment = comment.substr(0, kMax16);
    std::vector<std::uint64_t> offsets;
    offsets.reserve(pieces.size());
    std::uint64_t written = 0;
    std::string out;
    for (const Piece& p : pieces) {
        offsets.push_back(written);
        const Central c = central_of(p.zip, p.entry);
        const Entry& e = p.entry;
        const bool big = big_sizes(e);
        const std::string_view local_extra = local_extra_of(p.zip, e);
        out.clear();
        out.append(kLocalSig);
        put_shared(out, c, big, big ? kMax32 : e.compressed_size, big ? kMax32 : e.size);
        put(out, kept_extra_size(local_extra) + (big ? 20 : 0), 2);
        out.append(c.name);
        if (big) {
            put(out, kZip64Field, 2);
            put(out, 16, 2);
            put(out, e.size, 8);
            put(out, e.compressed_size, 8);
        }
        put_kept_extra(out, local_extra);
        if (!sink.append(out) || !sink.data(p)) return false;
        written += out.size() + e.compressed_size;
    }

    const std::uint64_t cd_offset = written;
    out.clear();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        const Central c = central_of(p.zip, p.entry);
        const Entry& e = p.entry;
        const bool big_size = e.size >= kMax32, big_packed = e.compressed_size >= kMax32, far = offsets[i] >= kMax32;
        const std::size_t zip64 = zip64_central_size(e, offsets[i]);
        std::uint16_t made_by = le16(c.fixed, 4);
        std::uint32_t attributes = le32(c.fixed, 38);
        if (attributes == 0) {
            made_by = static_cast<std::uint16_t>(kUnix << 8 | (made_by & 0xFF));
            attributes = kDefaultMode << 16;
        }
        out.append(kCentralSig);
        put(out, made_by, 2);
        put_shared(out, c, zip64 != 0, big_packed ? kMax32 : e.compressed_size, big_size ? kMax32 : e.size);
        put(out, kept_extra_size(c.extra) + (zip64 ? 4 + zip64 : 0), 2);
        put(out, c.comment.size(), 2);
        put(out, 0, 2);  // disk
        out.append(c.fixed.substr(36, 2));  // internal attributes
        put(out, attributes, 4);
        put(out, far ? kMax32 : offsets[i], 4);
        out.append(c.name);
        if (zip64) {
            put(out, kZip64Field, 2);
            put(out, zip64, 2);
            if (big_size) put(out, e.size, 8);
            if (big_packed) put(out, e.compressed_size, 8);
            if (far) put(out, offsets[i], 8);
        }
        put_kept_extra(out, c.extra);
        out.append(c.comment);
    }
    const std::uint64_t cd_size = out.size();
    const std::uint64_t count = pieces.size();
    if (count >= kMax16 || cd_size >= kMax32 || cd_offset >= kMax32) {
        const std::uint64_t end64 = cd_offset + out.size();
        out.append(kEnd64Sig);
        put(out, kEnd64Fixed - 12, 8);
        put(out, kZip64Version, 2);
        put(out, kZip64Version, 2);
        put(out, 0, 4);
        put(out, 0, 4);
        put(out, count, 8);
        put(out, count, 8);
        put(out, cd_size, 8);
        put(out, cd_offset, 8);
        out.append(kLocatorSig);
        put(out, 0, 4);
        put(out, end64, 8);
        put(out, 1, 4);
    }
    out.append(kEndSig);
    put(out, 0, 2);
    put(out, 0, 2);
    put(out, std::min<std::uint64_t>(count, kMax16), 2);
    put(out, std::min<std::uint64_t>(count, kMax16), 2);
    put(out, std::min<std::uint64_t>(cd_size, kMax32), 4);
    put(out, std::min<std::uint64_t>(cd_offset, kMax32), 4);
    put(out, comment.size(), 2);
    out.append(comment);
    return sink.append(out);
}

}  // namespace

std::string assemble(std::span<const Piece> pieces, std::string_view comment) {
    // Sized once: each local header and its bytes, each central record, then the end.
    std::uint64_t total = 0;
    for (const Piece& p : pieces) {
        const Central c = central_of(p.zip, p.entry);
        total += 2 * (kLocalFixed + c.name.size() + 20) + kept_extra_size(local_extra_of(p.zip, p.entry)) +
                 kept_extra_size(c.extra) + 28 + c.comment.size() + p.entry.compressed_size;
    }
    total += kEnd64Fixed + kLocatorFixed + kEndFixed + kMax16;
    StringOut out;
    out.out.reserve(static_cast<std::size_t>(total));
    assemble_to(pieces, comment, out);
    return std::move(out.out);
}

bool assemble_into(std::span<const Piece> pieces, std::string_view comment, int fd,
                   const std::function<bool(std::string_view)>& write) {
    PiecesOut out{fd, write, {}};
    return assemble_to(pieces, comment, out);
}

}  // namespace ovisto::zip::raw
