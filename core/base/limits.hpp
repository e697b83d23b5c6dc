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
// The largest central directory a zip file is copied by: its records of kZipMaxEntries entries
// with names and fields of several hundred bytes.
inline constexpr std::uint64_t kZipMaxDirectoryBytes = 64ull << 20;
// Declared uncompressed size over compressed size that an entry larger than the floor may not
// pass. Written office parts mostly deflate below 30:1, but generated ones made of long runs of
// like elements reach a few hundred to one (a slide of 200,000 copies of one shape: about 260:1);
// a bomb's zeros deflate about 1000:1, past what any real part does.
inline constexpr std::uint64_t kZipMaxRatio = 500;
inline constexpr std::uint64_t kZipRatioFloorBytes = 16ull << 20;
// Bytes of a DOCX or ODT file: its package is held (read or mapped) while the document is open,
// so it gets the cap put on everything an archive may inflate, as a deck does; a larger file
// is refused before it is read.
inline constexpr std::uint64_t kDocumentMaxFileBytes = kZipMaxTotalBytes;
// A document package file from this size on is mapped read-only instead of read whole: opening
// it costs the pages of the parts read, not the file. Smaller ones are read into memory, where
// another program writing the file over in place cannot reach what was read.
inline constexpr std::uint64_t kDocumentMappedFromBytes = 64ull << 20;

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
// The least period a setting may give each repeated request, so that no value (a hand edit, a
// damaged file) makes the program flood a service; a value under one is raised to it.
inline constexpr std::uint64_t kHeartbeatMinMinutes = 1;
inline constexpr std::uint64_t kFeedPollMinSecs = 60;
inline constexpr std::uint64_t kCrashRetryMinSecs = 30;
inline constexpr std::uint64_t kPaperPollMinMs = 1000;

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

// --- account
// Bytes of the avatar picture; real ones are a few hundred KiB.
inline constexpr std::uint64_t kAvatarMaxBytes = 8ull << 20;
// Pixels on either side of an avatar, read from the header before anything is decoded.
inline constexpr std::uint32_t kAvatarMaxSide = 4096;
// Decoded bytes of one downloaded paper; a long dissertation is a few MiB.
inline constexpr std::uint64_t kPaperMaxBytes = 256ull << 20;
// Bytes of an image creative of an ad, and the pixels its header may declare before it
// is decoded (a 1600 x 1200 banner is 2 Mpx).
inline constexpr std::uint64_t kAdImageMaxBytes = 4ull << 20;
inline constexpr std::uint64_t kAdImageMaxPixels = 16'000'000;
// Bytes of the browser's request head at the sign-in callback, and how long it may take
// to arrive in all.
inline constexpr std::size_t kLoginMaxHeadBytes = 16'384;
inline constexpr std::uint32_t kLoginHeadDeadlineMs = 5'000;

// --- AI providers
// Bytes of a provider's whole reply, and of the answer taken from it: an answer is a few
// pages; a longer one is cut (and marked) so that a runaway reply cannot flood the chat.
inline constexpr std::uint64_t kAiReplyMaxBytes = 4ull << 20;
inline constexpr std::size_t kAiAnswerMaxBytes = 64u << 10;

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

// --- recognition data imports
// Inflated bytes of one model taken from a pack archive (the largest real models are a few
// hundred MiB).
inline constexpr std::uint64_t kModelImportMaxEntryBytes = 1ull << 30;
// Bytes one pack import may write in all; the free space of the store's disk caps it further.
inline constexpr std::uint64_t kModelImportMaxTotalBytes = 8ull << 30;

// --- offline model store
// Bytes of a model manifest, from the server or the model directory; real ones are a few KiB.
inline constexpr std::uint64_t kModelManifestMaxBytes = 4ull << 20;

// --- page rendering (PDF and DjVu)
// Pixels on either side of one rendered page, and pixels in all (150 Mpx is 600 MB of RGBA).
inline constexpr std::uint32_t kPdfRenderMaxSide = 16'384;
inline constexpr std::uint64_t kPdfRenderMaxPixels = 150'000'000;
// What one PDF page render or page text may take before it stops as too complex: time,
// content operators run (forms drawn many times count each time), and bytes of the PDF
// library's memory held at once. Real pages take well under a second and a million
// operators; a content or image bomb takes minutes and gigabytes.
inline constexpr std::int64_t kPdfPageTimeMs = 8'000;
inline constexpr std::uint64_t kPdfPageMaxOperations = 20'000'000;
inline constexpr std::uint64_t kPdfPageMaxBytes = 384ull << 20;
// Bytes of the TIFF file the DjVu renderer writes for one page.
inline constexpr std::uint64_t kDjvuRenderMaxFileBytes = 1ull << 30;
// Bytes one outside tool may print on standard output or standard error (page text, djvused dumps).
inline constexpr std::size_t kToolOutputMaxBytes = 64u << 20;

