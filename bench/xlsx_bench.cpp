// Opening and saving two workbooks that openpyxl wrote and LibreOffice saved with values: one
// of 100,000 formulas (arithmetic, IF with ROUND, a running-total chain, and SUM, COUNTIF and
// VLOOKUP over whole columns), one of 126,300 (arithmetic and IF on 42,000 rows, 300 distinct
// SUMIF over whole columns): opening and reading every value against openpyxl's load_workbook
// doing the same, in its normal and its read_only mode, and one edit saved against openpyxl
// loading, editing and saving. Both sides pinned to the same two cores, in process, one untimed
// run each and then 3 timed runs each, the two sides taking turns run by run so that both meet
// the same load; min and median; the targets are 10x (open, either mode) and 5x (edit and
// save). Compare ratios.
//   xlsx_bench            (needs /usr/bin/python3 with openpyxl, soffice)
//   xlsx_bench open BOOK, xlsx_bench save BOOK OUT   (one run of ours alone, for profiling)
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/sheet_books.hpp"
#include "core/workbook/workbook.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ovisto::workbook;

using ovisto::bench::SheetBook;

constexpr const char* kPeer = R"PY(
import gc, sys, time, openpyxl
path, out, commands, answers = sys.argv[1:5]
# Timed as ours is: in this process, the workbook freed inside the timed stretch (its objects
# hold cycles, so freeing them is a collection). One run a command, so that the two sides'
# runs take turns and meet the same load.
def read(mode):
    wb = openpyxl.load_workbook(path, read_only=mode)
    n = 0
    for ws in wb.worksheets:
        for row in ws.iter_rows(values_only=True):
            for v in row:
                if v is not None: n += 1
    del wb
    gc.collect()
    return n
def edit_save(i):
    wb = openpyxl.load_workbook(path)
    wb.active["A1"] = 2 + i
    wb.save(out)
    del wb
    gc.collect()
    return 0
with open(commands) as cmd, open(answers, "w") as ans:
    for line in cmd:
        what, arg = line.split()
        if what == "quit": break
        t = time.perf_counter()
        n = read(arg == "1") if what == "read" else edit_save(int(arg))
        ans.write("%f %d\n" % (time.perf_counter() - t, n))
        ans.flush()
)PY";

struct Times {
    double min = 0;
    double median = 0;
};

Times summary(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2]};
}

template <typename F>
double seconds(F&& f) {
    const auto t = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The first two CPUs this process may use; the peer inherits the same mask.
void pin_to_two_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    int n = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && n < 2; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        CPU_SET(cpu, &two);
        std::printf("pinned to cpu %d\n", cpu);
        ++n;
    }
    sched_setaffinity(0, sizeof two, &two);
}

// The work of one timed open: every value read, then the workbook freed.
std::size_t open_and_read(const fs::path& book) {
    auto wb = Workbook::open(book);
    if (!wb) {
        std::printf("open failed: %s\n", wb.error().display().c_str());
        std::exit(1);
    }
    std::size_t values = 0;
    for (const Sheet& s : wb->sheets) {
        for (const auto& [at, c] : s.cells) values += c.value.kind != CellValue::Kind::Empty;
    }
    return values;
}

void edit(Workbook& wb, int i) {
    if (!wb.set_input(0, 0, 0, std::to_string(2 + i))) {
        std::printf("edit failed\n");
        std::exit(1);
    }
}

void save(Workbook& wb, const fs::path& out) {
    if (!wb.save(out)) {
        std::printf("edit and save failed\n");
        std::exit(1);
    }
}

// One edit and save by ours, on a thread of its own: the dependency graph a recalculation keeps
// per thread would otherwise serve the next run's book, which openpyxl has no like of.
struct Saved {
    double total = 0;  // open, edit and save
    double edit = 0;
    double bytes = 0;  // the package written once more apart, for the breakdown; not in the total
};
Saved ours_save(const fs::path& book, const fs::path& out, int i) {
    Saved r;
    std::thread run_alone([&] {
        r.total = seconds([&] {
            auto wb = Workbook::open(book);
            if (!wb) std::exit(1);
            r.edit = seconds([&] { edit(*wb, i); });
            r.bytes = seconds([&] {
                if (!wb->to_bytes()) std::exit(1);
            });
            save(*wb, out);
        });
    });
    run_alone.join();
    r.total -= r.bytes;
    return r;
}

