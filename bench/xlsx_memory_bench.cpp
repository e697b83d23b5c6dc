// The memory of opening a workbook of 1,048,575 rows of 10 cells (10,485,750 cells, numbers
// whole and decimal, a style on one column): the peak resident size each open adds, measured in
// a child process so that it is the open's alone, and what that is a cell. Target: within 1 GB.
// 3 runs, min and median; the open's time is printed beside it, not compared with anything.
//   xlsx_memory_bench [ROWS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/workbook/package.hpp"
#include "core/workbook/template.hpp"
#include "core/workbook/workbook.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ovisto::workbook;

constexpr std::uint32_t kRows = 1'048'575;
constexpr int kColumns = 10;

// Column E carries the blank template's one cell format, as a styled column does.
std::string sheet_part(std::uint32_t rows) {
    std::string data;
    data.reserve(std::size_t{rows} * 200);
    data += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetData>";
    for (std::uint32_t r = 1; r <= rows; ++r) {
        const std::string row = std::to_string(r);
        data += "<row r=\"" + row + "\">";
        for (int c = 0; c < kColumns; ++c) {
            data += "<c r=\"";
            data += static_cast<char>('A' + c);
            data += row + "\"";
            if (c == 4) data += " s=\"0\"";
            data += "><v>";
            data += c % 2 == 0 ? std::to_string(r * (c + 1)) : std::to_string(r) + "." + std::to_string(c * 7 + 1);
            data += "</v></c>";
        }
        data += "</row>";
    }
    data += "</sheetData></worksheet>";
    return data;
}

long peak_kb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Run {
    long grown_kb = -1;
    double seconds = 0;
    std::size_t cells = 0;
};

// One open in a child: what its peak grew by, how long it took and how many cells it holds.
Run open_in_child(const fs::path& book) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return {};
    if (child == 0) {
        ::close(fds[0]);
        Run r;
        const long before = peak_kb();
        const auto t = std::chrono::steady_clock::now();
        auto wb = Workbook::open(book);
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
        if (wb) {
            r.grown_kb = peak_kb() - before;
            for (const Sheet& s : wb->sheets) r.cells += s.cells.size();
        } else {
            std::fprintf(stderr, "open failed: %s\n", wb.error().display().c_str());
        }
        (void)!::write(fds[1], &r, sizeof r);
        ::_exit(0);
    }
    ::close(fds[1]);
    Run r;
    if (::read(fds[0], &r, sizeof r) != sizeof r) r = Run{};
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint32_t rows = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : kRows;
    const fs::path dir = fs::temp_directory_path() / ("xlsx_memory_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path book = dir / "big.xlsx";
    {
        auto entries = templates::blank_entries();
        for (auto& [name, bytes] : entries) {
            if (name == "xl/worksheets/sheet1.xml") bytes = sheet_part(rows);
        }
        auto zip = package::build(entries);
        if (!zip) {
            std::printf("building the workbook failed: %s\n", zip.error().display().c_str());
            return 1;
        }
        std::ofstream(book, std::ios::binary) << *zip;
        std::printf("book: %u rows x %d cells, %.1f MB\n", rows, kColumns, double(fs::file_size(book)) / (1 << 20));
    }
    std::vector<Run> runs;
    for (int i = 0; i < 3; ++i) {
        runs.push_back(open_in_child(book));
        if (runs.back().grown_kb < 0) {
            std::printf("the open failed\n");
            return 1;
        }
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.grown_kb < b.grown_kb; });
    const double cells = double(runs[0].cells);
    std::printf("cells held: %zu\n", runs[0].cells);
    std::printf("peak grew by  min %.0f MB  median %.0f MB  (%.0f bytes a cell; target 1024 MB)\n",
                double(runs[0].grown_kb) / 1024, double(runs[1].grown_kb) / 1024, double(runs[1].grown_kb) * 1024 / cells);
    std::vector<double> times;
    for (const Run& r : runs) times.push_back(r.seconds);
    std::sort(times.begin(), times.end());
    std::printf("open          min %.2f s  median %.2f s\n", times[0], times[1]);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
