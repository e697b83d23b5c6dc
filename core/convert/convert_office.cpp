/*
 * Runs LibreOffice as a child process to turn one file into another format. soffice_convert picks
 * the filter for a target and passes it to run_soffice, which the PDF to Word road also calls
 * directly with an import option. Each run has a scratch directory for its output folder, log and
 * user profile; run_soffice starts the command there, waits for it and looks for the file it made.
 * Only then does move_file touch the destination, so a failed run leaves an older file there as it
 * was. find_soffice stands apart: the functions that run the suite take the executable's path from
 * their caller.
 */
#include "core/convert/convert_office.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "core/base/scratch_dir.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::convert {

namespace fs = std::filesystem;

namespace {

// With the error code overload, a missing or unreadable path is simply false instead of an
// exception. Symbolic links are followed.
bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The suite's own log can be long; the message keeps its end.
constexpr std::size_t kLogTailBytes = 16 * 1024;

// A log that cannot be opened or is empty gives an empty string, so the conversion error can still
// be reported.
std::string read_log(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0) return {};
    // A log of 20000 bytes is read from offset 3616, which leaves its last 16384 bytes.
    const std::streamoff start = size > static_cast<std::streamoff>(kLogTailBytes) ? size - kLogTailBytes : 0;
    in.seekg(start);
    std::string text(static_cast<std::size_t>(size - start), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    // The cut can fall inside a multi-byte character, so the text is made valid UTF-8 before it
    // enters a message.
    return lossy_utf8(text);
}

}  // namespace

// A configured path that names no file is not an error; the search just moves on to PATH.
std::optional<fs::path> find_soffice(const std::optional<std::string>& configured) {
    if (configured) {
        const std::string_view trimmed = trim(*configured);
        if (!trimmed.empty() && is_file(fs::path(std::string(trimmed)))) return fs::path(std::string(trimmed));
    }
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        for (;;) {
            const std::size_t colon = rest.find(':');
            // At the last entry colon is npos, and substr then takes all that remains.
            const std::string_view dir = rest.substr(0, colon);
            if (!dir.empty()) {
                // All names are tried in one directory before the next, so "libreoffice" in an
                // earlier directory wins over "soffice" in a later one.
                for (const char* name : {"soffice", "soffice.exe", "libreoffice"}) {
                    fs::path candidate = fs::path(std::string(dir)) / name;
                    if (is_file(candidate)) return candidate;
                }
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    const fs::path debian = "/usr/lib/libreoffice/program/soffice";
    if (is_file(debian)) return debian;
    return std::nullopt;
}

std::string file_url(const fs::path& path) {
    std::string text = lossy_utf8(path.string());
    for (char& c : text)
        if (c == '\\') c = '/';
    std::size_t lead = 0;
    while (lead < text.size() && text[lead] == '/') ++lead;
    std::string out = "file:///";
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = lead; i < text.size(); ++i) {
        // Unsigned, because a negative char shifted right would index outside kHex. The byte 0xC3
        // gives "%C3".
        const auto b = static_cast<unsigned char>(text[i]);
        const bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                          b == '.' || b == '/' || b == ':' || b == '_' || b == '~';
        if (keep) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        }
    }
    return out;
}

ToolCommand soffice_command(const fs::path& executable, const fs::path& input, const std::vector<std::string>& extra,
                            std::string_view filter, const fs::path& out_dir, const fs::path& profile_dir) {
    ToolCommand cmd;
    cmd.program = executable;
    // LibreOffice locks its user profile, and a second start on the same profile hands its work to
    // the running instance. A profile of its own keeps the run apart from a LibreOffice the user
    // has open.
    cmd.args.push_back("-env:UserInstallation=" + file_url(profile_dir));
    cmd.args.push_back("--headless");
    cmd.args.push_back("--norestore");
    cmd.args.push_back("--nolockcheck");
    cmd.args.insert(cmd.args.end(), extra.begin(), extra.end());
    cmd.args.push_back("--convert-to");
    cmd.args.emplace_back(filter);
    cmd.args.push_back("--outdir");
    cmd.args.push_back(out_dir.string());
    cmd.args.push_back(input.string());
    return cmd;
}