// --- images
// Pixels an image header may declare before a reader refuses to treat it as a picture: a
// decoder would otherwise allocate width x height x 4 bytes for a few bytes of header. A
// picture of a document is decoded at the pixels it is drawn at, so this bounds only the work
// of reading it.
inline constexpr std::uint64_t kImageMaxDeclaredPixels = 1ull << 28;
// Pixels a picture of a document may be decoded into at once, however large it is drawn or
// stored: 12 Mpx is 48 MB of RGBA, within what a document may take over its size. Formats that
// cannot be decoded smaller than they are (GIF, BMP, the late passes of an interlaced PNG) are
// refused above it.
inline constexpr std::uint64_t kImageMaxPixels = 12'000'000;
// Pixels a picture is decoded into to be drawn, however large it is drawn (an A4 page at about
// 200 dpi): the few copies an export or a screen makes of them stay within the same bound.
inline constexpr std::uint64_t kImageMaxDrawnPixels = 4'194'304;
// Bytes of one picture file the image viewer reads to draw it. The recognition page preview
// draws the files recognition reads through the same viewer, so this is never below that cap.
inline constexpr std::uint64_t kImageViewMaxFileBytes = 1ull << 30;

// --- slide drawing
// Points of one shape's drawn outline, its curves made lines: a freeform past this is left
// out of the picture rather than held in the view and drawn every frame.
inline constexpr std::size_t kShapeOutlineMaxPoints = 20'000;
// Cached points read from one chart part over all its series and categories, and the highest
// point index one series may use (an index sizes the series): past them points are left out.
inline constexpr std::size_t kChartMaxPoints = 100'000;
inline constexpr std::size_t kChartMaxSeriesPoints = 10'000;

// --- text recognition
// Pixels of one page image handed to tesseract: an image file whose header declares more is
// refused before decoding, a PDF page is rendered at the highest resolution that stays
// within it (64 Mpx is an A4 page at about 1,400 dpi).
inline constexpr std::uint64_t kOcrMaxPixels = 64'000'000;
// Bytes of one image file read for recognition.
inline constexpr std::uint64_t kOcrImageFileMaxBytes = 1ull << 30;
static_assert(kImageViewMaxFileBytes >= kOcrImageFileMaxBytes);

// --- OpenDocument text
// Spaces one "text:s" element stands for; its count attribute is outside input.
inline constexpr std::size_t kOdtMaxSpaceRun = 1024;
// Columns one table may count (repeat attributes included); past it the widths are dropped
// and column spans clamp to it.
inline constexpr std::uint64_t kOdtMaxTableColumns = 16'384;
// Grid cells the column spans of one table may cover; past it further spans count as 1.
inline constexpr std::uint64_t kOdtMaxTableCells = 1'000'000;

// --- tables of documents
// Grid columns one table may have, whatever its source declares: a cell's column span clamps
// to the columns left in its row's grid, and a row never reaches past this.
inline constexpr std::uint64_t kTableMaxColumns = 16'384;
// Grid cells the column spans of one table may cover together; past it further spans count
// as 1, so that a table of many wide rows stays as large as its cells.
inline constexpr std::uint64_t kTableMaxSpanCells = 1'000'000;

// --- pages of documents
// The longest side a page may have, in points (200 inches, about 5 m: the largest page a PDF
// may hold); a page size or margin read from a file clamps to it.
inline constexpr float kPageMaxSidePoints = 14'400.0f;
// The shortest side a page read from a file may have, in points (about 1.3 cm).
inline constexpr float kPageMinSidePoints = 36.0f;

// --- HTML pages
// Open elements one page may nest. A deeper start tag opens nothing of its own (its text keeps
// the formatting around it), so every walk of the element stack stays short.
inline constexpr std::size_t kHtmlMaxDepth = 1024;

