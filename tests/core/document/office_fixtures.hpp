// Helpers for package and detection tests: a temporary directory, running the real tools
// (LibreOffice, zipinfo, unzip, xmllint) with a time-out, and a stable summary of a zip's
// central directory as zipinfo prints it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/utf8.hpp"

extern char** environ;

namespace ovisto::test {

class ScratchDir {
public:
    ScratchDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "ovisto-d2-XXXXXX").string();
        if (::mkdtemp(templ.data())) path_ = templ;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs argv[0] (looked up on PATH) under `timeout`, output into `log` (or /dev/null); the exit
// status, or -1 when it could not start.
inline int run_tool(std::vector<std::string> argv, int timeout_seconds,
                    const std::string& log = "/dev/null") {
    argv.insert(argv.begin(), {"timeout", "-k", "5", std::to_string(timeout_seconds)});
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "timeout", &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Standard output of a tool run the same way.
inline std::string capture_tool(std::vector<std::string> argv, int timeout_seconds, int* status = nullptr) {
    char templ[] = "/tmp/ovisto-d2-out-XXXXXX";
    int fd = ::mkstemp(templ);
    if (fd >= 0) ::close(fd);
    int rc = run_tool(std::move(argv), timeout_seconds, templ);
    if (status) *status = rc;
    std::string out = read_bytes(templ);
    ::unlink(templ);
    return out;
}

// How alike two word sequences are in order: twice their longest common subsequence over both
// lengths (1 for two empty ones).
inline double word_similarity(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.empty() && b.empty()) return 1;
    std::vector<std::size_t> row(b.size() + 1, 0);
    for (const std::string& x : a) {
        std::size_t diagonal = 0;
        for (std::size_t j = 0; j < b.size(); ++j) {
            const std::size_t up = row[j + 1];
            row[j + 1] = x == b[j] ? diagonal + 1 : std::max(row[j], up);
            diagonal = up;
        }
    }
    return 2.0 * static_cast<double>(row.back()) / static_cast<double>(a.size() + b.size());
}

// Whether a word of a text has a letter or a digit: list bullets, dashes, ticks and a symbol
// face's private characters (which LibreOffice's text gives where we give their Unicode
// meaning) are no words of the text.
inline bool has_letter_or_digit(std::string_view word) {
    for (const char32_t c : code_points(word)) {
        if (c < 0x80) {
            if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
            continue;
        }
        const bool symbol = (c >= 0x2000 && c <= 0x206F) || (c >= 0x2190 && c <= 0x21FF) || (c >= 0x25A0 && c <= 0x27BF) ||
                            (c >= 0xE000 && c <= 0xF8FF) || c == 0xFFFD;
        if (!symbol) return true;
    }
    return false;
}

// The raster images pdfimages lists in a PDF (their soft masks left out).
inline int pdf_images(const std::filesystem::path& pdf) {
    std::istringstream in(capture_tool({"pdfimages", "-list", pdf.string()}, 60));
    std::string line;
    int n = 0;
    for (int i = 0; std::getline(in, line); ++i) {
        std::istringstream cols(line);
        std::string page, num, type;
        if (i >= 2 && cols >> page >> num >> type && type == "image") ++n;
    }
    return n;
}

inline bool have_tool(const std::string& name) {
    return run_tool({"sh", "-c", "command -v \"$0\" >/dev/null", name}, 10) == 0;
}

// Converts `source` with LibreOffice into `out_dir`; the converted file's path, or empty.
// One profile per test binary keeps parallel test binaries out of each other's way.
inline std::filesystem::path soffice_convert(const std::filesystem::path& source, const std::string& filter,
                                             const std::string& extension,
                                             const std::filesystem::path& out_dir,
                                             const std::filesystem::path& profile) {
    std::filesystem::create_directories(out_dir);
    std::vector<std::string> argv = {"soffice",      "-env:UserInstallation=file://" + profile.string(),
                                     "--headless",   "--norestore",
                                     "--convert-to", filter,
                                     "--outdir",     out_dir.string(),
                                     source.string()};
    run_tool(argv, 180, (out_dir / "soffice.log").string());
    std::filesystem::path out = out_dir / source.filename();
    out.replace_extension(extension);
    return std::filesystem::exists(out) ? out : std::filesystem::path();
}

// Today's date in local time, a part of the keys of fixtures LibreOffice makes: the date fields
// it shows are today's, so yesterday's fixtures are made again.
inline std::string today() {
    const time_t now = ::time(nullptr);
    struct tm tm {};
    ::localtime_r(&now, &tm);
    char day[16];
    return std::string(day, std::strftime(day, sizeof day, "%Y-%m-%d", &tm));
}

// A directory of fixtures made once and shared by every process of a test binary (CTest runs
// each test on its own): the first one makes them under a lock, the others wait and reuse them.
// `key` names the inputs, so changed inputs make a fresh set; `make` says whether it made all.
inline std::filesystem::path shared_fixtures(const std::string& name, const std::string& key,
                                             const std::function<bool(const std::filesystem::path&)>& make) {
    const auto root = std::filesystem::path(OVISTO_BINARY_DIR) / "test-fixtures";
    std::filesystem::create_directories(root);
    const auto dir = root / (name + "-" + std::to_string(std::hash<std::string>{}(key)));
    int lock = ::open((dir.string() + ".lock").c_str(), O_CREAT | O_RDWR, 0644);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    if (!std::filesystem::exists(dir / ".done")) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        std::filesystem::create_directories(dir);
        // Only a complete set is kept; a failed one is made again next time.
        if (make(dir)) std::ofstream(dir / ".done") << "done\n";
    }
    if (lock >= 0) ::close(lock);
    return dir;
}

// Per entry: name, method, CRC, compressed and uncompressed size, DOS time, as zipinfo -v
// reports them; one line per entry, in central directory order.
inline std::vector<std::string> zipinfo_entries(const std::filesystem::path& zip) {
    std::string out = capture_tool({"zipinfo", "-v", zip.string()}, 60);
    std::vector<std::string> entries;
    std::istringstream in(out);
    std::string line, current;
    bool want_name = false;
    auto field = [&](const std::string& key) {
        auto pos = line.find(key);
        if (pos == std::string::npos) return false;
        std::string value = line.substr(pos + key.size());
        value.erase(0, value.find_first_not_of(' '));
        current += " | " + value;
        return true;
    };
    while (std::getline(in, line)) {
        if (line.rfind("Central directory entry #", 0) == 0) {
            if (!current.empty()) entries.push_back(current);
            current.clear();
            want_name = true;
            continue;
        }
        if (want_name) {
            // zipinfo notes data descriptors ("There are an extra 16 bytes preceding this file.")
            // before the name.
            if (line.empty() || line.find("---") != std::string::npos ||
                line.find("There are an extra") != std::string::npos) {
                continue;
            }
            current = line.substr(line.find_first_not_of(' '));
            want_name = false;
            continue;
        }
        if (current.empty()) continue;
        field("compression method:") || field("32-bit CRC value (hex):") || field("uncompressed size:") ||
            field("compressed size:") || field("file last modified on (DOS date/time):");
    }
    if (!current.empty()) entries.push_back(current);
    return entries;
}

}  // namespace ovisto::test
