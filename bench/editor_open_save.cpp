// The office editor screen on a 300-page DOCX: wall time from opening to the first frame that
// shows a laid-out page, of a Save in place (from the click to the frame that takes the
// result), and the longest frame while the save runs (target ≤ 50 ms); open plus save against
// LibreOffice converting the same file to ODT (target ≥ 10× faster). Three runs each, minimum
// and median. A timed command: pin it (taskset) and compare ratios, not absolute times.
//   editor_open_save            (needs soffice for the peer)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include "app/screens/editor/editor_screen.hpp"
#include "app/context/context.hpp"
#include "app/ui/headless.hpp"
#include "core/document/io.hpp"
#include "bench/long_documents.hpp"
#include "bench/machine_context.hpp"

using namespace ovisto;
using namespace ovisto::desktop;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using document::Document;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Run {
    // The timings are in milliseconds. ok stays false on every early return of one_run, and main
    // then stops instead of reporting partial figures.
    double open_ms = 0, save_ms = 0, longest_frame_ms = 0, recovery_ms = 0, serialise_ms = 0;
    bool ok = false;
};

// Drives the real screen headlessly on this thread: open, frames until a page is laid out, one
// edit, save, frames until the save job is gone. The recovery copy is timed last, so it adds
// nothing to the open or save figures.
Run one_run(const fs::path& work, const fs::path& docx) {
    Run r;
    // std::rand is not seeded here, so these names repeat from one process to the next; the
    // process id in the work directory's name keeps two processes apart.
    const fs::path root = work / ("run-" + std::to_string(std::rand()));
    AppPaths paths = AppPaths::rooted(root / "data", root / "config", root / "cache");
    paths.resources = OVISTO_RESOURCES_DIR;
    if (!AppPaths::ensure(paths)) return r;
    AppCtx ctx(paths, config::Settings{});
    auto runner = JobRunner::create([] {});
    if (!runner) return r;
    ctx.jobs.emplace(std::move(*runner));
    ui::Headless host;
    screens::editor::EditorScreen screen;
    auto frame = [&] {
        host.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1240, 820));
            ImGui::Begin("central");
            screen.show(ctx);
            ImGui::End();
        });
    };
    // One limit of three minutes covers opening and saving together: a slow opening leaves less
    // time for the save loop.
    const auto deadline = Clock::now() + std::chrono::minutes(3);
    const auto t0 = Clock::now();
    screen.open(docx, ctx);
    while (Clock::now() < deadline) {
        frame();
        if (screen.body.rich && screen.body.rich->frame.page_count > 0) break;
        // Gives the job thread a chance to run between frames. The pause counts towards open_ms,
        // so the figure is only as fine as one frame plus about a millisecond.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    r.open_ms = ms_since(t0);
    if (!screen.body.rich) return r;
    screen.body.rich->caret_story = screen.body.rich->stories().front();
    // The edit gives the save something to write and makes the unsaved-changes check at the end
    // meaningful. The frame after it runs before t1, which keeps that frame's work out of save_ms.
    screen.body.rich->insert_text("Edited ");
    frame();
    const auto t1 = Clock::now();
    screen.save(ctx);
    // Frames run back to back without a pause, since the longest one is wanted. The loop ends
    // after the frame in which save_job is cleared, so save_ms includes that frame.
    while (screen.save_job && Clock::now() < deadline) {
        const auto f0 = Clock::now();
        frame();
        r.longest_frame_ms = std::max(r.longest_frame_ms, ms_since(f0));
    }
    r.save_ms = ms_since(t1);
    // A recovery copy: the frame copies the document (measured here), a job serialises it.
    const auto t2 = Clock::now();
    Document copy = screen.body.rich->document;
    r.recovery_ms = ms_since(t2);
    const auto t3 = Clock::now();
    // Runs here on the calling thread with no frames in between, so it measures the serialising
    // alone. A failed write is recorded as -1 and does not change ok.
    auto bytes = document::write(copy, document::DocFormat::Docx);
    r.serialise_ms = bytes ? ms_since(t3) : -1;
    r.ok = !screen.has_unsaved_changes();
    std::error_code ec;
    fs::remove_all(root, ec);
    return r;
}

