// The shell with a screen that always has unsaved work, for the quit-guard run under Xvfb.
//   quit_probe seed   writes one recovery copy under its own session and exits (an earlier
//                     process that crashed)
//   quit_probe run [RESOURCES]
//                     writes one recovery copy of this session, then opens the window
#include <cstdio>
#include <memory>
#include <string_view>

#include "app/shell/app.hpp"
#include "app/shell/context.hpp"
#include "app/centres/recovery.hpp"
#include "app/screens/screen.hpp"
#include "core/base/paths.hpp"
#include "tests/programs/shell_window.hpp"

using namespace ovisto;
using namespace ovisto::desktop;

namespace {

class DirtyScreen final : public screens::Screen {
public:
    void show(AppCtx&) override {}
    bool has_unsaved_changes() const override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    Result<AppPaths> paths = AppPaths::discover();
    if (!paths || !AppPaths::ensure(*paths)) {
        std::fprintf(stderr, "quit_probe: no paths\n");
        return 2;
    }
    const bool seed = mode == "seed";
    recovery::Autosave copy(*paths,
                            recovery::RecoveryDoc::untitled(recovery::RecoveryDoc::untitled_key("txt"),
                                                            seed ? "earlier" : "mine", "txt"));
    if (Status s = copy.write("unsaved text"); !s) {
        std::fprintf(stderr, "quit_probe: %s\n", s.error().display().c_str());
        return 2;
    }
    if (seed) return 0;
    if (mode != "run") return 2;
    if (argc > 2) paths->resources = argv[2];  // fonts and icons of the build tree

    const int result =
        test::run_shell(*paths, test::probe_settings(), "quit probe", [](app::OvistoApp& application) {
            application.screens[Route::Editor] = std::make_unique<DirtyScreen>();
        });
    if (result != 0) return result;
    std::puts("quit_probe: closed");
    return 0;
}
