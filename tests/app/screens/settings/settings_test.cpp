#include "app/screens/settings/settings.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <algorithm>

#include "core/ocr/recommend.hpp"
#include <imgui.h>
#include <imgui_internal.h>

#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::screens::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The in-memory store, counting every read.
class CountingStore final : public SecretStore {
public:
    Result<std::optional<std::string>> get(std::string_view name) const override {
        ++reads;
        return inner->get(name);
    }
    Status set(std::string_view name, std::string_view secret) override { return inner->set(name, secret); }
    Status delete_(std::string_view name) override { return inner->delete_(name); }
    std::shared_ptr<SecretStore> inner = MemoryStore::shared();
    mutable std::atomic<int> reads{0};
};

// A context over temporary folders with a job runner and a counting in-memory store; the
// translation languages come from a fixed list, counted per load.
class SettingsScreenTest : public test::AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(make_context());
        ctx->secrets = store;
        fs::create_directories(paths.resources);
        std::ofstream(paths.resources / std::string(kNoticesFile)) << "Noto fonts: SIL Open Font License 1.1\n";
    }

    SettingsEnv env() {
        SettingsEnv out = environment(*ctx);
        out.languages = [this] {
            ++language_loads;
            return ctx->jobs->spawn([list = list](JobContext&) -> Result<std::vector<widgets::Language>> {
                return list;
            });
        };
        out.engine_key = [this] { return engine_key; };
        return out;
    }

    void frame(SettingsScreen& screen) { host.frame([&] { screen.show(*ctx); }); }
    // Frames until `done`, for at most 20 s.
    bool run_until(SettingsScreen& screen, const std::function<bool()>& done) {
        return host.run_until([&] { screen.show(*ctx); }, done);
    }
    bool has_toast(std::string_view text, Toast::Kind kind) const {
        for (const Toast& t : ctx->toasts)
            if (t.text == text && t.kind == kind) return true;
        return false;
    }
    bool any_toast_contains(std::string_view part) const {
        for (const Toast& t : ctx->toasts)
            if (t.text.find(part) != std::string::npos) return true;
        return false;
    }
    bool idle(const SettingsScreen& s) const { return !s.key_job && s.key_check && s.key_check->completed; }

    std::shared_ptr<CountingStore> store = std::make_shared<CountingStore>();
    // Tall enough to show every card unscrolled.
    test::HostFrames host{"central", ImVec2(1000, 3000), 0, ImVec2(1240, 3000)};
    std::vector<widgets::Language> list = {{"en", "English"}, {"ru", "Russian"}, {"uz", "Uzbek"}};
    std::optional<std::string> engine_key = std::string("online");
    int language_loads = 0;
};

// The first show starts the language list, the key check and the notices once; later
// frames start nothing again until the engine changes.
TEST_F(SettingsScreenTest, FirstShowLoadsRunOnce) {
    ctx->settings.ai.provider = "anthropic";
    SettingsScreen screen(env());
    EXPECT_FALSE(screen.loaded);
    ASSERT_TRUE(run_until(screen, [&] {
        return screen.key_check && screen.key_check->completed && !screen.languages.languages.empty() &&
               screen.notices.has_value();
    }));
    for (int i = 0; i < 5; ++i) frame(screen);
    EXPECT_TRUE(screen.loaded);
    EXPECT_EQ(language_loads, 1);
    EXPECT_EQ(store->reads.load(), 1);
    EXPECT_EQ(*screen.notices, "Noto fonts: SIL Open Font License 1.1\n");

    // Switching offline translation on changes the engine: the list loads again, once.
    engine_key = "offline:core";
    for (int i = 0; i < 3; ++i) frame(screen);
    EXPECT_EQ(language_loads, 2);
    EXPECT_EQ(store->reads.load(), 1);
}

// The job bodies: entries are named after the kind, keys are trimmed, a missing entry is no
// error, and an unknown provider fails every job with its name.
TEST(KeyStorage, EntriesPerKindAndUnknownProviders) {
    auto store = MemoryStore::shared();
    auto none = key_present(*store, "anthropic");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    auto saved = store_key(*store, "anthropic", "  sk-ant-123 \n");
    ASSERT_TRUE(saved);
    EXPECT_TRUE(*saved);
    EXPECT_EQ(store->get("anthropic").value(), std::optional<std::string>("sk-ant-123"));
    EXPECT_FALSE(key_present(*store, "openai_compatible").value());
    EXPECT_TRUE(key_present(*store, "anthropic").value());

    auto removed = remove_key(*store, "anthropic");
    ASSERT_TRUE(removed);
    EXPECT_FALSE(*removed);
    EXPECT_FALSE(key_present(*store, "anthropic").value());
    EXPECT_TRUE(remove_key(*store, "anthropic"));  // removing again is fine

    for (auto result : {key_present(*store, "Anthropic"), store_key(*store, "bogus", "sk-secret"),
                        remove_key(*store, "")}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ErrorKind::Config);
        EXPECT_NE(result.error().text.find("unknown ai provider: "), std::string::npos);
        EXPECT_EQ(result.error().text.find("sk-secret"), std::string::npos);
    }
    EXPECT_EQ(store->get("bogus").value(), std::nullopt);

    EXPECT_FALSE(key_savable(""));
    EXPECT_FALSE(key_savable(" \t "));
    EXPECT_TRUE(key_savable(" k "));
}

