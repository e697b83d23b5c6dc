/*
 * Drives the DjVuLibre command-line tools and turns what they print or write into page sizes,
 * pixels, plain text or a PDF. A DjvuTools comes from locate or locate_in; its open runs djvused
 * and hands the output to parse_info, and the resulting DjvuDocument is what render and page_text
 * check their zero-based page numbers against. Those three run their tool through capture, which
 * applies the time and output limits and maps failures to errors. to_pdf needs no opened document
 * and supervises its own child, so that the job context can follow a long conversion. The only
 * state kept between calls is libtiff's handler registration and a per-thread error message.
 */
#include "core/pdf/djvu.hpp"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "core/base/limits.hpp"
#include "core/base/scratch_dir.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::djvu {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTool = "DjVuLibre";
constexpr std::string_view kUnreadable = "damaged DjVu: the document could not be read";
constexpr std::string_view kNoPage = "damaged DjVu: no page could be read";

// What the user is shown of these, in the interface language.
CoreError unreadable() { return CoreError::convert(std::string(kUnreadable)).keyed("job.djvu_unreadable"); }
CoreError no_page() { return CoreError::convert(std::string(kNoPage)).keyed("job.djvu_no_page"); }

// The error_code overload keeps this from throwing; a path that cannot be examined simply counts
// as not a file.
bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Falls back to the path as given when the current directory cannot be resolved. Besides fixing
// the location, an absolute path starts with "/", so a document named "-x.djvu" cannot be taken
// for an option by the tool.
fs::path absolute_path(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

// The order of dirs is the priority: the first match wins and later directories are not looked at.
std::optional<fs::path> find_tool(const std::vector<fs::path>& dirs, std::string_view name) {
    for (const fs::path& dir : dirs) {
        fs::path candidate = dir / std::string(name);
        if (is_file(candidate)) return absolute_path(candidate);
    }
    return std::nullopt;
}

// An unsigned 32-bit decimal: an optional "+", then digits only, no overflow.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    // from_chars takes neither a sign nor leading blanks for an unsigned type, so "++5", "-5" and
    // " 5" all fail. The end check refuses trailing text such as "12px", and 4294967296 fails as
    // out of range.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// The 64-bit counterpart of parse_u32, with the same rules, used for the page count and the page
// markers of the dump.
std::optional<std::uint64_t> parse_count(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<float> parse_float(std::string_view s) {
    // strtof needs a terminated string, which a view into the tool's output is not, hence the
    // copy.
    const std::string text(s);
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    // strtof also accepts "inf" and "nan", so the caller has to test the result for being finite.
    const float v = std::strtof(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return v;
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n' ||
                          s.front() == '\f' || s.front() == '\v'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n' ||
                          s.back() == '\f' || s.back() == '\v'))
        s.remove_suffix(1);
    return s;
}

// The views point into text, which must outlive them. A final newline adds no empty last line:
// "2\na\n" gives "2" and "a", while an empty line in the middle is kept, so line positions stay
// meaningful to parse_info.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        // Without a newline nl is npos, and substr then takes all that is left.
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

Status check_page(const DjvuDocument& doc, std::uint32_t page) {
    if (page >= doc.pages.size())
        return Unexpected(CoreError::convert(fmt::format("page {} out of range (0..{})", page, doc.pages.size())));
    return {};
}

// Pixels for points × scale: rounded half away from zero, within 32 bits, at least 1.
std::uint32_t pixel_size(float points, float scale) {
    // Computed in double because a float holds whole numbers exactly only up to 2^24. For example,
    // 612 points at scale 1.5 give 918 pixels, and 0.4 rounds to 0 and is raised to 1 below.
    const double v = std::round(static_cast<double>(points) * static_cast<double>(scale));
    // Written as a negation so that NaN, for which every comparison is false, also ends up as 1
    // instead of reaching the cast.
    if (!(v >= 1)) return 1;
    // Converting a double beyond the target's range to an integer is undefined, so large values
    // are clamped first.
    if (v > static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// libtiff reports errors through a callback, not a return value. Keeping the text per thread lets
// renders on different threads each read their own message.
thread_local std::string t_tiff_error;

void tiff_error(const char* module, const char* fmt_text, va_list args) {
    char buf[512];
    // Bounded by the buffer: a longer message is cut to 511 characters.
    std::vsnprintf(buf, sizeof buf, fmt_text, args);
    t_tiff_error = module ? fmt::format("{}: {}", module, buf) : std::string(buf);
}

void tiff_quiet(const char*, const char*, va_list) {}

Result<pdf::RgbaImage> decode_tiff(const fs::path& file) {
    // The handlers are global to the process, so they are installed once, on the first decode;
    // initialisation of a local static is thread-safe.
    static const bool handlers = [] {
        TIFFSetErrorHandler(tiff_error);
        TIFFSetWarningHandler(tiff_quiet);
        return true;
    }();
    (void)handlers;
    auto fail = [&](std::string why) {
        return Unexpected(CoreError::convert(fmt::format("{}: {}", file.string(), why)));
    };
    std::error_code ec;
    // The size is checked before libtiff opens the file, so an oversized rendering is refused
    // without being parsed.
    const auto bytes = fs::file_size(file, ec);
    if (ec) return fail(io_error_text(ec));
    if (bytes > limits::kDjvuRenderMaxFileBytes)
        return fail(fmt::format("rendered page of {} bytes exceeds the limit of {}", bytes, limits::kDjvuRenderMaxFileBytes));
    // Drops the message of an earlier decode on this thread, which would otherwise be reported as
    // the cause of a failure that left none.
    t_tiff_error.clear();
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    if (!tif) return fail(t_tiff_error.empty() ? "cannot read the image" : t_tiff_error);
    // Closes the handle on every return below, including the failing ones.
    struct Closer {
        TIFF* t;
        ~Closer() { TIFFClose(t); }
    } closer{tif};
    // TIFFGetField leaves its argument untouched when the tag is absent, so the zeros make a
    // missing dimension fail the check below.
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // The sides in the file are checked again, whatever size was requested, because they determine
    // the allocation. The product is taken in 64 bits, as two 32-bit sides could wrap.
    if (w == 0 || h == 0 || w > limits::kPdfRenderMaxSide || h > limits::kPdfRenderMaxSide ||
        static_cast<std::uint64_t>(w) * h > limits::kPdfRenderMaxPixels)
        return fail(fmt::format("image of {}×{} pixels is empty or too large", w, h));
    pdf::RgbaImage image;
    image.width = w;
    image.height = h;
    // Four bytes per pixel: 1224×1584 pixels take 7,755,264 bytes.
    image.pixels.resize(static_cast<std::size_t>(w) * h * 4);
    // ABGR words, which on a little-endian machine are R, G, B, A bytes.
    if (!TIFFReadRGBAImageOriented(tif, w, h, reinterpret_cast<std::uint32_t*>(image.pixels.data()),
                                   ORIENTATION_TOPLEFT, 0))
        return fail(t_tiff_error.empty() ? "cannot decode the image" : t_tiff_error);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        const auto* px = reinterpret_cast<const std::uint32_t*>(image.pixels.data() + i);
        // The whole word is copied out first, because the four writes below replace the very bytes
        // it was read from. The TIFFGet macros pick channels by shifting, so the stored order is
        // R, G, B, A whatever the machine's byte order.
        const std::uint32_t v = *px;
        image.pixels[i] = static_cast<std::uint8_t>(TIFFGetR(v));
        image.pixels[i + 1] = static_cast<std::uint8_t>(TIFFGetG(v));
        image.pixels[i + 2] = static_cast<std::uint8_t>(TIFFGetB(v));
        image.pixels[i + 3] = static_cast<std::uint8_t>(TIFFGetA(v));
    }
    return image;
}

}  // namespace

CoreError missing(const fs::path& program, std::error_code error) {
    return CoreError::tool_missing(std::string(kTool), fmt::format("{}: {}", program.string(), io_error_text(error)));
}

// A page of 2550×3300 pixels at 300 dpi gives 612×792 points. The division relies on dpi being
// positive, which parse_info ensures by storing only finite values above zero over the default of
// 300.
std::vector<std::array<float, 2>> DjvuDocument::page_sizes() const {
    std::vector<std::array<float, 2>> sizes;
    sizes.reserve(pages.size());
    for (const DjvuPage& p : pages)
        sizes.push_back({static_cast<float>(p.width) * 72.0f / p.dpi, static_cast<float>(p.height) * 72.0f / p.dpi});
    return sizes;
}

std::optional<DjvuTools> DjvuTools::locate(const std::optional<std::string>& configured_dir) {
    std::vector<fs::path> dirs;
    if (configured_dir) {
        const std::string_view t = trim(*configured_dir);
        // A blank setting counts as none, and the search goes on with PATH.
        if (!t.empty()) dirs.emplace_back(std::string(t));
    }
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        for (;;) {
            const std::size_t colon = rest.find(':');
            const std::string_view dir = rest.substr(0, colon);
            // An empty PATH entry traditionally means the current directory; it is skipped, so
            // tools are not picked up from wherever the program was started.
            if (!dir.empty()) dirs.emplace_back(std::string(dir));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    // Tried last, for a program started with a short PATH or none.
    for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"}) dirs.emplace_back(dir);
    return locate_in(dirs);
}

std::optional<DjvuTools> DjvuTools::locate_in(const std::vector<fs::path>& dirs) {
    // Each tool is looked up on its own, so the two may come from different directories. Only
    // djvutxt may be absent; page_text then returns an empty string.
    std::optional<fs::path> ddjvu = find_tool(dirs, "ddjvu");
    std::optional<fs::path> djvused = find_tool(dirs, "djvused");
    if (!ddjvu || !djvused) return std::nullopt;
    return DjvuTools{*ddjvu, *djvused, find_tool(dirs, "djvutxt")};
}

ToolCommand DjvuTools::open_command(const fs::path& doc) const {
    // parse_info depends on this order of commands: the page count, then one size line for each
    // page, then the dump that holds the resolutions.
    return {djvused, {absolute_path(doc).string(), "-e", "n; size; dump"}};
}

ToolCommand DjvuTools::render_command(const DjvuDocument& doc, std::uint32_t page, std::uint32_t width,
                                               std::uint32_t height, const fs::path& tiff) const {
    // The tools count pages from 1. Widening before the addition keeps the largest 32-bit index
    // from wrapping to page 0.
    return {ddjvu,
            {"-format=tiff", fmt::format("-page={}", static_cast<std::uint64_t>(page) + 1),
             // Exactly the size asked for: by default ddjvu keeps the page's aspect and may
             // give a pixel less on one side.
             fmt::format("-size={}x{}", width, height), "-aspect=no", absolute_path(doc.path).string(),
             absolute_path(tiff).string()}};
}

std::optional<ToolCommand> DjvuTools::text_command(const DjvuDocument& doc, std::uint32_t page) const {
    if (!djvutxt) return std::nullopt;
    return ToolCommand{
        *djvutxt, {fmt::format("--page={}", static_cast<std::uint64_t>(page) + 1), absolute_path(doc.path).string()}};
}

ToolCommand DjvuTools::to_pdf_command(const fs::path& djvu, const fs::path& pdf) const {
    return {ddjvu, {"-format=pdf", absolute_path(djvu).string(), absolute_path(pdf).string()}};
}

std::string plain_text(std::string_view djvutxt) {
    std::string out;
    out.reserve(djvutxt.size());
    for (char c : djvutxt) {
        // Compared as unsigned: where char is signed, the bytes of a multi-byte UTF-8 character
        // would be negative and fall among the control characters dropped below.
        const auto u = static_cast<unsigned char>(c);
        // A run of separators yields one line end, and separators at the very start yield none:
        // "one", U+001F, U+000B, "two" becomes two lines with no blank one between. Newlines
        // already in the text are all kept.
        if (u == '\v' || u == '\f' || u == 0x1D || u == 0x1F) {
            // The ends of columns, pages, regions and paragraphs are line ends to a reader;
            // one where a line ended already adds nothing.
            if (!out.empty() && out.back() != '\n') out.push_back('\n');
        } else if (u < 0x20 && u != '\n' && u != '\t') {
            continue;
        } else if (u == 0x7F) {
            continue;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Reads the output in two passes: the count and size lines, which must all be well formed, then
// the dump, where anything not recognised is skipped. A bad size line fails the whole document,
// while a missing resolution just leaves that page at 300 dpi.
Result<std::vector<DjvuPage>> parse_info(std::string_view output) {
    auto bad = [&] { return Unexpected(CoreError::convert(fmt::format("unexpected djvused output: {}", output))); };
    const std::vector<std::string_view> lines = split_lines(output);
    if (lines.empty()) return bad();
    const std::optional<std::uint64_t> n = parse_count(trim_ascii(lines[0]));
    // lines is not empty here, so the subtraction cannot wrap. Bounding the count by the lines
    // present also keeps a wild number from driving the reserve below.
    if (!n || *n > lines.size() - 1) return bad();
    std::vector<DjvuPage> pages;
    pages.reserve(static_cast<std::size_t>(*n));
    for (std::size_t i = 1; i <= *n; ++i) {
        std::string_view line = lines[i];
        std::optional<std::uint32_t> width, height;
        std::uint32_t rotation = 0;
        bool any = false;
        // Takes the line apart into key=value tokens in whatever order they come. Unknown keys are
        // ignored, but a token without "=" fails, as does an empty line, since both width and
        // height are required.
        while (true) {
            line = trim_ascii(line);
            if (line.empty()) break;
            std::size_t end = 0;
            while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
            const std::string_view token = line.substr(0, end);
            line.remove_prefix(end);
            any = true;
            const std::size_t eq = token.find('=');
            if (eq == std::string_view::npos) return bad();
            const std::string_view key = token.substr(0, eq), value = token.substr(eq + 1);
            if (key == "width") {
                width = parse_u32(value);
            } else if (key == "height") {
                height = parse_u32(value);
            } else if (key == "rotation") {
                std::optional<std::uint32_t> r = parse_u32(value);
                if (!r) return bad();
                rotation = *r;
            }
        }
        if (!any || !width || !height) return bad();
        DjvuPage page{*width, *height, 300};
        // Rotation counts quarter turns, so an odd one exchanges the sides: width=2550 height=3300
        // rotation=1 is stored as 3300×2550. Two quarter turns leave the size as it is.
        if (rotation % 2 == 1) std::swap(page.width, page.height);
        pages.push_back(page);
    }
    // The page that the next INFO line belongs to. It starts at the first page, so a dump without
    // page markers still gives that page its resolution.
    std::size_t current = 0;
    for (std::size_t i = static_cast<std::size_t>(*n) + 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // Searches from the right, so the last "[P" of the line is the one tried. "[P3]" makes
        // index 2 current.
        if (const std::size_t at = line.rfind("[P"); at != std::string_view::npos) {
            const std::string_view after = line.substr(at + 2);
            const std::size_t close = after.find(']');
            if (close != std::string_view::npos) {
                std::optional<std::uint64_t> k = parse_count(after.substr(0, close));
                // parse_count accepts a leading "+", which a page marker does not have, so it is
                // excluded here. front() is reached only after a successful parse, when the text
                // cannot be empty.
                if (k && *k >= 1 && after.substr(0, close).front() != '+') {
                    current = static_cast<std::size_t>(*k - 1);
                    continue;
                }
            }
        }
        std::string_view stripped = line;
        while (!stripped.empty() && (stripped.front() == ' ' || stripped.front() == '\t')) stripped.remove_prefix(1);
        if (!stripped.starts_with("INFO")) continue;
        std::string_view rest = stripped;
        while (true) {
            // Goes through the comma-separated pieces until one ends in "dpi": "300 dpi" is cut to
            // "300" and parsed. That piece ends the search even when its number is unusable.
            const std::size_t comma = rest.find(',');
            const std::string_view piece = trim_ascii(rest.substr(0, comma));
            if (piece.ends_with("dpi")) {
                std::optional<float> dpi = parse_float(trim_ascii(piece.substr(0, piece.size() - 3)));
                // A marker may name a page beyond those counted; the bound check then drops its
                // resolution.
                if (dpi && *dpi > 0 && std::isfinite(*dpi) && current < pages.size()) pages[current].dpi = *dpi;
                break;
            }
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return pages;
}

namespace {

// What a tool printed goes to the program's log (standard error), never into the text the
// user is shown.
void log_tool_output(const ToolCommand& command, std::string_view what, std::string_view output) {
    std::string shown(trim(lossy_utf8(std::string(output))));
    // Caps one log entry, however much the tool printed.
    if (shown.size() > 2000) shown.resize(2000);
    std::fprintf(stderr, "%s %.*s: %s\n", command.program.filename().c_str(), static_cast<int>(what.size()), what.data(),
                 shown.c_str());
}

}  // namespace

Result<std::string> capture(const ToolCommand& command, std::chrono::nanoseconds limit) {
    auto child = platform::Child::spawn(command.argv(), platform::Stdio::pipe(), platform::Stdio::pipe());
    // A tool that cannot be started is reported as missing, with the system's reason, not as a
    // fault of the document.
    if (!child) return Unexpected(missing(command.program, child.error()));
    // One deadline on the steady clock covers the whole run, so changes to the system time neither
    // shorten nor extend it.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
    auto output = child->communicate(deadline, limits::kToolOutputMaxBytes);
    if (!output) return Unexpected(CoreError::convert(fmt::format("{} failed: {}", command.program.filename().string(),
                                                                  io_error_text(output.error()))));
    // Timeout and excess output are tested before the exit status, so that a run cut short is
    // reported by its own cause and not as a damaged document.
    if (output->timed_out)
        return Unexpected(CoreError::convert(fmt::format(
            "{} timed out after {} s", kTool, std::chrono::duration_cast<std::chrono::seconds>(limit).count())));
    if (output->too_long)
        return Unexpected(CoreError::convert(fmt::format("{} printed more than {} bytes", command.program.filename().string(),
                                                         limits::kToolOutputMaxBytes)));
    if (output->status != 0) {
        log_tool_output(command, fmt::format("exited with {}", output->status), output->err);
        return Unexpected(unreadable());
    }
    return lossy_utf8(output->out);
}

namespace {

// A file that is not there is no damaged document: the tool's failure would say it is.
Status readable_file(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (fs::is_regular_file(st)) return {};
    // Examining a directory succeeds and leaves ec clear, so a code is chosen here to give the
    // error a cause.
    if (!ec) ec = std::make_error_code(fs::exists(st) ? std::errc::is_a_directory : std::errc::no_such_file_or_directory);
    return Unexpected(CoreError::io(path, ec));
}

}  // namespace

Result<DjvuDocument> DjvuTools::open(const fs::path& path) const {
    // Has to come before the tool runs: djvused exits with a failure for an absent file too, and
    // capture would turn that into "damaged DjVu".
    if (Status there = readable_file(path); !there) return Unexpected(there.error());
    const ToolCommand command = open_command(path);
    Result<std::string> out = capture(command);
    if (!out) return Unexpected(out.error());
    Result<std::vector<DjvuPage>> pages = parse_info(*out);
    if (!pages) {
        log_tool_output(command, "printed what was not understood", *out);
        return Unexpected(unreadable());
    }
    // An empty bundle, or one whose pages are all in nested bundles djvused does not count,
    // is a damaged document, never an empty one.
    if (pages->empty()) return Unexpected(no_page());
    return DjvuDocument{path, std::move(*pages)};
}

Result<pdf::RgbaImage> DjvuTools::render(const DjvuDocument& doc, std::uint32_t page, float scale) const {
    // The negated comparison and the finite test together refuse zero, negative, infinite and NaN
    // scales before any size is computed.
    if (!std::isfinite(scale) || !(scale > 0))
        return Unexpected(CoreError::convert(fmt::format("invalid render scale {}", scale)));
    if (Status s = check_page(doc, page); !s) return Unexpected(s.error());
    const std::array<float, 2> size = doc.page_sizes()[page];
    // A 612×792 point page at scale 2 is requested as 1224×1584 pixels.
    const std::uint32_t w = pixel_size(size[0], scale), h = pixel_size(size[1], scale);
    // Refuses before any process is started; decode_tiff applies the same limits to the file that
    // comes back.
    if (w > limits::kPdfRenderMaxSide || h > limits::kPdfRenderMaxSide ||
        static_cast<std::uint64_t>(w) * h > limits::kPdfRenderMaxPixels)
        return Unexpected(CoreError::convert(fmt::format("page too large to render at scale {}", scale)));
    // scratch stays in scope until decode_tiff has read the file into memory, so the returned
    // image does not depend on the directory.
    Result<ScratchDir> scratch = ScratchDir::create("djvu");
    if (!scratch) return Unexpected(scratch.error());
    const fs::path tiff = scratch->path() / "page.tiff";
    Result<std::string> out = capture(render_command(doc, page, w, h, tiff));
    if (!out) return Unexpected(out.error());
    return decode_tiff(tiff);
}

Result<std::string> DjvuTools::page_text(const DjvuDocument& doc, std::uint32_t page) const {
    if (Status s = check_page(doc, page); !s) return Unexpected(s.error());
    std::optional<ToolCommand> cmd = text_command(doc, page);
    if (!cmd) return std::string();
    Result<std::string> text = capture(*cmd);
    if (!text) return text;
    return plain_text(*text);
}

Result<fs::path> DjvuTools::to_pdf(const fs::path& djvu, const fs::path& output, const JobContext& ctx) const {
    if (Status there = readable_file(djvu); !there) return Unexpected(there.error());
    // Made absolute first, because a bare "out.pdf" has an empty parent path and the temporary
    // file needs a directory.
    const fs::path target = absolute_path(output);
    const fs::path dir = target.parent_path();
    // The temporary sits in the target's own directory, as ".out.pdf." plus six characters chosen
    // by mkstemp, so that the final rename stays within one file system.
    std::string templ = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(templ.data());
    if (fd < 0) return Unexpected(CoreError::io_errno(dir));
    ::fchmod(fd, 0644);  // a document of the user's, not a private temporary
    ::close(fd);
    // Built only after mkstemp, which writes the actual name over the X characters in templ.
    const fs::path partial(templ);
    // Deletes the partial file on every early return: a failed start, an error from the wait, or a
    // conversion that produced nothing.
    struct Remover {
        fs::path p;
        ~Remover() {
            std::error_code ec;
            if (!p.empty()) fs::remove(p, ec);
        }
    } remover{partial};
    const ToolCommand cmd = to_pdf_command(djvu, partial);
    auto child = platform::Child::spawn(cmd.argv(), platform::Stdio::null(), platform::Stdio::null());
    if (!child) return Unexpected(missing(cmd.program, child.error()));
    ctx.emit(0, 1, std::string(kTool));
    Result<bool> ok = wait_with_timeout(std::move(*child), ctx, kTool, kToPdfTimeLimit);
    if (!ok) return Unexpected(ok.error());
    std::error_code ec;
    // Success alone is not enough: the file mkstemp created exists from the start, so it must also
    // have gained content. ec is tested last because file_size returns a huge value on error,
    // which would pass the comparison with zero.
    if (*ok && fs::is_regular_file(partial, ec) && fs::file_size(partial, ec) > 0 && !ec) {
        // On POSIX the rename replaces an existing target in one step, so a reader sees either the
        // old file or the complete new one.
        fs::rename(partial, target, ec);
        if (ec) return Unexpected(CoreError::io(target, ec));
        // The temporary name no longer exists after the rename; clearing the path turns the
        // remover off.
        remover.p.clear();
        ctx.emit(1, 1, std::string(kTool));
        // Returns the path as the caller wrote it, not the absolute form used for the work.
        return output;
    }
    return Unexpected(CoreError::convert(fmt::format("{} could not convert {} to pdf", kTool, djvu.string())));
}

}  // namespace ovisto::djvu
