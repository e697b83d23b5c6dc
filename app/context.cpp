/*
 * Gives screens their shared actions: requesting a navigation, showing toasts, opening paths and
 * web addresses, and saving the UI state. Actions leave their effect in pending and toasts for
 * other code to pick up, and failures of the system calls end in fail(), which words them as an
 * error toast.
 */
#include "app/context.hpp"

#include "app/system.hpp"
#include "core/languages.hpp"
#include "core/url.hpp"

namespace ovisto::desktop {

// Later members read the settings and paths members, not the parameters, which have been moved
// from by then.
AppCtx::AppCtx(AppPaths paths_, config::Settings settings_)
    : paths(std::move(paths_)),
      settings(std::move(settings_)),
      i18n(settings.ui_language),
      ui(UiState::load(paths.config).state) {}

void AppCtx::navigate(Route route, std::vector<std::filesystem::path> files) {
    // There is one slot: a second request made before the first is taken replaces it.
    pending = NavRequest{std::move(files), std::nullopt, route};
}

void AppCtx::open_document(const std::filesystem::path& path) {
    if (auto route = route::opening(path)) {
        pending = NavRequest{{path}, std::nullopt, *route};
    } else {
        toast(std::string(i18n.t("drop.unsupported")), Toast::Kind::Error);
    }
}

void AppCtx::toast(std::string text, Toast::Kind kind) {
    toasts.push_back({std::move(text), std::chrono::steady_clock::now(), kind});
}

void AppCtx::fail(std::string_view text) {
    std::string message(i18n.t("common.error"));
    message += ": ";
    message += text;
    toast(std::move(message), Toast::Kind::Error);
}

// Job kinds that carry a detail in error.text add it to the localised sentence; Rejected shows
// that text alone.
std::string AppCtx::error_text(const JobError& error) const {
    using K = JobError::Kind;
    switch (error.kind) {
        case K::Cancelled:
            return std::string(i18n.t("job.cancelled"));
        case K::Offline:
            return std::string(i18n.t("job.offline"));
        case K::Failed:
            return std::string(i18n.t("job.failed")) + " " + error.text;
        case K::Unavailable:
            return std::string(i18n.t("job.unavailable"));
        case K::Rejected:
            return error.text;
        case K::Model:
            return error.gap.display();
        case K::FairUse:
            return std::string(i18n.t(error.day ? "fair.day" : "fair.minute"));
        case K::NeedsInternet: {
            const auto name = translate::base_language_name(error.text);
            // A code without a known name is shown as it stands, so the sentence is never left
            // without a language.
            const std::string language = name ? std::string(*name) : error.text;
            return i18n.tf("hybrid.needs_internet", {{"language", language}});
        }
        case K::DiskFull:
            return std::string(i18n.t("job.disk_full"));
        case K::Integrity:
            return std::string(i18n.t("job.integrity"));
        case K::ToolMissing:
            return i18n.tf("tool.missing", {{"tool", error.text}});
    }
    return error.text;
}

void AppCtx::open_path(const std::filesystem::path& path) {
    if (Status s = system::open(path); !s) fail(s.error().display());
}

void AppCtx::reveal_path(const std::filesystem::path& path) {
    if (Status s = system::reveal(path); !s) fail(s.error().display());
}

void AppCtx::open_url(std::string_view url) {
    // Addresses come from settings, servers and documents: only web addresses are opened.
    if (!is_web_url(url)) {
        fail(CoreError::config("not a web address: " + std::string(url)).display());
        return;
    }
    open_path(std::filesystem::path(std::string(url)));
}

void AppCtx::persist_ui() {
    if (Status saved = ui.save(paths.config); !saved) fail(saved.error().display());
}

void AppCtx::check_updates(bool) {}

// Goes through open_url(), so a configured page that is not a web address gives an error toast.
void AppCtx::download_update() { open_url(settings.updates.download_page); }

}  // namespace ovisto::desktop
