// app/viewer: the document viewer's parts and its panels; includes app/widgets and everything below.
// Turning a file into pages before it is shown: the preparation job's result, the openers
// of each kind, the tool check made before any job starts, and the "preview" cache of PDF
// conversions (spreadsheets and presentations through the office suite, DjVu companions
// through ddjvu) with its size cap.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "app/state/kit.hpp"
#include "app/viewer/renderer.hpp"
#include "app/widgets/tool_missing.hpp"
#include "core/base/error.hpp"
#include "core/base/siphash.hpp"
#include "core/document/package/kind.hpp"
#include "core/jobs/jobs.hpp"

namespace ovisto::desktop::viewer {

using document::kind::DocClass;
using document::kind::DocumentKind;

struct Prepared {
    std::vector<std::array<float, 2>> sizes;         // points, one per page
    std::optional<std::filesystem::path> actions_path;  // none for DjVu: its companion comes later
    PageSource source;
    bool view_only = false;  // a preview of a format the viewer does not show natively
};

// Which classes the viewer shows itself; the others belong to the editor.
bool viewer_class(DocClass doc_class);

// The outside program that opening this kind needs and that is not installed; none when
// nothing is missing.
std::optional<widgets::MissingTool> missing_tool(DocumentKind kind, const Kit& kit);

Result<Prepared> prepare(const Kit& kit, const std::filesystem::path& path, DocumentKind kind, const JobContext& job);
Result<Prepared> open_pdf(const Kit& kit, const std::filesystem::path& path, const JobContext& job);
// The cache path of a file's PDF conversion, whether or not it exists yet.
Result<std::filesystem::path> cached_pdf(const std::filesystem::path& cache_dir, const std::filesystem::path& path);
// The PDF made from a DjVu file (made once per file version).
Result<std::filesystem::path> companion_pdf(const Kit& kit, const std::filesystem::path& path, const JobContext& job);

// --- the cache

inline constexpr std::string_view kPreviewDir = "preview";
// Bytes of conversions kept; past it the oldest go when a new one is written.
inline constexpr std::uint64_t kPreviewCacheMaxBytes = 1ull << 30;

// The preview names are SipHash-1-3 values (core/base/siphash).
using ovisto::siphash13;

struct FileStamp {
    std::uint64_t size = 0;
    std::optional<std::pair<std::int64_t, std::uint32_t>> modified;  // seconds, nanoseconds since the epoch
};
// The cache name's hash over the path's components, the size and the modification time.
std::uint64_t preview_hash(const std::filesystem::path& path, const FileStamp& stamp);
// "0123456789abcdef.pdf"
std::string preview_name(std::uint64_t hash);
// Removes the oldest conversions while the cache holds more than `cap` bytes; `keep` (the
// one just written or opened) is never removed. Only our own names are considered.
void prune_previews(const std::filesystem::path& dir, const std::filesystem::path& keep, std::uint64_t cap);

}  // namespace ovisto::desktop::viewer
