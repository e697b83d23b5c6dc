// The PDF component banner in headless frames, its download against a loopback server
// serving the build's own archive, and the header's download percentage.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <imgui_internal.h>

#include "app/shell/app.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::app {
namespace {

namespace fs = std::filesystem;

test::Reply answer(int status, std::string body) {
    test::Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// A file that cannot be opened gives an empty string, not an error. The inner parentheses keep the
// line from being parsed as a function declaration.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Tests call start() themselves, so they can register replies on the server and choose the state
// of the library first. The app is declared last and so destroyed first, while the UI, server and
// folder it was built with still exist.
class Banner : public ::testing::Test {
protected:
    // `shipped`: the resources hold the library.
    void start(bool shipped) {
        const fs::path resources = dir / "resources";
        fs::create_directories(resources / "pdfium");
        // The content is just a word, so what counts here is that the file is present, not that it
        // loads.
        if (shipped) std::ofstream(resources / "pdfium" / "libpdfium.so") << "shipped";
        config::Settings settings = test::loopback_settings();
        settings.models.pdfium_release_url = test::base_of(server) + "/pdfium/";
        app = std::make_unique<OvistoApp>(test::app_context(test::app_paths(dir, resources), std::move(settings), /*jobs=*/false));
        // The assertion makes a fatal failure inside give_jobs end start() as well; the test that
        // called start() would still go on.
        ASSERT_NO_FATAL_FAILURE(test::give_jobs(app->ctx()));
    }
    // ImGui keeps a window's record after the window stops being submitted, so finding it by name
    // is not enough: it must also have been active in the current frame. Names starting with "###"
    // are hashed from that mark on, which lets the visible title vary.
    bool drawn(const char* window) const {
        ImGuiWindow* w = ImGui::FindWindowByName(window);
        return w != nullptr && w->LastFrameActive == ImGui::GetFrameCount();
    }
    // Frames until the download job is gone, at most a minute.
    void until_finished() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The job is cleared while frames run, so the loop has to keep drawing; the short sleep
        // leaves time for the download between frames.
        while (app->pdfium_job && std::chrono::steady_clock::now() < deadline) {
            ui.frame([&] { app->update(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(app->pdfium_job.has_value());
    }
    std::vector<std::string> toast_texts() const {
        std::vector<std::string> out;
        for (const Toast& t : app->ctx().toasts) out.push_back(t.text);
        return out;
    }

    test::TempDir dir;
    test::LoopbackServer server;
    ui::Headless ui{ImVec2(1240, 820)};
    std::unique_ptr<OvistoApp> app;
};

TEST_F(Banner, ShownOnlyWhileTheLibraryIsMissingAndUntilLater) {
    start(true);
    ui.frames(2, [&] { app->update(); });
    EXPECT_FALSE(app->pdfium_banner_visible());
    EXPECT_FALSE(drawn("###pdfium_banner"));

    // The first app is destroyed before the second is built. Assigning in start() alone would
    // construct the new one while the old one was still alive.
    app.reset();
    // start(false) merely refrains from writing the library, so the copy left by start(true) must
    // be removed here.
    fs::remove(dir / "resources" / "pdfium" / "libpdfium.so");
    start(false);
    ui.frames(2, [&] { app->update(); });
    EXPECT_TRUE(drawn("###pdfium_banner"));
    app->pdfium_dismissed = true;  // what "Later" sets
    ui.frames(2, [&] { app->update(); });
    EXPECT_FALSE(drawn("###pdfium_banner"));
    // Neither showing the banner nor dismissing it may contact the server.
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(Banner, DownloadInstallsTheBuildsComponentThenTheBannerGoes) {
    // The reply is registered before the download starts, under the path formed by the release URL
    // and the archive name.
    server.on("GET", "/pdfium/pdfium-linux-x64.tgz",
              answer(200, read_all(fs::path(OVISTO_BINARY_DIR) / "pdfium-dist" / "pdfium-linux-x64.tgz")));
    start(false);
    ui.frames(2, [&] { app->update(); });
    app->start_pdfium_download();
    until_finished();
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"The PDF component is ready."});
    EXPECT_TRUE(fs::is_regular_file(app->ctx().paths.pdfium() / "libpdfium.so"));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/pdfium/pdfium-linux-x64.tgz");  // one slash
    ui.frames(2, [&] { app->update(); });
    EXPECT_FALSE(drawn("###pdfium_banner"));
}

TEST_F(Banner, AFailedDownloadIsReportedAndTheOfferStays) {
    server.on("GET", "/pdfium/pdfium-linux-x64.tgz", answer(500, "no"));
    start(false);
    app->start_pdfium_download();
    until_finished();
    // A fatal check, since the next line indexes the first toast.
    ASSERT_EQ(app->ctx().toasts.size(), 1u);
    EXPECT_EQ(app->ctx().toasts[0].kind, Toast::Kind::Error);
    EXPECT_FALSE(fs::exists(app->ctx().paths.pdfium() / "libpdfium.so"));
    // The banner is checked in fresh frames after the failure, because drawn() looks at the latest
    // frame alone.
    ui.frames(2, [&] { app->update(); });
    EXPECT_TRUE(drawn("###pdfium_banner"));
}

// Without progress, or with a total of 0, the text is empty, so nothing is divided by zero. Halves
// round up: 425 of 1000 is 42.5 and shows as 43%.
TEST(DownloadPercent, RoundedShareOfTheTotal) {
    struct Case {
        std::optional<Progress> progress;
        std::string text;
    };
    const Case cases[] = {
        {std::nullopt, ""},
        {Progress{"x", 0, 0, true}, ""},
        {Progress{"x", 0, 1000, true}, "0%"},
        {Progress{"x", 425, 1000, true}, "43%"},
        {Progress{"x", 1000, 1000, true}, "100%"},
    };
    for (const Case& c : cases) EXPECT_EQ(download_percent(c.progress), c.text);
}

}  // namespace
}  // namespace ovisto::desktop::app
