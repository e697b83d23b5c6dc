// The program's start up to its first drawn home frame: paths, settings, the crash bookkeeping
// (device id, the report of an unclean exit from the log's tail), the window, the job
// runner, the context, the application (fonts, catalogues, update ledger) and one frame of the
// home screen, drawn and swapped. Prints the monotonic clock in nanoseconds at the start of
// the next frame, then the start's marks ("mark NS NAME", each the end of a phase; "span BEGIN
// END NAME", work inside a phase), then closes the window once the font atlas is in the cache
// folder.
#include <cstdio>

#include "app/shell/app.hpp"
#include "app/context/context.hpp"
#include "app/ui/host.hpp"
#include "app/ui/start_marks.hpp"
#include "core/crash/crash_center.hpp"
#include "tests/programs/shell_window.hpp"

using namespace ovisto;
using namespace ovisto::desktop;

int main() {
    ui::mark_start("process start and library loading");
    Result<AppPaths> paths = AppPaths::discover();
    if (!paths || !AppPaths::ensure(*paths)) return 2;
    paths->resources = OVISTO_BINARY_DIR "/resources";
    Result<config::Settings> loaded = config::Settings::load(*paths);
    config::Settings settings = loaded ? *loaded : config::Settings::defaults();
    settings.account.api_base_url = "http://127.0.0.1:9";
    settings.updates.manifest_url = "http://127.0.0.1:9/manifest.json";
    ui::mark_start("paths and settings");
    auto crash_start = crash::bootstrap(*paths, settings);
    ui::mark_start("crash bookkeeping");
    int frames = 0;
    std::int64_t shown = 0;
    constexpr std::int64_t kMaxWait = 10'000'000'000;
    const int code = test::run_shell(*paths, settings, "home first frame", {}, [&](app::OvistoApp& application) {
        if (application.current_route != Route::Home) return;
        if (++frames == 2) {
            shown = ui::monotonic_ns();
            std::printf("%lld\n", static_cast<long long>(shown));
            for (const ui::StartMark& m : ui::start_marks()) {
                if (m.begin < 0)
                    std::printf("mark %lld %s\n", static_cast<long long>(m.ns), m.name);
                else
                    std::printf("span %lld %lld %s\n", static_cast<long long>(m.begin), static_cast<long long>(m.ns), m.name);
            }
            std::fflush(stdout);
        }
        // As a user's session does, it lets the start's font atlas reach the cache folder (a
        // start that found none draws and writes it once the first frames are shown), so the
        // next start finds it: the jobs' ends bring the frames; 10 s at most.
        if (frames < 2)
            ui::host().repaint->request();
        else if (!application.font_atlas_pending() || ui::monotonic_ns() - shown > kMaxWait)
            ui::host().quit = true;
    });
    std::move(crash_start.second).end();
    return code;
}
