#include "app/widgets/lang_picker.hpp"

#include <gtest/gtest.h>

#include <imgui.h>

#include "app/ui/headless.hpp"
#include "tests/app/ui/field_typing.hpp"
#include "core/translate/languages.hpp"

#include <algorithm>
#include <set>

namespace ovisto::desktop::widgets {
namespace {

std::vector<Language> list() {
    return {{"uzn_Latn", "Uzbek"}, {"ru", "Russian"}, {"en", "English"},
            {"de", "German"},      {"fr", "French"},  {"tr", "Turkish"},
            {"kaa", "Karakalpak"}, {"kk", "Kazakh"},  {"ja", "Japanese"}};
}

std::vector<std::string> codes(const std::vector<const Language*>& v) {
    std::vector<std::string> out;
    for (const auto* l : v) out.push_back(l->code);
    return out;
}

I18n catalogues() {
    return I18n({{i18n::Locale::En,
                  {{"hybrid.internet_needed", "internet needed"},
                   {"languages.manage", "Manage languages"},
                   {"languages.search", "Search"}}}},
                i18n::Locale::En);
}

TEST(LanguageOrder, RecentFirstAtMostFiveNoRepeats) {
    const auto l = list();
    struct Case {
        std::vector<std::string> recent;
        std::string search;
        std::vector<std::string> want;
    } cases[] = {
        {{"ru", "en", "xx", "de"}, "", {"ru", "en", "de", "uzn_Latn", "fr", "tr", "kaa", "kk", "ja"}},
        {{"ja", "kk", "kaa", "tr", "fr", "de", "en"},
         "",
         {"ja", "kk", "kaa", "tr", "fr", "uzn_Latn", "ru", "en", "de"}},
        // Trimmed and case-folded; by a part of the name or of the code.
        {{"ru"}, "  GER ", {"de"}},
        {{"ru"}, "_latn", {"uzn_Latn"}},
        {{"ja", "ru"}, "an", {"ja", "ru", "de"}},
        {{}, "nothing", {}},
        // A repeated recent code leads once.
        {{"en", "en", "ru"}, "", {"en", "ru", "uzn_Latn", "de", "fr", "tr", "kaa", "kk", "ja"}},
    };
    for (const auto& c : cases) EXPECT_EQ(codes(ordered(l, c.recent, c.search)), c.want) << c.search;
    // Full Unicode lower-casing of the search.
    const std::vector<Language> cyr = {{"ru", "Русский"}, {"uk", "Українська"}};
    EXPECT_EQ(codes(ordered(cyr, {}, "РУС")), std::vector<std::string>{"ru"});
}

TEST(LanguageOrder, RecentListKeepsTenMostRecentFirst) {
    std::vector<std::string> recent;
    for (int i = 0; i < 11; ++i) push_recent(recent, "l" + std::to_string(i));
    ASSERT_EQ(recent.size(), kMaxRecentLanguages);
    EXPECT_EQ(recent.front(), "l10");
    EXPECT_EQ(recent.back(), "l1");  // the oldest, l0, fell out
    push_recent(recent, "l5");
    EXPECT_EQ(recent.front(), "l5");
    EXPECT_EQ(std::count(recent.begin(), recent.end(), "l5"), 1);
    EXPECT_EQ(recent.size(), kMaxRecentLanguages);
}

TEST(LanguageMarks, NamesHintsAndDownloadSizes) {
    const I18n i18n = catalogues();
    OfflineMarks marks;
    marks.packs = {{"uzn_Latn", 1000}, {"RU", 2000}};
    // No offline list: plain names, download sizes by base language, ignoring case.
    EXPECT_EQ(marked_name(i18n, marks, {"ru", "Russian"}), "Russian");
    EXPECT_EQ(marks.download_size("uz"), 1000u);
    EXPECT_EQ(marks.download_size("ru_Cyrl"), 2000u);
    EXPECT_FALSE(marks.download_size("de"));

    marks.offline = hybrid::OfflineLanguages({"uz", "ru"});
    marks.online = true;
    EXPECT_EQ(marked_name(i18n, marks, {"ru", "Russian"}), "Russian  \xEE\x96\x86");  // laptop icon
    EXPECT_EQ(marked_name(i18n, marks, {"de", "German"}), "German");
    EXPECT_EQ(marked_name(i18n, marks, {"auto", "Detect"}), "Detect");
    marks.online = false;
    EXPECT_EQ(marked_name(i18n, marks, {"de", "German"}), "German \u00b7 internet needed");
    EXPECT_EQ(marked_name(i18n, marks, {"auto", "Detect"}), "Detect");
}

TEST(LanguageMarks, OnlyTheLastActionOfAFrameIsKept) {
    (void)take_combo_action();
    emit({ComboAction::Kind::Select, "ru"});
    emit({ComboAction::Kind::AddLanguage, "de"});
    EXPECT_EQ(take_combo_action(), (ComboAction{ComboAction::Kind::AddLanguage, "de"}));
    EXPECT_FALSE(take_combo_action());
}

// Frames of a real picker: the selection is mended before drawing, Enter in the search
// field picks the first listed (recent) language.
TEST(LanguageCombo, EnterPicksTheFirstRecentLanguage) {
    const I18n i18n = catalogues();
    const auto l = list();
    OfflineMarks marks;
    marks.recent = {"de", "ru"};
    std::string selection = "xx";
    std::string search;
    ui::Headless ui;
    ImVec2 box{};
    bool popup = false;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 500));
        ImGui::Begin("w");
        language_combo(i18n, "test-source", l, marks, selection, search);
        box = ImGui::GetItemRectMin();
        popup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
        ImGui::End();
    };
    ui.frame(body);
    EXPECT_EQ(selection, "uzn_Latn");  // unknown code replaced by the first language
    EXPECT_FALSE(popup);

    (void)take_combo_action();
    ui.click(ImVec2(box.x + 20, box.y + 8));
    ui.frames(3, body);
    ASSERT_TRUE(popup);
    EXPECT_FALSE(take_combo_action());
    search = "  ";
    ui.press_key(ImGuiKey_Enter);
    ui.frames(2, body);
    EXPECT_EQ(selection, "de");
    EXPECT_TRUE(search.empty());
    EXPECT_EQ(take_combo_action(), (ComboAction{ComboAction::Kind::Select, "de"}));
    EXPECT_FALSE(popup);

    // Escape closes the picker although its search field holds the keyboard; nothing is picked.
    ui.click(ImVec2(box.x + 20, box.y + 8));
    ui.frames(3, body);
    ASSERT_TRUE(popup);
    search = "ru";
    ui.press_key(ImGuiKey_Escape);
    ui.frames(2, body);
    EXPECT_FALSE(popup);
    EXPECT_EQ(selection, "de");
    EXPECT_TRUE(search.empty());
    EXPECT_FALSE(take_combo_action());

    // Ctrl+A selects what the search field holds, so typing replaces it.
    ui.click(ImVec2(box.x + 20, box.y + 8));
    ui.frames(3, body);
    ASSERT_TRUE(popup);
    ui::test::Typist typist(ui, body);
    typist.type("ger");
    EXPECT_EQ(search, "ger");
    typist.key(ImGuiKey_A, true);
    typist.type("ru");
    EXPECT_EQ(search, "ru");
    ui.press_key(ImGuiKey_Escape);
    ui.frames(2, body);

    // Over an empty list the selection is cleared.
    const std::vector<Language> none;
    ui.frame([&] {
        ImGui::Begin("w2");
        language_combo(i18n, "empty", none, marks, selection, search);
        ImGui::End();
    });
    EXPECT_TRUE(selection.empty());
}

