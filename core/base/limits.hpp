// Named caps for everything that comes from outside (files, the network, the user).
// Each area keeps its constants in its own section; a check that trips names the value
// and the limit in its message.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovisto::limits {

// --- zip archives and document packages
// Entries in one archive (the central directory count is outside input).
inline constexpr std::uint64_t kZipMaxEntries = 100'000;
// Uncompressed bytes of one entry, counted while inflating (header sizes are not trusted).
inline constexpr std::uint64_t kZipMaxEntryBytes = 512ull << 20;
// Uncompressed bytes inflated from one archive over its lifetime.
inline constexpr std::uint64_t kZipMaxTotalBytes = 2ull << 30;

// --- XML parts
// Nesting depth of elements; the tree's walks recurse, so this bounds the stack.
inline constexpr std::size_t kXmlMaxDepth = 1024;
// Top-level elements one part may hold (the last one is the root; each costs a fresh parser).
inline constexpr std::size_t kXmlMaxTopLevel = 1024;

// --- settings
// Bytes of "settings.toml"; the real file is a few kilobytes.
inline constexpr std::uint64_t kSettingsMaxFileBytes = 4ull << 20;
// Parts of one dotted key or table header; the TOML parser recurses once per part.
inline constexpr std::size_t kSettingsMaxKeyParts = 256;

// --- TOML files the program reads back (UI state, update ledger, recovery manifests)
// The same guard as for settings, for every TOML file.
inline constexpr std::size_t kTomlMaxKeyParts = kSettingsMaxKeyParts;
// Bytes of one such file; the real ones are a few kilobytes.
inline constexpr std::uint64_t kTomlMaxFileBytes = 4ull << 20;
// Characters of the offending line a parse error quotes.
inline constexpr std::size_t kTomlMaxErrorLineChars = 120;
// Bytes of "translate_history.toml": 50 entries of two texts of 20,000 characters each.
inline constexpr std::uint64_t kHistoryMaxFileBytes = 32ull << 20;

// --- plain text files opened for translation or editing
inline constexpr std::uint64_t kTextFileMaxBytes = 64ull << 20;

// --- HTTP responses
// Body bytes of one response read into memory (manifests, RPC replies, pages).
inline constexpr std::uint64_t kHttpMaxBodyBytes = 64ull << 20;
// Body bytes of one streamed download; callers that know the size ask for less.
inline constexpr std::uint64_t kHttpMaxDownloadBytes = 16ull << 30;
// Header bytes of one response, all header lines of every followed redirect together.
inline constexpr std::uint64_t kHttpMaxHeaderBytes = 1ull << 20;

// --- document editing
// Compiled size of a find-and-replace pattern the user typed, so that no pattern can
// exhaust memory or freeze the editor.
inline constexpr std::size_t kFindProgramMaxBytes = 1u << 20;

// --- single-instance hand-off and crash reports
// Paths one second launch may hand to the running instance.
inline constexpr std::size_t kHandOffMaxPaths = 64;
// Bytes of one hand-off request; a longer one gets no answer.
inline constexpr std::size_t kHandOffMaxRequestBytes = 262144;
// A report file larger than this is not ours (reports are cut to a few hundred KiB): it is
// left for pruning instead of being read into memory and uploaded.
inline constexpr std::uint64_t kCrashReportMaxFileBytes = 16ull << 20;

// --- offline model store
// Bytes of a model manifest, from the server or the model directory; real ones are a few KiB.
inline constexpr std::uint64_t kModelManifestMaxBytes = 4ull << 20;

}  // namespace ovisto::limits
