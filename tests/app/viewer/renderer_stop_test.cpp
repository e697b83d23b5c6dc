// Quitting with a page that would take minutes in a render thread: the page is aborted
// where it is and stop_render_threads returns at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/viewer/renderer.hpp"
#include "core/pdf/pdf_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::desktop::viewer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(PageRenderer, QuittingAbortsAPageInHand) {
    test::TempDir dir;
    test::write_file(dir / "bomb.pdf", test::form_bomb());
    Result<pdf::PdfEngine> engine = pdf::PdfEngine::create(std::filesystem::path(OVISTO_BINARY_DIR) / "resources" / "pdfium");
    ASSERT_TRUE(engine) << engine.error().display();
    Result<pdf::PdfDocument> doc = engine->open(dir / "bomb.pdf");
    ASSERT_TRUE(doc) << doc.error().display();

    std::atomic<bool> inside{false};
    PageRenderer renderer(
        [&](const Request&) -> std::optional<pdf::RgbaImage> {
            pdf::WorkLimits unhurried;  // far past the deadline of quitting
            unhurried.time = 120s;
            unhurried.operations = 0;
            inside = true;
            Result<pdf::RgbaImage> img = engine->render(*doc, 0, 1.0f, unhurried);
            if (!img) return std::nullopt;
            return std::move(*img);
        },
        {});
    ASSERT_TRUE(renderer.send(Request{{0, 100, Surface::Page}, 1.0f}));
    while (!inside) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(200ms);
    const auto before = Clock::now();
    stop_render_threads();
    EXPECT_LT(Clock::now() - before, 2s);
    EXPECT_EQ(render_threads_alive(), 0u);
}

}  // namespace
}  // namespace ovisto::desktop::viewer
