// Reading the worksheet and the shared strings of a LibreOffice workbook holding 100,000
// formulas: scan::sheet and scan::shared_strings against `xmllint --stream --noout` of the same
// parts, pinned to one core, 3 runs each, min and median. The scan is most of a workbook load;
// the target is to be no slower than the streaming parser alone. Compare ratios, not times.
//   xlsx_scan_bench            (needs /usr/bin/python3 with openpyxl, soffice, xmllint)
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/commands.hpp"
#include "core/workbook/package.hpp"
#include "core/workbook/scan.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ovisto::workbook;

constexpr const char* kMake = R"PY(
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Data'
for i in range(1, 50001):
    ws.cell(row=i, column=1, value=i)
    ws.cell(row=i, column=2, value='=A%d*2' % i)
    ws.cell(row=i, column=3, value='=B%d+A%d' % (i, i))
    ws.cell(row=i, column=4, value='item %d' % (i % 5000))
wb.save(sys.argv[1])
)PY";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The first CPU this process may use: every figure comes from one core.
void pin_to_one_core() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        std::printf("pinned to cpu %d\n", cpu);
        return;
    }
}

struct Figures {
    double min = 0, median = 0;
};

template <class F>
Figures three_runs(F&& f) {
    std::vector<double> t;
    for (int i = 0; i < 3; ++i) t.push_back(ovisto::bench::seconds(f));
    std::sort(t.begin(), t.end());
    return {t[0], t[1]};
}

}  // namespace

int main() {
    // OVISTO_BENCH_DIR keeps the generated workbook between runs.
    const char* keep = std::getenv("OVISTO_BENCH_DIR");
    const fs::path dir = keep ? fs::path(keep) : fs::temp_directory_path() / ("ovisto-xlsx-scan-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::printf("nproc %u, threads used 1\n", std::thread::hardware_concurrency());
    {
        std::ofstream(dir / "make.py") << kMake;
    }
    const bool made = fs::exists(dir / "lo" / "made.xlsx");
    if (!made && !ovisto::bench::run({"/usr/bin/python3", (dir / "make.py").string(), (dir / "made.xlsx").string()})) return 1;
    if (!made && !ovisto::bench::run({"/usr/bin/soffice", "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
                             "--norestore", "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir",
                             (dir / "lo").string(), (dir / "made.xlsx").string()}))
        return 1;
    auto pkg = package::Package::create(read_file(dir / "lo" / "made.xlsx"));
    if (!pkg) {
        std::fprintf(stderr, "%s\n", pkg.error().display().c_str());
        return 1;
    }
    auto reader = pkg->open();
    auto sheet = reader->read("xl/worksheets/sheet1.xml");
    auto shared = reader->read("xl/sharedStrings.xml");
    if (!sheet || !*sheet || !shared || !*shared) {
        std::fprintf(stderr, "the workbook lacks its sheet or shared strings\n");
        return 1;
    }
    std::ofstream(dir / "sheet1.xml", std::ios::binary) << **sheet;
    std::ofstream(dir / "sharedStrings.xml", std::ios::binary) << **shared;
    pin_to_one_core();

    std::size_t formulas = 0;
    const auto ours_sheet = three_runs([&] {
        auto s = scan::sheet(**sheet);
        formulas = 0;
        for (const auto& r : s->rows)
            for (const auto& c : r.cells) formulas += c.formula ? 1 : 0;
    });
    std::size_t strings = 0;
    const auto ours_shared = three_runs([&] { strings = scan::shared_strings(**shared)->strings.size(); });
    // The same with the heap kept between runs: on a virtual machine first touches of fresh
    // pages cost more than the scan itself, and this figure shows the scan's own work.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    (void)scan::sheet(**sheet);
    const auto warm_sheet = three_runs([&] { (void)scan::sheet(**sheet); });
    const auto walk_only = three_runs([&] { (void)scan::walk(**sheet, [](const scan::TagEvent&) {}); });
    auto nothing = [](const scan::TagEvent&) {};
    const auto quick_only = three_runs([&] { (void)scan::quick_walk_with(**sheet, nothing); });
    const auto lint = [&](const char* part) {
        return three_runs([&] { ovisto::bench::run({"/usr/bin/xmllint", "--stream", "--noout", (dir / part).string()}); });
    };
    const auto peer_sheet = lint("sheet1.xml");
    const auto peer_shared = lint("sharedStrings.xml");
    std::printf("worksheet: %zu bytes, %zu formulas\n", sheet->value().size(), formulas);
    std::printf("  scan::sheet           min %.4f s  median %.4f s\n", ours_sheet.min, ours_sheet.median);
    std::printf("  scan::sheet, heap kept  min %.4f s  median %.4f s\n", warm_sheet.min, warm_sheet.median);
    std::printf("  scan::walk alone      min %.4f s  median %.4f s  (the general parser)\n", walk_only.min, walk_only.median);
    std::printf("  scan::quick_walk alone  min %.4f s  median %.4f s  (what scan::sheet walks with)\n", quick_only.min,
                quick_only.median);
    std::printf("  xmllint --stream      min %.4f s  median %.4f s\n", peer_sheet.min, peer_sheet.median);
    std::printf("  ratio (ours / xmllint, min)  %.2f, heap kept %.2f\n", ours_sheet.min / peer_sheet.min,
                warm_sheet.min / peer_sheet.min);
    std::printf("shared strings: %zu bytes, %zu items\n", shared->value().size(), strings);
    std::printf("  scan::shared_strings  min %.4f s  median %.4f s\n", ours_shared.min, ours_shared.median);
    std::printf("  xmllint --stream      min %.4f s  median %.4f s\n", peer_shared.min, peer_shared.median);
    std::printf("  ratio (ours / xmllint, min)  %.2f\n", ours_shared.min / peer_shared.min);
    if (!keep) fs::remove_all(dir);
    return 0;
}
