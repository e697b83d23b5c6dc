/*
 * Tests which formats a set of files can be converted to, the jobs that do the converting, and the
 * flow object behind the convert page. Pure list logic is tested without a context; the rest uses
 * a fixture whose temporary folder, context and job runner are new for each test. Work started as
 * a job gives its result only after it has been polled to its end, so those tests start it, wait,
 * then look at the result and the folder. The flow test is one long sequence in which later steps
 * rely on the target, folder and files left by earlier ones.
 */
#include "app/screens/tasks/task_convert.hpp"

#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/jobs/jobs_async.hpp"
#include "core/pdf/pdf_fixtures.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::screens::convert {
namespace {

namespace fs = std::filesystem;

// Encodes into a string through the writer's callback, which may hand over the data in pieces, and
// then writes the file at once. The last argument is the row stride, three bytes per pixel with no
// padding.
void write_png(const fs::path& path, int w, int h) {
    std::string pixels(static_cast<std::size_t>(w) * h * 3, '\0');
    // Gives the picture varying bytes instead of one flat colour; the cast keeps the low eight
    // bits, so the pattern wraps around.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(i * 13);
    std::string out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
        &out, w, h, 3, pixels.data(), w * 3);
    test::write_file(path, out);
}

// Polls on the calling thread until the handle reports its end. A fatal assertion in a helper only
// leaves the helper, so callers still have to check that a result is there before they read it.
template <class T>
void wait(JobHandle<T>& job) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!job.completed && std::chrono::steady_clock::now() < until) {
        job.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(job.completed) << "the job did not end within a minute";
}

// Members are built in the order they are declared: the directory must come before the path and
// the context made from it.
class Convert : public ::testing::Test {
protected:
    // The resources hold the PDF library the build makes.
    Convert() : ctx(test::app_paths(dir, test::build_resources()), test::loopback_settings()) {
        test::give_jobs(ctx);
        fs::create_directories(docs);
    }
    test::TempDir dir;
    fs::path docs = dir / "docs";
    AppCtx ctx;
};

// The result is the first list reduced to what every other list also holds. For {Txt, Docx, Png}
// and {Png, Docx} it is {Docx, Png}, in the order of the first list and not the second. No lists
// at all give an empty result.
TEST(ConvertTargets, CommonFormatsKeepTheFirstListsOrder) {
    using F = Format;
    struct Case {
        std::vector<std::vector<F>> lists;
        std::vector<F> common;
    } cases[] = {
        {{}, {}},
        {{{F::Txt, F::Docx, F::Pdf}}, {F::Txt, F::Docx, F::Pdf}},
        {{{F::Txt, F::Docx, F::Png}, {F::Png, F::Docx}}, {F::Docx, F::Png}},
        {{{F::Pdf}, {F::Txt, F::Docx}}, {}},
        {{{F::Docx, F::Txt}, {F::Txt, F::Docx}, {F::Txt}}, {F::Txt}},
    };
    for (const Case& c : cases) EXPECT_EQ(common_targets(c.lists), c.common);
}

// Preparation offers what the kit converts every chosen file to, and marks the formats that
// need text recognition; a file of no known format is refused with an error naming it.
TEST_F(Convert, PreparationOffersWhatEveryFileConvertsTo) {
    write_png(docs / "a.png", 40, 30);
    const Kit kit = ctx.kit();
    // Only a.png is on disk. The other names have no file behind them and preparation still has to
    // succeed, so it must not depend on opening them. The upper-case extension has to count as an
    // image too.
    auto images = prepare_targets(kit, {docs / "a.png", docs / "b.JPG", docs / "c.jpeg"});
    ASSERT_TRUE(images) << images.error().display();
    ASSERT_FALSE(images->formats.empty());
    EXPECT_EQ(images->formats.front(), Format::Pdf);
    for (Format f : {Format::Txt, Format::Docx}) {
        EXPECT_NE(std::ranges::find(images->formats, f), images->formats.end());
        EXPECT_NE(std::ranges::find(images->ocr_formats, f), images->ocr_formats.end()) << "text of an image is read";
    }
    EXPECT_EQ(std::ranges::find(images->ocr_formats, Format::Pdf), images->ocr_formats.end());

    auto mixed = prepare_targets(kit, {docs / "a.png", docs / "letter.docx"});
    ASSERT_TRUE(mixed) << mixed.error().display();
    EXPECT_NE(std::ranges::find(mixed->formats, Format::Txt), mixed->formats.end());
    EXPECT_EQ(std::ranges::find(mixed->formats, Format::Png), mixed->formats.end()) << "a Word file has no images";

    auto slides = prepare_targets(kit, {docs / "a.png", docs / "deck.pptx"});
    ASSERT_FALSE(slides);
    EXPECT_EQ(slides.error().display(), "conversion error: " + (docs / "deck.pptx").string());
}

