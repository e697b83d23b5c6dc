// The editable text area in headless frames over a fake layouter: every character is a
// 10 x 20 px cell and rows wrap at a fixed number of cells, so positions are known exactly.
#include "app/ui/text/text_area.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/headless.hpp"
#include "app/ui/host.hpp"
#include "app/ui/text/text_system.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::desktop::ui::text {

void PrintTo(const CursorRange& c, std::ostream* os) { *os << "{" << c.primary << ", " << c.secondary << "}"; }

namespace {

constexpr float kCell = 10, kRow = 20;

// Rows of at most width / 10 cells; a newline ends its row; the spaces at a wrap hang.
std::shared_ptr<const Galley> grid_layout(const editor::TextBuffer& buffer, float width) {
    const std::size_t columns = std::max<std::size_t>(1, static_cast<std::size_t>(width / kCell));
    const std::u32string cps = code_points(buffer.as_str());
    auto galley = std::make_shared<Galley>();
    std::vector<Slot> slots;
    auto flush = [&](bool newline) {
        Row r;
        const float y = static_cast<float>(galley->rows.size()) * kRow;
        r.size = {static_cast<float>(slots.size()) * kCell, kRow};
        r.min = {0, y};
        r.max = {r.size.x, y + kRow};
        r.content_width = r.size.x;
        r.ends_with_newline = newline;
        r.glyphs = std::make_shared<const std::vector<Slot>>(std::move(slots));
        slots.clear();
        galley->rows.push_back(std::move(r));
    };
    for (char32_t c : cps) {
        if (c == U'\n') {
            flush(true);
            continue;
        }
        if (slots.size() == columns) flush(false);
        Slot s;
        s.chr = c;
        s.x = static_cast<float>(slots.size()) * kCell;
        s.advance = kCell;
        s.height = kRow;
        s.baseline = 16;
        slots.push_back(s);
    }
    flush(false);
    galley->update_bounds();
    return galley;
}

// A read-only or editable buffer over its own string, counting its edits.
struct FakeBuffer : editor::TextBuffer {
    std::string text;
    bool editable = true;
    int edits = 0;
    bool is_mutable() const override { return editable; }
    std::string_view as_str() const override { return text; }
    std::size_t insert_text(std::string_view t, std::size_t at) override {
        ++edits;
        return StringBuffer(text).insert_text(t, at);
    }
    void delete_char_range(std::size_t a, std::size_t b) override {
        ++edits;
        StringBuffer(text).delete_char_range(a, b);
    }
};

// Frames with input held as long as the test says (Headless releases a click by itself).
class TextAreaTest : public ::testing::Test {
protected:
    inline static const ImVec2 kAt{20, 30};  // where the area's origin lands

    void frame() {
        ImGui::SetCurrentContext(ui.context());
        set_host(&ui.host);
        ui.host.begin_frame_reset();
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        io.KeyCtrl = ctrl;
        io.KeyShift = shift;
        for (bool& k : io.KeysDown) k = false;
        for (int k : keys) io.KeysDown[k] = true;
        keys.clear();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 200));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorScreenPos(kAt);
        if (before) before();
        response = TextArea::show(id, buffer, grid_layout, options);
        if (response.clipboard != Clipboard::None) TextArea::apply_clipboard(id, buffer, response, options.undo);
        ImGui::End();
        ImGui::Render();
    }
    void press(ImGuiKey key, bool with_ctrl = false, bool with_shift = false) {
        ctrl = with_ctrl;
        shift = with_shift;
        keys.push_back(key);
        frame();
        ctrl = shift = false;
        frame();
    }
    void type(std::string_view utf8) {
        ImGui::SetCurrentContext(ui.context());
        ImGui::GetIO().AddInputCharactersUTF8(std::string(utf8).c_str());
        frame();
    }
    // The centre of cell (column, row) on screen.
    static ImVec2 cell(float column, float row) {
        return {kAt.x + column * kCell + 2, kAt.y + row * kRow + kRow / 2};
    }
    void click(ImVec2 at) {
        mouse = at;
        frame();  // hovered first, as a real pointer is
        down = true;
        frame();
        down = false;
        frame();
    }
    void focus() {
        TextArea::select(id, TextArea::state(id).cursor);
        frame();
    }
    CursorRange cursor() const { return TextArea::state(id).cursor; }

    Headless ui;
    FakeBuffer buffer;
    TextAreaOptions options{.width = 100};  // ten cells a row
    ImGuiID id = 0x5EED;
    TextAreaResponse response;
    ImVec2 mouse{-1, -1};
    bool down = false, ctrl = false, shift = false;
    std::vector<int> keys;
    std::function<void()> before;
};

