// The editor toolbar and the writing assistant beside a word document: each control clicked
// where the screen drew it, in a headless window.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "app/screens/editor/editor_screen.hpp"
#include "app/ui/fonts.hpp"
#include "tests/app/screens/editor/editor_fixture.hpp"

namespace ovisto::desktop::screens::editor {
namespace {

namespace fs = std::filesystem;
using fixture::Editor;
using fixture::office_docx;
using Rect = std::array<float, 4>;

// A Rect holds left, top, right and bottom in that order, so a control from y = 10 to y = 44 has
// its centre at 27.
float centre_y(const Rect& r) { return (r[1] + r[3]) / 2; }

// The child window drawn under `id` in the last frame, or null.
ImGuiWindow* child_named(Editor& e, std::string_view id) {
    // GImGui points at the current context, so the host's own context has to be made current
    // before its window list is read.
    ImGui::SetCurrentContext(e.host.ui.context());
    for (ImGuiWindow* w : GImGui->Windows) {
        // ImGui builds a child's name from the parent's name, a slash, the child's own name, an
        // underscore and a hash, so the id can only be matched as a substring. The first match
        // wins, which means the id must be specific enough to fit one window.
        const std::string_view name(w->Name);
        // ImGui keeps a window in its list after it stops being drawn. Without the Active test, a
        // panel that was closed would still be found, and the checks that it has gone would fail.
        if (w->Active && name.find(id) != std::string_view::npos) return w;
    }
    return nullptr;
}

TEST(EditorToolbar, TheWordProcessorsRowEndsWithTheAssistantFindAndDocumentActions) {
    Editor e;
    e.open(e.copy_in(office_docx(), "row.docx"));
    ASSERT_TRUE(e.s.body.rich);
    // The rectangles are those of drawn frames, so frames have to run before tool_rects is read.
    e.frames_of(2);
    const auto& t = e.s.tool_rects;
    // An ASSERT rather than an EXPECT, because the at() calls below would throw on a missing id.
    for (const char* id : {"home", "open", "save", "save-as", "export-pdf", "print", "assist", "find", "translate", "alphabet"})
        ASSERT_TRUE(t.contains(id)) << id;
    ASSERT_TRUE(e.s.ribbon.places.contains("editor.tab_view"));
    const Rect tabs_end = e.s.ribbon.places.at("editor.tab_view");
    const Rect assist = t.at("assist"), find = t.at("find"), translate = t.at("translate"), alphabet = t.at("alphabet");
    // Left to right after the tabs: the toggle, find, then the document actions at the edge.
    EXPECT_LT(tabs_end[2], assist[0]);
    EXPECT_FLOAT_EQ(find[0] - assist[2], 4.0f) << "the row's spacing is 4 px";
    EXPECT_FLOAT_EQ(translate[0] - find[2], 4.0f);
    EXPECT_LT(translate[2], alphabet[0]);
    ImGui::SetCurrentContext(e.host.ui.context());
    const ImGuiWindow* host = ImGui::FindWindowByName("central");
    ASSERT_TRUE(host);
    // ContentRegionRect is in screen coordinates like the tool rectangles, so the two right edges
    // compare directly.
    EXPECT_NEAR(alphabet[2], host->ContentRegionRect.Max.x, 1.0f) << "the group fills the row to its right edge";
    for (const Rect& r : {assist, find, translate, alphabet}) {
        EXPECT_NEAR(centre_y(r), centre_y(t.at("home")), 1.0f) << "one row";
        EXPECT_FLOAT_EQ(r[3] - r[1], 34.0f);
    }
}

TEST(EditorToolbar, EachControlOfTheRightHandGroupActs) {
    Editor e;
    e.open(e.copy_in(office_docx(), "acts.docx"));
    ASSERT_TRUE(e.s.body.rich);
    e.frames_of(2);

    // The clicks build on each other: the first creates the assistant, and the second has to find
    // it open in order to close it.
    e.click_tool("assist");
    ASSERT_TRUE(e.s.assist) << "the toggle opens the assistant";
    EXPECT_EQ(e.s.assist->editor, assist::EditorKind::Word);
    e.click_tool("assist");
    EXPECT_FALSE(e.s.assist) << "and closes it";

    e.click_tool("find");
    EXPECT_TRUE(e.s.find.open);
    e.click_tool("find");
    EXPECT_TRUE(e.s.find.open) << "Find never closes the bar";

    e.click_tool("translate");
    EXPECT_TRUE(e.s.translate) << "a DOCX read from its file opens the translation panel";
    EXPECT_FALSE(e.ctx->pending);
    e.click_tool("translate");
    EXPECT_FALSE(e.s.translate);

    e.click_tool("alphabet");
    ImGui::SetCurrentContext(e.host.ui.context());
    // The stack holds the popups open in the current context, so a size of one means the menu
    // itself, with no submenu and nothing left over from the earlier clicks.
    ASSERT_EQ(GImGui->OpenPopupStack.Size, 1) << "the alphabet menu opens";
    EXPECT_FALSE(e.s.transliteration) << "nothing runs before a direction is chosen";
}

TEST(EditorToolbar, TheFileControlsOfANewDocument) {
    Editor e;
    // Started as new instead of opened from a file, the document has no path. That is why plain
    // "save" below must ask for a name just as "save-as" does.
    e.s.start(StartChoice{StartChoice::Kind::New, 0, 0, {}}, *e.ctx);
    ASSERT_TRUE(e.s.body.rich);
    e.frames_of(2);
    const struct {
        const char* id;
        bool save;              // a save chooser
        const char* suggested;  // its suggestion
        // Null for "open", which makes the loop skip the filter check for it.
        const char* pattern;    // its first filter
    } cases[] = {
        {"export-pdf", true, "Untitled.pdf", "*.pdf"},
        {"save-as", true, "Untitled.docx", "*.docx"},
        {"save", true, "Untitled.docx", "*.docx"},
        {"open", false, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The recorded choosers pile up from click to click. Clearing them makes the count of one,
        // and the entry at index 0, belong to this control alone.
        e.dialogs.clear();
        e.click_tool(c.id);
        ASSERT_EQ(e.dialogs.size(), 1u);
        EXPECT_EQ(e.dialogs[0].save, c.save);
        EXPECT_EQ(e.dialogs[0].suggested, c.suggested);
        EXPECT_TRUE(e.dialogs[0].start_dir.empty()) << "a document without a path suggests no folder";
        if (c.pattern) {
            ASSERT_FALSE(e.dialogs[0].filters.empty());
            // The whole list is compared, so the first filter must hold this pattern and no other.
            EXPECT_EQ(e.dialogs[0].filters[0].patterns, std::vector<std::string>{c.pattern});
        }
        EXPECT_TRUE(e.s.body.rich) << "a cancelled chooser keeps the document";
    }
    // Home comes last because it closes the document that the cases above need. None of them
    // changed it, so no prompt may appear.
    e.click_tool("home");
    EXPECT_FALSE(e.s.body.rich) << "an unchanged document closes at once";
    EXPECT_FALSE(e.s.prompt);
}

TEST(EditorToolbar, ThePlainRowTogglesItsViewsAndZooms) {
    Editor e;
    const fs::path csv = e.dir / "table.csv", txt = e.dir / "note.txt";
    // The comma is what earns this file its table control; the text file below has no delimiter
    // and must not get one.
    test::write_bytes(csv, "a,b\n1,2\n");
    test::write_bytes(txt, "note\n");
    e.open(csv);
    ASSERT_TRUE(e.s.body.plain);
    e.frames_of(2);
    // This refers to the editor of the CSV file, so it is used only up to the point where the text
    // file is opened.
    PlainEditor& p = *e.s.body.plain;
    EXPECT_FALSE(e.s.tool_rects.contains("assist")) << "the assistant is the word processor's";
    const struct {
        const char* id;
        // A pointer to member lets one loop body read a different flag of the same editor for each
        // control.
        bool PlainEditor::*flag;
    } toggles[] = {{"wrap", &PlainEditor::wrap}, {"mono", &PlainEditor::monospace}, {"table", &PlainEditor::table_view}};
    for (const auto& c : toggles) {
        SCOPED_TRACE(c.id);
        // The starting value is read, not assumed, so the check holds whatever the default is: one
        // click must flip the flag and a second must restore it.
        const bool before = p.*c.flag;
        e.click_tool(c.id);
        EXPECT_NE(p.*c.flag, before);
        e.click_tool(c.id);
        EXPECT_EQ(p.*c.flag, before);
    }
    // Zooming in multiplies by 1.1 and zooming out divides by it, so one step out from 1.0 gives
    // about 0.909, not 0.9. Without the reset in between, the step out would start at 1.1 and end
    // at 1.0.
    e.click_tool("zoom-in");
    EXPECT_NEAR(p.zoom(), 1.1f, 1e-4f);
    e.click_tool("zoom-reset");
    EXPECT_FLOAT_EQ(p.zoom(), 1.0f);
    e.click_tool("zoom-out");
    EXPECT_NEAR(p.zoom(), 1.0f / 1.1f, 1e-4f);

    e.open(txt);
    ASSERT_TRUE(e.s.body.plain);
    e.frames_of(2);
    EXPECT_TRUE(e.s.tool_rects.contains("wrap"));
    EXPECT_TRUE(e.s.tool_rects.contains("mono"));
    // The CSV's row did have this control, so the check also shows that tool_rects keeps no entry
    // from the row drawn before.
    EXPECT_FALSE(e.s.tool_rects.contains("table")) << "a text without a delimiter has no table preview";
}

// The simple row keeps one line in a wide window and wraps in a narrow one, every control
// inside the window.
TEST(EditorToolbar, ThePlainRowWrapsWhereItRunsOutOfWidth) {
    for (const float width : {1240.0f, 420.0f}) {
        SCOPED_TRACE(width);
        // Each pass builds its own editor, so no layout or rectangle carries over from the other
        // width.
        Editor e(width);
        const fs::path csv = e.dir / "wrap.csv";
        test::write_bytes(csv, "a,b\n");
        e.open(csv);
        ASSERT_TRUE(e.s.body.plain);
        e.frames_of(2);
        ImGui::SetCurrentContext(e.host.ui.context());
        const float right = ImGui::FindWindowByName("central")->ContentRegionRect.Max.x;
        std::vector<float> rows;
        for (const auto& [id, r] : e.s.tool_rects) {
            EXPECT_LE(r[2], right + 0.5f) << id << " is cut off";
            // Collects the distinct top edges, one for each line of controls: tops of 40, 40 and
            // 78 give two rows. The exact float comparison relies on controls of one line sharing
            // the same top.
            if (std::find(rows.begin(), rows.end(), r[1]) == rows.end()) rows.push_back(r[1]);
        }
        if (width > 1000) EXPECT_EQ(rows.size(), 1u);
        else EXPECT_GT(rows.size(), 1u);
    }
}

// The word processor's row on a narrow window: the document actions drop their captions to
// icons, so the right-hand group stays inside the row instead of running past its edge (in
// Russian at 960 points "Транслитерация" ended past the window); a wide row keeps them.
TEST(EditorToolbar, TheDocumentActionsTurnToIconsWhereTheirCaptionsDoNotFit) {
    // Keyed by window width. The lookups after the loop use the same literals as the loop, so the
    // float keys match exactly.
    std::map<float, float> translate_width, alphabet_width;
    for (const float width : {1240.0f, 760.0f}) {
        SCOPED_TRACE(width);
        Editor e(width);
        // Set before any frame is drawn, so that the row is laid out with the Russian captions
        // from the start.
        e.ctx->i18n.locale = i18n::Locale::Ru;
        e.open(e.copy_in(office_docx(), "narrow.docx"));
        ASSERT_TRUE(e.s.body.rich);
        e.frames_of(2);
        ImGui::SetCurrentContext(e.host.ui.context());
        const float right = ImGui::FindWindowByName("central")->ContentRegionRect.Max.x;
        const auto& t = e.s.tool_rects;
        for (const char* id : {"assist", "find", "translate", "alphabet"}) {
            ASSERT_TRUE(t.contains(id)) << id;
            EXPECT_LE(t.at(id)[2], right + 0.5f) << id << " runs past the row";
        }
        EXPECT_LT(e.s.ribbon.places.at("editor.tab_view")[2], t.at("assist")[0]) << "after the tabs";
        // The widths are stored outside the loop because each editor, and its rectangles, ends
        // with its pass.
        translate_width[width] = t.at("translate")[2] - t.at("translate")[0];
        alphabet_width[width] = t.at("alphabet")[2] - t.at("alphabet")[0];
        // Still a click away: the icon opens the alphabet menu as the caption did.
        e.click_tool("alphabet");
        ImGui::SetCurrentContext(e.host.ui.context());
        // With AnyPopup, ImGui ignores the empty name and needs no current window to resolve it,
        // so the check can run between frames.
        EXPECT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup)) << "the alphabet menu";
    }
    // The margin of 20 rules out mere rounding: a control 150 wide in the wide window must be
    // under 130 in the narrow one.
    EXPECT_LT(translate_width[760.0f], translate_width[1240.0f] - 20.0f);
    EXPECT_LT(alphabet_width[760.0f], alphabet_width[1240.0f] - 20.0f);
}

TEST(EditorAssistant, ThePanelStandsBesideTheDocumentWritesIntoItAndGoesWithIt) {
    Editor e;
    e.open(e.copy_in(office_docx(), "assisted.docx"));
    ASSERT_TRUE(e.s.body.rich);
    e.frames_of(2);
    e.click_tool("assist");
    ASSERT_TRUE(e.s.assist);
    // The click only opens the assistant; its child window can be found once frames have drawn it.
    e.frames_of(2);
    const ImGuiWindow* side = child_named(e, "assist-side");
    ASSERT_TRUE(side) << "the assistant's side panel is drawn";
    EXPECT_FLOAT_EQ(side->Size.x, 400.0f);
    // The slash and the underscore are ImGui's separators around a child's own name, so this does
    // not match a name that merely contains the word.
    const ImGuiWindow* document = child_named(e, "/document_");
    ASSERT_TRUE(document);
    // Past the 6-point strip of its resize grip, which lies over neither of them.
    EXPECT_NEAR(side->Pos.x, document->Pos.x + document->Size.x + 6.0f, 0.5f) << "on the document's right";

    // With the translation panel too, both stand on the right, the assistant last.
    e.s.toggle_translate(*e.ctx);
    ASSERT_TRUE(e.s.translate);
    e.frames_of(2);
    const ImGuiWindow* translation = child_named(e, "translate-side");
    // Looked up again to prove that the panel is still drawn now that the translation panel shares
    // the space.
    side = child_named(e, "assist-side");
    ASSERT_TRUE(translation && side);
    EXPECT_LT(translation->Pos.x, side->Pos.x);
    e.s.toggle_translate(*e.ctx);

    // Its text replaces the selection, or goes below it on a line of its own.
    RichEditor& r = *e.s.body.rich;
    r.caret_story = r.stories().front();
    // Covers "Hello", the first five characters of the first story.
    r.selection = {0, 5};
    e.s.apply_assist({widgets::assist_panel::AssistApply::Kind::Replace, "Howdy"});
    // rfind with position 0 can match only at the very start, which makes this a "starts with"
    // test; the rest of the document is left out of it.
    EXPECT_EQ(r.document.plain_text().rfind("Howdy bold world", 0), 0u) << r.document.plain_text();
    // "Howdy" is also five characters long, so the same range now selects the replacement.
    // InsertBelow keeps it and puts the new text after a line break.
    r.selection = {0, 5};
    e.s.apply_assist({widgets::assist_panel::AssistApply::Kind::InsertBelow, "Added"});
    EXPECT_EQ(r.document.plain_text().rfind("Howdy\nAdded bold world", 0), 0u) << r.document.plain_text();
    EXPECT_TRUE(e.s.has_unsaved_changes());
    // A single undo must take back the whole insertion.
    r.apply(desktop::editor::rich::Command::of(desktop::editor::rich::Command::Tag::Undo));
    EXPECT_EQ(r.document.plain_text().find("Added"), std::string::npos) << "a write is undone like typing";

    // Replacing the document takes the panel with it.
    const fs::path other = e.copy_in(office_docx(), "other.docx");
    // The edits above leave the document changed, so the request has to stop at a prompt before
    // the other file is opened.
    e.s.request(Request::open(other), *e.ctx);
    ASSERT_TRUE(e.s.prompt);
    // Copied first, because the reset destroys the prompt that answer still needs.
    const Prompt asked = *e.s.prompt;
    e.s.prompt.reset();
    e.s.answer(asked, PromptChoice::Discard, *e.ctx);
    e.settle();
    ASSERT_TRUE(e.s.body.rich);
    EXPECT_EQ(e.s.path, other);
    EXPECT_FALSE(e.s.assist) << "the assistant goes with the document";
    EXPECT_FALSE(child_named(e, "assist-side"));
}

// One message of a Connect stream.
std::string envelope(std::string_view payload) {
    // The prefix starts with a flags byte, zero for a plain message. It is built by count because
    // the literal "\0" would convert to an empty string.
    std::string out(1, '\0');
    const auto n = static_cast<std::uint32_t>(payload.size());
    // The length follows as four bytes, highest first, and counts the payload without the prefix:
    // 300 bytes give 00 00 01 2C.
    for (int shift : {24, 16, 8, 0}) out += static_cast<char>((n >> shift) & 0xFF);
    out += payload;
    return out;
}

// The whole road against a loopback assistant service: the toggle clicked, the selection sent,
// the streamed text shown, and the panel's Replace writing it into the document.
TEST(EditorAssistant, ASelectionRewrittenByTheServiceReplacesItInTheDocument) {
    // Declared before the editor and so destroyed after it, which keeps the service up for as long
    // as the editor exists.
    test::LoopbackServer server;
    test::Reply status;
    status.status = 200;
    status.content_type = "application/json";
    status.body = R"({"usage":{"used":1,"limit":10,"remaining":9},"operations":["OPERATION_REWRITE"],"languages":[]})";
    server.on("POST", "/ovisto.assist.v1.AssistService/GetStatus", status);
    test::Reply write;
    write.content_type = "application/connect+json";
    // The three messages are joined into a single piece, so the client has to separate them by
    // their length prefixes.
    write.pieces = {envelope(R"({"started":{"usage":{"limit":10,"remaining":8}}})") +
                        envelope(nlohmann::json{{"delta", {{"text", "Howdy"}}}}.dump()) +
                        envelope(R"({"done":{"finishReason":"stop","usage":{"limit":10,"remaining":8}}})")};
    server.on("POST", "/ovisto.assist.v1.AssistService/Write", write);

    Editor e;
    e.ctx->settings.account.api_base_url = test::base_of(server);
    // The store has to be in place before the account is constructed from it on the next line.
    e.ctx->secrets = MemoryStore::shared();
    e.ctx->account.emplace(e.ctx->secrets);
    Session session;
    session.token = "access-token";
    session.refresh_token = "refresh-token";
    session.expires_at = 4'000'000'000ull;
    // The guard and the account each hold a session, so both are given it, before the assistant is
    // opened.
    e.ctx->account->guard->adopt_stored(session);
    e.ctx->account->session = session;

    e.open(e.copy_in(office_docx(), "service.docx"));
    ASSERT_TRUE(e.s.body.rich);
    e.frames_of(2);
    e.click_tool("assist");
    ASSERT_TRUE(e.s.assist);
    auto body = [&] { e.s.show(*e.ctx); };
    // Draws the screen frame by frame until the status reply has reached the panel.
    ASSERT_TRUE(e.host.run_until(body, [&] { return e.s.assist->status.has_value(); }));

    RichEditor& r = *e.s.body.rich;
    r.caret_story = r.stories().front();
    r.selection = {0, 5};
    // Confirms what the range selects before it is sent, so a wrong selection fails here and not
    // as a puzzling request body.
    ASSERT_EQ(r.caret().selected, "Hello");
    // What the panel's Write button sends for the document's selection.
    e.s.assist->start(*e.ctx, e.s.assist->request(r.caret().selected));
    ASSERT_TRUE(e.host.run_until(body, [&] { return e.s.assist->result.has_value(); }));
    // The body is searched as raw text, so it need not be pure JSON. With no recorded request,
    // at(0) throws.
    const auto sent = server.requests("/ovisto.assist.v1.AssistService/Write").at(0).body;
    EXPECT_NE(sent.find(R"("text":"Hello")"), std::string::npos) << sent;
    EXPECT_NE(sent.find("EDITOR_WORD"), std::string::npos) << sent;

    // Replace, clicked inside the side panel.
    const ImGuiWindow* side = child_named(e, "assist-side");
    ASSERT_TRUE(side);
    // ImGui derives a button's id from its label, so this must be the same icon and translated
    // caption that the panel draws.
    const std::string replace = ui::icon_caption(0xE182, e.ctx->i18n.t("assist.replace"));
    // Ids nest: the panel's scope is hashed with the window's id as seed, and the button's label
    // is then hashed with that result. Renaming the scope or changing the label makes the press
    // miss.
    const ImGuiID seed = ImHashStr("assist-panel", 0, side->ID);
    // Set again so that the replacement lands on "Hello" whatever the frames drawn since have done
    // to the selection.
    r.selection = {0, 5};
    e.host.press(body, ImHashStr(replace.c_str(), 0, seed), 2);
    EXPECT_FALSE(e.s.assist->result) << "the text was taken";
    EXPECT_EQ(r.document.plain_text().rfind("Howdy bold world", 0), 0u) << r.document.plain_text();
    EXPECT_TRUE(e.s.has_unsaved_changes());
}

}  // namespace
}  // namespace ovisto::desktop::screens::editor
