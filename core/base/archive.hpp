// Reading zip and tar archives (gzip-compressed or not) entry by entry, over libarchive.
// Entry data only ever goes to a path the caller computed; inflated bytes are counted as
// they are written, never taken from the headers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace ovisto::archive {

struct Entry {
    enum class Type { File, Directory, Link, Other };
    std::string name;  // as stored
    Type type = Type::Other;
};

// The entry name as a relative path that stays inside the archive; none for an absolute
// name, one that climbs out with "..", or an empty one.
std::optional<std::filesystem::path> relative_name(std::string_view name);

class Reader {
public:
    // Io when the file cannot be opened; Config "<path>: <reader's message>" when it is no
    // archive the reader knows.
    static Result<Reader> open(const std::filesystem::path& path);
    // From memory (the bytes must outlive the reader).
    static Result<Reader> open_memory(std::string_view bytes);

    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;
    ~Reader();

    // The next entry's header; none at the end.
    Result<std::optional<Entry>> next();
    // Streams the current entry's data into `dest` (created or truncated). More than
    // `max_bytes` inflated bytes is a Config error naming the entry and the limit; `dest` is
    // then left for the caller to delete.
    Result<std::uint64_t> copy_to(const std::filesystem::path& dest, std::uint64_t max_bytes);
    // Reads and drops the current entry's data, at most `max_bytes` of it (for fuzzing and
    // for checks that need no file).
    Result<std::uint64_t> skip_data(std::uint64_t max_bytes);

    struct Impl;

private:
    explicit Reader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ovisto::archive
