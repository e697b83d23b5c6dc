// Typing, pasting and deleting in the translation input as a user does, one frame per key:
// the wrapping field rewraps inside Dear ImGui's input call at every edit.
#include <gtest/gtest.h>

#include <imgui.h>

#include "app/screens/text_translate.hpp"
#include "app/ui/headless.hpp"
#include "tests/app/ui/field_typing.hpp"

namespace ovisto::desktop::screens::text_translate {
namespace {

TEST(TextTranslateTyping, TheInputTakesTypingPastingAndDeletingExactly) {
    TranslateJobs jobs;
    // The sender is dropped when the lambda returns and no answer is ever sent, so no translation
    // can interfere with the typing.
    jobs.translate = [](std::string, std::string, std::string, Mode) {
        auto [tx, rx] = job_channel<Translated>();
        return JobHandle<Translated>(std::move(rx), CancelToken{});
    };
    jobs.languages = [] {
        auto [tx, rx] = job_channel<std::vector<widgets::Language>>();
        tx.send({JobEvent<std::vector<widgets::Language>>::Done{
            std::vector<widgets::Language>{{"uzn_Latn", "Uzbek"}, {"en", "English"}}}});
        return JobHandle<std::vector<widgets::Language>>(std::move(rx), CancelToken{});
    };
    jobs.model_missing = [] {};
    const I18n i18n{"en"};
    std::string result_case = "latin";
    const Env env{i18n,
                  std::filesystem::temp_directory_path(),
                  "uzn_Latn",
                  "en",
                  [](const JobError& e) { return e.text; },
                  [](std::string_view) {},
                  result_case,
                  [&](std::string_view c) { result_case = std::string(c); },
                  [](std::string_view) {}};
    TextTranslateScreen s(std::move(jobs));
    s.input = "salom";
    ui::Headless ui;
    ui::test::Typist typist(ui, [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1000, 700));
        ImGui::Begin("screen");
        s.update(env, Clock::now(), false);
        s.draw(env, Clock::now(), false);
        ImGui::End();
    });
    // The field has to be drawn before its centre can be looked up and clicked.
    typist.frame();
    typist.frame();
    const auto at = ui::test::field_center("##input");
    ASSERT_TRUE(at) << "the input field is drawn";
    typist.click(*at);
    ASSERT_TRUE(ui::test::field_active());

    // Puts the caret behind "salom", so the typed text is appended.
    typist.key(ImGuiKey_End, true);
    // Longer than the field is wide, so the text wraps while it is being typed. The letter U+02BB
    // takes two bytes, which also tests caret positions.
    const std::string typed = " dunyo, bu matn maydon kengligidan uzunroq bo\u02bblib bir necha qatorga o\u02bbraladi";
    typist.type(typed);
    std::string expected = "salom" + typed;
    EXPECT_EQ(s.input, expected);

    std::string pasted;
    // Sixty words with a real line break after numbers 19, 39 and 59, so hard breaks mix with the
    // soft ones of the wrapping.
    for (int i = 0; i < 60; ++i) pasted += " so\u02bbz" + std::to_string(i) + (i % 20 == 19 ? "\n" : "");
    typist.paste(pasted);
    expected += pasted;
    EXPECT_EQ(s.input, expected);

    // The first press removes the final line break and the next ones whole characters; a soft
    // break must not use up a press.
    for (int i = 0; i < 40; ++i) typist.key(ImGuiKey_Backspace);
    expected = ui::test::drop_back(expected, 40);
    EXPECT_EQ(s.input, expected);
    typist.key(ImGuiKey_Home, true);
    // Six presses remove "salom" and the space after it.
    for (int i = 0; i < 6; ++i) typist.key(ImGuiKey_Delete);
    expected = ui::test::drop_front(expected, 6);
    EXPECT_EQ(s.input, expected);
    // The real breaks never stand next to each other, so a double one could come only from
    // wrapping.
    EXPECT_EQ(s.input.find("\n\n"), std::string::npos) << "no soft break reaches the text";
}

}  // namespace
}  // namespace ovisto::desktop::screens::text_translate