TEST(LanguageListLoad, ReloadsOnKeyChangeAndKeepsModelFailures) {
    int loads = 0;
    std::vector<JobSender<std::vector<Language>>> senders;
    LanguageLoader loader = [&] {
        ++loads;
        auto [tx, rx] = job_channel<std::vector<Language>>();
        senders.push_back(std::move(tx));
        return JobHandle<std::vector<Language>>(std::move(rx), CancelToken{});
    };
    using Done = JobEvent<std::vector<Language>>::Done;
    const I18n i18n = catalogues();
    auto text = [](const JobError& e) { return e.text; };
    ui::Headless ui;
    LanguageList languages;
    const std::vector<Language>* got = nullptr;
    auto frame = [&](std::optional<std::string> key) {
        ui.frame([&] {
            ImGui::Begin("w");
            languages.load(key, loader);
            got = languages.ready(i18n, text);
            ImGui::End();
        });
    };
    frame(std::nullopt);
    frame(std::nullopt);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(got, nullptr);
    // Key change while loading: the old result is ignored, a new job starts at once.
    frame("model-a");
    EXPECT_EQ(loads, 2);
    senders[0].send({Done{std::vector<Language>{{"xx", "Old"}}}});
    senders[1].send({Done{std::vector<Language>{{"ru", "Russian"}}}});
    frame("model-a");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->front().code, "ru");
    frame("model-a");
    EXPECT_EQ(loads, 2);

    // A model failure stays until the key changes; another failure shows once.
    frame("model-b");
    JobError gap{JobError::Kind::Model, "not installed", {}, false, {}};
    senders[2].send({Done{std::unexpected(gap)}});
    for (int i = 0; i < 3; ++i) frame("model-b");
    EXPECT_EQ(loads, 3);
    EXPECT_EQ(got, nullptr);
    ASSERT_TRUE(languages.error);
    frame("model-c");
    EXPECT_EQ(loads, 4);
    senders[3].send({Done{std::unexpected(JobError::failed("broken"))}});
    frame("model-c");
    EXPECT_FALSE(languages.error);
    frame("model-c");
    EXPECT_EQ(loads, 5);
}

}  // namespace
}  // namespace ovisto::desktop::widgets

namespace ovisto::desktop::widgets {
namespace {

// The engines' whole list, in each interface language, as the pickers show it (the source
// picker leads with detection): no code and no name twice. Several scripts of one language
// used to take the base language's one name.
TEST(PickerNames, NoCodeOrNameTwiceInAnyInterfaceLanguage) {
    std::vector<Language> catalogue;
    for (const translate::Language& l : translate::language_catalog()) catalogue.push_back({l.code, l.name});
    ASSERT_GT(catalogue.size(), 200u);
    for (const char* ui_language : {"uz", "kaa", "ru", "en"}) {
        const I18n i18n{ui_language};
        std::vector<Language> source{{"auto", std::string(i18n.t("text_translate.auto"))}};
        const std::vector<Language> named = picker_names(i18n, catalogue);
        source.insert(source.end(), named.begin(), named.end());
        std::set<std::string> codes, names;
        for (const Language& l : source) {
            EXPECT_TRUE(codes.insert(l.code).second) << ui_language << ": code " << l.code;
            EXPECT_TRUE(names.insert(l.name).second) << ui_language << ": name " << l.name << " (" << l.code << ")";
        }
        // The main languages keep their names in the interface language.
        const auto uzbek = std::find_if(named.begin(), named.end(), [](const Language& l) { return l.code == "uzn_Latn"; });
        ASSERT_NE(uzbek, named.end());
        EXPECT_EQ(uzbek->name, std::string(i18n.t("language_names.uz"))) << ui_language;
    }
}

}  // namespace
}  // namespace ovisto::desktop::widgets