Status move_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // On one file system this is the whole job, and it replaces an existing destination.
    fs::rename(from, to, ec);
    if (!ec) return {};
    // Another file system: copy next to the destination, then rename, so the destination
    // is either the old file or the whole new one.
    const fs::path dir = to.has_parent_path() ? to.parent_path() : fs::path(".");
    // The temporary must share the destination's directory, as a rename cannot cross file systems.
    // For "out.pdf" the pattern is ".out.pdf.XXXXXX"; mkstemp writes the real name into this
    // string, which is why tmp is built only afterwards.
    std::string templ = (dir / ("." + to.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(templ.data());
    if (fd < 0) return Unexpected(CoreError::io_errno(to));
    ::close(fd);
    const fs::path tmp(templ);
    // Removes the temporary and reports the first error; a failure of the removal itself is
    // dropped.
    auto fail = [&](std::error_code e) -> Status {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return Unexpected(CoreError::io(to, e));
    };
    // mkstemp has already created the file, so the copy must be allowed to overwrite it.
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(ec);
    // The data should be on disk before the rename gives it the final name, or a crash could leave
    // that name on incomplete contents.
    if (const int sync_fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC); sync_fd >= 0) {
        const int r = ::fsync(sync_fd);
        // Saved before close, which may change errno.
        const int e = errno;
        ::close(sync_fd);
        if (r != 0) return fail({e, std::generic_category()});
    }
    // Unlike the plain rename above, this way leaves the source file where it was.
    fs::rename(tmp, to, ec);
    if (ec) return fail(ec);
    return {};
}

Result<fs::path> run_soffice(const fs::path& executable, const fs::path& input, const SofficeTarget& target,
                             const std::vector<std::string>& extra, const fs::path& destination, const JobContext& ctx,
                             std::chrono::nanoseconds limit) {
    // Has to outlive the whole run: the output, the log and the profile all lie inside it.
    Result<ScratchDir> scratch = ScratchDir::create("soffice");
    if (!scratch) return Unexpected(scratch.error());
    const fs::path out = scratch->path() / "out";
    const fs::path log = scratch->path() / "soffice.log";
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) return Unexpected(CoreError::io(out, ec));
    {
        std::ofstream create(log, std::ios::binary | std::ios::trunc);
        if (!create) return Unexpected(CoreError::io_errno(log));
    }
    // Absolute paths: a name that starts with "-" must never read as an option.
    const fs::path abs_input = fs::absolute(input, ec);
    if (ec) return Unexpected(CoreError::io(input, ec));
    const ToolCommand cmd = soffice_command(executable, abs_input, extra, target.filter, out, scratch->path() / "profile");
    auto child = platform::Child::spawn(cmd.argv(), platform::Stdio::null(), platform::Stdio::to_file(log));
    // A program that cannot be started is reported as a missing tool, not as a failed conversion.
    if (!child)
        return Unexpected(
            CoreError::tool_missing("LibreOffice", fmt::format("{}: {}", executable.string(), io_error_text(child.error()))));
    ctx.emit(0, 1, "LibreOffice");
    Result<bool> ok = wait_with_timeout(std::move(*child), ctx, "LibreOffice", limit);
    // Passed on unchanged, so that convert() can tell a cancel from other failures. A false value
    // instead goes on to the message with the log's end.
    if (!ok) return Unexpected(ok.error());
    std::optional<fs::path> produced;
    fs::directory_iterator it(out, ec);
    if (ec) return Unexpected(CoreError::io(out, ec));
    // LibreOffice names its output itself, so the first regular file is taken. The folder was
    // created for this run and holds no older results.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return Unexpected(CoreError::io(out, ec));
        if (it->is_regular_file(ec)) {
            produced = it->path();
            break;
        }
    }
    // Both are required: LibreOffice can end without an error code and still have written nothing.
    if (produced && *ok) {
        if (Status moved = move_file(*produced, destination); !moved) return Unexpected(moved.error());
        ctx.emit(1, 1, "LibreOffice");
        return destination;
    }
    return Unexpected(CoreError::convert(fmt::format("LibreOffice could not convert {} to {}: {}", input.string(),
                                                     target.extension, trim(read_log(log)))));
}

Result<fs::path> soffice_convert(const fs::path& executable, const fs::path& input, Format target,
                                 const fs::path& destination, const JobContext& ctx) {
    SofficeTarget t;
    switch (target) {
    case Format::Pdf: t = {"pdf", "pdf"}; break;
    // The parts are the extension, the export filter and its option, here the encoding, so that
    // the text does not depend on the system's locale.
    case Format::Txt: t = {"txt:Text (encoded):UTF8", "txt"}; break;
    case Format::Docx: t = {"docx:MS Word 2007 XML", "docx"}; break;
    case Format::Doc: t = {"doc:MS Word 97", "doc"}; break;
    case Format::Odt: t = {"odt", "odt"}; break;
    case Format::Rtf: t = {"rtf", "rtf"}; break;
    case Format::Png:
    case Format::Jpeg:
    case Format::Tiff:
        // Image targets are refused before any process is started.
        return Unexpected(CoreError::convert(fmt::format("LibreOffice cannot produce {}", extension(target))));
    }
    // No extra options, and the default limit of 300 seconds.
    return run_soffice(executable, input, t, {}, destination, ctx);
}

}  // namespace ovisto::convert
