// The recognition-languages list: how the catalogue and the installed models are joined, and
// the picker's frames: what it lists, the downloads a tick queues (and an untick leaves
// running), the reload once a download has finished, the failure line, and the variant and
// resolution controls.
#include "app/widgets/ocr_options.hpp"
#include "app/widgets/ocr_start.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include <imgui.h>
#include <imgui_internal.h>

#include "tests/app/app_fixture.hpp"
#include "tests/core/recognition/recognition_fixture.hpp"

namespace ovisto::desktop::screens::ocr_options {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class OcrOptionsTest : public test::AppTest {
protected:
    void SetUp() override {
        config::Settings settings = test::loopback_settings();
        settings.models = test::model_settings(test::base_of(server));
        settings.ocr.languages.clear();
        ASSERT_NO_FATAL_FAILURE(make_context(std::move(settings)));
        ctx->recommended_ocr = {"uzb", "uzb_cyrl", "eng"};
    }
    void install(const std::string& code, const std::string& variant = "best") {
        test::write_bytes(paths.data / "tessdata" / variant / (code + ".traineddata"), test::traineddata_bytes());
    }
    static std::vector<std::string> codes_of(const Options& options) {
        std::vector<std::string> out;
        for (const LanguageOption& o : options) out.push_back(o.code);
        return out;
    }
    const LanguageOption* option(std::string_view code) const {
        for (const LanguageOption& o : picker.options)
            if (o.code == code) return &o;
        return nullptr;
    }

    // One frame's body: the picker and the quality controls.
    void draw() {
        ctx->poll_background();
        changes += picker.ui(*ctx, chosen, variant) ? 1 : 0;
        changes += quality(*ctx, variant, dpi) ? 1 : 0;
    }
    void frames(int n) { host.frames(n, [&] { draw(); }); }
    bool run_until(const std::function<bool()>& done) { return host.run_until([&] { draw(); }, done); }
    // Presses an item by its id in the frame after.
    void press(ImGuiID id) { host.press([&] { draw(); }, id); }
    void tick(std::string_view code) { press(host.id_in({"ocr_languages", code}, "###tick")); }
    bool loaded() const { return !picker.options.empty(); }
    std::size_t downloads_of(std::string_view key) const {
        std::size_t n = 0;
        for (const auto& r : ctx->model_downloads.queue) n += r.key() == key;
        n += ctx->model_downloads.active.count(std::string(key));
        return n;
    }

