// What the workbook benchmarks share: the books they measure on (written by openpyxl, then
// saved with values by LibreOffice, as users receive them), and a peer program started in the
// background that answers one command a line through two named pipes, so that its runs and
// ours take turns.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace ovisto::bench {

// One book: `rows` rows of a value in A and three formulas in B to D; on the first
// `column_rows` rows a formula over whole columns in column `column` (zero-based); with
// `labels`, a text label in the column after it. "mixed": arithmetic, IF with ROUND, a
// running-total chain, and SUM, COUNTIF and VLOOKUP(..., FALSE) over whole columns (LibreOffice
// saves the FALSE as FALSE()); "sumif": arithmetic and IF, and distinct SUMIF over whole
// columns.
struct SheetBook {
    const char* kind;
    std::uint32_t rows;
    std::uint32_t column_rows;
    std::uint32_t column;
    bool labels = false;
};

// The two books both benchmarks measure on.
inline constexpr SheetBook kMixedBook{"mixed", 32'000, 4'000, 4, true};
inline constexpr SheetBook kSumifBook{"sumif", 42'000, 300, 5, true};

// Writes a SheetBook with openpyxl: kind rows column_rows column labels path.
inline constexpr const char* kMakeSheetBook = R"PY(
import sys, openpyxl
kind, rows, column_rows, column, labels, path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == "1", sys.argv[6]
def formula(c, row):
    r = str(row + 1)
    if kind == "sumif":
        if c == 1: return "A%s*2+1" % r
        if c == 2: return 'IF(A%s>50,"hi","lo")' % r
        if c == 3: return "B%s+A%s" % (r, r)
        return 'SUMIF(A:A,">"&A%s,B:B)' % r if row % 2 == 0 else "SUMIF(C:C,C%s,D:D)" % r
    if c == 1: return "A%s*2+1" % r
    if c == 2: return "IF(A%s>100,ROUND(A%s/3,2),0)" % (r, r)
    if c == 3: return "A1" if row == 0 else "D%d+A%s" % (row, r)
    return ["SUM(A:A)", 'COUNTIF(A:A,">"&A%s)' % r, "VLOOKUP(A%s,A:B,2,FALSE)" % r][row % 3]
wb = openpyxl.Workbook()
ws = wb.active
for row in range(rows):
    ws.cell(row=row + 1, column=1, value=row % 97 if kind == "sumif" else row + 1)
    for c in (1, 2, 3):
        ws.cell(row=row + 1, column=c + 1, value="=" + formula(c, row))
    if row < column_rows:
        ws.cell(row=row + 1, column=column + 1, value="=" + formula(4, row))
    if labels:
        ws.cell(row=row + 1, column=column + 2, value="label %d" % (row % 500))
wb.save(path)
)PY";

// The machine's load averages, printed before and after the runs.
inline void print_load(const char* when) {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    if (in >> one >> five >> fifteen) std::printf("load average %s: %.2f %.2f %.2f\n", when, one, five, fifteen);
}

inline bool run_shell(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// The book as openpyxl wrote it (`dir`/made.xlsx, when `saved_by_libreoffice` is false) or as
// LibreOffice saved it with its values (`dir`/lo/made.xlsx); none, with a line printed, when
// either program failed. The programs' output goes to `dir`/log; LibreOffice's profile is
// `dir`/profile.
inline std::optional<std::filesystem::path> make_sheet_book(const std::filesystem::path& dir, const SheetBook& b,
                                                            bool saved_by_libreoffice = true) {
    namespace fs = std::filesystem;
    fs::create_directories(dir / "profile");
    std::ofstream(dir / "make.py") << kMakeSheetBook;
    const std::string log = " >> " + (dir / "log").string() + " 2>&1";
    const fs::path made = dir / "made.xlsx";
    if (!run_shell("/usr/bin/python3 " + (dir / "make.py").string() + " " + b.kind + " " + std::to_string(b.rows) +
                   " " + std::to_string(b.column_rows) + " " + std::to_string(b.column) + " " +
                   (b.labels ? "1 " : "0 ") + made.string() + log) ||
        (saved_by_libreoffice &&
         !run_shell("soffice -env:UserInstallation=file://" + (dir / "profile").string() +
                    " --headless --norestore --convert-to xlsx --outdir " + (dir / "lo").string() + " " + made.string() +
                    log))) {
        std::printf("making the workbook failed; see %s\n", (dir / "log").c_str());
        return std::nullopt;
    }
    return saved_by_libreoffice ? dir / "lo" / "made.xlsx" : made;
}

// A peer script run in the background as `/usr/bin/python3 SCRIPT ARGS... COMMANDS ANSWERS`:
// it reads one command a line from the named pipe COMMANDS and writes one answer a line to
// ANSWERS. Opening the pipes waits on it, so it is given two minutes to start.
class PipePeer {
public:
    PipePeer() = default;
    PipePeer(const PipePeer&) = delete;
    PipePeer& operator=(const PipePeer&) = delete;
    ~PipePeer() { quit(); }

    bool start(const std::filesystem::path& dir, const char* script, const std::string& args) {
        std::ofstream(dir / "peer.py") << script;
        const std::filesystem::path commands = dir / "commands", answers = dir / "answers";
        if (::mkfifo(commands.c_str(), 0600) != 0 || ::mkfifo(answers.c_str(), 0600) != 0) {
            std::printf("named pipes failed\n");
            return false;
        }
        run_shell("/usr/bin/python3 " + (dir / "peer.py").string() + " " + args + " " + commands.string() + " " +
                  answers.string() + " 2>> " + (dir / "log").string() + " &");
        int to = -1;
        for (int tries = 0; tries < 1200 && to < 0; ++tries) {
            to = ::open(commands.c_str(), O_WRONLY | O_NONBLOCK);
            if (to < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (to < 0) {
            std::printf("the peer did not start; see %s\n", (dir / "log").c_str());
            return false;
        }
        ::fcntl(to, F_SETFL, ::fcntl(to, F_GETFL) & ~O_NONBLOCK);
        ask_ = ::fdopen(to, "w");
        hear_ = std::fopen(answers.c_str(), "r");
        ok_ = ask_ && hear_;
        return ok_;
    }

    // Sends one command and reads its answer's first line; empty once the peer failed.
    std::string ask(const std::string& command) {
        if (!ok_) return {};
        std::fprintf(ask_, "%s\n", command.c_str());
        std::fflush(ask_);
        char line[256];
        if (!std::fgets(line, sizeof line, hear_)) {
            ok_ = false;
            return {};
        }
        return line;
    }
    bool ok() const { return ok_; }

    // Tells the peer to stop and closes the pipes.
    void quit() {
        if (ask_) {
            std::fprintf(ask_, "quit 0\n");
            std::fclose(ask_);
            ask_ = nullptr;
        }
        if (hear_) {
            std::fclose(hear_);
            hear_ = nullptr;
        }
    }

private:
    FILE* ask_ = nullptr;
    FILE* hear_ = nullptr;
    bool ok_ = false;
};

}  // namespace ovisto::bench
