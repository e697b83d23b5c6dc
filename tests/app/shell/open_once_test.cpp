// A document opened from the shell (the route chooser, a drop, the inbox of files other
// instances send) has its kind read from the file once: the screen that opens it (the editor
// or the viewer) takes the kind the shell found, and the frames that show it ask for it no more.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <stb/stb_image_write.h>

#include "app/screens/editor/editor_screen.hpp"
#include "app/screens/viewer.hpp"
#include "app/shell/app.hpp"
#include "app/ui/headless.hpp"
#include "core/document/package/kind.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Besides picking the expected route, the value tells the wait below which member to watch: Rich
// and Plain are told apart by the pointer filled in editor.body, Viewer by the document held in
// the viewer.
enum class Shows { Rich, Plain, Viewer };

struct Case {
    const char* name;
    const char* file;
    const char* bytes;  // none: a small picture is drawn in its place
    Shows shows;
};

// The numeric value ends up in the failure label, so "by way 1" means the drop.
enum class Way { Chooser, Drop, Inbox };

TEST(OpenOnce, EachWayOfOpeningADocumentReadsItsKindOnce) {
    const Case cases[] = {
        {"a word document", "letter.rtf", "{\\rtf1\\ansi Hello {\\b bold} world\\par}", Shows::Rich},
        {"a plain text", "notes.txt", "first line\nsecond line\n", Shows::Plain},
        {"a picture for the viewer", "photo.png", nullptr, Shows::Viewer},
    };
    for (const Case& c : cases) {
        for (Way way : {Way::Chooser, Way::Drop, Way::Inbox}) {
            const std::string label = std::string(c.name) + " by way " + std::to_string(int(way));
            // Every pairing of case and way gets its own folder, UI and app, nine in all, so no
            // document left open by an earlier pairing can satisfy the wait.
            test::TempDir dir;
            ui::Headless ui{ImVec2(1240, 820)};
            auto app = std::make_unique<OvistoApp>(test::app_context(test::app_paths(dir, test::source_resources())));
            // The reference is taken before the pointer is moved into the app's screens. Moving a
            // unique_ptr leaves the object where it is, so the reference stays good as long as the
            // app keeps that screen.
            auto owned = std::make_unique<screens::editor::EditorScreen>();
            screens::editor::EditorScreen& editor = *owned;
            app->screens[Route::Editor] = std::move(owned);
            auto owned_viewer = std::make_unique<screens::viewer::ViewerScreen>();
            screens::viewer::ViewerScreen& viewer = *owned_viewer;
            app->screens[Route::Viewer] = std::move(owned_viewer);
            const fs::path file = dir / c.file;
            if (c.bytes != nullptr) {
                std::ofstream(file, std::ios::binary) << c.bytes;
            } else {
                // Four bytes a pixel, 64 * 48 * 4 = 12288 in all, with a row stride of 64 * 4 =
                // 256 bytes.
                const std::vector<unsigned char> pixels(64 * 48 * 4, 200);
                ASSERT_NE(stbi_write_png(file.c_str(), 64, 48, 4, pixels.data(), 64 * 4), 0) << label;
            }
            const auto update = [&] { app->update(); };
            ui.frames(3, update);

            // Read after the first three frames, so detections made while the app starts do not
            // count. Only the difference is compared, because the counter runs on across the
            // pairings.
            const std::uint64_t before = document::kind::detections();
            switch (way) {
                case Way::Chooser: app->ctx().open_document(file); break;
                case Way::Drop: ui.drop_files({file}); break;
                case Way::Inbox: app->ctx().inbox.deliver({file}); break;
            }
            const auto shown = [&] {
                switch (c.shows) {
                    case Shows::Rich: return editor.body.rich != nullptr;
                    case Shows::Plain: return editor.body.plain != nullptr;
                    case Shows::Viewer: return viewer.document.has_value();
                }
                return false;
            };
            const Route route = c.shows == Shows::Viewer ? Route::Viewer : Route::Editor;
            // The condition comes before the frame, so the loop stops as soon as the document is
            // there. After 120 seconds it gives up and the assertion below reports the pairing by
            // its label.
            for (auto until = std::chrono::steady_clock::now() + 120s; !shown() && std::chrono::steady_clock::now() < until;) {
                ui.frame(update);
                std::this_thread::sleep_for(5ms);
            }
            ASSERT_TRUE(shown()) << label;
            // Extra frames with the document already open: a screen that asked for the kind on
            // each frame would push the difference above 1.
            ui.frames(5, update);
            EXPECT_EQ(app->current_route, route) << label;
            EXPECT_EQ(route == Route::Viewer ? viewer.path : editor.path, file) << label;
            EXPECT_EQ(document::kind::detections() - before, 1U) << label;
        }
    }
}

}  // namespace
}  // namespace ovisto::desktop::app