// Saving and removing through the screen's jobs: the field empties at once, both end with
// "The API key was updated.", the status follows the next check, and the key is never shown.
TEST_F(SettingsScreenTest, KeysAreSavedFoundAndRemovedThroughJobs) {
    ctx->settings.ai.provider = "openai_compatible";
    SettingsScreen screen(env());
    ASSERT_TRUE(run_until(screen, [&] { return idle(screen); }));
    EXPECT_FALSE(key_stored(screen.key_check));

    screen.key_input = "  sk-live-42  ";
    screen.save_key(*ctx);
    EXPECT_TRUE(screen.key_input.empty());
    ASSERT_TRUE(run_until(screen, [&] { return idle(screen) && key_stored(screen.key_check); }));
    EXPECT_TRUE(has_toast("The API key was updated.", Toast::Kind::Success));
    EXPECT_EQ(store->inner->get("openai_compatible").value(), std::optional<std::string>("sk-live-42"));

    // Another provider has its own entry: its check finds nothing.
    ctx->settings.ai.provider = "anthropic";
    screen.check_key(*ctx);
    ASSERT_TRUE(run_until(screen, [&] { return idle(screen); }));
    EXPECT_FALSE(key_stored(screen.key_check));
    ctx->settings.ai.provider = "openai_compatible";
    screen.check_key(*ctx);
    ASSERT_TRUE(run_until(screen, [&] { return idle(screen) && key_stored(screen.key_check); }));

    ctx->toasts.clear();
    screen.remove_key(*ctx);
    ASSERT_TRUE(run_until(screen, [&] { return idle(screen) && !key_stored(screen.key_check); }));
    EXPECT_TRUE(has_toast("The API key was updated.", Toast::Kind::Success));
    EXPECT_EQ(store->inner->get("openai_compatible").value(), std::nullopt);

    // An unknown provider: the save fails with its name, never with the key.
    ctx->settings.ai.provider = "bogus";
    screen.key_input = "sk-hidden-7";
    screen.save_key(*ctx);
    ASSERT_TRUE(run_until(screen, [&] { return !screen.key_job; }));
    EXPECT_TRUE(any_toast_contains("unknown ai provider: bogus"));
    EXPECT_FALSE(any_toast_contains("sk-hidden-7"));
    EXPECT_FALSE(any_toast_contains("sk-live-42"));

    ASSERT_TRUE(ctx->persist_settings());
    EXPECT_EQ(read_file(paths.settings_file()).find("sk-"), std::string::npos);
}

// A stored default language the loaded list lacks is shown as the first language but stays
// in the settings, also through an unrelated write; picking a language stores it.
TEST_F(SettingsScreenTest, DefaultLanguagesAreWrittenOnlyWhenPicked) {
    ctx->settings.translate.default_source = "kaa";
    ctx->settings.translate.default_target = "ru";
    SettingsScreen screen(env());
    ASSERT_TRUE(run_until(screen, [&] { return !screen.languages.languages.empty(); }));
    for (int i = 0; i < 3; ++i) frame(screen);
    EXPECT_EQ(ctx->settings.translate.default_source, "kaa");
    ctx->save_settings();
    EXPECT_TRUE(has_toast("Settings saved", Toast::Kind::Success));
    auto written = config::Settings::load_from(paths.settings_file());
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_EQ(written->translate.default_source, "kaa");

    // Open the source drop-down and take the first row with Enter: the recent language
    // "uz" is listed first.
    ctx->ui.recent_languages = {"uz"};
    ImGuiWindow* page = nullptr;
    for (ImGuiWindow* w : host.ui.context()->Windows) {
        const std::string_view name(w->Name);
        if (name.substr(name.rfind('/') + 1).starts_with("settings-page")) page = w;
    }
    ASSERT_NE(page, nullptr);
    const ImGuiID combo = ImHashStr("##combo", 0, ImHashStr("default-source", 0, page->ID));
    const ImGuiID popup = ImHashStr("##ComboPopup", 0, combo);
    host.ui.frame([&] {
        ImGui::OpenPopupEx(popup);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1000, 3000));
        ImGui::Begin("central");
        screen.show(*ctx);
        ImGui::End();
    });
    frame(screen);
    host.ui.press_key(ImGuiKey_Enter);
    ASSERT_TRUE(run_until(screen, [&] { return ctx->settings.translate.default_source != "kaa"; }));
    EXPECT_EQ(ctx->settings.translate.default_source, "uz");
    EXPECT_EQ(ctx->settings.translate.default_target, "ru");
}