    test::LoopbackServer server;
    test::HostFrames host{"host", ImVec2(1000, 800)};
    LanguagePicker picker;
    std::vector<std::string> chosen;
    std::string variant = "best";
    std::uint32_t dpi = 300;
    int changes = 0;
};

// Installed models and the wanted codes the catalogue knows, in byte order, named by the
// catalogue; "osd" and "equ" never; with the cached catalogue broken, the built-in one names them.
TEST_F(OcrOptionsTest, OptionsJoinTheCatalogueWithTheInstalledModels) {
    for (const char* code : {"osd", "equ", "eng"}) install(code);
    install("deu", "fast");
    install("zzq");  // not in the catalogue
    const std::vector<std::string> wanted = {"uzb", "kaa_cyrl", "kaa_Latn", "script/Latin", "nope",
                                             "osd", "equ", "eng", "uzb"};
    auto options = language_options(ctx->kit(), wanted);
    ASSERT_TRUE(options) << options.error().display();
    const Options expected = {
        {"deu", "German", true},
        {"eng", "English", true},
        {"kaa_Latn", "Karakalpak (Latin)", false},
        {"kaa_cyrl", "Karakalpak (Cyrillic)", false},
        {"script/Latin", "Latin script", false},
        {"uzb", "Uzbek", false},
        {"zzq", "zzq", true},
    };
    EXPECT_EQ(*options, expected);

    // A cached catalogue that does not parse goes aside: the built-in catalogue names what it
    // knows, and the installed models stay.
    ctx->settings.models.catalog_url = server.url("/catalog.toml");
    const fs::path cache = paths.data / "tessdata" / "catalog.toml";
    test::write_bytes(cache, "[[languages]\ncode = ");
    auto builtin = ctx->kit().models().catalog();
    ASSERT_TRUE(builtin) << builtin.error().display();
    EXPECT_TRUE(fs::exists(cache.string() + ".invalid"));
    std::map<std::string, std::string> names;
    for (const auto& entry : *builtin) names[entry.code] = entry.name;
    auto without = language_options(ctx->kit(), wanted);
    ASSERT_TRUE(without) << without.error().display();
    for (const char* code : {"deu", "eng", "zzq"}) {
        const auto it = std::find_if(without->begin(), without->end(), [&](const auto& o) { return o.code == code; });
        ASSERT_NE(it, without->end()) << code;
        EXPECT_TRUE(it->installed) << code;
        EXPECT_EQ(it->label, names.contains(code) ? names[code] : std::string(code)) << code;
    }
}

// The recognition pickers list each language once: the whole catalogue wanted (some codes
// twice), a language installed in both variants and one outside the catalogue give no code
// and no name twice.
TEST_F(OcrOptionsTest, NoCodeOrNameTwiceOverTheWholeCatalogue) {
    install("eng");
    install("eng", "fast");
    install("uzb");
    install("zzq");
    auto catalogue = ctx->kit().models().catalog();
    ASSERT_TRUE(catalogue) << catalogue.error().display();
    std::vector<std::string> wanted = {"eng", "uzb", "eng", "uzb_cyrl"};
    for (const auto& entry : *catalogue) wanted.push_back(entry.code);
    auto options = language_options(ctx->kit(), wanted);
    ASSERT_TRUE(options) << options.error().display();
    EXPECT_GT(options->size(), 100u);
    std::set<std::string> codes, names;
    for (const LanguageOption& o : *options) {
        EXPECT_TRUE(codes.insert(o.code).second) << "code " << o.code;
        EXPECT_TRUE(names.insert(o.label).second) << "name " << o.label << " (" << o.code << ")";
    }
    EXPECT_TRUE(codes.contains("zzq"));
}

TEST_F(OcrOptionsTest, WithNothingInstalledTheRecommendedLanguagesAreListedToDownload) {
    EXPECT_EQ(LanguagePicker::wanted_codes(*ctx), (std::vector<std::string>{"uzb", "uzb_cyrl", "eng", "eng"}));
    ctx->settings.ocr.languages = {"deu", "osd"};
    EXPECT_EQ(LanguagePicker::wanted_codes(*ctx), (std::vector<std::string>{"uzb", "uzb_cyrl", "eng", "deu", "osd"}));
    ctx->settings.ocr.languages.clear();

    ASSERT_TRUE(run_until([&] { return loaded(); }));
    EXPECT_EQ(codes_of(picker.options), (std::vector<std::string>{"eng", "uzb", "uzb_cyrl"}));
    for (const LanguageOption& o : picker.options) EXPECT_FALSE(o.installed) << o.code;
    EXPECT_EQ(option("uzb")->label, "Uzbek") << "the catalogue's name, not the chip's";
    EXPECT_EQ(picker.loaded_at, ctx->model_downloads.completed);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(ctx->model_downloads.queue.empty() && ctx->model_downloads.active.empty())
        << "listing downloads nothing";
}

// A tick on a missing language queues exactly one "best:uzb" and adds the code; unticking
// leaves the download running; ticking again adds no second entry; once the download has
// finished the list loads again and shows the language installed.
TEST_F(OcrOptionsTest, TickingAMissingLanguageQueuesOneDownloadThatUntickingLeavesRunning) {
    const std::string bytes = test::traineddata_bytes("uzbek");
    server.on("GET", "/best/uzb.traineddata",
              test::pieces_reply({bytes.substr(0, 4), bytes.substr(4, 4), bytes.substr(8)}, 300ms));
    ASSERT_TRUE(run_until([&] { return loaded(); }));

    tick("uzb");
    EXPECT_EQ(chosen, (std::vector<std::string>{"uzb"}));
    EXPECT_GE(changes, 1);
    EXPECT_EQ(downloads_of("best:uzb"), 1u);
    EXPECT_EQ(ctx->model_downloads.queue.size() + ctx->model_downloads.active.size(), 1u);
    ASSERT_NE(ctx->model_downloads.job("uzb", "best"), nullptr) << "the queue starts it at once";

    tick("uzb");
    EXPECT_TRUE(chosen.empty());
    const auto* running = ctx->model_downloads.job("uzb", "best");
    ASSERT_NE(running, nullptr) << "unticking does not stop the download";
    EXPECT_FALSE(running->token.is_cancelled());

    tick("uzb");
    EXPECT_EQ(chosen, (std::vector<std::string>{"uzb"}));
    EXPECT_EQ(downloads_of("best:uzb"), 1u);

    const std::uint64_t before = ctx->model_downloads.completed;
    ASSERT_TRUE(run_until([&] {
        const LanguageOption* uzb = option("uzb");
        return ctx->model_downloads.completed > before && uzb && uzb->installed;
    }));
    EXPECT_EQ(picker.loaded_at, ctx->model_downloads.completed);
    EXPECT_TRUE(fs::exists(paths.data / "tessdata" / "best" / "uzb.traineddata"));
    EXPECT_EQ(chosen, (std::vector<std::string>{"uzb"}));
}

// The ticks of the main languages are named in the interface language, as the language step's
// chips are (the catalogue of models names them in English); others keep the catalogue's name.
TEST_F(OcrOptionsTest, MainLanguagesAreNamedInTheInterfaceLanguage) {
    ctx->recommended_ocr = {"kaa_Latn", "uzb", "eng", "deu"};
    ASSERT_TRUE(run_until([&] { return loaded(); }));
    for (i18n::Locale locale : i18n::kLocales) {
        ctx->i18n.locale = locale;
        SCOPED_TRACE(std::string(i18n::locale_code(locale)));
        const std::string drawn = host.logged([&] { draw(); });
        for (const char* code : {"kaa_Latn", "uzb", "eng"})
            EXPECT_NE(drawn.find(ocr_start::language_label(ctx->i18n, code)), std::string::npos) << code;
        if (locale != i18n::Locale::En) {
            EXPECT_EQ(drawn.find("Karakalpak (Latin)"), std::string::npos) << drawn;
            EXPECT_EQ(drawn.find("Uzbek"), std::string::npos) << drawn;
        }
        ASSERT_NE(option("deu"), nullptr);
        EXPECT_NE(drawn.find(option("deu")->label), std::string::npos) << "a language without a chip keeps its name";
    }
}

// A failed download of a ticked language shows its error with one retry that asks again.
TEST_F(OcrOptionsTest, AFailedDownloadOffersARetry) {
    ctx->recommended_ocr = {"rus"};
    server.on("GET", "/best/rus.traineddata", test::reply(500, "broken"));
    ASSERT_TRUE(run_until([&] { return loaded(); }));
    tick("rus");
    ASSERT_TRUE(run_until([&] { return ctx->model_downloads.failure("rus", "best").has_value(); }));
    EXPECT_EQ(chosen, (std::vector<std::string>{"rus"}));
    EXPECT_FALSE(option("rus")->installed);

    const std::size_t requests = server.count("/best/rus.traineddata");
    press(host.id_in({"ocr_languages"}, "###job_retry"));
    EXPECT_TRUE(run_until([&] { return server.count("/best/rus.traineddata") > requests; }))
        << "the retry downloads again";
}

TEST_F(OcrOptionsTest, VariantAndResolutionFollowTheControls) {
    frames(2);
    EXPECT_EQ(variant, "best");
    EXPECT_EQ(dpi, 300u);
    EXPECT_EQ(changes, 0) << "drawing alone changes nothing";

    press(host.id_in({"ocr_quality"}, "###variant_fast"));
    EXPECT_EQ(variant, "fast");
    EXPECT_EQ(changes, 1);
    variant = "something else";  // from a settings file: neither button is on, nothing is rewritten
    frames(2);
    EXPECT_EQ(variant, "something else");
    press(host.id_in({"ocr_quality"}, "###variant_best"));
    EXPECT_EQ(variant, "best");

    // A resolution outside the four stays as it is until one of them is chosen.
    dpi = 333;
    changes = 0;
    press(host.id_in({"ocr_quality"}, "##ocr-dpi"));
    EXPECT_EQ(dpi, 333u);
    const ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
    ASSERT_NE(popup, nullptr) << "the box opened";
    ASSERT_TRUE(popup->Active);
    press(ImHashStr("400", 0, popup->ID));
    EXPECT_EQ(dpi, 400u);
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace ovisto::desktop::screens::ocr_options
