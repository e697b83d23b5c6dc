// Recalculating two books: 100,000 formula cells (arithmetic, IF with ROUND, a running-total
// chain, and SUM, COUNTIF and VLOOKUP over whole columns), and 126,300 (arithmetic and IF on
// 42,000 rows, 300 distinct SUMIF over whole columns): a full recalculation against
// LibreOffice's calculateAll(), and one edit against setValue then calculate(), driven through
// python3-uno on the same workbook. Both sides pinned to the same two cores, 3 runs each, min
// and median; the target is to be no slower than LibreOffice. Compare ratios, not times.
// Then the first full recalculation after opening each book as LibreOffice saved it (with its
// values; the VLOOKUPs then read FALSE()), and the next one, against LibreOffice's first and
// next calculateAll() after loading the same file: each side opens the file afresh untimed (ours
// on a fresh thread, so no graph of an earlier run serves it) and times only the
// recalculations, the two taking turns run by run, one untimed run each and 3 timed.
//   recalc_bench            (needs /usr/bin/python3 with openpyxl and uno, soffice)
//   recalc_bench first      (the recalculations after opening alone)
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/sheet_books.hpp"
#include "core/workbook/eval.hpp"
#include "core/workbook/workbook.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ovisto::workbook;

using ovisto::bench::SheetBook;

// The book of whole-column SUMIFs: its values (column A), its formulas (B to D, and F).
double sumif_value(std::uint32_t row) { return row % 97; }
std::string sumif_formula(std::uint32_t column, std::uint32_t row) {
    const std::string r = std::to_string(row + 1);
    switch (column) {
        case 1: return "A" + r + "*2+1";
        case 2: return "IF(A" + r + ">50,\"hi\",\"lo\")";
        case 3: return "B" + r + "+A" + r;
        default: return row % 2 == 0 ? "SUMIF(A:A,\">\"&A" + r + ",B:B)" : "SUMIF(C:C,C" + r + ",D:D)";
    }
}

std::string formula_of(std::uint32_t column, std::uint32_t row) {
    const std::string r = std::to_string(row + 1);
    switch (column) {
        case 1: return "A" + r + "*2+1";
        case 2: return "IF(A" + r + ">100,ROUND(A" + r + "/3,2),0)";
        case 3: return row == 0 ? "A1" : "D" + std::to_string(row) + "+A" + r;
        default:
            switch (row % 3) {
                case 0: return "SUM(A:A)";
                case 1: return "COUNTIF(A:A,\">\"&A" + r + ")";
                default: return "VLOOKUP(A" + r + ",A:B,2,FALSE)";
            }
    }
}

constexpr const char* kPeer = R"PY(
import os, subprocess, sys, time, statistics, uno
from com.sun.star.beans import PropertyValue
path, profile = sys.argv[1:3]
pipe = "recalc_bench_%d" % os.getpid()
office = subprocess.Popen(["soffice", "-env:UserInstallation=file://" + profile, "--headless", "--norestore",
                           "--invisible", "--accept=pipe,name=%s;urp;" % pipe],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    deadline = time.time() + 120
    while True:
        try:
            ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            break
        except Exception:
            if time.time() > deadline: raise
            time.sleep(0.5)
    desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
    hidden = PropertyValue(); hidden.Name = "Hidden"; hidden.Value = True
    doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(path)), "_blank", 0, (hidden,))
    sheet = doc.Sheets.getByIndex(0)
    full, edit = [], []
    # Timed as ours is: after one untimed run of each, on the loaded document.
    doc.calculateAll()
    for i in range(3):
        t = time.perf_counter(); doc.calculateAll(); full.append(time.perf_counter() - t)
    sheet.getCellByPosition(0, 0).setValue(1)
    doc.calculate()
    for i in range(3):
        t = time.perf_counter()
        sheet.getCellByPosition(0, 0).setValue(2 + i)
        doc.calculate()
        edit.append(time.perf_counter() - t)
    print("%f %f %f %f" % (min(full), statistics.median(full), min(edit), statistics.median(edit)))
    doc.close(True)
finally:
    office.terminate()
    try: office.wait(30)
    except Exception: office.kill()
)PY";