// Two PNGs become two one-page PDFs in the chosen folder, in list order, under free names;
// a failing file ends the run with its error and leaves no file of its own behind.
TEST_F(Convert, ImagesBecomeOnePdfEach) {
    write_png(docs / "a.png", 40, 30);
    write_png(docs / "b.png", 30, 40);
    const fs::path out = dir / "out";
    fs::create_directories(out);
    // Occupies the first name, so the first output has to become "a (2).pdf" while b.pdf is still
    // free.
    test::write_file(out / "a.pdf", "taken");
    // Kit, file list and folder are captured by value, so the job holds its own copies and does
    // not refer to locals of the test.
    auto job = ctx.jobs->spawn_async([kit = ctx.kit(), files = Paths{docs / "a.png", docs / "b.png"},
                                      out](JobContext job) {
        return convert_files(kit, files, Format::Pdf, out, OcrChoice{}, std::move(job));
    });
    wait(job);
    ASSERT_TRUE(job.result && job.result->has_value()) << ctx.error_text(job.result->error());
    // The outer level tells whether a result arrived, the inner one whether it is a success; both
    // were checked above, so the double dereference is valid.
    const Paths written = **job.result;
    EXPECT_EQ(written, (Paths{out / "a (2).pdf", out / "b.pdf"}));
    for (const fs::path& pdf : written) {
        EXPECT_EQ(test::run({"qpdf", "--check", pdf.string()}).status, 0) << pdf;
        EXPECT_NE(test::run({"pdfinfo", pdf.string()}).out.find("Pages:           1"), std::string::npos);
    }

    test::write_file(docs / "broken.png", "not an image");
    auto failing = ctx.jobs->spawn_async([kit = ctx.kit(), files = Paths{docs / "broken.png"}, out](JobContext job) {
        return convert_files(kit, files, Format::Pdf, out, OcrChoice{}, std::move(job));
    });
    wait(failing);
    ASSERT_TRUE(failing.result && !failing.result->has_value());
    EXPECT_FALSE(fs::exists(out / "broken.pdf"));
    // A Word file from an image needs its text recognised, and a default OcrChoice names no
    // language. The run must end in that error and write no file.
    auto to_word = ctx.jobs->spawn_async([kit = ctx.kit(), files = Paths{docs / "a.png"}, out](JobContext job) {
        return convert_files(kit, files, Format::Docx, out, OcrChoice{}, std::move(job));
    });
    wait(to_word);
    ASSERT_TRUE(to_word.result && !to_word.result->has_value()) << "never a success it did not make";
    EXPECT_NE(ctx.error_text(to_word.result->error()).find("ocr error: no OCR language selected"), std::string::npos)
        << ctx.error_text(to_word.result->error());
    EXPECT_FALSE(fs::exists(out / "a.docx"));
}

