// The system's own tessdata as a read-only source of installed languages.
#include <gtest/gtest.h>

#include "core/ocr/ocr.hpp"
#include "core/recognition/model_manager.hpp"
#include "core/recognition/system_tessdata.hpp"
#include "tests/core/ocr/ocr_fixtures.hpp"
#include "tests/core/recognition/recognition_fixture.hpp"

namespace ovisto::models {
namespace {

using test::TempDir;
using test::traineddata_bytes;
using test::write_bytes;

TEST(SystemTessdata, ListLangsHeading) {
    // The folder is the quoted text after the heading, which may follow other lines such as
    // warnings. Empty quotes or a missing closing quote give no folder. The trailing slash is
    // kept, because paths with and without it compare as different.
    const struct {
        std::string_view output;
        std::optional<fs::path> dir;
    } cases[] = {
        {"List of available languages in \"/usr/share/tesseract-ocr/5/tessdata/\" (5):\neng\nosd\n",
         fs::path("/usr/share/tesseract-ocr/5/tessdata/")},
        {"warning\nList of available languages in \"/opt/td\" (1):\neng\n", fs::path("/opt/td")},
        {"List of available languages in \"\" (0):\n", std::nullopt},
        {"List of available languages in \"/cut", std::nullopt},
        {"Error opening data file\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_list_langs_dir(c.output), c.dir) << c.output;
}

TEST(SystemTessdata, SystemLanguagesAreInstalledReadOnlyAndTheStoreComesFirst) {
    TempDir store, system;
    ModelManager m = test::manager_at(store.path());
    // Replaces the system folders with one made by this test, so the languages installed on the
    // machine cannot change the result.
    m.system_dirs = {system.path()};
    write_bytes(store / "best" / "eng.traineddata", traineddata_bytes("store eng"));
    write_bytes(system / "eng.traineddata", traineddata_bytes("system eng"));
    write_bytes(system / "uzb.traineddata", traineddata_bytes("system uzb"));
    write_bytes(system / "script" / "Latin.traineddata", traineddata_bytes("latin"));
    // Tesseract's own folders also hold configuration files. This one lacks the model suffix and
    // must stay out of the listing.
    write_bytes(system / "configs" / "hocr", "tessedit_create_hocr 1");

    auto all = m.installed();
    ASSERT_TRUE(all) << all.error().display();
    std::vector<std::string> listed;
    for (const auto& i : *all) listed.push_back(i.variant + ":" + i.code);
    // The system's eng is missing because the store already has that code, whatever its variant. A
    // system code keeps its subfolder, as in script/Latin.
    EXPECT_EQ(listed, (std::vector<std::string>{"best:eng", "system:script/Latin", "system:uzb"}));

    // Found without a download (the sources point nowhere), the store's copy first.
    auto uzb = m.ensure("uzb", "best", JobContext::silent());
    ASSERT_TRUE(uzb) << uzb.error().display();
    // The caller asked for best, but a system copy satisfies the request. Callers must read the
    // variant from the result and not assume the one they asked for.
    EXPECT_EQ(uzb->variant, kSystemVariant);
    EXPECT_EQ(uzb->path, system / "uzb.traineddata");
    EXPECT_EQ(m.locate("eng", "best")->variant, "best");
    EXPECT_FALSE(m.locate("deu", "best"));

    // Only system languages: their folder as it is; mixed with the store's: linked together.
    auto only = m.resolve_tessdata("best", {"uzb", "script/Latin"});
    ASSERT_TRUE(only) << only.error().display();
    // All requested languages lie in one folder, so its own path is returned and nothing has to be
    // linked.
    EXPECT_EQ(*only, system.path());
    auto mixed = m.resolve_tessdata("best", {"eng", "uzb"});
    ASSERT_TRUE(mixed) << mixed.error().display();
    // Tesseract takes a single data folder, but eng is in the store and uzb in the system's. Both
    // are therefore brought together in active, and the contents below show that eng came from the
    // store.
    EXPECT_EQ(*mixed, store / "active");
    EXPECT_EQ(test::read_bytes(*mixed / "eng.traineddata"), traineddata_bytes("store eng"));
    EXPECT_EQ(test::read_bytes(*mixed / "uzb.traineddata"), traineddata_bytes("system uzb"));

    // Read-only: never removed, never checked for updates.
    EXPECT_FALSE(m.remove(*uzb));
    // The refusal must come before anything is deleted, so the file is checked as well as the
    // result.
    EXPECT_TRUE(fs::exists(system / "uzb.traineddata"));
    auto checks = m.check_updates();
    ASSERT_TRUE(checks) << checks.error().display();
    // The sources point at a host that cannot resolve, yet the check as a whole succeeds. System
    // models are left out of it because they have no entry to update.
    for (const auto& c : *checks) EXPECT_NE(c.variant, kSystemVariant);
}

// Debian's tessdata recognises English and Uzbek on a first run: nothing in the store, no
// reachable download source.
TEST(SystemTessdata, FirstRunRecognisesWithTheSystemsData) {
    // Asks the real installation, so this test needs Tesseract with its English and Uzbek data on
    // the machine.
    const std::vector<fs::path>& dirs = system_tessdata_dirs();
    ASSERT_FALSE(dirs.empty()) << "tesseract reports no tessdata folder";
    const fs::path debian = test::tessdata_dir();
    // Paths compare by their text, not by the folder they lead to, so the expected one is made
    // canonical first. The reported folders have to be in that form too.
    EXPECT_NE(std::find(dirs.begin(), dirs.end(), fs::weakly_canonical(debian)), dirs.end());

    // The store stays apart from the folder for the rendered image, so nothing the test creates
    // can pass for an installed model.
    TempDir store, work;
    ModelManager m = test::manager_at(store.path());
    m.system_dirs = dirs;
    for (const char* code : {"eng", "uzb"}) {
        auto got = m.ensure(code, "best", JobContext::silent());
        ASSERT_TRUE(got) << code << ": " << got.error().display();
        EXPECT_EQ(got->variant, kSystemVariant);
    }
    auto dir = m.resolve_tessdata("best", {"eng", "uzb"});
    ASSERT_TRUE(dir) << dir.error().display();
    auto engine = ocr::OcrEngine::create(ocr::OcrOptions{*dir, {"eng", "uzb"}, 300, 3});
    ASSERT_TRUE(engine) << engine.error().display();
    // One sentence is Uzbek and the other English, so both languages given to the engine are put
    // to use on the same page.
    const std::string text =
        "Shahar aholisi yil sayin ortib bormoqda. The city council met on Monday to discuss the new library.";
    const fs::path png = test::text_png(work.path(), "mixed", text, "DejaVu-Serif", 12);
    auto page = engine->recognize_page(test::pdf_engine(), ocr::OcrInput::image(png), 0);
    ASSERT_TRUE(page) << page.error().display();
    // Both texts are folded the same way before they are compared. The sample has 99 characters,
    // so unless folding lengthens it, one wrong character gives at least 1/99, about 0.0101, and
    // already exceeds the limit.
    const double rate = test::char_error_rate(test::folded(text, true), test::folded(page->text, true));
    EXPECT_LE(rate, 0.01) << page->text;
}

}  // namespace
}  // namespace ovisto::models