TEST_F(TextAreaTest, PointerPlacesSelectsAndDrags) {
    buffer.text = "alpha beta gamma\nsecond";  // rows: "alpha beta", " gamma", "second"
    click(cell(3, 0));
    EXPECT_TRUE(response.focused);
    EXPECT_EQ(cursor(), (CursorRange{3, 3}));
    click(cell(2, 2));
    EXPECT_EQ(cursor(), (CursorRange{19, 19}));
    // Past the end of a line: the line's end.
    click(ImVec2(kAt.x + 95, kAt.y + 2 * kRow + 5));
    EXPECT_EQ(cursor().primary, 23u);
    // Double click: the word.
    click(cell(7, 0));
    click(cell(7, 0));
    EXPECT_EQ(cursor(), (CursorRange{10, 6}));
    // Drag from row 0 col 1 to row 1 col 3, held over several frames.
    for (int i = 0; i < 20; ++i) frame();  // past the double-click time
    mouse = cell(1, 0);
    down = true;
    frame();
    mouse = cell(2, 0);
    frame();
    mouse = cell(3, 1);
    frame();
    down = false;
    frame();
    EXPECT_EQ(cursor(), (CursorRange{13, 1}));
    // A click outside gives the keyboard up and keeps the selection.
    click(ImVec2(380, 190));
    EXPECT_FALSE(response.focused);
    EXPECT_EQ(cursor(), (CursorRange{13, 1}));
}

TEST_F(TextAreaTest, KeyboardNavigationOverWrappedRows) {
    // Rows: "one two th", "ree four", "", "oʻzbek Ўз", then more rows for paging.
    buffer.text = "one two three four\n\noʻzbek Ўз\nl4\nl5\nl6\nl7\nl8\nl9\nl10\nl11\nl12";
    struct Step {
        ImGuiKey key;
        bool ctrl, shift;
        CursorRange want;
    };
    const std::vector<Step> steps = {
        {ImGuiKey_End, false, false, {10, 10}},         // a word broken at the wrap: the next row's start
        {ImGuiKey_Home, false, false, {10, 10}},
        {ImGuiKey_Home, true, false, {0, 0}},
        {ImGuiKey_RightArrow, true, false, {3, 3}},     // word ends
        {ImGuiKey_RightArrow, true, false, {7, 7}},
        {ImGuiKey_RightArrow, true, true, {13, 7}},     // Shift keeps the anchor
        {ImGuiKey_LeftArrow, false, false, {7, 7}},     // collapses to the start
        {ImGuiKey_DownArrow, false, false, {17, 17}},   // column 7 of "ree four"
        {ImGuiKey_DownArrow, false, false, {19, 19}},   // the empty line
        {ImGuiKey_DownArrow, false, false, {27, 27}},   // column 7 again, kept across the empty line
        {ImGuiKey_End, false, true, {29, 27}},
        {ImGuiKey_LeftArrow, true, false, {27, 27}},    // back to the start of "Ўз"
        {ImGuiKey_LeftArrow, true, false, {20, 20}},    // "oʻzbek" is one word
        {ImGuiKey_End, true, false, {59, 59}},
        {ImGuiKey_Home, true, true, {0, 59}},
        {ImGuiKey_RightArrow, false, false, {59, 59}},
    };
    focus();
    TextArea::select(id, {0, 0});
    for (std::size_t i = 0; i < steps.size(); ++i) {
        press(steps[i].key, steps[i].ctrl, steps[i].shift);
        EXPECT_EQ(cursor(), steps[i].want) << "step " << i;
    }
}