// The Save button checks every address as the next start's loader does: one it would refuse
// leaves the file as it was and says why, in the interface's language.
TEST_F(SettingsScreenTest, AnAddressTheNextStartWouldRefuseIsNotSaved) {
    ctx->save_settings();
    const std::string before = read_file(paths.settings_file());
    ASSERT_FALSE(before.empty());
    for (const char* url : {"http://ai.example.invalid:80", "ai.example.invalid", " https://ai.example.invalid"}) {
        SCOPED_TRACE(url);
        ctx->toasts.clear();
        ctx->settings.ai.base_url = url;
        save_checked(*ctx);
        EXPECT_EQ(read_file(paths.settings_file()), before);
        EXPECT_TRUE(has_toast(ctx->i18n.t("settings.address_refused"), Toast::Kind::Error));
        EXPECT_EQ(address_refusal(ctx->i18n, url), std::string(ctx->i18n.t("settings.address_refused")));
    }
    ctx->settings.ai.base_url = "https://ai.example.invalid/v1";
    ctx->settings.translate.base_url = "http://mt.example.invalid";
    save_checked(*ctx);
    EXPECT_EQ(read_file(paths.settings_file()), before);
    ctx->settings.translate.base_url = "http://127.0.0.1:9/";
    ctx->toasts.clear();
    save_checked(*ctx);
    EXPECT_TRUE(has_toast("Settings saved", Toast::Kind::Success));
    const config::LoadReport loaded = config::Settings::load_keeping(paths);
    EXPECT_TRUE(loaded.resets.empty());
    EXPECT_EQ(loaded.settings.ai.base_url, "https://ai.example.invalid/v1");
    EXPECT_EQ(loaded.settings.translate.base_url, "http://127.0.0.1:9/");
    // In another interface language the reason is that language's.
    ctx->i18n = I18n("ru");
    EXPECT_EQ(address_refusal(ctx->i18n, "http://ai.example.invalid"),
              std::string(I18n("ru").t("settings.address_refused")));
    EXPECT_NE(*address_refusal(ctx->i18n, "http://ai.example.invalid"), *address_refusal(I18n("en"), "x"));
    EXPECT_FALSE(address_refusal(ctx->i18n, "https://ai.example.invalid"));
}

