// Typing, pasting and deleting in the recognised page's editor as a user does, one frame per
// key: the wrapping field rewraps inside Dear ImGui's input call at every edit.
#include <gtest/gtest.h>

#include <imgui.h>

#include "app/screens/ocr/ocr_screen.hpp"
#include "app/ui/headless.hpp"
#include "tests/app/state/kit_fixture.hpp"
#include "tests/app/ui/field_typing.hpp"

namespace ovisto::desktop::screens::ocr {
namespace {

class OcrTypingTest : public test::KitContext {
protected:
    void SetUp() override {
        test::KitContext::SetUp();
        ctx->i18n = I18n("en");
        ctx->settings.ocr.languages = {"eng"};
        auto runner = JobRunner::create([] {});
        ASSERT_TRUE(runner);
        ctx->jobs.emplace(std::move(*runner));
    }
    ui::Headless ui;
};

TEST_F(OcrTypingTest, ThePageEditorTakesTypingPastingAndDeletingExactly) {
    OcrScreen s;
    const std::string first = "Recognised text of the first page";
    // One page size and one text describe a document of a single page. The same text goes into
    // page 0 of the document above, so the editor opens with words to edit.
    Opened opened{std::vector<PageSize>(1, PageSize{612, 792}), {first},
                  core_ocr::OcrInput::pdf(pdf::PdfDocument{"/docs/scan.pdf", std::nullopt, 1})};
    s.path = "/docs/scan.pdf";
    s.document = OcrDocument(1);
    s.document.fill(0, first, Source::text_layer());
    s.opened = std::move(opened);
    ui::test::Typist typist(ui, [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1240, 820));
        ImGui::Begin("central");
        s.show(*ctx);
        ImGui::End();
    });
    // The field must have been drawn before it can be looked up by its label, so a few frames run
    // first.
    for (int i = 0; i < 4; ++i) typist.frame();
    const auto at = ui::test::field_center("##ocr-text");
    ASSERT_TRUE(at) << "the page editor is drawn";
    typist.click(*at);
    ASSERT_TRUE(ui::test::field_active());
    // Read back from the document after the click, so the expectations start from what the editor
    // holds then.
    const std::string before = s.document.pages[0].text;

    typist.key(ImGuiKey_End, true);
    const std::string typed = " and words typed after it until the line wraps at the paper's edge more than once";
    typist.type(typed);
    std::string expected = before + typed;
    EXPECT_EQ(s.document.pages[0].text, expected);

    std::string pasted = "\n";
    // A newline replaces the space after words 24, 49 and 74, so the paste mixes hard line breaks
    // with runs long enough to wrap.
    for (int i = 0; i < 80; ++i) pasted += "pasted" + std::to_string(i) + (i % 25 == 24 ? "\n" : " ");
    typist.paste(pasted);
    expected += pasted;
    EXPECT_EQ(s.document.pages[0].text, expected);

    // The last five words with their spaces take 45 characters, so 50 presses also remove the
    // newline before them and four characters of "pasted74".
    for (int i = 0; i < 50; ++i) typist.key(ImGuiKey_Backspace);
    expected = ui::test::drop_back(expected, 50);
    EXPECT_EQ(s.document.pages[0].text, expected);
    typist.key(ImGuiKey_Home, true);
    for (int i = 0; i < 10; ++i) typist.key(ImGuiKey_Delete);
    // Ten characters are the whole of "Recognised", so the text then begins with a space.
    expected = ui::test::drop_front(expected, 10);
    EXPECT_EQ(s.document.pages[0].text, expected);
}

}  // namespace
}  // namespace ovisto::desktop::screens::ocr