TEST_F(TextAreaTest, PageKeysMoveByVisibleRows) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "r" + std::to_string(i) + "\n";
    buffer.text = text;
    focus();
    const CursorRange start = cursor();
    EXPECT_EQ(start, (CursorRange{0, 0}));
    press(ImGuiKey_PageDown);
    // The host window is 200 px high: nine whole rows of 20 px below its padding.
    const std::size_t rows = static_cast<std::size_t>(std::floor(ImGui::FindWindowByName("host")->InnerClipRect.GetHeight() / kRow));
    ASSERT_GT(rows, 1u);
    const auto row_start = [&](std::size_t row) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < row; ++i) at += code_points("r" + std::to_string(i) + "\n").size();
        return at;
    };
    EXPECT_EQ(cursor().primary, row_start(rows));
    press(ImGuiKey_PageDown, false, true);
    EXPECT_EQ(cursor(), (CursorRange{row_start(2 * rows), row_start(rows)}));
    press(ImGuiKey_PageUp);
    EXPECT_EQ(cursor().primary, row_start(rows));
    // The caret is kept in view: the window scrolled down with it.
    press(ImGuiKey_End, true);
    EXPECT_GT(ImGui::FindWindowByName("host")->Scroll.y, 0.0f);
}

TEST_F(TextAreaTest, TypingAndDeletingNextToTwoByteLetters) {
    buffer.text = "oʻ Ўз";
    focus();
    struct Step {
        std::string type;  // typed, or empty for the key
        ImGuiKey key;
        bool ctrl;
        std::string want;
        std::size_t caret;
    };
    TextArea::select(id, {2, 2});  // after the modifier letter
    frame();
    const std::vector<Step> steps = {
        {"q", ImGuiKey_COUNT, false, "oʻq Ўз", 3},
        {"", ImGuiKey_Backspace, false, "oʻ Ўз", 2},
        {"", ImGuiKey_Backspace, false, "o Ўз", 1},   // a two-byte letter goes whole
        {"", ImGuiKey_Delete, false, "oЎз", 1},
        {"", ImGuiKey_Delete, false, "oз", 1},
        {"ў", ImGuiKey_COUNT, false, "oўз", 2},
        {"", ImGuiKey_Enter, false, "oў\nз", 3},
        {"", ImGuiKey_Backspace, false, "oўз", 2},
        {"", ImGuiKey_End, false, "oўз", 3},
        {" Qaraqalpaq tili", ImGuiKey_COUNT, false, "oўз Qaraqalpaq tili", 19},
        {"", ImGuiKey_Backspace, true, "oўз Qaraqalpaq ", 15},  // Ctrl: a word
        {"", ImGuiKey_Home, true, "oўз Qaraqalpaq ", 0},
        {"", ImGuiKey_Delete, true, " Qaraqalpaq ", 0},
        {"", ImGuiKey_Backspace, false, " Qaraqalpaq ", 0},    // nothing before the start
        {"", ImGuiKey_Tab, false, "\t Qaraqalpaq ", 1},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!steps[i].type.empty())
            type(steps[i].type);
        else
            press(steps[i].key, steps[i].ctrl);
        EXPECT_EQ(buffer.text, steps[i].want) << "step " << i;
        EXPECT_EQ(cursor(), (CursorRange{steps[i].caret, steps[i].caret})) << "step " << i;
        EXPECT_TRUE(is_valid_utf8(buffer.text));
    }
}