// The reason stands under a refused address field as the user types, and goes with a good one.
TEST_F(SettingsScreenTest, TheReasonStandsUnderARefusedAddress) {
    SettingsScreen screen(env());
    ASSERT_TRUE(run_until(screen, [&] { return !screen.languages.languages.empty(); }));
    const auto frame_text = [&] {
        std::string out;
        host.frame([&] {
            ImGui::LogToBuffer();
            screen.show(*ctx);
            out = GImGui->LogBuffer.c_str();
            ImGui::LogFinish();
        });
        return out;
    };
    const std::string reason(ctx->i18n.t("settings.address_refused"));
    const auto times = [&](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = text.find(reason); at != std::string::npos; at = text.find(reason, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(times(frame_text()), 0u);
    ctx->settings.ai.base_url = "http://ai.example.invalid:80";
    EXPECT_EQ(times(frame_text()), 1u);
    ctx->settings.translate.base_url = "http://mt.example.invalid";
    EXPECT_EQ(times(frame_text()), 2u);
    ctx->settings.ai.base_url = "http://127.0.0.1:8080/v1";
    ctx->settings.translate.base_url = "https://mt.example.invalid";
    EXPECT_EQ(times(frame_text()), 0u);
}

// The office-suite path is stored as typed, and only when it is not blank.
TEST(ToolsWriteBack, BlankRemovesTheSettingAndSpacesStay) {
    struct Case {
        std::string edit;
        std::optional<std::string> stored;
    } cases[] = {
        {"", std::nullopt},
        {"  \t", std::nullopt},
        {" /opt/lo/soffice ", " /opt/lo/soffice "},
        {"/usr/bin/soffice", "/usr/bin/soffice"},
    };
    for (const Case& c : cases) {
        config::ToolSettings tools;
        tools.soffice_path = "/old";
        write_soffice_path(tools, c.edit);
        EXPECT_EQ(tools.soffice_path, c.stored) << c.edit;
    }
}

// The recognition card writes the languages only when the shown list changed.
TEST(OcrWriteBack, AnEmptyListStaysEmptyUntilChanged) {
    config::OcrSettings ocr;
    ocr.variant = "best";
    ocr.dpi = 300;
    const auto shown = ocr_working_list(ocr, "ru");
    EXPECT_EQ(shown, (std::vector<std::string>{"rus", "eng"}));
    write_ocr(ocr, shown, shown, "fast", 400);
    EXPECT_TRUE(ocr.languages.empty());
    EXPECT_EQ(ocr.variant, "fast");
    EXPECT_EQ(ocr.dpi, 400u);

    write_ocr(ocr, shown, {"rus"}, "fast", 400);
    EXPECT_EQ(ocr.languages, (std::vector<std::string>{"rus"}));
    EXPECT_EQ(ocr_working_list(ocr, "ru"), (std::vector<std::string>{"rus"}));
}

// A Karakalpak first run with only Uzbek, Russian and English installed: the card shows the
// installed defaults the recognition step uses, and a tick keeps them rather than making the
// missing Karakalpak data the defaults.
TEST(OcrWriteBack, TheCardShowsTheInstalledDefaultsARunUses) {
    config::OcrSettings ocr;
    const std::vector<std::string> installed = {"uzb", "uzb_cyrl", "rus", "eng"};
    const auto shown = ocr_working_list(ocr, "kaa", &installed);
    EXPECT_EQ(shown, ovisto::ocr::preselected_ocr({"kaa"}, installed));
    ASSERT_FALSE(shown.empty());
    for (const std::string& code : shown)
        EXPECT_NE(std::find(installed.begin(), installed.end(), code), installed.end()) << code << " is not installed";
    std::vector<std::string> ticked = shown;
    ticked.push_back("deu");
    write_ocr(ocr, shown, ticked, "fast", 300);
    EXPECT_EQ(ocr.languages, ticked);
}

// The four outcomes of making the program the default app, as toasts.
TEST(DefaultAppToasts, OneNoticePerOutcome) {
    I18n i18n("en");
    using K = default_apps::Outcome::Kind;
    struct Case {
        default_apps::Outcome outcome;
        std::string text;
        Toast::Kind kind;
    } cases[] = {
        {{K::Applied, {}, {}}, "Office files now open in Ovisto.", Toast::Kind::Success},
        {{K::Partial, {"doc", "xls"}, {}},
         "Office files were assigned to Ovisto, but these types could not be: doc, xls",
         Toast::Kind::Info},
        {{K::Unavailable, {}, {}}, "This only works in the installed Ovisto app.", Toast::Kind::Error},
        {{K::Failed, {}, "docx, xlsx"}, "Could not set the default app: docx, xlsx", Toast::Kind::Error},
    };
    for (const Case& c : cases) {
        const OutcomeToast got = outcome_toast(i18n, c.outcome);
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.kind, static_cast<std::uint8_t>(c.kind)) << c.text;
    }
}

// The search's answers: of two searches started together only the second counts, a found
// path fills the field (and so the setting), nothing found is a notice that leaves it alone.
TEST_F(SettingsScreenTest, OfficeSearchFillsTheFieldOrSaysNothingWasFound) {
    std::vector<std::optional<fs::path>> answers = {fs::path("/first/soffice"), fs::path("/second/soffice"),
                                                    std::nullopt};
    std::size_t next = 0;
    SettingsEnv e = env();
    e.find_office = [&] {
        return ctx->jobs->spawn(
            [answer = answers.at(next++)](JobContext&) -> Result<std::optional<fs::path>> { return answer; });
    };
    SettingsScreen screen(std::move(e));
    frame(screen);
    screen.detect_office();
    screen.detect_office();
    ASSERT_TRUE(run_until(screen, [&] { return !screen.office_job; }));
    EXPECT_EQ(ctx->settings.tools.soffice_path, std::optional<std::string>("/second/soffice"));

    screen.detect_office();
    ASSERT_TRUE(run_until(screen, [&] { return !screen.office_job; }));
    EXPECT_TRUE(has_toast("LibreOffice was not found on this computer.", Toast::Kind::Info));
    EXPECT_EQ(ctx->settings.tools.soffice_path, std::optional<std::string>("/second/soffice"));
}

// The real search finds Debian's LibreOffice.
TEST_F(SettingsScreenTest, OfficeSearchFindsTheInstalledSuite) {
    SettingsScreen screen(env());
    frame(screen);
    screen.detect_office();
    ASSERT_TRUE(run_until(screen, [&] { return !screen.office_job; }));
    ASSERT_TRUE(ctx->settings.tools.soffice_path.has_value());
    EXPECT_TRUE(fs::exists(*ctx->settings.tools.soffice_path)) << *ctx->settings.tools.soffice_path;
    EXPECT_NE(fs::path(*ctx->settings.tools.soffice_path).filename().string().find("office"), std::string::npos);
}

}  // namespace
}  // namespace ovisto::desktop::screens::settings