// --- spelling dictionaries
// Bytes of one .aff or .dic file read for a speller, imported or downloaded; the largest
// published word lists are a few tens of MiB.
inline constexpr std::uint64_t kSpellDictionaryMaxBytes = 64ull << 20;
// Bytes of one language's file of the user's own words; words are added one at a time, so a
// larger file is not one the program wrote. It is refused (and kept as it is), not read.
inline constexpr std::uint64_t kSpellUserWordsMaxBytes = 16ull << 20;

// --- spreadsheet formulas and number formats
// Levels of parentheses, prefix minus signs and calls one formula may nest; the parser
// recurses once per level. Formulas read from files are not bound by the typed length.
inline constexpr std::size_t kFormulaMaxDepth = 256;
// Height of one formula's expression tree: long operator chains ("1+1+...") and postfix
// percent signs build it without nesting, and every walk of the tree recurses over it. It
// equals the longest formula a user may type, so no typed formula reaches it.
inline constexpr std::size_t kFormulaMaxTreeHeight = 8192;
// Digits one number-format pattern renders for its fraction, its exponent or its zero-padded
// integer part: a code of a million "0"s still costs a few bytes per cell.
inline constexpr std::size_t kNumberFormatMaxDigits = 30;
// Parsed number-format codes kept per thread, and the longest code worth keeping; the grid
// renders every visible number each frame with a handful of codes.
inline constexpr std::size_t kNumberFormatCacheEntries = 256;
inline constexpr std::size_t kNumberFormatCacheMaxCodeBytes = 4096;

// --- files read at start
// Bytes of "device_id": 32 hexadecimal digits and a line break. Anything longer is not an
// identifier of ours and is made anew, never read into memory.
inline constexpr std::uint64_t kDeviceIdMaxBytes = 64;
// Bytes of the operating system's release file read for its version.
inline constexpr std::uint64_t kOsReleaseMaxBytes = 64u << 10;
// Bytes of the running instance's endpoint file.
inline constexpr std::uint64_t kInstanceEndpointMaxBytes = 4u << 10;
// Bytes of the event log's end read for its tail: the tail is read from the end of the file,
// never the whole log, and no tail asks for more than this.
inline constexpr std::uint64_t kLogTailMaxBytes = 4ull << 20;
// Bytes of a crash hook's signal record (a few lines the dying process wrote).
inline constexpr std::uint64_t kCrashSignalRecordMaxBytes = 1ull << 20;

// --- atomic writes
// Markers one start looks at in the ledger of temporaries, and bytes of one marker (a path).
inline constexpr std::size_t kTemporaryLedgerMaxMarkers = 10'000;
inline constexpr std::uint64_t kTemporaryLedgerMarkerMaxBytes = 8192;

// --- text recognition data
// Bytes of the cached recognition catalogue ("catalog.toml"); the real one is a few hundred
// KiB. A larger file, or one the TOML guard refuses, is no catalogue of ours: the built-in one
// is used.
inline constexpr std::uint64_t kRecognitionCatalogMaxBytes = 8ull << 20;
// Bytes of a model's provenance sidecar (a few lines of JSON).
inline constexpr std::uint64_t kProvenanceMaxBytes = 64u << 10;
// Counters of the paragraph-matching table when slide text is replaced ((old paragraphs + 1) x
// (new lines + 1)); above it only the common first and last paragraphs are kept.
inline constexpr std::uint64_t kSlideTextMaxMatchCells = 4'000'000;

// --- workbooks
// Bytes of a workbook file read into memory (also a CSV file imported as one).
inline constexpr std::uint64_t kWorkbookMaxFileBytes = 1ull << 30;
// Stored cells of one workbook, over all its sheets: past it a load or an import is refused
// rather than run out of memory.
inline constexpr std::uint64_t kWorkbookMaxCells = 20'000'000;
// Bytes of cell text the cells of one workbook hold, counted per cell: a small file can point
// many cells at one long shared string.
inline constexpr std::uint64_t kWorkbookMaxTextBytes = 1ull << 30;
// Of the memory this process may still take, the share one workbook's load may plan to use: the
// rest is for the program, the copy a save makes and the recalculation.
inline constexpr std::uint64_t kWorkbookMemoryShareNum = 3;
inline constexpr std::uint64_t kWorkbookMemoryShareDen = 4;

}  // namespace ovisto::limits
