// Archives taken apart and put together as they are stored: the central directory of an archive
// held in memory, read straight from its bytes, and a new archive assembled from entries of such
// archives with their compressed bytes copied, nothing inflated or deflated and no per-entry
// objects of the zip library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovisto::zip::raw {

// Where one entry stands in its archive; what else it says is read from the bytes there.
struct Entry {
    std::uint64_t central = 0;  // its central directory record
    std::uint64_t local = 0;    // its local header, the compressed bytes after it
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
};

// The entries of a whole archive in central directory order, each record, local header and
// its compressed bytes checked to lie within `zip`, the local name equal to the central one;
// none when anything does not fit (a split archive, bytes before the first entry).
std::optional<std::vector<Entry>> directory(std::string_view zip);

// The directory as `directory` reads it, of an archive the zip library opens as it stands and
// would read alike, so that it need not be opened there: one end record, ending the bytes; a
// zip64 end record agreeing with it; records filling the directory exactly, each with extra
// fields that parse whole, a zip64 field where its values say so, a name without NUL bytes,
// well-formed UTF-8 where flagged so, and neither strong nor AES encryption nor the extra
// fields from which the library takes another name or comment. None for any other archive,
// which the library is then left to judge.
std::optional<std::vector<Entry>> plain_directory(std::string_view zip);

// Fields of an entry's central record, and its compressed bytes.
std::string_view name_of(std::string_view zip, const Entry& e);
std::string_view data_of(std::string_view zip, const Entry& e);
std::uint16_t method_of(std::string_view zip, const Entry& e);
std::uint16_t flags_of(std::string_view zip, const Entry& e);
std::uint32_t crc_of(std::string_view zip, const Entry& e);
// The DOS time and date fields, the "made by" system and the external attributes.
std::uint16_t dos_time_of(std::string_view zip, const Entry& e);
std::uint16_t dos_date_of(std::string_view zip, const Entry& e);
std::uint8_t opsys_of(std::string_view zip, const Entry& e);
std::uint32_t attributes_of(std::string_view zip, const Entry& e);

// One entry to write, from the archive it stands in: its records from `zip`, its compressed
// bytes from there too or, `in_file`, from the file `assemble_into` reads at `data_at`.
struct Piece {
    std::string_view zip;
    Entry entry;
    bool in_file = false;
    std::uint64_t data_at = 0;
    // `zip` is a read-only mapping of a file: the pages of the bytes copied are let go as they
    // are written (they are read from the file again if looked at).
    bool mapped = false;
};

// A new archive of `pieces` in this order, with `comment` (cut at 65,535 bytes). Each keeps
// its method, flags (a data descriptor no longer follows it), time, CRC, sizes, attributes,
// comment and extra fields; an entry without attributes gets a regular file's mode 0644. Zip64
// records are written where the entry count, a size or an offset needs them.
std::string assemble(std::span<const Piece> pieces, std::string_view comment);

// The pieces `assemble_into` copies from a file are read at most this many bytes at a time.
inline constexpr std::size_t kCopyPiece = std::size_t{1} << 20;

// The same archive handed to `write` a piece at a time (false from it stops the writing), the
// bytes of the pieces `in_file` read from the open file `fd` in pieces of at most kCopyPiece,
// never whole. False when a read or a write failed.
bool assemble_into(std::span<const Piece> pieces, std::string_view comment, int fd,
                   const std::function<bool(std::string_view)>& write);

// The directory of a zip file as `directory` reads one held in memory, read from the open file
// `fd` without its entries' bytes: its end records, its central directory (none when that is
// larger than `directory_cap`) and each entry's local header. Each record and header is copied
// into `headers`, where the entries' offsets point; `data_at` holds where each entry's
// compressed bytes stand in the file.
struct FileDirectory {
    std::string headers;
    std::vector<Entry> entries;
    std::vector<std::uint64_t> data_at;
};
std::optional<FileDirectory> file_directory(int fd, std::uint64_t directory_cap);

}  // namespace ovisto::zip::raw
