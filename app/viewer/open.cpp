/*
 * Turns a file on disk into page sizes plus a source to draw from, by a route chosen from its
 * document class. PDFs open directly, spreadsheets and presentations are converted to a PDF first,
 * DjVu goes through its own tools, and images have just their header read. Converted PDFs live in
 * one cache folder under names hashed from the source's path, size and modification time, so an
 * edited file gets a new entry. Old entries go when a new conversion pushes the folder over its
 * size cap.
 */
#include "app/viewer/open.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>

#include <fmt/format.h>
#include <stb/stb_image.h>

#include "core/base/image_decode.hpp"
#include "core/base/limits.hpp"
#include "core/convert/convert_office.hpp"

namespace ovisto::desktop::viewer {

namespace fs = std::filesystem;

// Unknown is accepted too: prepare sends it to the PDF engine, which decides whether it opens.
// Legacy is not, though missing_tool still answers for it.
bool viewer_class(DocClass c) {
    return c == DocClass::Pdf || c == DocClass::Djvu || c == DocClass::Image || c == DocClass::Spreadsheet ||
           c == DocClass::Presentation || c == DocClass::Unknown;
}

// Uses the same lookups as the functions that later need the tools, so a missing one can be
// reported before any work starts. None means nothing is lacking or the class needs no outside
// tool.
std::optional<widgets::MissingTool> missing_tool(DocumentKind kind, const Kit& kit) {
    switch (kind.doc_class) {
        case DocClass::Legacy:
        case DocClass::Spreadsheet:
        case DocClass::Presentation:
            if (!convert::find_soffice(kit.settings.tools.soffice_path)) return widgets::MissingTool::LibreOffice;
            return std::nullopt;
        case DocClass::Djvu:
            if (!djvu::DjvuTools::locate(kit.settings.tools.djvu_dir)) return widgets::MissingTool::DjVuLibre;
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

Result<Prepared> open_pdf(const Kit& kit, const fs::path& path, const JobContext& job) {
    Result<pdf::PdfEngine> engine = kit.pdf_engine();
    if (!engine) return Unexpected(std::move(engine).error());
    Result<pdf::PdfDocument> document = engine->open(path);
    if (!document) return Unexpected(std::move(document).error());
    // A stopped job ends here, before the pages are measured.
    if (Status s = job.check(); !s) return Unexpected(std::move(s).error());
    auto sizes = engine->page_sizes(*document);
    if (!sizes) return Unexpected(std::move(sizes).error());
    Prepared out;
    out.sizes = std::move(*sizes);
    out.actions_path = path;
    // The document is moved last, since page_sizes above still needs it.
    out.source.kind = PdfSource{std::move(*document)};
    return out;
}

namespace {

Result<Prepared> prepare_office(const Kit& kit, const fs::path& path, const JobContext& job) {
    const std::optional<fs::path> soffice = convert::find_soffice(kit.settings.tools.soffice_path);
    if (!soffice) return Unexpected(CoreError::tool_missing("LibreOffice", ""));
    Result<fs::path> cache = cached_pdf(kit.paths.cache, path);
    if (!cache) return Unexpected(std::move(cache).error());
    std::error_code ec;
    // An error while looking counts as absent, so the conversion is simply tried again.
    if (!fs::exists(*cache, ec)) {
        // The converter writes in a scratch folder and moves the finished file in, so the
        // cache name holds a whole PDF or nothing.
        Result<fs::path> made = convert::soffice_convert(*soffice, fs::absolute(path, ec), convert::Format::Pdf,
                                                         *cache, job);
        if (!made) return Unexpected(std::move(made).error());
        // Pruning follows a conversion and not a cache hit, as only then has the folder grown. The
        // new file is passed as the one to keep, because it is opened next.
        prune_previews(cache->parent_path(), *cache, kPreviewCacheMaxBytes);
    }
    Result<Prepared> opened = open_pdf(kit, *cache, job);
    if (!opened) return opened;
    // actions_path stays the cached PDF that open_pdf was given, not the user's spreadsheet or
    // presentation.
    opened->view_only = true;
    return opened;
}

Result<Prepared> prepare_djvu(const Kit& kit, const fs::path& path) {
    const std::optional<djvu::DjvuTools> tools = djvu::DjvuTools::locate(kit.settings.tools.djvu_dir);
    if (!tools) return Unexpected(CoreError::tool_missing("DjVuLibre", ""));
    std::error_code ec;
    Result<djvu::DjvuDocument> document = tools->open(fs::absolute(path, ec));
    if (!document) return Unexpected(std::move(document).error());
    Prepared out;
    // Sizes are taken before the document is moved into the source on the next line.
    out.sizes = document->page_sizes();
    out.source.kind = DjvuSource{*tools, std::move(*document)};
    out.view_only = true;
    return out;
}

Result<Prepared> prepare_image(const fs::path& path) {
    // The header only: the pixels are decoded on the render thread, at the size drawn.
    std::string head(4096, '\0');
    {
        std::ifstream in(path, std::ios::binary);
        in.read(head.data(), std::streamsize(head.size()));
        // A file shorter than the buffer ends the read early, so the header is cut to the bytes
        // that arrived; an unreadable file leaves it empty.
        head.resize(std::size_t(std::max<std::streamsize>(in.gcount(), 0)));
    }
    int w = 0, h = 0, channels = 0;
    std::optional<image::Size> size;
    if (stbi_info(path.string().c_str(), &w, &h, &channels) != 0 && w > 0 && h > 0)
        size = image::Size{std::uint32_t(w), std::uint32_t(h)};
    else
        size = image::probe(head);  // WebP, which stb does not read
    if (!size || size->width == 0 || size->height == 0) {
        const char* reason = stbi_failure_reason();
        return Unexpected(CoreError::convert(fmt::format("{}: {}", path.string(), reason ? reason : "not an image")));
    }
    // Widened before multiplying: 70000 x 70000 is 4.9 billion, which would wrap in 32 bits.
    const std::uint64_t pixels = std::uint64_t(size->width) * size->height;
    // The size refusals share one message key and differ in the reason given.
    auto too_large = [&](std::string why) {
        return Unexpected(CoreError::convert(fmt::format("{}: {}", path.string(), why)).keyed("viewer.image_too_large"));
    };
    if (pixels > limits::kImageMaxDeclaredPixels)
        return too_large(fmt::format("{} x {} pixels is more than the limit of {}", size->width, size->height,
                                     limits::kImageMaxDeclaredPixels));
    // Formats that are decoded whole before they are made smaller are shown up to the budget.
    if (!image::decodes_within(head) && pixels > limits::kImageMaxPixels)
        return too_large(fmt::format("{} x {} pixels is more than the {} this format is decoded at whole",
                                     size->width, size->height, limits::kImageMaxPixels));
    std::error_code ec;
    const std::uintmax_t bytes = fs::file_size(path, ec);
    // A file whose size can't be read is let through, as the pixel limits have already been
    // applied.
    if (!ec && bytes > limits::kImageViewMaxFileBytes)
        return too_large(fmt::format("{} bytes is more than the limit of {}", bytes, limits::kImageViewMaxFileBytes));
    Prepared out;
    // Pixels become points at 0.75 each, so an 800 x 400 image is laid out as a page of 600 x 300.
    out.sizes = {{float(size->width) * 0.75f, float(size->height) * 0.75f}};
    out.actions_path = path;
    out.source.kind = ImageSource{path};
    return out;
}

}  // namespace

// Legacy files also fall to the default and would be handed to the PDF engine, so callers filter
// with viewer_class or convert first.
Result<Prepared> prepare(const Kit& kit, const fs::path& path, DocumentKind kind, const JobContext& job) {
    switch (kind.doc_class) {
        case DocClass::Spreadsheet:
        case DocClass::Presentation:
            return prepare_office(kit, path, job);
        case DocClass::Djvu:
            return prepare_djvu(kit, path);
        case DocClass::Image:
            return prepare_image(path);
        default:
            return open_pdf(kit, path, job);
    }
}

// Gives the name an entry would have and creates the folder, but not the PDF; callers check
// whether it exists.
Result<fs::path> cached_pdf(const fs::path& cache_dir, const fs::path& path) {
    const fs::path dir = cache_dir / kPreviewDir;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Unexpected(CoreError::io(dir, ec));
    const fs::file_status status = fs::status(path, ec);
    if (ec) return Unexpected(CoreError::io(path, ec));
    FileStamp stamp;
    if (fs::is_regular_file(status)) {
        stamp.size = fs::file_size(path, ec);
        if (ec) return Unexpected(CoreError::io(path, ec));
    }
    const fs::file_time_type time = fs::last_write_time(path, ec);
    // An unreadable time is no failure: the stamp then goes without one, and edits that keep the
    // size are not noticed.
    if (!ec) {
        // The file clock's own epoch: the name only has to be stable for one file version.
        const auto since = time.time_since_epoch();
        // Floor, not truncation, keeps the remainder from being negative for times before the
        // epoch: -0.25 s becomes -1 s and 750000000 ns, which fits the unsigned field.
        const auto secs = std::chrono::floor<std::chrono::seconds>(since);
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
        stamp.modified = std::pair<std::int64_t, std::uint32_t>(std::int64_t(secs.count()), std::uint32_t(nanos.count()));
    }
    // The absolute path, so the same file opened from two folders shares its entry.
    const fs::path absolute = fs::absolute(path, ec);
    return dir / preview_name(preview_hash(ec ? path : absolute, stamp));
}

// Makes the PDF of a DjVu file on first request and returns the cached one afterwards, until the
// source changes.
Result<fs::path> companion_pdf(const Kit& kit, const fs::path& path, const JobContext& job) {
    const std::optional<djvu::DjvuTools> tools = djvu::DjvuTools::locate(kit.settings.tools.djvu_dir);
    if (!tools) return Unexpected(CoreError::tool_missing("DjVuLibre", ""));
    Result<fs::path> cache = cached_pdf(kit.paths.cache, path);
    if (!cache) return cache;
    std::error_code ec;
    if (!fs::exists(*cache, ec)) {
        Result<fs::path> made = tools->to_pdf(fs::absolute(path, ec), *cache, job);
        if (!made) return Unexpected(std::move(made).error());
        prune_previews(cache->parent_path(), *cache, kPreviewCacheMaxBytes);
    }
    return cache;
}

// --- the cache

namespace {

// Low byte first whatever the machine, so 258 is stored as 2, 1 and six zeros.
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

}  // namespace

// The byte order here is the cache's key format. Changing it renames every entry, so existing
// previews are no longer found and linger until pruned.
std::uint64_t preview_hash(const fs::path& path, const FileStamp& stamp) {
    std::vector<std::uint8_t> bytes;
    std::uint64_t total = 0;
    // Components, so "a//b" and "a/./b" name the same entry as "a/b".
    for (const fs::path& part : path) {
        const std::string& s = part.native();
        // A trailing slash yields an empty component, so "a/b/" matches "a/b". A ".." is kept, so
        // "a/../b" differs from "b".
        if (s.empty() || s == ".") continue;
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0xff);  // keeps "ab/c" apart from "a/bc"
        total += s.size();
    }
    put_u64(bytes, total);
    put_u64(bytes, stamp.size);
    // The flag keeps a file without a time apart from one whose time is zero.
    put_u64(bytes, stamp.modified ? 1 : 0);
    if (stamp.modified) {
        put_u64(bytes, std::uint64_t(stamp.modified->first));
        for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(stamp.modified->second >> (8 * i)));
    }
    return siphash13(bytes);
}

// Zero padding fixes the length at 20 characters, which is_preview_name relies on: 255 becomes
// 00000000000000ff.pdf. Change the two together.
std::string preview_name(std::uint64_t hash) { return fmt::format("{:016x}.pdf", hash); }

namespace {

bool is_preview_name(const std::string& name) {
    if (name.size() != 20 || !name.ends_with(".pdf")) return false;
    return std::all_of(name.begin(), name.begin() + 16,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// Removes entries by oldest write time, not last use, until the total fits the cap. With cap 100
// and sizes 50, 40 and 30 from oldest to newest, the 50 goes and 70 remain. The kept file counts
// towards the total, so alone it may exceed the cap.
void prune_previews(const fs::path& dir, const fs::path& keep, std::uint64_t cap) {
    struct Entry {
        fs::path path;
        fs::file_time_type time;
        std::uint64_t size;
    };
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        // Files not named like a preview are neither counted nor deleted.
        if (!it->is_regular_file(e) || !is_preview_name(it->path().filename().string())) continue;
        const std::uint64_t size = it->file_size(e);
        if (e) continue;
        const fs::file_time_type time = it->last_write_time(e);
        if (e) continue;
        entries.push_back({it->path(), time, size});
        total += size;
    }
    if (total <= cap) return;
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
    for (const Entry& e : entries) {
        if (total <= cap) break;
        if (pdf::same_path(e.path, keep)) continue;
        std::error_code rm;
        // The total drops only on a real removal, so when one fails the next oldest is tried.
        if (fs::remove(e.path, rm)) total -= e.size;
    }
}

}  // namespace ovisto::desktop::viewer
