// The document viewer scrolling a 500-page PDF (qpdf joins copies of a 10-page LibreOffice
// PDF) from the first page to the last with the thumbnail column on: the render thread and
// texture cache do what the screen asks each frame, textures go to a counting backend.
// Reports the resident memory at the start, at page 50 and every 100 pages (target: under
// 50 MB of growth from page 50 to 500) and the time from opening to the first page drawn
// against `mutool draw` of that page (target ≤ 1.5×). A timed command, run once.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/context/context.hpp"
#include "app/ui/headless.hpp"
#include "app/viewer/layout.hpp"
#include "app/viewer/open.hpp"
#include "app/viewer/renderer.hpp"
#include "bench/commands.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace ovisto;
using namespace ovisto::desktop;

namespace {

using ovisto::bench::run;

double rss_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

fs::path make_pdf(const fs::path& dir) {
    ovisto::bench::libreoffice_pdf(dir, "ten", 10, 8);
    std::vector<std::string> argv = {"/usr/bin/qpdf", "--empty", "--pages"};
    for (int i = 0; i < 50; ++i) argv.push_back((dir / "ten.pdf").string());
    argv.push_back("--");
    argv.push_back((dir / "book.pdf").string());
    run(argv);
    return dir / "book.pdf";
}

// Takes what arrived until nothing is pending.
void settle(viewer::PageTextures& textures, ui::Textures& uploads) {
    while (!textures.renderer.pending.empty()) {
        textures.receive(uploads);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("ovisto-viewer-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    AppPaths paths = AppPaths::rooted(dir / "data", dir / "config", dir / "cache");
    paths.resources = fs::path(OVISTO_BINARY_DIR) / "resources";
    (void)AppPaths::ensure(paths);
    AppCtx ctx(paths, config::Settings::defaults());
    const Kit kit = ctx.kit();
    const fs::path pdf = make_pdf(dir);
    std::printf("nproc %u, render threads 1\n", std::thread::hardware_concurrency());

    // Warm-up of the library and the page cache, then the peer.
    (void)viewer::open_pdf(kit, pdf, JobContext::silent());
    const auto mutool_start = Clock::now();
    run({"/usr/bin/mutool", "draw", "-q", "-r", "72", "-o", (dir / "first.png").string(), pdf.string(), "1"});
    const double mutool = std::chrono::duration<double>(Clock::now() - mutool_start).count();

    ui::CountingTextures backend;
    backend.limit = 16384;
    ui::Textures uploads(backend);
    const double start_rss = rss_mb();
    const auto open_start = Clock::now();
    auto prepared = viewer::prepare(kit, pdf, viewer::DocumentKind::pdf(), JobContext::silent());
    if (!prepared) {
        std::fprintf(stderr, "open failed: %s\n", prepared.error().display().c_str());
        return 1;
    }
    viewer::PageTextures textures(viewer::PageRenderer::start(kit, prepared->source, {}, backend.limit));
    textures.request_visible(viewer::Surface::Page, 0, 1, 1.0f);
    settle(textures, uploads);
    const double first = std::chrono::duration<double>(Clock::now() - open_start).count();
    std::printf("open to first page: %.3f s, mutool draw: %.3f s, ratio %.2f (target <= 1.5)\n", first, mutool,
                first / mutool);

    const std::size_t n = prepared->sizes.size();
    std::printf("pages %zu; rss at start %.1f MB\n", n, start_rss);
    const float thumb_scale = viewer::render_scale(viewer::thumbnail_zoom(612), 1.0f);
    double at50 = 0;
    const auto scroll_start = Clock::now();
    for (std::size_t p = 0; p < n; ++p) {
        // The page view shows two pages at 100 %, the thumbnail column seven.
        textures.request_visible(viewer::Surface::Page, p, std::min(p + 2, n), 1.0f);
        textures.request_visible(viewer::Surface::Thumbnail, p, std::min(p + 7, n), thumb_scale);
        settle(textures, uploads);
        if (p + 1 == 50) {
            at50 = rss_mb();
            std::printf("rss at page 50: %.1f MB (%d textures)\n", at50, backend.alive);
        }
        if ((p + 1) % 100 == 0) std::printf("rss at page %zu: %.1f MB (%d textures)\n", p + 1, rss_mb(), backend.alive);
    }
    const double scroll = std::chrono::duration<double>(Clock::now() - scroll_start).count();
    const double end_rss = rss_mb();
    std::printf("growth from page 50 to %zu: %.1f MB (target < 50 MB); scroll %.1f s, %.1f ms a page\n", n,
                end_rss - at50, scroll, scroll * 1000.0 / double(n));
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
