// The convert page's recognition languages: the language step is shown only for a target that
// needs recognition, a new list resets it to the application's choice, the page is ready only
// with a language, and a start that recognises text saves the step's choice.
#include "app/screens/tasks/task_convert.hpp"

#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <imgui.h>

#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::screens::convert {
namespace {

namespace fs = std::filesystem;
using Codes = std::vector<std::string>;

void write_png(const fs::path& path) {
    const int w = 24, h = 16;
    std::string pixels(static_cast<std::size_t>(w) * h * 3, '\x7f');
    std::string out;
    stbi_write_png_to_func(
        [](void* c, void* data, int size) { static_cast<std::string*>(c)->append(static_cast<char*>(data), size); },
        &out, w, h, 3, pixels.data(), w * 3);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << out;
}

template <class T>
void wait(JobHandle<T>& job) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!job.completed && std::chrono::steady_clock::now() < until) {
        job.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(job.completed) << "the job did not end within a minute";
}

config::Settings quiet_settings() {
    config::Settings s = test::loopback_settings();
    s.ocr.languages = {"eng"};
    s.ocr.variant = "best";
    s.ocr.dpi = 300;
    return s;
}

class ConvertStep : public ::testing::Test {
protected:
    ConvertStep() : ctx(test::app_paths(dir, test::build_resources()), quiet_settings()) {
        test::give_jobs(ctx);
        write_png(docs / "a.png");
        write_png(docs / "b.png");
    }
    // One frame of the options step; whether the page is ready.
    bool options_frame() {
        bool ready = false;
        host.frame([&] { ready = flow.options(ctx, files); });
        return ready;
    }
    void prepared() {
        flow.prepare(files, ctx);
        ASSERT_TRUE(flow.targets_job);
        wait(*flow.targets_job);
        ASSERT_NE(flow.targets(), nullptr);
    }

    test::TempDir dir;
    fs::path docs = dir / "docs";
    AppCtx ctx;
    test::HostFrames host{"page", ImVec2(900, 760)};
    ConvertFlow flow;
    Paths files{docs / "a.png", docs / "b.png"};
};

TEST_F(ConvertStep, TheStepAsksForLanguagesOnlyWhereRecognitionIsNeeded) {
    flow.languages.search = "ru";
    flow.languages.others_open = true;
    flow.languages.choice = OcrChoice{{"deu"}, "fast", 600};
    ASSERT_NO_FATAL_FAILURE(prepared());
    EXPECT_EQ(flow.languages.choice, ctx.ocr_choice()) << "a new list takes the application's choice";
    EXPECT_TRUE(flow.languages.search.empty());
    EXPECT_FALSE(flow.languages.others_open);

    // Images to PDF need no recognition: no step, ready at once.
    flow.target = Format::Pdf;
    EXPECT_TRUE(options_frame());
    EXPECT_FALSE(flow.languages.catalog_job) << "the step was not drawn";

    flow.target = Format::Docx;
    ASSERT_TRUE(flow.needs_recognition());
    EXPECT_TRUE(options_frame());
    EXPECT_TRUE(flow.languages.catalog_job || !flow.languages.options.empty()) << "the step is drawn";
    EXPECT_FALSE(ctx.pending) << "two files convert; nothing opens the recognition screen";

    flow.languages.choice->languages.clear();
    EXPECT_FALSE(options_frame()) << "not ready without a language";
    flow.languages.toggle("rus");
    flow.languages.toggle("uzb");
    EXPECT_TRUE(options_frame());
}

TEST_F(ConvertStep, AStartThatRecognisesSavesTheStepsChoice) {
    ASSERT_NO_FATAL_FAILURE(prepared());
    flow.target = Format::Pdf;
    flow.languages.choice = OcrChoice{{"rus"}, "fast", 400};
    auto plain = flow.start(ctx, files);
    EXPECT_EQ(ctx.settings.ocr.languages, Codes{"eng"}) << "no recognition, nothing saved";
    EXPECT_FALSE(ctx.session_ocr);
    wait(plain);

    flow.target = Format::Docx;
    auto recognising = flow.start(ctx, files);
    EXPECT_EQ(ctx.settings.ocr.languages, Codes{"rus"});
    EXPECT_EQ(ctx.settings.ocr.variant, "fast");
    EXPECT_EQ(ctx.settings.ocr.dpi, 400u);
    EXPECT_EQ(ctx.ocr_choice(), (OcrChoice{{"rus"}, "fast", 400}));
    recognising.token.cancel();
    wait(recognising);

    // A step never drawn and never prepared has no choice: the application's is used and kept.
    ConvertFlow fresh;
    fresh.targets_job = std::move(flow.targets_job);
    fresh.target = Format::Docx;
    ctx.session_ocr.reset();
    ctx.settings.ocr.languages = {"deu"};
    auto fallback = fresh.start(ctx, files);
    EXPECT_EQ(ctx.ocr_choice().languages, Codes{"deu"});
    EXPECT_EQ(ctx.session_ocr, (OcrChoice{{"deu"}, "fast", 400}));
    fallback.token.cancel();
    wait(fallback);
}

}  // namespace
}  // namespace ovisto::desktop::screens::convert