// The profile lies under the work directory, so the user's own LibreOffice settings are not used
// and later calls find the profile already made. The time includes starting the process; a
// non-zero exit gives -1.
double soffice_ms(const fs::path& work, const fs::path& docx) {
    const std::string cmd = "soffice -env:UserInstallation=file://" + (work / "profile").string() +
                            " --headless --norestore --convert-to odt --outdir " + (work / "out").string() + " " +
                            docx.string() + " >/dev/null 2>&1";
    const auto t0 = Clock::now();
    const int rc = std::system(cmd.c_str());
    return rc == 0 ? ms_since(t0) : -1;
}

// Sorts its own copy, so the caller's order is kept. The vector must not be empty. For three runs
// of 30, 10 and 20 it returns 10 and 20; an even count would give the upper of the two middle
// values.
std::pair<double, double> min_median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2]};
}

}  // namespace

int main() {
    std::printf("nproc %u, simd %s, threads: the UI thread and one job thread\n", std::thread::hardware_concurrency(),
                bench::simd_flags().c_str());
    const fs::path work = fs::temp_directory_path() / ("ovisto-editor-open-save-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path docx = work / "long.docx";
    {
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before the first run opens it.
        std::ofstream(docx, std::ios::binary) << bench::long_docx();
    }
    std::vector<double> open, save, longest, recovery, serialise, peer;
    for (int i = 0; i < 3; ++i) {
        const Run r = one_run(work, docx);
        if (!r.ok) {
            std::fprintf(stderr, "run %d did not open and save the document\n", i);
            return 1;
        }
        open.push_back(r.open_ms);
        save.push_back(r.save_ms);
        // One value a run, the worst frame of that save; the median printed later is the middle of
        // three such maxima, not a typical frame.
        longest.push_back(r.longest_frame_ms);
        recovery.push_back(r.recovery_ms);
        serialise.push_back(r.serialise_ms);
    }
    (void)soffice_ms(work, docx);  // LibreOffice's first start makes its profile; not counted
    for (int i = 0; i < 3; ++i) peer.push_back(soffice_ms(work, docx));
    const auto [open_min, open_med] = min_median(open);
    const auto [save_min, save_med] = min_median(save);
    const auto [frame_min, frame_med] = min_median(longest);
    std::printf("open to first page: min %.1f ms, median %.1f ms\n", open_min, open_med);
    std::printf("save in place: min %.1f ms, median %.1f ms\n", save_min, save_med);
    std::printf("longest frame while saving: min %.1f ms, median %.1f ms (target <= 50 ms)\n", frame_min, frame_med);
    const auto [rec_min, rec_med] = min_median(recovery);
    const auto [ser_min, ser_med] = min_median(serialise);
    std::printf("autosave: the frame's document copy min %.1f ms, median %.1f ms; the job's DOCX min %.1f ms, "
                "median %.1f ms\n",
                rec_min, rec_med, ser_min, ser_med);
    if (peer.front() > 0) {
        const auto [peer_min, peer_med] = min_median(peer);
        std::printf("soffice --convert-to odt: min %.1f ms, median %.1f ms\n", peer_min, peer_med);
        // The open and save medians are taken separately and may come from different runs. With
        // 400 ms and 200 ms against 9000 ms for the peer, this prints 15.0x.
        std::printf("open+save vs soffice (medians): %.1fx faster (target >= 10x)\n", peer_med / (open_med + save_med));
    } else {
        std::printf("soffice did not convert the document: no ratio\n");
    }
    std::error_code ec;
    // The error_code form reports a failed removal through ec instead of throwing, so leftovers
    // cannot spoil a finished measurement.
    fs::remove_all(work, ec);
    return 0;
}