// Answers "first" with the seconds of the first calculateAll() after loading the book afresh and
// of the one after it, one run a command through named pipes, so that its runs take turns with ours.
constexpr const char* kFirstPeer = R"PY(
import os, subprocess, sys, time, uno
from com.sun.star.beans import PropertyValue
path, profile, commands, answers = sys.argv[1:5]
pipe = "recalc_bench_first_%d" % os.getpid()
office = subprocess.Popen(["soffice", "-env:UserInstallation=file://" + profile, "--headless", "--norestore",
                           "--invisible", "--accept=pipe,name=%s;urp;" % pipe],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    deadline = time.time() + 120
    while True:
        try:
            ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            break
        except Exception:
            if time.time() > deadline: raise
            time.sleep(0.5)
    desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
    hidden = PropertyValue(); hidden.Name = "Hidden"; hidden.Value = True
    url = uno.systemPathToFileUrl(os.path.abspath(path))
    with open(commands) as cmd, open(answers, "w") as ans:
        for line in cmd:
            if line.strip() != "first": break
            doc = desktop.loadComponentFromURL(url, "_blank", 0, (hidden,))
            t = time.perf_counter(); doc.calculateAll(); t = time.perf_counter() - t
            later = time.perf_counter(); doc.calculateAll(); later = time.perf_counter() - later
            doc.close(True)
            ans.write("%f %f\n" % (t, later))
            ans.flush()
finally:
    office.terminate()
    try: office.wait(30)
    except Exception: office.kill()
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

Workbook make_book(const SheetBook& b) {
    const bool sumif = std::string_view(b.kind) == "sumif";
    Workbook wb;
    wb.sheets.push_back(Sheet::empty("Sheet1", OriginRead{0, "xl/worksheets/sheet1.xml", "rId1", "Sheet1"}));
    Sheet& s = wb.sheets[0];
    for (std::uint32_t row = 0; row < b.rows; ++row) {
        const double a = sumif ? sumif_value(row) : row + 1;
        s.cells[CellRef{row, 0}] = Cell{std::nullopt, std::nullopt, std::nullopt, CellValue::of_number(a)};
        for (std::uint32_t c = 1; c <= 3; ++c) {
            s.cells[CellRef{row, c}] = Cell{sumif ? sumif_formula(c, row) : formula_of(c, row), {}, {}, {}};
        }
        if (row < b.column_rows) {
            s.cells[CellRef{row, b.column}] = Cell{sumif ? sumif_formula(4, row) : formula_of(4, row), {}, {}, {}};
        }
    }
    return wb;
}

int bench(const SheetBook& b) {
    std::printf("book %s: %u formula cells\n", b.kind, b.rows * 3 + b.column_rows);

    // Timed as LibreOffice is: 3 runs after one untimed run, with what the untimed run kept
    // (its dependency graph, as LibreOffice keeps its document's).
    std::vector<double> full, edit;
    for (int i = -1; i < 3; ++i) {
        Workbook wb = make_book(b);
        std::vector<std::pair<std::size_t, CellRef>> seeds;
        for (const auto& [at, c] : wb.sheets[0].cells) {
            if (c.formula) seeds.emplace_back(0, at);
        }
        const double f = seconds([&] { wb.recalculate(seeds); });
        const double e = seconds([&] { (void)wb.set_input(0, 0, 0, std::to_string(2 + std::max(i, 0))); });
        if (i < 0) continue;  // the untimed run
        full.push_back(f);
        edit.push_back(e);
        const Cell* d = wb.sheets[0].cell(b.rows - 1, 3);
        if (i == 0 && d) std::printf("check: D%u = %.0f\n", b.rows, d->value.number);
    }

    const fs::path dir = fs::temp_directory_path() / ("recalc_bench_" + std::to_string(::getpid()) + "_" + b.kind);
    const auto made = ovisto::bench::make_sheet_book(dir, b, false);
    if (!made) return 1;
    std::ofstream(dir / "peer.py") << kPeer;
    const std::string cmd = "/usr/bin/python3 " + (dir / "peer.py").string() + " " + made->string() + " " +
                            (dir / "profile").string() + " > " + (dir / "peer.out").string() + " 2> " +
                            (dir / "peer.log").string();
    const int rc = std::system(cmd.c_str());
    std::ifstream peer(dir / "peer.out");
    double lo_full_min = 0, lo_full_median = 0, lo_edit_min = 0, lo_edit_median = 0;
    const bool have_peer = rc == 0 && (peer >> lo_full_min >> lo_full_median >> lo_edit_min >> lo_edit_median);

    const Times f = summary(full), e = summary(edit);
    std::printf("both sides timed in process, 3 runs after one untimed run\n");
    std::printf("full recalculation   ours min %.4f s  median %.4f s\n", f.min, f.median);
    std::printf("one edit             ours min %.4f s  median %.4f s\n", e.min, e.median);
    if (have_peer) {
        std::printf("full recalculation   LibreOffice calculateAll() min %.4f s  median %.4f s  ratio %.2f\n",
                    lo_full_min, lo_full_median, f.median / lo_full_median);
        std::printf("one edit             LibreOffice setValue+calculate() min %.4f s  median %.4f s  ratio %.2f\n",
                    lo_edit_min, lo_edit_median, e.median / lo_edit_median);
    } else {
        std::printf("LibreOffice run failed; see %s\n", (dir / "peer.log").c_str());
        return 1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}

// The first full recalculation after opening the book as LibreOffice saved it, and the one
// after it, against LibreOffice's first and next calculateAll() after loading it, in turns.
int first_after_open(const SheetBook& b) {
    std::printf("book %s as LibreOffice saved it: first and next full recalculation after opening\n", b.kind);
    const fs::path dir = fs::temp_directory_path() / ("recalc_bench_first_" + std::to_string(::getpid()) + "_" + b.kind);
    const auto made = ovisto::bench::make_sheet_book(dir, b);
    if (!made) return 1;
    const fs::path book = *made;
    ovisto::bench::PipePeer office;
    if (!office.start(dir, kFirstPeer, book.string() + " " + (dir / "profile").string())) return 1;
    struct Pair {
        double first = 0;
        double later = 0;
    };
    auto peer = [&] {
        Pair p;
        if (std::sscanf(office.ask("first").c_str(), "%lf %lf", &p.first, &p.later) != 2) return Pair{};
        return p;
    };
    std::size_t formulas = 0;
    // On a thread of its own each time: the dependency graph a recalculation keeps per thread
    // would otherwise serve the next run's freshly opened book, and its first recalculation
    // would not build one.
    auto ours = [&] {
        Pair p;
        std::thread alone([&] {
            auto wb = Workbook::open(book);
            if (!wb) {
                std::printf("open failed: %s\n", wb.error().display().c_str());
                std::exit(1);
            }
            std::vector<std::pair<std::size_t, CellRef>> seeds;
            for (std::size_t s = 0; s < wb->sheets.size(); ++s) {
                for (const auto& [at, c] : wb->sheets[s].cells) {
                    if (c.formula) seeds.emplace_back(s, at);
                }
            }
            formulas = seeds.size();
            p.first = seconds([&] { wb->recalculate(seeds); });
            p.later = seconds([&] { wb->recalculate(seeds); });
        });
        alone.join();
        return p;
    };
    std::vector<double> mine, theirs, mine_later, theirs_later;
    (void)ours();
    (void)peer();
    for (int i = 0; i < 3; ++i) {
        const Pair o = ours();
        mine.push_back(o.first);
        mine_later.push_back(o.later);
        const Pair t = peer();
        theirs.push_back(t.first);
        theirs_later.push_back(t.later);
    }
    const bool peer_ok = office.ok();
    office.quit();
    if (!peer_ok) {
        std::printf("LibreOffice run failed; see %s\n", (dir / "log").c_str());
        return 1;
    }
    const Times m = summary(mine), t = summary(theirs);
    std::printf("both sides open the file afresh untimed, then time the recalculation; 3 runs in turns after one "
                "untimed run (%zu formula cells)\n",
                formulas);
    std::printf("first full recalculation  ours min %.4f s  median %.4f s\n", m.min, m.median);
    std::printf("                          LibreOffice first calculateAll() min %.4f s  median %.4f s  ratio %.2f "
                "(target at most 1)\n",
                t.min, t.median, m.median / t.median);
    const Times ml = summary(mine_later), tl = summary(theirs_later);
    std::printf("next full recalculation   ours min %.4f s  median %.4f s\n", ml.min, ml.median);
    std::printf("                          LibreOffice next calculateAll() min %.4f s  median %.4f s  ratio %.2f "
                "(target at most 1)\n",
                tl.min, tl.median, ml.median / tl.median);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    pin_to_two_cores();
    std::printf("nproc %u, threads used 1\n", std::thread::hardware_concurrency());
    // recalc_bench first: the first recalculation after opening alone
    const bool first_only = argc == 2 && std::string(argv[1]) == "first";
    ovisto::bench::print_load("before");
    const int mixed = first_only ? 0 : bench(ovisto::bench::kMixedBook);
    const int sumif = first_only ? 0 : bench(ovisto::bench::kSumifBook);
    const int mixed_first = first_after_open(ovisto::bench::kMixedBook);
    const int sumif_first = first_after_open(ovisto::bench::kSumifBook);
    ovisto::bench::print_load("after");
    for (int rc : {mixed, sumif, mixed_first, sumif_first}) {
        if (rc != 0) return rc;
    }
    return 0;
}
