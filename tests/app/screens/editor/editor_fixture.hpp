// What the editor screen's tests share: a DOCX LibreOffice made, the peers that read files
// back, and the screen in a headless host window whose file chooser answers as told.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/screens/editor/editor_screen.hpp"
#include "app/context/context.hpp"
#include "app/widgets/file_picker.hpp"
#include "tests/app/app_fixture.hpp"
#include "tests/core/document/office_fixtures.hpp"

namespace ovisto::desktop::screens::editor::fixture {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A DOCX made by LibreOffice from a small RTF: "Hello bold world", "bold" in bold. Made once
// per test binary.
inline fs::path office_docx() {
    const fs::path dir = test::shared_fixtures("editor-screen-docx", "hello-bold-v1", [](const fs::path& d) {
        test::write_bytes(d / "hello.rtf", "{\\rtf1\\ansi Hello {\\b bold} world\\par Second line\\par}");
        return !test::soffice_convert(d / "hello.rtf", "docx:MS Word 2007 XML", "docx", d, d / "profile").empty();
    });
    return dir / "hello.docx";
}

// Standard output of a Python snippet run by Debian's interpreter on `path`.
inline std::string python(const std::string& script, const fs::path& path) {
    return test::capture_tool({"/usr/bin/python3", "-c", script, path.string()}, 60);
}

inline std::string soffice_text(const fs::path& file, const fs::path& out_dir) {
    const fs::path txt = test::soffice_convert(file, "txt:Text (encoded):UTF8", "txt", out_dir, out_dir / "profile");
    return txt.empty() ? std::string("<no conversion>") : test::read_bytes(txt);
}

struct Editor {
    test::TempDir dir;
    std::unique_ptr<AppCtx> ctx = test::app_context(test::app_paths(dir, test::build_resources()));
    test::HostFrames host{"central", ImVec2(1240, 820)};
    EditorScreen s;
    std::vector<platform::FileDialog> dialogs;  // every chooser the screen opened
    std::optional<fs::path> answer;             // what the chooser answers; none cancels

    // A host window `width` wide.
    explicit Editor(float width = 1240.0f) : host("central", ImVec2(width, 820)) {
        widgets::set_chooser([this](const platform::FileDialog& d) {
            dialogs.push_back(d);
            platform::ChooserResult r;
            if (answer) {
                r.outcome = platform::ChooserResult::Outcome::Chosen;
                r.path = *answer;
                r.paths = {*answer};
            }
            return r;
        });
    }
    ~Editor() { widgets::set_chooser({}); }

    void frame() { host.frame([&] { s.show(*ctx); }); }
    void frames_of(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    void settle() {
        host.settle([&] { s.show(*ctx); }, [&] { return s.load_job || s.save_job || s.print_job || s.transliteration; }, 120s);
    }
    void open(const fs::path& p) {
        s.open(p, *ctx);
        settle();
    }
    // Types at the start of the body as the text area would.
    void type(std::string_view text) {
        RichEditor& r = *s.body.rich;
        r.caret_story = r.stories().front();
        r.selection = {0, 0};
        r.insert_text(text);
    }
    // One frame with Ctrl (and Shift) held and `key` pressed.
    void chord(int key, bool shift) {
        ImGui::SetCurrentContext(host.ui.context());
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = true;
        io.KeyShift = shift;
        host.ui.press_key(key);
        frame();
        io.KeyCtrl = io.KeyShift = false;
        frame();  // released, so the next chord is a new press
    }
    // Clicks the toolbar control `id` where the screen last drew it, then draws one more frame.
    void click_tool(std::string_view id) {
        const auto at = s.tool_rects.find(id);
        ASSERT_NE(at, s.tool_rects.end()) << "no " << id << " drawn";
        const std::array<float, 4>& r = at->second;
        host.click([&] { s.show(*ctx); }, ImVec2((r[0] + r[2]) / 2, (r[1] + r[3]) / 2), 3);
        host.ui.move_mouse(ImVec2(-1, -1));
    }
    fs::path copy_in(const fs::path& from, const std::string& name) {
        const fs::path to = dir / name;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        return to;
    }
};

}  // namespace ovisto::desktop::screens::editor::fixture
