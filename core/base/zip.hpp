// The one zip layer of the program: reading archives from memory or a file with capped
// inflation, and writing a new archive in which untouched entries are copied raw.
// Document packages and workbook packages are two policies over the same code; each
// puts its own prefix in front of the texts of `ZipError`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/limits.hpp"

namespace ovisto::zip {

// The zip library's (or this layer's) description of a failure, without any prefix.
struct ZipError {
    std::string text;
};
// Whether the archive was refused by the inflation caps below (an entry or the whole package
// too large to read), not for being damaged.
inline bool too_large(const ZipError& error) {
    return error.text.starts_with("entry too large") || error.text.starts_with("package too large");
}
template <class T>
using ZipResult = std::expected<T, ZipError>;

// Caps on what an archive may make us inflate.
struct Limits {
    std::uint64_t entries = limits::kZipMaxEntries;
    std::uint64_t entry_bytes = limits::kZipMaxEntryBytes;
    std::uint64_t total_bytes = limits::kZipMaxTotalBytes;
    std::uint64_t ratio = limits::kZipMaxRatio;              // checked on entries past the floor
    std::uint64_t ratio_floor = limits::kZipRatioFloorBytes;
};

// Compression methods as stored in the archive.
inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflated = 8;

// One central directory entry as the archive declares it. Sizes are the header's claims and
// are never used to size a buffer.
// The name is held by the archive (it is the bytes of its directory, for an archive held in
// memory): valid while the archive is.
struct EntryInfo {
    std::string_view name;  // the stored bytes, no re-encoding
    std::uint64_t size = 0;
    std::uint64_t compressed_size = 0;
    std::time_t mtime = 0;
    std::uint32_t crc = 0;
    std::uint32_t external_attributes = 0;
    std::uint16_t method = 0;
    std::uint8_t opsys = 0;  // the "made by" system
};

// A read-only archive. Reads are taken one at a time, so threads may share one archive.
class Archive {
public:
    // Opens zip bytes held in memory; the bytes are shared, never written.
    static ZipResult<Archive> open(std::shared_ptr<const std::string> bytes, Limits limits = {});
    // Opens zip bytes held in memory by `owner` (a string, a mapped file), viewed in place for as
    // long as the archive is open. Of bytes `mapped` from a file, a rewrite lets go of each page of
    // an untouched entry once it is copied, so that saving costs no more of the file than opening.
    static ZipResult<Archive> open_in_place(std::shared_ptr<const void> owner, std::string_view bytes,
                                            Limits limits = {}, bool mapped = false);
    // Opens a zip file without reading it whole.
    static ZipResult<Archive> open_file(const std::filesystem::path& path, Limits limits = {});

    Archive(Archive&&) noexcept;
    Archive& operator=(Archive&&) noexcept;
    ~Archive();