int bench(const SheetBook& b) {
    std::printf("book %s: %u formula cells\n", b.kind, b.rows * 3 + b.column_rows);
    const fs::path dir = fs::temp_directory_path() / ("xlsx_bench_" + std::to_string(::getpid()) + "_" + b.kind);
    const auto made = ovisto::bench::make_sheet_book(dir, b);
    if (!made) return 1;
    const fs::path book = *made;
    ovisto::bench::PipePeer openpyxl;
    if (!openpyxl.start(dir, kPeer, book.string() + " " + (dir / "peer.xlsx").string())) return 1;
    std::size_t p_values = 0;
    auto peer = [&](const std::string& command) {
        double t = 0;
        std::size_t n = 0;
        if (std::sscanf(openpyxl.ask(command).c_str(), "%lf %zu", &t, &n) != 2) return 0.0;
        if (n != 0) p_values = n;
        return t;
    };

    // Both sides in process, one untimed run of each first, then their runs in turns.
    std::vector<double> opened, saved, edit_part, bytes_part, p_opened, p_quick, p_saved;
    std::size_t values = open_and_read(book);
    (void)peer("read 0");
    (void)peer("read 1");
    for (int i = 0; i < 3; ++i) {
        opened.push_back(seconds([&] { values = open_and_read(book); }));
        p_opened.push_back(peer("read 0"));
        p_quick.push_back(peer("read 1"));
    }
    (void)ours_save(book, dir / "ours.xlsx", 0);
    (void)peer("save 0");
    for (int i = 0; i < 3; ++i) {
        const Saved r = ours_save(book, dir / "ours.xlsx", i);
        saved.push_back(r.total);
        edit_part.push_back(r.edit);
        bytes_part.push_back(r.bytes);
        p_saved.push_back(peer("save " + std::to_string(i)));
    }
    const bool peer_ok = openpyxl.ok();
    openpyxl.quit();
    std::printf("values read: %zu\n", values);
    if (!peer_ok) {
        std::printf("openpyxl run failed; see %s\n", (dir / "log").c_str());
        return 1;
    }
    const Times po = summary(p_opened), pq = summary(p_quick), ps = summary(p_saved);
    const double p_open_min = po.min, p_open_median = po.median, p_quick_min = pq.min, p_quick_median = pq.median,
                 p_save_min = ps.min, p_save_median = ps.median;
    const Times o = summary(opened), s = summary(saved);
    std::printf("both sides timed in process, 3 runs in turns after one untimed run, each freeing its "
                "workbook inside the timed stretch\n");
    std::printf("open and read every value   ours min %.4f s  median %.4f s\n", o.min, o.median);
    std::printf("                            openpyxl min %.4f s  median %.4f s  (%zu values)  speed-up %.1fx (target 10x)\n",
                p_open_min, p_open_median, p_values, p_open_median / o.median);
    std::printf("                            openpyxl read_only min %.4f s  median %.4f s  speed-up %.1fx (target 10x)\n",
                p_quick_min, p_quick_median, p_quick_median / o.median);
    std::printf("one edit saved              ours min %.4f s  median %.4f s\n", s.min, s.median);
    std::printf("                            openpyxl min %.4f s  median %.4f s  speed-up %.1fx (target 5x)\n", p_save_min,
                p_save_median, p_save_median / s.median);
    std::printf("  of which: the edit with its recalculation median %.4f s, writing the package median %.4f s\n",
                summary(edit_part).median, summary(bytes_part).median);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // One open, or one open, edit and save, of a given book and nothing else: the path a
    // profiler or an instruction count looks at.
    //   xlsx_bench open BOOK | xlsx_bench save BOOK OUT
    if (argc == 3 && std::string_view(argv[1]) == "open") {
        std::printf("values read: %zu\n", open_and_read(argv[2]));
        return 0;
    }
    //   xlsx_bench ours BOOK: our timed runs alone, after one untimed run of each
    if (argc == 3 && std::string_view(argv[1]) == "ours") {
        const fs::path out = fs::temp_directory_path() / ("xlsx_bench_" + std::to_string(::getpid()) + ".xlsx");
        std::vector<double> opened, saved, edits, bytes;
        (void)open_and_read(argv[2]);
        for (int i = 0; i < 3; ++i) opened.push_back(seconds([&] { (void)open_and_read(argv[2]); }));
        (void)ours_save(argv[2], out, 0);
        for (int i = 0; i < 3; ++i) {
            const Saved r = ours_save(argv[2], out, i);
            saved.push_back(r.total);
            edits.push_back(r.edit);
            bytes.push_back(r.bytes);
        }
        std::error_code ec;
        fs::remove(out, ec);
        const Times o = summary(opened), s = summary(saved);
        std::printf("open min %.4f median %.4f  edit+save min %.4f median %.4f  (edit %.4f, to_bytes %.4f)\n", o.min,
                    o.median, s.min, s.median, summary(edits).median, summary(bytes).median);
        return 0;
    }
    if (argc == 4 && std::string_view(argv[1]) == "save") {
        auto wb = Workbook::open(argv[2]);
        if (!wb) return 1;
        edit(*wb, 0);
        save(*wb, argv[3]);
        return 0;
    }
    pin_to_two_cores();
    // Ours reads a large worksheet in pieces and parses a large book's formulas in pieces, each
    // side by side on the pinned cores; openpyxl runs on one thread.
    std::printf("nproc %u; ours on up to 2 threads (the pinned cores), openpyxl on 1\n",
                std::thread::hardware_concurrency());
    ovisto::bench::print_load("before");
    const int mixed = bench(ovisto::bench::kMixedBook);
    const int sumif = bench(ovisto::bench::kSumifBook);
    ovisto::bench::print_load("after");
    return mixed != 0 ? mixed : sumif;
}
