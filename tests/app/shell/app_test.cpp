#include "app/shell/app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include <imgui_internal.h>

#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/headless.hpp"
#include "tests/app/app_fixture.hpp"

namespace ovisto::desktop::app {
namespace {

// A screen that holds unsaved work.
class DirtyScreen : public screens::Screen {
public:
    void show(AppCtx&) override {}
    void open_files(std::vector<std::filesystem::path> files, AppCtx&) override { opened = std::move(files); }
    void apply_intent(Intent intent) override { intents.push_back(std::move(intent)); }
    bool has_unsaved_changes() const override { return true; }
    std::vector<std::filesystem::path> opened;
    std::vector<Intent> intents;
};

class Shell : public ::testing::Test {
protected:
    explicit Shell(std::string_view language = "en") {
        config::Settings settings = test::loopback_settings();
        settings.ui_language = std::string(language);
        app = std::make_unique<OvistoApp>(
            test::app_context(test::app_paths(dir, test::source_resources()), std::move(settings), /*jobs=*/false));
    }
    void frames(int n = 1) {
        ui.frames(n, [&] { app->update(); });
    }
    bool drawn(const char* window) const {
        ImGuiWindow* w = ImGui::FindWindowByName(window);
        return w != nullptr && w->LastFrameActive == ImGui::GetFrameCount();
    }
    // The centre of the n-th main rail item.
    ImVec2 rail_item_centre(int n) const {
        const float h = app->rail_height();
        return ImVec2(48.0f, 14.0f + 30.0f + 14.0f + float(n) * (h + 2.0f) + h * 0.5f);
    }
    void write(const std::string& name, std::string_view bytes) {
        std::ofstream(dir / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }

    test::TempDir dir;
    ui::Headless ui{ImVec2(1240, 820)};
    std::unique_ptr<OvistoApp> app;
};

// A due automatic update check and the spelling centre wait until the first two frames have
// been drawn: the check's synced ledger write and its job, the centre's wait for the system's
// recognition tool, stay out of the start.
TEST(ShellStart, TheUpdateCheckAndTheSpellingCentreStartAfterTheFirstTwoFrames) {
    test::TempDir dir;
    ui::Headless ui{ImVec2(1240, 820)};
    auto app = std::make_unique<OvistoApp>(test::app_context(test::app_paths(dir, test::source_resources())));
    const std::filesystem::path ledger = app->ctx().paths.update_ledger();
    EXPECT_FALSE(app->ctx().updates.ledger.last_check);
    ui.frames(2, [&] { app->update(); });
    EXPECT_FALSE(app->ctx().updates.ledger.last_check);
    EXPECT_FALSE(std::filesystem::exists(ledger));
    EXPECT_FALSE(app->ctx().spelling) << "the spelling centre waits too";
    ui.frame([&] { app->update(); });
    EXPECT_TRUE(app->ctx().updates.ledger.last_check);
    EXPECT_TRUE(std::filesystem::exists(ledger));
    EXPECT_TRUE(app->ctx().spelling);
    // Once: later frames start no other.
    const auto first = app->ctx().updates.ledger.last_check;
    ui.frames(3, [&] { app->update(); });
    EXPECT_EQ(app->ctx().updates.ledger.last_check, first);
}

// A start that finds no atlas cache lays the atlas out and draws a glyph only once a frame
// samples it (the rest comes from a job, none here): whatever a frame of the home screen in
// each language or of the translation screen samples of the font texture is what the complete
// atlas holds there, so no text is drawn with a glyph missing.
TEST(ShellStart, WithoutTheAtlasCacheEachFrameSamplesOnlyDrawnGlyphs) {
    struct Sampled {
        std::vector<unsigned char> pixels;  // the texture as the frame had it
        std::vector<std::array<int, 4>> boxes;  // texels a triangle's filtering reads
    };
    const auto frame_samples = [](ImFontAtlas& atlas) {
        const ImDrawData& draw = *ImGui::GetDrawData();
        (void)ui::atlas_rows_to_upload(atlas, draw);
        Sampled out;
        out.pixels.assign(atlas.TexPixelsAlpha8, atlas.TexPixelsAlpha8 + std::size_t(atlas.TexWidth) * std::size_t(atlas.TexHeight));
        for (int l = 0; l < draw.CmdListsCount; ++l) {
            const ImDrawList& list = *draw.CmdLists[l];
            for (const ImDrawCmd& cmd : list.CmdBuffer) {
                if (cmd.UserCallback != nullptr || cmd.TextureId != atlas.TexID) continue;
                for (unsigned e = 0; e + 2 < cmd.ElemCount; e += 3) {
                    float u0 = 1, v0 = 1, u1 = 0, v1 = 0;
                    for (unsigned k = 0; k < 3; ++k) {
                        const ImVec2 uv = list.VtxBuffer[int(cmd.VtxOffset + list.IdxBuffer[int(cmd.IdxOffset + e + k)])].uv;
                        u0 = std::min(u0, uv.x), v0 = std::min(v0, uv.y), u1 = std::max(u1, uv.x), v1 = std::max(v1, uv.y);
                    }
                    // Bilinear filtering reads one texel beyond the coordinates at most.
                    out.boxes.push_back({std::max(0, int(std::floor(u0 * float(atlas.TexWidth))) - 1),
                                         std::max(0, int(std::floor(v0 * float(atlas.TexHeight))) - 1),
                                         std::min(atlas.TexWidth, int(std::ceil(u1 * float(atlas.TexWidth))) + 1),
                                         std::min(atlas.TexHeight, int(std::ceil(v1 * float(atlas.TexHeight))) + 1)});
                }
            }
        }
        return out;
    };
    struct Case {
        const char* language;
        Route route;
    };
    for (const Case& c : {Case{"en", Route::Home}, Case{"uz", Route::TextTranslate}, Case{"ru", Route::Home}, Case{"kaa", Route::Home}}) {
        SCOPED_TRACE(c.language);
        test::TempDir dir;
        ui::Headless ui{ImVec2(1240, 820)};
        config::Settings settings = test::loopback_settings();
        settings.ui_language = c.language;
        auto app = std::make_unique<OvistoApp>(
            test::app_context(test::app_paths(dir, test::source_resources()), std::move(settings), /*jobs=*/false));
        app->show_route(c.route);
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        std::vector<Sampled> frames;
        for (int i = 0; i < 3; ++i) {
            ui.frame([&] { app->update(); });
            frames.push_back(frame_samples(atlas));
        }
        ASSERT_FALSE(frames.back().boxes.empty());
        // The toolkit's own bake of the same fonts, once the frames are done with the atlas.
        ImFontAtlas baked;
        (void)ui::install_fonts(baked, ui::FontSources::discover(app->ctx().paths.resources), app->ctx().i18n.glyph_text());
        ASSERT_EQ(baked.TexWidth, atlas.TexWidth);
        ASSERT_EQ(baked.TexHeight, atlas.TexHeight);
        const unsigned char* whole = baked.TexPixelsAlpha8;
        EXPECT_NE(std::memcmp(frames.back().pixels.data(), whole, frames.back().pixels.size()), 0)
            << "the frames drew every glyph: nothing is left to check";
        for (std::size_t f = 0; f < frames.size(); ++f) {
            std::size_t differing = 0;
            for (const auto& [x0, y0, x1, y1] : frames[f].boxes)
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) {
                        const std::size_t at = std::size_t(y) * std::size_t(atlas.TexWidth) + std::size_t(x);
                        differing += frames[f].pixels[at] != whole[at];
                    }
            EXPECT_EQ(differing, 0u) << "frame " << f;
        }
    }
}

// The sign-in dialog in a small and a large window, in every interface language and mode,
// with the longest failure it shows, there from the first frame or arriving once the dialog
// has been drawn (a sign-in nobody answered): the primary button, the failure and the other
// ways in are inside the dialog and the window without scrolling.
TEST(ShellLogin, TheButtonTheFailureAndTheOtherWaysStayInViewAtEverySize) {
    const ImVec2 sizes[] = {{960, 640}, {1240, 800}};
    const login::LoginMode modes[] = {login::LoginMode::Password, login::LoginMode::Code, login::LoginMode::Signup};
    for (const char* language : {"uz", "kaa", "ru", "en"})
        for (const ImVec2 size : sizes)
            for (const login::LoginMode mode : modes)
            for (const int late : {0, 1, 2, 4}) {
                SCOPED_TRACE(std::string(language) + " at " + std::to_string(int(size.x)) + "x" +
                             std::to_string(int(size.y)) + " in mode " + std::to_string(int(mode)) +
                             ", the failure after " + std::to_string(late) + " frames");
                test::TempDir dir;
                ui::Headless ui{size};
                config::Settings settings = test::loopback_settings();
                settings.ui_language = language;
                auto app = std::make_unique<OvistoApp>(
                    test::app_context(test::app_paths(dir, test::source_resources()), std::move(settings), false));
                login::LoginDialog& dialog = app->ctx().login_dialog;
                dialog.show();
                dialog.switch_to(mode);
                if (late > 0) {
                    dialog.form.email = "ada@example.org";
                    dialog.form.password = "pass word";
                    ui.frames(late, [&] { app->update(); });
                }
                dialog.failure = AuthFailure{AuthFailure::Kind::Failed, "common.no_keyring"};
                ui.frames(4, [&] { app->update(); });
                ImGuiWindow* window = ImGui::FindWindowByName("###login_window");
                ASSERT_NE(window, nullptr);
                const ImRect frame = window->Rect();
                EXPECT_GE(frame.Min.y, 0.0f);
                EXPECT_LE(frame.Max.y, size.y);
                for (const char* name : {"login_submit", "login_error", "login_google", "login_telegram"}) {
                    const auto place = ui.host.places.find(name);
                    ASSERT_NE(place, ui.host.places.end()) << name;
                    const auto [left, top, right, bottom] = place->second;
                    EXPECT_GE(left, frame.Min.x) << name;
                    EXPECT_GE(top, frame.Min.y) << name;
                    EXPECT_LE(right, frame.Max.x + 0.5f) << name << " runs out of the dialog";
                    EXPECT_LE(bottom, frame.Max.y + 0.5f) << name << " is below the dialog";
                    EXPECT_LE(bottom, size.y) << name << " is below the window";
                    EXPECT_GT(right - left, 20.0f) << name;
                }
                // The scrolled fields never run under their bar.
                for (ImGuiWindow* child : ImGui::GetCurrentContext()->Windows)
                    if (std::string_view(child->Name).find("/login_form_") != std::string_view::npos &&
                        child->ScrollbarY) {
                        EXPECT_LE(child->ContentRegionRect.Max.x, child->InnerRect.Max.x - 4.0f);
                    }
            }
}

TEST_F(Shell, RailItemsShareOneHeightOfAtLeast64) {
    frames();
    EXPECT_FLOAT_EQ(app->rail_height(), 64.0f);  // every English label is one line
    // A label that needs two lines makes every item taller: 2 × 12 + 42.
    app->ctx().i18n.locale = i18n::Locale::Ru;
    EXPECT_EQ(app->rail_label(Section::Script, true).lines.size(), 2u) << "Латиница ↔ кириллица wraps";
    EXPECT_FLOAT_EQ(app->rail_height(), 66.0f);
    // An item is exactly 96 wide and that tall.
    ImVec2 size;
    ui.frame([&] {
        ImGui::Begin("probe");
        app->rail_item(Section::Home, 66.0f);
        size = ImGui::GetItemRectSize();
        ImGui::End();
    });
    EXPECT_EQ(size.x, 96.0f);
    EXPECT_EQ(size.y, 66.0f);
}

// In a window too short for the natural height (Russian's two-line labels at 640 points), the
// items get lower, so Settings, the theme switch and the version stay inside; never lower than
// the icon and two lines of label need, and never taller than natural in a tall window.
TEST_F(Shell, RailItemsGetLowerInAShortWindow) {
    frames();
    app->ctx().i18n.locale = i18n::Locale::Ru;
    EXPECT_FLOAT_EQ(app->rail_item_height(820.0f), 66.0f);
    const float h = app->rail_item_height(640.0f);
    EXPECT_LT(h, 66.0f);
    EXPECT_GE(h, 34.0f + 2 * 12.0f + 4.0f);
    // The logo (58), eight items with 2 between the first seven, the switch and the version.
    const float small = theme::text_style(theme::TextStyle::Small).size;
    EXPECT_LE(58.0f + 8 * h + 7 * 2.0f + 4.0f + 34.0f + 6.0f + small + 6.0f, 640.0f);
    EXPECT_FLOAT_EQ(app->rail_item_height(300.0f), 34.0f + 2 * 12.0f + 4.0f);
}

TEST_F(Shell, LongLabelsStopAtTwoLinesWithAnEllipsis) {
    frames();
    i18n::Catalog en = app->ctx().i18n.catalog(i18n::Locale::En);
    en["section.home"] = "Supercalifragilistic expialidocious words that go on and on";
    app->ctx().i18n = I18n({{i18n::Locale::En, en}}, i18n::Locale::En);
    const RailLabel label = app->rail_label(Section::Home, false);
    ASSERT_EQ(label.lines.size(), 2u);
    EXPECT_TRUE(label.lines[1].ends_with("\u2026")) << label.lines[1];
    for (const std::string& line : label.lines) {
        EXPECT_LE(label.font->CalcTextSizeA(12.0f, FLT_MAX, 0.0f, line.c_str()).x, 80.0f) << line;
    }
}

TEST_F(Shell, SectionsRememberTheirLastScreen) {
    frames();
    ui.click(rail_item_centre(4));  // the document section
    frames(3);
    EXPECT_EQ(app->current_route, Route::Viewer);
    app->show_route(Route::Tools);
    ui.click(rail_item_centre(0));
    frames(3);
    EXPECT_EQ(app->current_route, Route::Home);
    ui.click(rail_item_centre(4));
    frames(3);
    EXPECT_EQ(app->current_route, Route::Tools);
    // The settings item sits in the bottom group.
    app->select_section(Section::Settings);
    EXPECT_EQ(app->current_route, Route::Settings);
    EXPECT_TRUE(drawn("###rail"));
    EXPECT_TRUE(drawn("###header"));
    EXPECT_TRUE(drawn("###central"));
}

TEST_F(Shell, DropsGoToTheScreenThatOpensThemOrStayWhereKept) {
    write("a.pdf", "%PDF-1.4\n");
    write("b.pdf", "%PDF-1.4\n");
    write("x.unknown", std::string("\0\0\xff\x01", 4));  // zero bytes, and no UTF-16 pattern
    frames();
    ui.drop_files({dir / "a.pdf", dir / "b.pdf"});
    frames();
    EXPECT_EQ(app->current_route, Route::Viewer);
    // The OCR screen keeps every dropped PDF.
    auto dirty = std::make_unique<DirtyScreen>();
    DirtyScreen* ocr = dirty.get();
    app->screens[Route::Ocr] = std::move(dirty);
    app->show_route(Route::Ocr);
    ui.drop_files({dir / "a.pdf", dir / "b.pdf"});
    frames();
    EXPECT_EQ(app->current_route, Route::Ocr);
    EXPECT_EQ(ocr->opened, (std::vector<std::filesystem::path>{dir / "a.pdf", dir / "b.pdf"}));
    // Nothing opens an unknown file: a toast says so.
    app->ctx().toasts.clear();
    ui.drop_files({dir / "x.unknown"});
    frames();
    ASSERT_EQ(app->ctx().toasts.size(), 1u);
    EXPECT_EQ(app->ctx().toasts[0].text, "This kind of file cannot be opened.");
}

TEST_F(Shell, NavigationHandsTheIntentBeforeTheFiles) {
    auto dirty = std::make_unique<DirtyScreen>();
    DirtyScreen* screen = dirty.get();
    app->screens[Route::TextTranslate] = std::move(dirty);
    app->ctx().pending = NavRequest{{dir / "a.txt"}, Intent::with_text("salom"), Route::TextTranslate};
    frames();
    EXPECT_EQ(app->current_route, Route::TextTranslate);
    EXPECT_EQ(app->last_route.at(Section::Translate), Route::TextTranslate);
    EXPECT_EQ(screen->intents, std::vector<Intent>{Intent::with_text("salom")});
    EXPECT_EQ(screen->opened, std::vector<std::filesystem::path>{dir / "a.txt"});
}

TEST_F(Shell, InboxPathsOpenOnePerFrame) {
    write("a.pdf", "%PDF-1.4\n");
    write("n.txt", "words\n");
    frames();
    app->ctx().inbox.deliver({dir / "n.txt", dir / "a.pdf"});
    frames(1);
    EXPECT_EQ(app->current_route, Route::Editor);
    EXPECT_EQ(app->ctx().inbox.size(), 1u);
    frames(1);
    EXPECT_EQ(app->current_route, Route::Viewer);
}

TEST_F(Shell, RequiredUpdateReplacesTheWholeWindow) {
    frames();
    app->ctx().last_heartbeat = heartbeat::Reply{true, "0.2.14", "", ""};
    frames();
    EXPECT_TRUE(drawn("###rail"));
    app->ctx().last_heartbeat->min_supported_version = " 0.3.0 ";
    app->ctx().updates.report.min_supported_version = "latest";
    frames();
    EXPECT_FALSE(drawn("###rail"));
    EXPECT_FALSE(drawn("###header"));
    EXPECT_TRUE(drawn("###update_required"));
}

TEST_F(Shell, UpdateDialogOffersTheReleaseUntilAnswered) {
    auto& centre = app->ctx().updates;
    updates::UpdateReport report;
    report.app = release::AppRelease{"9.1.0", "https://example.org/get", 15728640};
    centre.prompt = report;
    frames(2);
    ImGuiWindow* dialog = ImGui::FindWindowByName("###update_dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->Active);
    EXPECT_TRUE(centre.prompt);
    // Escape counts as "later": the offer goes, nothing is recorded as dismissed.
    ui.press_key(ImGuiKey_Escape);
    frames(2);
    EXPECT_FALSE(centre.prompt);
    EXPECT_FALSE(centre.ledger.dismissed_app);
}

TEST_F(Shell, UpdateDialogQueuesTheOfferedModelUpdatesAndShowsTheModels) {
    auto& centre = app->ctx().updates;
    updates::UpdateReport report;
    models::UpdateCheck eng;
    eng.code = "eng";
    eng.variant = "best";
    eng.name = "English";
    eng.state = models::UpdateCheck::State::Available;
    eng.local_size = 14'889'779;
    eng.remote_size = 15'728'640;
    models::UpdateCheck current = eng;
    current.code = "rus";
    current.state = models::UpdateCheck::State::Current;
    report.models = {eng, current};
    centre.prompt = report;
    frames(3);
    ImGuiWindow* dialog = ImGui::FindWindowByName("###update_dialog");
    ASSERT_NE(dialog, nullptr);
    // "Update all" opens the button row at the dialog's bottom left.
    const ImVec2 padding = ImGui::GetStyle().WindowPadding;
    ui.click(ImVec2(dialog->Pos.x + padding.x + 20.0f, dialog->Pos.y + dialog->Size.y - padding.y - 10.0f));
    frames(3);
    EXPECT_FALSE(centre.prompt);
    EXPECT_EQ(app->current_route, Route::Models);
    // Only the offered update is queued (no job runner here, so it waits in the queue).
    ASSERT_EQ(app->ctx().model_downloads.queue.size(), 1u);
    EXPECT_EQ(app->ctx().model_downloads.queue[0],
              (downloads::ModelRequest{"eng", "English", "best", downloads::RequestMode::Update}));
}

TEST_F(Shell, FairUseAndMissingToolDialogsCloseOnEscape) {
    JobError fair;
    fair.kind = JobError::Kind::FairUse;
    fair.day = true;
    app->ctx().report(fair);
    frames(2);
    EXPECT_TRUE(ImGui::FindWindowByName("###fair_use_dialog")->Active);
    ui.press_key(ImGuiKey_Escape);
    frames(2);
    EXPECT_FALSE(app->ctx().fair_notice);
    app->ctx().missing_tool = 0;
    frames(2);
    EXPECT_TRUE(ImGui::FindWindowByName("###missing_tool_dialog")->Active);
    ui.press_key(ImGuiKey_Escape);
    frames(2);
    EXPECT_FALSE(app->ctx().missing_tool);
    EXPECT_TRUE(app->ctx().toasts.empty());
}

TEST_F(Shell, TheBellsWindowOpensUnderTheBellAndClosesOnEscapeAndOnNavigation) {
    frames(2);
    const auto bell = ui.host.places.find("notification_bell");
    ASSERT_NE(bell, ui.host.places.end());
    const auto [bell_left, bell_top, bell_right, bell_bottom] = bell->second;
    (void)bell_top;
    app->ctx().feed.popup_open = true;
    frames(2);
    ImGuiWindow* window = ImGui::FindWindowByName("###notifications_window");
    ASSERT_TRUE(window != nullptr && drawn("###notifications_window"));
    EXPECT_NEAR(window->Rect().Max.x, bell_right, 1.0f);
    EXPECT_GE(window->Rect().Min.y, bell_bottom);
    EXPECT_LE(window->Rect().Min.x, bell_left);
    EXPECT_LE(window->Rect().Max.y, 820.0f);
    ui.press_key(ImGuiKey_Escape);
    frames(2);
    EXPECT_FALSE(app->ctx().feed.popup_open);
    EXPECT_FALSE(drawn("###notifications_window"));

    // Another screen closes it; staying on the same one does not.
    app->ctx().feed.popup_open = true;
    frames(2);
    app->show_route(app->current_route);
    EXPECT_TRUE(app->ctx().feed.popup_open);
    app->show_route(app->current_route == Route::Tools ? Route::Home : Route::Tools);
    frames(2);
    EXPECT_FALSE(app->ctx().feed.popup_open);
    EXPECT_FALSE(drawn("###notifications_window"));
}

TEST_F(Shell, ALongCriticalNoticeClosesOnEscape) {
    widgets::notifications::DesktopNotification notice;
    notice.id = 7;
    notice.title = "Service notice";
    notice.level = "critical";
    for (int i = 0; i < 400; ++i) notice.body += "A very long line of the notice. ";
    app->ctx().feed.critical_queue.push_back(notice);
    frames(3);
    EXPECT_TRUE(drawn("###critical_notice"));
    ui.press_key(ImGuiKey_Escape);
    frames(2);
    EXPECT_TRUE(app->ctx().feed.critical_queue.empty());
    EXPECT_FALSE(drawn("###critical_notice"));
}

TEST_F(Shell, QuitWaitsForUnsavedWork) {
    frames();
    ui.host.close_requested = true;
    // Close requests arrive with the frame's input; the headless host keeps this one.
    ui.frame([&] {
        ui.host.close_requested = true;
        app->update();
    });
    EXPECT_TRUE(ui.host.quit);

    ui.host.quit = false;
    app->quitting = false;
    app->screens[Route::Editor] = std::make_unique<DirtyScreen>();
    ui.frame([&] {
        ui.host.close_requested = true;
        app->update();
    });
    EXPECT_FALSE(ui.host.quit);
    EXPECT_TRUE(app->quit_dialog);
    frames(2);
    ui.press_key(ImGuiKey_Escape);
    frames(1);
    EXPECT_FALSE(app->quit_dialog);
    EXPECT_FALSE(ui.host.quit);
}

TEST_F(Shell, ThemeSwitchFlipsTheModeAndTheNextFrameAppliesIt) {
    frames();
    EXPECT_FALSE(theme::current().dark);
    // The switch sits above the settings item at the bottom of the rail.
    const float switch_centre = 820.0f - 6.0f - 12.5f - 6.0f - 17.0f;
    ui.click(ImVec2(48.0f, switch_centre));
    frames(2);
    EXPECT_TRUE(app->ctx().ui.dark_mode);
    // Saved at once, before the theme visibly changes.
    EXPECT_TRUE(UiState::load(app->ctx().paths.config).state.dark_mode);
    EXPECT_TRUE(app->ctx().toasts.empty());
    frames();
    EXPECT_TRUE(theme::current().dark);
    EXPECT_EQ(app->applied_theme, true);
}

}  // namespace
}  // namespace ovisto::desktop::app