TEST_F(TextAreaTest, TypingAtARowEndAndOverASelection) {
    buffer.text = "abcdefghij";  // exactly one full row
    focus();
    press(ImGuiKey_End);
    type("Ж");
    EXPECT_EQ(buffer.text, "abcdefghijЖ");
    EXPECT_EQ(response.galley->rows.size(), 2u);
    press(ImGuiKey_LeftArrow, false, true);
    press(ImGuiKey_LeftArrow, false, true);
    type("xy");  // one frame, two characters, replacing "jЖ"
    EXPECT_EQ(buffer.text, "abcdefghixy");
    EXPECT_EQ(cursor(), (CursorRange{11, 11}));
    EXPECT_TRUE(response.changed);
}

TEST_F(TextAreaTest, ReadOnlyTextSelectsAndCopiesButNeverChanges) {
    buffer.text = "Салом дунё";
    buffer.editable = false;
    focus();
    press(ImGuiKey_End, false, true);
    EXPECT_EQ(cursor(), (CursorRange{10, 0}));
    press(ImGuiKey_C, true);
    EXPECT_STREQ(ImGui::GetClipboardText(), "Салом дунё");
    type("x");
    press(ImGuiKey_Backspace);
    press(ImGuiKey_Delete);
    press(ImGuiKey_Enter);
    press(ImGuiKey_X, true);
    press(ImGuiKey_V, true);
    EXPECT_EQ(buffer.text, "Салом дунё");
    EXPECT_EQ(buffer.edits, 0);
}

TEST_F(TextAreaTest, SelectFocusesAnUnfocusedArea) {
    buffer.text = "birinchi ikkinchi";
    frame();
    EXPECT_FALSE(response.focused);
    TextArea::select(id, {17, 9});
    frame();
    EXPECT_TRUE(response.focused);
    EXPECT_EQ(response.cursor, (CursorRange{17, 9}));
    type("X");
    EXPECT_EQ(buffer.text, "birinchi X");
}

TEST_F(TextAreaTest, ClipboardIsAnEventOfTheFrame) {
    buffer.text = "oʻrik olma";
    focus();
    TextArea::select(id, {5, 0});
    frame();
    // Without the owner's handling the area only reports.
    TextAreaResponse seen;
    for (auto [key, want] : {std::pair{ImGuiKey_C, Clipboard::Copy}, std::pair{ImGuiKey_X, Clipboard::Cut},
                             std::pair{ImGuiKey_V, Clipboard::Paste}}) {
        ctrl = true;
        keys.push_back(key);
        ImGui::SetCurrentContext(ui.context());
        set_host(&ui.host);
        ui.host.begin_frame_reset();
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = true;
        for (bool& k : io.KeysDown) k = false;
        io.KeysDown[key] = true;
        keys.clear();
        ImGui::NewFrame();
        ImGui::Begin("host");
        seen = TextArea::show(id, buffer, grid_layout, options);
        ImGui::End();
        ImGui::Render();
        ctrl = false;
        frame();
        EXPECT_EQ(seen.clipboard, want);
        EXPECT_EQ(seen.cursor, (CursorRange{5, 0}));
        EXPECT_EQ(buffer.text, "oʻrik olma");
    }
    // The plain handling: cut, then paste back elsewhere.
    press(ImGuiKey_X, true);
    EXPECT_EQ(buffer.text, " olma");
    EXPECT_STREQ(ImGui::GetClipboardText(), "oʻrik");
    press(ImGuiKey_End);
    press(ImGuiKey_V, true);
    EXPECT_EQ(buffer.text, " olmaoʻrik");
    // Line ends of other programs arrive as newlines.
    ImGui::SetClipboardText("a\r\nb\rc");
    press(ImGuiKey_V, true);
    EXPECT_EQ(buffer.text, " olmaoʻrika\nb\nc");
}

