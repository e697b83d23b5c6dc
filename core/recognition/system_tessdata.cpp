/*
 * Finds the folders where the system keeps recognition data and holds the list for the life of the
 * process. An environment variable can name the folders outright; otherwise the installed
 * tesseract is run and its heading parsed, and the TESSDATA_PREFIX folder is added after that.
 * Both routes go through one filter that keeps existing directories, in the order found and
 * without repeats.
 */
#include "core/recognition/system_tessdata.hpp"

#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/process.hpp"

namespace ovisto::models {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    // The fixed list applies only when PATH is unset; a PATH set to nothing searches nowhere.
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        // Moved on before the tests below, so skipping an empty part still makes progress.
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        if (dir.empty()) continue;
        fs::path candidate = fs::path(std::string(dir)) / std::string(program);
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> reported_by_tesseract() {
    const std::optional<fs::path> program = on_path("tesseract");
    if (!program) return std::nullopt;
    auto child = platform::Child::spawn({program->string(), "--list-langs"}, platform::Stdio::pipe(),
                                        platform::Stdio::pipe());
    if (!child) return std::nullopt;
    // Allows ten seconds and 1 << 16 = 65536 bytes. Crossing either limit drops the output
    // altogether, so a cut-off heading is never parsed.
    auto output = child->communicate(std::chrono::steady_clock::now() + std::chrono::seconds(10), 1 << 16);
    if (!output || output->timed_out || output->too_long) return std::nullopt;
    // Older builds print the heading on the error stream.
    if (auto dir = parse_list_langs_dir(output->out)) return dir;
    return parse_list_langs_dir(output->err);
}

void add_dir(std::vector<fs::path>& out, const fs::path& dir) {
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec)) return;
    // Resolves links, so two names for one folder give a single entry. If that fails, the path is
    // compared and stored as given.
    const fs::path canonical = fs::weakly_canonical(dir, ec);
    const fs::path& key = ec ? dir : canonical;
    for (const fs::path& have : out)
        if (have == key) return;
    out.push_back(key);
}

}  // namespace

// A heading of List of available languages in "/data/tess/" (3): gives /data/tess/. Empty quotes
// give none, as does a closing quote found only on a later line.
std::optional<fs::path> parse_list_langs_dir(std::string_view output) {
    static constexpr std::string_view kHead = "List of available languages in \"";
    const std::size_t at = output.find(kHead);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t from = at + kHead.size();
    const std::size_t quote = output.find('"', from);
    if (quote == std::string_view::npos || quote == from) return std::nullopt;
    const std::string_view dir = output.substr(from, quote - from);
    if (dir.find('\n') != std::string_view::npos) return std::nullopt;
    return fs::path(std::string(dir));
}

// The first call does the search and may wait for tesseract; concurrent callers wait for the same
// initialisation. Later changes to the environment have no effect.
const std::vector<fs::path>& system_tessdata_dirs() {
    // Never destroyed: a job's thread may still be reading it while the process exits.
    static const std::vector<fs::path>* const dirs = new std::vector<fs::path>([] {
        std::vector<fs::path> out;
        // Set, it names the folders (separated by ':'; empty: none) in place of asking tesseract.
        if (const char* named = std::getenv("OVISTO_SYSTEM_TESSDATA")) {
            std::string_view rest = named;
            // A variable set to nothing skips the loop and returns an empty list, which turns
            // system data off.
            while (!rest.empty()) {
                const std::size_t colon = rest.find(':');
                add_dir(out, fs::path(std::string(rest.substr(0, colon))));
                rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
            }
            return out;
        }
        if (auto dir = reported_by_tesseract()) add_dir(out, *dir);
        if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) {
            const fs::path p(prefix);
            std::error_code ec;
            // A prefix of /data becomes /data/tessdata when that folder exists, else /data itself
            // is used.
            add_dir(out, fs::is_directory(p / "tessdata", ec) ? p / "tessdata" : p);
        }
        return out;
    }());
    return *dirs;
}

}  // namespace ovisto::models
