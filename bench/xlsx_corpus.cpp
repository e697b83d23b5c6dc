// Every .xlsx of the folders given, each opened in a child process of its own under an address
// space cap: how many load, how many are refused with an error, and how many end the child
// otherwise (a signal, an abort, an exit of another code, or no answer in time). Each file's
// outcome is printed with the child's peak resident memory; the three counts last.
//   xlsx_corpus [--cap-mb N] [--seconds N] FOLDER...      (default: a 2048 MB cap, 120 s a file)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/workbook/workbook.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kLoaded = 0;
constexpr int kRefused = 3;

// The child: opens the file and reports through its exit code.
[[noreturn]] void open_one(const fs::path& file, std::uint64_t cap_bytes, int pipe_out) {
    if (cap_bytes) {
        const rlimit cap{cap_bytes, cap_bytes};
        setrlimit(RLIMIT_AS, &cap);
    }
    auto book = ovisto::workbook::Workbook::open(file);
    std::string line;
    int code = kLoaded;
    if (!book) {
        line = book.error().display();
        code = kRefused;
    } else {
        std::size_t cells = 0;
        for (const auto& s : book->sheets) cells += s.cells.size();
        line = std::to_string(book->sheets.size()) + " sheets, " + std::to_string(cells) + " cells";
    }
    line = line.substr(0, 300);
    if (::write(pipe_out, line.data(), line.size()) < 0) code = 4;
    ::close(pipe_out);
    std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t cap_mb = 2048;
    int seconds = 120;
    std::vector<fs::path> folders;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cap-mb" && i + 1 < argc) cap_mb = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--seconds" && i + 1 < argc) seconds = std::max(1, std::atoi(argv[++i]));
        else folders.emplace_back(a);
    }
    if (folders.empty()) {
        std::fprintf(stderr, "usage: xlsx_corpus [--cap-mb N] [--seconds N] FOLDER...\n");
        return 2;
    }
    std::vector<fs::path> files;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.is_regular_file() && e.path().extension() == ".xlsx") files.push_back(e.path());
        if (ec) std::fprintf(stderr, "%s: %s\n", folder.c_str(), ec.message().c_str());
    }
    std::sort(files.begin(), files.end());
    std::size_t loaded = 0, refused = 0, ended = 0;
    for (const fs::path& file : files) {
        int fds[2];
        if (::pipe(fds) != 0) return 1;
        const pid_t child = ::fork();
        if (child < 0) return 1;
        if (child == 0) {
            ::close(fds[0]);
            open_one(file, cap_mb << 20, fds[1]);
        }
        ::close(fds[1]);
        int status = 0;
        rusage usage{};
        bool timed_out = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (true) {
            const pid_t done = ::wait4(child, &status, WNOHANG, &usage);
            if (done == child) break;
            if (done < 0 && errno != EINTR) break;
            if (std::chrono::steady_clock::now() > until) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                timed_out = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::string said;
        char buffer[512];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, std::size_t(n));
        ::close(fds[0]);
        const char* outcome = "ended";
        if (!timed_out && WIFEXITED(status) && WEXITSTATUS(status) == kLoaded) {
            outcome = "loaded";
            ++loaded;
        } else if (!timed_out && WIFEXITED(status) && WEXITSTATUS(status) == kRefused) {
            outcome = "refused";
            ++refused;
        } else {
            ++ended;
            if (timed_out) said = "no answer in " + std::to_string(seconds) + " s";
            else if (WIFSIGNALED(status)) said = std::string("signal ") + strsignal(WTERMSIG(status));
            else said = "exit " + std::to_string(WEXITSTATUS(status));
        }
        std::printf("%-8s %s: %s (peak %ld MB)\n", outcome, file.c_str(), said.c_str(), usage.ru_maxrss >> 10);
        std::fflush(stdout);
    }
    std::printf("xlsx_corpus: %zu files, %zu load, %zu refused, %zu ended otherwise (cap %llu MB, %d s a file)\n",
                files.size(), loaded, refused, ended, static_cast<unsigned long long>(cap_mb), seconds);
    return ended == 0 ? 0 : 1;
}