TEST_F(TextAreaTest, UndoOnlyWhereAskedAndTypingIsOneStep) {
    buffer.text = "x";
    focus();
    press(ImGuiKey_End);
    type("a");
    type("b");
    type("c");
    press(ImGuiKey_Z, true);
    EXPECT_EQ(buffer.text, "xabc");  // the owner did not ask for undo
    EXPECT_TRUE(TextArea::state(id).undo.empty());

    options.undo = true;
    type("d");
    type("e");
    ImGui::SetClipboardText("ПАСТ");
    press(ImGuiKey_V, true);
    EXPECT_EQ(buffer.text, "xabcdeПАСТ");
    press(ImGuiKey_Z, true);
    EXPECT_EQ(buffer.text, "xabcde");  // the paste alone
    EXPECT_EQ(cursor(), (CursorRange{6, 6}));
    press(ImGuiKey_Z, true);
    EXPECT_EQ(buffer.text, "xabc");  // both typed letters at once
    press(ImGuiKey_Z, true);
    EXPECT_EQ(buffer.text, "xabc");  // nothing older was kept
    press(ImGuiKey_Y, true);
    EXPECT_EQ(buffer.text, "xabcde");
    press(ImGuiKey_Z, true, true);
    EXPECT_EQ(buffer.text, "xabcdeПАСТ");
    // A new edit drops what could be redone.
    press(ImGuiKey_Backspace);
    press(ImGuiKey_Y, true);
    EXPECT_EQ(buffer.text, "xabcdeПАС");
}

TEST_F(TextAreaTest, AKeyAShortcutTookIsNotHandledAgain) {
    buffer.text = "abc";
    // A shortcut drawn before the area takes Backspace and Ctrl+A.
    before = [] {
        consume_key(ImGuiKey_Backspace, true);
        consume_key(ImGuiKey_A);
    };
    focus();
    press(ImGuiKey_End);
    press(ImGuiKey_Backspace);
    press(ImGuiKey_A, true);
    EXPECT_EQ(buffer.text, "abc");
    EXPECT_EQ(cursor(), (CursorRange{3, 3}));
    // And the area's own key is gone for anything drawn after it.
    before = nullptr;
    bool seen_after = true;
    keys.push_back(ImGuiKey_LeftArrow);
    ImGui::SetCurrentContext(ui.context());
    frame();
    seen_after = key_pressed(ImGuiKey_LeftArrow);
    EXPECT_FALSE(seen_after);
    EXPECT_EQ(cursor().primary, 2u);
}

TEST_F(TextAreaTest, LargeTextWithTheRealEngine) {
    // 20,000 lines of mixed scripts through the engine's own layout and cache.
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "Qatar " + std::to_string(i) + " oʻzbekcha, русский, qaraqalpaqsha\n";
    buffer.text = text;
    options.width = 360;
    TextFormat format;
    format.size = 14;
    const Layouter engine = plain_layouter(format);
    const auto run = [&] {
        ImGui::SetCurrentContext(ui.context());
        set_host(&ui.host);
        ui.host.begin_frame_reset();
        ImGuiIO& io = ImGui::GetIO();
        for (bool& k : io.KeysDown) k = false;
        for (int k : keys) io.KeysDown[k] = true;
        io.KeyCtrl = ctrl;
        keys.clear();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("big");
        response = TextArea::show(id, buffer, engine, options);
        ImGui::End();
        ImGui::Render();
    };
    TextArea::select(id, {0, 0});
    run();
    ctrl = true;
    keys.push_back(ImGuiKey_End);
    run();
    ctrl = false;
    run();
    EXPECT_EQ(cursor().primary, code_points(text).size());
    ImGui::GetIO().AddInputCharactersUTF8("ʻ");
    run();
    EXPECT_TRUE(buffer.text.ends_with("qaraqalpaqsha\nʻ"));
    // The caret's row is the last one and the window followed it.
    EXPECT_GT(ImGui::FindWindowByName("big")->Scroll.y, 1000.0f);
}

}  // namespace
}  // namespace ovisto::desktop::ui::text
