// The spelling step of the application context's per-frame poll.
#include "app/context/context.hpp"

namespace ovisto::desktop {

// The spelling object is built by the first poll that finds a job runner and no hold; until then
// the poll does nothing. Once built it is kept, and the hold flag no longer matters here.
void AppCtx::poll_spelling() {
    if (!spelling && jobs && !hold_background_centres) spelling.emplace(kit(), *jobs);
    if (!spelling) return;
    for (const spell::SpellEvent& event : spelling->poll()) {
        using K = spell::SpellEvent::Kind;
        switch (event.kind) {
            case K::Installed:
                notify(Toast::Kind::Success, "spell.installed");
                break;
            case K::Imported:
                notify(Toast::Kind::Success, "spell.imported");
                break;
            case K::Removed:
                notify(Toast::Kind::Success, "spell.removed");
                break;
            case K::Failed:
                report(event.error);
                break;
        }
    }
    // The flag is cleared as the values are copied into the settings, so one change is saved once
    // and not at each poll.
    if (spelling->settings_changed) {
        spelling->settings_changed = false;
        settings.spelling.enabled = spelling->enabled;
        settings.spelling.language = spelling->language;
        persist_settings();
    }
}

}  // namespace ovisto::desktop
