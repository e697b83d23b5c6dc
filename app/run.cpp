#include "app/run.hpp"

#include <cstdio>
#include <memory>
#include <optional>

#include "app/app.hpp"
#include "app/context.hpp"
#include "app/embedded.hpp"
#include "app/i18n.hpp"
#include "app/open_inbox.hpp"
#include "app/system.hpp"
#include "app/ui/window.hpp"
#include "core/applog.hpp"
#include "core/config.hpp"
#include "core/jobs.hpp"
#include "core/paths.hpp"
#include "core/secrets.hpp"
#include "core/version.hpp"

namespace ovisto::desktop {

namespace {

// The log's size cap until the crash settings are in effect.
constexpr std::uint64_t kDefaultLogMaxBytes = 1048576;

// --- start-up steps that other parts of the program provide

// Whether another running instance took the files, so this launch has nothing to do.
enum class InstanceClaim { Primary, Standalone, Forwarded };

// The single-instance lock and the hand-off of files to a running instance. Until it
// is part of the program every launch runs standalone, without a listener.
InstanceClaim claim_single_instance(const AppPaths&, const std::vector<std::filesystem::path>&,
                                    const OpenInbox&) {
    return InstanceClaim::Standalone;
}

// Crash bookkeeping for this session: the unclean-exit check, the session marker and
// the panic hook join here; for now the session is only logged.
struct CrashSession {
    AppLog log;
    void end() const { log.record(LogEvent::session_ended()); }
};

CrashSession crash_bootstrap(const AppPaths& paths, const config::Settings&) {
    CrashSession session{AppLog(paths.app_log(), kDefaultLogMaxBytes)};
    session.log.record(LogEvent::session_started(std::string(kAppVersion)));
    return session;
}

}  // namespace

std::vector<std::filesystem::path> launch_files(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr || argv[i][0] == '\0' || argv[i][0] == '-') continue;
        std::error_code ec;
        std::filesystem::path canonical = std::filesystem::canonical(argv[i], ec);
        if (!ec) files.push_back(std::move(canonical));
    }
    return files;
}

std::string first_run_language(const std::optional<std::string>& os_language) {
    if (os_language && (*os_language == "kaa" || *os_language == "ru")) return *os_language;
    return "uz";
}

int run(int argc, char** argv) {
    // 1-2. Paths: the per-user directories, else a private temporary folder; a failure
    // to create them is kept and shown once the window is up.
    Result<AppPaths> discovered = AppPaths::discover();
    const AppPaths paths = discovered ? *discovered : AppPaths::temporary_fallback();
    const Status ensured = AppPaths::ensure(paths);

    // 3-6. Command-line files, the inbox, the single instance.
    const std::vector<std::filesystem::path> files = launch_files(argc, argv);
    OpenInbox inbox;
    if (claim_single_instance(paths, files, inbox) == InstanceClaim::Forwarded) return 0;
    if (!files.empty()) inbox.deliver(files);

    // 8-10. Settings; a first run takes the interface language from the system.
    std::error_code ec;
    const bool first_run = !std::filesystem::exists(paths.settings_file(), ec) || ec;
    Result<config::Settings> loaded = config::Settings::load(paths);
    config::Settings settings = loaded ? *loaded : config::Settings::defaults();
    if (first_run) settings.ui_language = first_run_language(system::os_language());

    // 11. Crash bookkeeping and the session-started line.
    const CrashSession crash = crash_bootstrap(paths, settings);

    // 12-13. The window, titled in the start-up language.
    ui::WindowOptions options;
    options.title = std::string(I18n(settings.ui_language).t("app.title"));
    options.icon_png = embedded("icons/ovisto-desktop.png");

    Status result;
    Result<std::unique_ptr<ui::Window>> window = ui::Window::open(options);
    if (!window) {
        result = Unexpected(window.error());
    } else {
        ui::Window& w = **window;
        std::unique_ptr<app::OvistoApp> application;
        // 14. The app creator: runs once inside the window's toolkit context.
        auto setup = [&]() -> Status {
            std::shared_ptr<ui::Repaint> repaint = w.repaint();
            ui::Host* host = &w.host();
            inbox.connect([host] { host->raise(); });
            Result<JobRunner> runner = JobRunner::create([repaint] { repaint->request(); });
            if (!runner) return Unexpected(runner.error());
            auto ctx = std::make_unique<AppCtx>(paths, settings);
            ctx->jobs.emplace(std::move(*runner));
            ctx->secrets = system_store();
            ctx->inbox = inbox;
            if (!ensured) ctx->toast(ensured.error().display(), Toast::Kind::Error);
            if (!loaded) ctx->toast(loaded.error().display(), Toast::Kind::Error);
            application = std::make_unique<app::OvistoApp>(std::move(ctx));
            return {};
        };
        // 15. The event loop.
        result = w.run(setup, [&] { application->update(); });
        application.reset();
        window->reset();
    }

    // 16-17. A clean end of the session, whatever the window returned.
    crash.end();
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().display().c_str());
        return 1;
    }
    return 0;
}

}  // namespace ovisto::desktop
