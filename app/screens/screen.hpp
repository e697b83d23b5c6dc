// app/screens: the screens, a folder for each made of several files; includes the editors, the viewer and everything below.
// The interface of every screen: the shell shows it, hands it files and intents,
// and asks whether quitting now would lose work.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <memory>
#include <vector>

#include "app/state/route.hpp"

namespace ovisto::desktop {
class AppCtx;
}

namespace ovisto::desktop::screens {

class Screen {
public:
    virtual ~Screen() = default;
    // Draws this frame inside the central panel; no I/O here.
    virtual void show(AppCtx& ctx) = 0;
    virtual void open_files(std::vector<std::filesystem::path> files, AppCtx& ctx) {
        (void)files;
        (void)ctx;
    }
    // One file whose kind the shell detected when it chose this screen; a screen that can use
    // the kind takes it, so the file is not read again to find it.
    virtual void open_detected(std::filesystem::path file, const document::kind::DocumentKind& kind, AppCtx& ctx) {
        (void)kind;
        open_files({std::move(file)}, ctx);
    }
    virtual void apply_intent(Intent intent) { (void)intent; }
    virtual bool has_unsaved_changes() const { return false; }
    // The header's title while the screen shows something of its own (an open document's
    // name); none keeps the route's title.
    virtual std::optional<std::string> header_title() const { return std::nullopt; }
};

// The screen object of a route, or nullptr while that screen is not part of the
// program yet (the shell then shows the page frame with its title).
std::unique_ptr<Screen> create(Route route, AppCtx& ctx);

}  // namespace ovisto::desktop::screens