TEST_F(Convert, FlowPreparesCountsAndKeepsItsChoiceValid) {
    ConvertFlow flow;
    flow.apply_intent(Intent::conversion(static_cast<std::uint8_t>(Format::Docx)));
    EXPECT_EQ(flow.preferred, Format::Docx);
    flow.target = Format::Pdf;
    flow.apply_intent(Intent::conversion(static_cast<std::uint8_t>(Format::Txt)));
    EXPECT_EQ(flow.preferred, Format::Txt);
    EXPECT_FALSE(flow.target) << "an intent clears the current choice";
    // A number that matches no format must leave the earlier preference in place, here Txt.
    flow.apply_intent(Intent::conversion(99));
    EXPECT_EQ(flow.preferred, Format::Txt);

    Targets offered{{Format::Pdf, Format::Txt, Format::Docx}, {}};
    // The intent above cleared the target, so the preference decides: Txt is chosen although Pdf
    // stands first in the offer.
    flow.settle_target(offered);
    EXPECT_EQ(flow.target, Format::Txt) << "the preferred format when offered";
    flow.target = Format::Docx;
    flow.settle_target(offered);
    EXPECT_EQ(flow.target, Format::Docx) << "a valid choice stays";
    // Neither the current Docx nor the preferred Txt is in this offer, so the choice falls to its
    // first entry.
    flow.settle_target(Targets{{Format::Png}, {}});
    EXPECT_EQ(flow.target, Format::Png) << "else the first offered";

    // The counter is compared with this starting value: preparing adds one, and the start at the
    // end adds another.
    const std::uint32_t before = ctx.ui.usage.conversions;
    flow.output_folder = "/somewhere/else";
    flow.prepare({docs / "a.png"}, ctx);
    EXPECT_EQ(ctx.ui.usage.conversions, before + 1);
    EXPECT_EQ(flow.output_folder, docs) << "a new list resets the folder to its first file's";
    EXPECT_FALSE(flow.target);
    ASSERT_TRUE(flow.targets_job);
    wait(*flow.targets_job);
    ASSERT_NE(flow.targets(), nullptr);
    EXPECT_EQ(flow.targets()->formats, (std::vector<Format>{Format::Pdf, Format::Txt, Format::Docx}));
    // The answer depends on the target as well as the files: the same image gives false with no
    // target and true with Docx.
    EXPECT_FALSE(flow.needs_recognition()) << "no format chosen yet";
    flow.target = Format::Docx;
    EXPECT_TRUE(flow.needs_recognition()) << "an image's text is recognised";
    flow.target.reset();
    EXPECT_EQ(flow.start_key(), "convert.start");

    // One PDF asked for as text goes to the recognition screen instead of a job.
    flow.target = Format::Txt;
    EXPECT_TRUE(flow.redirect({docs / "scan.pdf"}, ctx));
    ASSERT_TRUE(ctx.pending);
    EXPECT_EQ(ctx.pending->route, Route::Ocr);
    EXPECT_EQ(ctx.pending->files, Paths{docs / "scan.pdf"});
    // Emptied by hand so that the check after the three refused redirects can show that none of
    // them left a new request.
    ctx.pending.reset();
    EXPECT_FALSE(flow.redirect({docs / "scan.pdf", docs / "b.pdf"}, ctx));
    EXPECT_FALSE(flow.redirect({docs / "letter.docx"}, ctx));
    flow.target = Format::Pdf;
    EXPECT_FALSE(flow.redirect({docs / "scan.pdf"}, ctx));
    EXPECT_FALSE(ctx.pending);

    // Preparing worked with the name alone, but converting reads the pixels, so the image has to
    // exist before the start.
    write_png(docs / "a.png", 10, 10);
    auto started = flow.start(ctx, {docs / "a.png"});
    EXPECT_EQ(ctx.ui.usage.conversions, before + 2) << "each start counts too";
    wait(started);
    ASSERT_TRUE(started.result && started.result->has_value());
    // The target is still Pdf from the last redirect check, and the folder is the one preparing
    // set, where a.pdf is a free name.
    EXPECT_EQ(**started.result, Paths{docs / "a.pdf"});
}

}  // namespace
}  // namespace ovisto::desktop::screens::convert
