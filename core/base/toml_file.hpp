// The one way into TOML from outside: every file the program reads back (settings, UI state,
// history, update ledger, recovery manifests) goes through here, so that each gets the same
// guards against files that would crash the parser or fill memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <toml++/toml.h>

#include "core/base/applog.hpp"
#include "core/base/error.hpp"
#include "core/base/limits.hpp"

namespace ovisto {

// Parses TOML text. A key or table header of more than `limits::kTomlMaxKeyParts` dotted
// parts is refused before the parser sees it (the parser recurses once per part). A failure
// is a Config error: position, the offending line cut to `limits::kTomlMaxErrorLineChars`
// characters with a caret under the column, then the parser's description.
Result<toml::table> parse_toml(std::string_view text);

// The most dotted parts of any key or table header in `text`: past `limits::kTomlMaxKeyParts`
// `parse_toml` refuses the text without parsing it.
std::size_t longest_key_parts(std::string_view text);

// The Config error of a parse failure in `text`, in the form `parse_toml` gives.
CoreError toml_parse_error(const toml::parse_error& error, std::string_view text);

// Reads and parses a TOML file of at most `max_bytes` bytes. A missing file is an Io error
// with `no_such_file_or_directory` (see `is_missing_file`); a larger file, invalid UTF-8 or
// unparsable text is refused without the file being read whole.
Result<toml::table> read_toml_file(const std::filesystem::path& path,
                                   std::uint64_t max_bytes = limits::kTomlMaxFileBytes);

// True for the error of a file that is simply not there (the usual first start).
bool is_missing_file(const CoreError& error);

// Renames a file the program could not read to "<name>.invalid" beside it, replacing an older
// one, so that saving fresh contents in its place never destroys what a user may want back. A
// symbolic link stays: the file it names is renamed, in that file's folder. Only a regular file
// is ever renamed: a directory is left where it is (an Io error, `is_a_directory`), and so is a
// FIFO, a socket or a device, or a link to one (`invalid_argument`, noted by
// `note_special_file`). The set-aside is recorded once, in `log` when given, else in
// the log set by `set_aside_log`. Gives the new path.
Result<std::filesystem::path> set_aside_unreadable(const std::filesystem::path& path,
                                                   const AppLog* log = nullptr);
// The log every set-aside without a log of its own is recorded in (none: not recorded).
void set_aside_log(std::optional<AppLog> log);

// True when `path`, its links followed, is there and is neither a regular file nor a directory:
// a FIFO, a socket or a device node. Such a file where a state file of ours belongs is never
// opened, renamed or written through; the state it would hold lives in memory for the run.
bool is_special_file(const std::filesystem::path& path);
// Records, once per path and run, that a special file stands where a state file belongs: in
// `log` when given, else in the set-aside log; with neither, nothing is recorded (nor counted).
void note_special_file(const std::filesystem::path& path, const AppLog* log = nullptr);

}  // namespace ovisto
