// Files the program must never half-write go through here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace ovisto {

// Replaces `path` with `bytes` so that a crash at any moment leaves either the old
// content or the new one: the bytes go to an unnamed (or, failing that, hidden sibling)
// temporary file in the same directory, are synced, renamed over the target, and the
// directory is synced. An existing file's permission bits are kept. On failure the old
// file is untouched and no temporary is left behind. A symbolic link stays a link: the file
// it points to is replaced, in that file's directory. Only a regular file (or nothing) is
// replaced: a FIFO, socket, device or directory there, or behind the link, is left as it is and
// the write fails (`invalid_argument`, `is_a_directory`).
Status write_atomic(const std::filesystem::path& path, std::string_view bytes);
// The same, the bytes written by `fill` (handed the temporary's descriptor) as they come, so
// that a large file is never held whole; a failure of `fill` is the write's.
Status write_atomic_from(const std::filesystem::path& path, const std::function<Status(int fd)>& fill);
// The same replacement without the syncs, for a file whose content matters only while the
// program runs: a reader sees the old content or the new, never a part, but after a power loss
// the file may hold either, or nothing.
Status write_atomic_unsynced(const std::filesystem::path& path, std::string_view bytes);

// Makes a new file, filled through `fill` (handed the descriptor), under the first free name
// `name_of(1)`, `name_of(2)`, … `name_of(tries)` in `dir`, never replacing a file already there.
// A kill at any moment leaves nothing under any of those names but a whole, synced file: the
// bytes go to an unnamed temporary (or, where the file system has none, a hidden named one noted
// in the ledger, which the next start sweeps), are synced, and only then get the free name.
// Gives the name.
Result<std::filesystem::path> create_new_durably(const std::filesystem::path& dir,
                                                 const std::function<std::string(int)>& name_of, int tries,
                                                 const std::function<Status(int fd)>& fill);

// Named temporaries of writes cut short (the process killed between naming its temporary and
// the rename) are removed by the next write of the same file, and, wherever they are, by
// `remove_stale_temporaries` over the ledger: while a temporary has a name, a marker in the
// ledger directory holds its path. Only files of this program's temporary shape whose writer
// is gone are removed, never another program's file nor a save still in progress.
//
// Sets (or, with none, clears) the ledger directory, creating it.
void set_temporary_ledger(std::optional<std::filesystem::path> dir);
// Removes the stale temporaries the markers of `ledger` name, and those markers; at start.
// Gives how many temporaries were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& ledger);

// Opens `path` with open(2) `flags` (close-on-exec and non-blocking added) only when it is a
// regular file: a FIFO, a device or a socket fails with EINVAL, a directory with EISDIR, so a
// special file where a state file should be never stalls the program. The descriptor, or -1
// with errno set.
int open_regular(const std::filesystem::path& path, int flags, unsigned mode = 0666);

// Reads a whole regular file (anything else is refused as `open_regular` refuses it).
Result<std::string> read_file(const std::filesystem::path& path);
// Reads a whole regular file of at most `max_bytes` bytes; a larger one is an Io error
// (`file_too_large`) and is not read into memory.
Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// A regular file of at most `max_bytes` bytes mapped read-only, whole: its pages are read as
// they are first looked at, so a reader that looks at a few parts of a large file costs those.
// Unmapped when the last owner lets go. An empty file maps as no bytes.
class MappedFile {
public:
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();
    std::string_view view() const { return {data_, size_}; }

private:
    friend Result<std::shared_ptr<const MappedFile>> map_file(const std::filesystem::path&, std::uint64_t);
    MappedFile(const char* data, std::size_t size) : data_(data), size_(size) {}
    const char* data_;
    std::size_t size_;
};
Result<std::shared_ptr<const MappedFile>> map_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Flushes a file's data to the disk.
Status sync_file(const std::filesystem::path& path);
// Flushes a directory's entries (names created, renamed or removed in it) to the disk.
Status sync_directory(const std::filesystem::path& dir);
// Renames a finished file or directory so that after a power loss `to` is either the old one
// or all of the new one: `from` is synced before the rename, the directories after it.
Status rename_durably(const std::filesystem::path& from, const std::filesystem::path& to);

// Test hook: while set, every sync of these helpers appends "file <path>" or "dir <path>"
// (the path of the file as named by the caller or the target of write_atomic).
void set_sync_log_for_testing(std::vector<std::string>* log);

// Test hook: makes the next write_atomic calls fail at one step. KillBeforeRename ends the
// process with SIGKILL once its temporary is named, as a kill at the worst moment would.
// NamedTemporaries makes write_atomic and create_new_durably use named temporaries throughout,
// as on a file system without unnamed ones.
enum class AtomicWriteFault { None, BeforeRename, KillBeforeRename, NamedTemporaries };
void set_atomic_write_fault_for_testing(AtomicWriteFault fault);

}  // namespace ovisto
