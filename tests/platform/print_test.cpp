#include "platform/print.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#if OVISTO_SANITIZED
// The print dialog is GTK's, loaded at run time with its fonts, D-Bus and GLib caches, which
// it never frees; as with the window programs, leaks are not checked in this binary.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::platform {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A three-page PDF made by qpdf from its own empty-page form.
fs::path three_pages(const fs::path& dir, const std::string& name) {
    const fs::path one = dir / "one.pdf";
    write(one,
          "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
          "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n");
    const fs::path out = dir / name;
    auto child = Child::spawn({"/usr/bin/qpdf", "--empty", "--pages", one.string(), one.string(), one.string(), "--",
                               out.string()},
                              Stdio::null(), Stdio::null());
    EXPECT_TRUE(child);
    auto r = child->communicate(std::chrono::steady_clock::now() + std::chrono::seconds(60), 1 << 20);
    EXPECT_TRUE(r && r->status <= 3);  // 3: warnings about the repaired input
    return out;
}

fs::path fake_lp(const fs::path& dir, int status) {
    const fs::path p = dir / "lp";
    write(p, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir / "lp.args").string() + "\"\necho 'lp: no printer' >&2\nexit " +
                 std::to_string(status) + "\n");
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

TEST(PrintPdf, RefusesOtherThreadsAndNonPdfs) {
    test::TempDir tmp;
    const fs::path pdf = three_pages(tmp.path(), "report.pdf");
    std::expected<void, std::string> from_job;
    std::thread([&] { from_job = print_pdf(pdf); }).join();
    ASSERT_FALSE(from_job);
    EXPECT_EQ(from_job.error(), "printing must start on the main thread");

    const PrintRoutes none{false, std::nullopt, false, {}, {}};
    write(tmp / "notes.txt", "plain text");
    EXPECT_EQ(print_pdf(tmp / "notes.txt", none).error(), "cannot open " + (tmp / "notes.txt").string() + " for printing");
    const fs::path here = fs::current_path();
    fs::current_path(tmp.path());
    auto relative = print_pdf("missing.pdf", none);
    auto found = print_pdf("report.pdf", none);
    fs::current_path(here);
    EXPECT_EQ(relative.error(), "cannot open " + (tmp / "missing.pdf").string() + " for printing");
    EXPECT_EQ(found.error(), "printing is not available on this system");
    EXPECT_FALSE(print_pdf("", none));
    EXPECT_EQ(print_pdf(tmp / "bad\xff.pdf", none).error(), "the PDF path is not valid UTF-8");
}

TEST(PrintPdf, HandsThePdfToLpWithAnArgumentVector) {
    test::TempDir tmp;
    const fs::path pdf = three_pages(tmp.path(), "quarter report; rm -rf.pdf");
    PrintRoutes routes{false, fake_lp(tmp.path(), 0), true, {}, {}};
    ASSERT_TRUE(print_pdf(pdf, routes));
    std::istringstream args(slurp(tmp / "lp.args"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(args, l);) lines.push_back(l);
    EXPECT_EQ(lines, (std::vector<std::string>{"-t", "quarter report; rm -rf", "-o", "fit-to-page", "--", pdf.string()}));

    routes.lp = fake_lp(tmp.path(), 1);
    auto failed = print_pdf(pdf, routes);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "printing failed: lp: no printer");
}

// The GTK dialog under a private X server: a screenshot while it shows, then Escape
// (cancelled: success, nothing printed), then Return with "Print to File" chosen.
TEST(PrintPdf, DialogUnderXvfb) {
    test::TempDir tmp;
    const fs::path pdf = three_pages(tmp.path(), "report.pdf");
    auto tool = [](std::vector<std::string> argv) {
        auto c = Child::spawn(argv, Stdio::pipe(), Stdio::pipe());
        if (!c) return std::string();
        auto r = c->communicate(std::chrono::steady_clock::now() + std::chrono::seconds(60), 1 << 24);
        return r ? r->out : std::string();
    };
    // A display of this process's own. The server is ours once it answers and the display's X
    // lock file names it: on a number another server holds, ours ends at once while the other
    // one answers (and may end with its own run). The server never resets, so GTK, connecting
    // right after the readiness check left as the last client, cannot meet a reset and find no
    // display. A loaded machine may take a few seconds to bring it up.
    std::optional<Child> xvfb;
    std::string display;
    for (int attempt = 0; attempt < 20 && !xvfb; ++attempt) {
        const int number = 200 + static_cast<int>((::getpid() + attempt * 7919) % 30000);
        if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
        display = ":" + std::to_string(number);
        auto started = Child::spawn({"/usr/bin/Xvfb", display, "-screen", "0", "1280x900x24", "-nolisten", "tcp",
                                     "-noreset"},
                                    Stdio::null(), Stdio::null());
        ASSERT_TRUE(started) << "Xvfb is not installed (scripts/deps.sh installs it)";
        bool owned = false;
        for (int i = 0; i < 150 && !owned; ++i) {
            std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
            long owner = 0;
            owned = (lock >> owner) && owner == started->pid() &&
                    !tool({"/usr/bin/xdpyinfo", "-display", display}).empty();
            if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (owned) xvfb.emplace(std::move(*started));
    }
    ASSERT_TRUE(xvfb) << "Xvfb did not start on a display of its own";
    ::setenv("DISPLAY", display.c_str(), 1);
    // Once the dialog shows, does `action` to it again and again until it is gone: on a loaded
    // machine the window may be mapped well before it is drawn or takes keys, so the driver
    // follows the dialog's state, not a delay. (A minute at most; the test's time-out is the
    // last resort.)
    const auto dialog_shows = [&] {
        return !tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "report"}).empty();
    };
    auto drive = [&](std::function<void()> action) {
        return std::thread([&, action] {
            for (int i = 0; i < 600 && !dialog_shows(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (int tries = 0; tries < 60 && dialog_shows(); ++tries) {
                action();
                for (int i = 0; i < 10 && dialog_shows(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    };
    auto press = [&](const char* key) {
        tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "report", "windowfocus", "--sync", "key", key});
    };
    // The screenshot is read until it shows the dialog's words; only then is it cancelled.
    const fs::path shot = tmp / "dialog.png";
    std::string words;
    int shots = 0;
    std::thread first = drive([&] {
        tool({"/usr/bin/import", "-window", "root", shot.string()});
        words = tool({"/usr/bin/tesseract", shot.string(), "-", "-l", "eng"});
        if (words.find("Print") != std::string::npos || ++shots >= 20) press("Escape");
    });
    auto cancelled = print_pdf(pdf, PrintRoutes{true, std::nullopt, false, {}, {}});
    first.join();
    EXPECT_TRUE(cancelled) << cancelled.error();
    ASSERT_TRUE(fs::exists(shot));
    EXPECT_NE(words.find("Print"), std::string::npos) << words;

    const fs::path out = tmp / "printed.pdf";
    std::thread second = drive([&] { press("Return"); });
    auto printed = print_pdf(pdf, PrintRoutes{true, std::nullopt, false, "Print to File", "file://" + out.string()});
    second.join();
    EXPECT_TRUE(printed) << printed.error();
    // print_pdf returns once the job has been sent: the file is complete.
    ASSERT_TRUE(fs::exists(out));
    const std::string info = tool({"/usr/bin/pdfinfo", out.string()});
    EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
    xvfb->kill_and_reap();
}

}  // namespace
}  // namespace ovisto::platform