    // Entries in central directory order.
    const std::vector<EntryInfo>& entries() const;
    // Index of the first entry whose name equals `name` byte for byte.
    std::optional<std::size_t> find(std::string_view name) const;
    // The whole entry inflated and CRC-checked. Fails once the entry passes `entry_bytes`
    // or everything inflated from this archive passes `total_bytes`; after that, every read
    // of this archive fails at once.
    ZipResult<std::string> read(std::size_t index);
    // The whole entry inflated a piece of at most `piece_bytes` at a time, each piece handed to
    // `take` as it comes: what read gives, under the same limits and the same CRC check (after
    // the last piece), without the entry held whole. A failure may come after pieces were
    // handed over. `take` must not read this archive, whose reads are taken one at a time.
    ZipResult<void> read_pieces(std::size_t index, const std::function<void(std::string_view)>& take,
                                std::size_t piece_bytes = std::size_t{256} << 10);
    // At most `max` leading bytes of an entry (no CRC check: the entry is not read to its end).
    ZipResult<std::string> read_prefix(std::size_t index, std::size_t max);
    // Bytes inflated from this archive so far, refused reads included; an entry read whole and
    // checked counts once, however often it is read again.
    std::uint64_t inflated() const;
    // The archive comment as stored.
    std::string comment() const;
    // The bytes the archive was opened over (none for an archive opened from a file).
    std::optional<std::string_view> held() const;
    // The string the archive was opened over by `open` (null for any other archive).
    const std::shared_ptr<const std::string>& bytes() const;
    // Whether those bytes are a file mapped read-only.
    bool mapped() const;
    // The file the archive was opened from (empty for one held in memory).
    const std::filesystem::path& file() const;
    // An entry's compressed bytes as stored, for an archive held in memory whose directory was
    // read from its bytes; none for any other archive and for an encrypted entry.
    std::optional<std::string_view> stored_data(std::size_t index) const;

private:
    struct Impl;
    explicit Archive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Whether `rewrite` deflates the large entries it writes anew one after the other on the calling
// thread, or several at once on threads of their own. The archive's bytes are the same either way.
enum class Deflation : std::uint8_t { serial, parallel };

// How entries written anew get their options.
struct WritePolicy {
    // Keep the source archive's comment (workbooks) or drop it (documents).
    bool keep_comment = false;
    // A replaced entry keeps the source entry's compression method, time and permission bits
    // (workbooks); otherwise it is written like an added entry (documents).
    bool replaced_like_source = false;
    // Names written without compression (the OpenDocument "mimetype"), new or replaced.
    std::set<std::string, std::less<>> stored;
    // The deflate level (1-9) of entries written anew; 0 is the library's default.
    std::uint32_t deflate_level = 0;
    // Under `parallel`, entries of at least kParallelDeflateFloor bytes are deflated on up to as
    // many threads as the machine has cores before the archive is written.
    Deflation deflation = Deflation::serial;
};

// The smallest entry a parallel rewrite gives a thread of its own.
inline constexpr std::size_t kParallelDeflateFloor = 64 * 1024;

// An entry's bytes deflated ahead of time (core/base/zip_deflate.hpp), exactly as `rewrite`
// deflates them at the same level: a raw deflate stream, no zlib header.
struct Deflated {
    std::string compressed;
    std::uint32_t crc = 0;   // of the uncompressed bytes
    std::uint64_t size = 0;  // uncompressed
    std::uint32_t level = 0; // as WritePolicy::deflate_level: 0 is the library's default
};

// The edits `rewrite` applies. A name both removed and replaced is removed. An addition whose
// name is already written is refused.
struct Changes {
    std::map<std::string, std::string, std::less<>> replaced;
    std::set<std::string, std::less<>> removed;
    std::vector<std::pair<std::string, std::string>> added;
    // The bytes of names in `replaced` or `added`, deflated ahead of time: such an entry is
    // written where its name stands there, from these bytes (its string there is not read).
    std::map<std::string, Deflated, std::less<>> deflated;
};

// A new archive from `source` (may be null: a new archive) and `changes`: surviving source
// entries in their order, each untouched one copied raw with its compressed bytes, CRC, sizes,
// method, time, attributes, comment and extra fields (no data descriptor after it; mode 0644
// where it had no attributes); replaced ones written in place; additions after them in order.
// New entries are deflated (stored when named in `policy.stored`), dated 1980-01-01 00:00:00,
// mode 0644.
ZipResult<std::string> rewrite(const Archive* source, const Changes& changes, const WritePolicy& policy);

// The archive `rewrite` makes, handed to `write` a piece at a time (false from it stops the
// writing and fails): never held whole. The source may be held in memory or opened from a file;
// an untouched entry of a file is copied from the file in pieces of a bounded size, so that an
// archive of any size is saved in about the memory of its entries written anew. A file that no
// longer reads as it did when opened is copied through the zip library, held in memory.
ZipResult<void> rewrite_into(const Archive* source, const Changes& changes, const WritePolicy& policy,
                             const std::function<bool(std::string_view)>& write);

// The same written to the file `out` (created or emptied; removed when the writing fails). The
// file the source was opened from is refused as `out`; a save over it writes another file and
// renames it there.
ZipResult<void> rewrite_to_file(const Archive* source, const Changes& changes, const WritePolicy& policy,
                                const std::filesystem::path& out);

// A new archive holding exactly `entries` in this order, written as additions.
ZipResult<std::string> build(const std::vector<std::pair<std::string, std::string>>& entries,
                             const WritePolicy& policy = {});

// Whether the file ends in a zip archive's end record (the end of its central directory), read
// from the file's last 64 KiB alone: what every reader of a zip looks for first, and so the
// check that refuses a file that is no zip before any of it is read whole.
ZipResult<bool> has_end_record(const std::filesystem::path& path);

// Unix permission bits derived from an entry's external attributes and made-by system, as an
// entry replaced under the workbook policy keeps them; none when they yield no mode.
std::optional<std::uint32_t> unix_mode(std::uint32_t external_attributes, std::uint8_t opsys);

}  // namespace ovisto::zip
