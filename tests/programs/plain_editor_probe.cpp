// The plain-text editor in the shell's window: an empty editable text at zoom 2 with the
// find bar above it, for a run that types into it with xdotool. Ctrl+F opens the bar (as the
// editor screen's shortcut does); the request file "regex" switches the bar's regular
// expressions on or off. The state file holds the text, the selection, the history's depth,
// what the bar shows and what the text engine painted inside the body.
//
//     plain_editor_probe RESOURCES WORK
#include <array>
#include <memory>
#include <string>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "app/editor/find_bar.hpp"
#include "app/editor/plain.hpp"
#include "app/screens/screen.hpp"
#include "app/ui/host.hpp"
#include "app/ui/text/text_area.hpp"
#include "tests/programs/paint_log.hpp"
#include "tests/programs/probe.hpp"

using namespace ovisto;
using namespace ovisto::desktop;

namespace {

class EditorHost final : public screens::Screen {
public:
    EditorHost() { editor.set_zoom(2.0f); }
    void show(AppCtx& ctx) override {
        ImGuiIO& io = ImGui::GetIO();
        // Every press of the run is one step: on a loaded machine a frame can outlast the key
        // repeat delay while a key is held, and a repeat would take the step twice.
        io.KeyRepeatDelay = 30.0f;
        // Ctrl+F by the window's own key code, taken so nothing else acts on it.
        constexpr int kF = 'F';
        if (io.KeyCtrl && !io.KeyShift && !ui::host().consumed_keys.contains(kF) && ImGui::IsKeyPressed(kF, false)) {
            ui::host().consumed_keys.insert(kF);
            bar.show_find();
        }
        if (!focused) {
            // The caret in the text from the first frame, as a click would put it.
            ui::text::TextArea::select(editor.text_id(), {0, 0});
            focused = true;
        }
        const ImVec2 top = ImGui::GetCursorScreenPos();
        if (bar.open) {
            bar.ui(ctx.i18n, editor);
            ImGui::Separator();
        }
        const ImVec2 below_bar = ImGui::GetCursorScreenPos();
        editor.ui(ctx.i18n);
        const ImVec2 end = ImGui::GetItemRectMax();
        bar_rect = {top.x, top.y, end.x, below_bar.y};
        body_rect = {below_bar.x, below_bar.y, end.x, end.y};
    }
    std::array<float, 4> bar_rect{}, body_rect{};  // screen points: left, top, right, bottom
    editor::plain::PlainEditor editor{std::string(), {}, {}, false, 0x51};
    editor::find::FindBar bar;
    bool focused = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::optional<test::ProbeStart> start = test::start_probe(argc, argv, "");
    if (!start) return 2;
    EditorHost* host = nullptr;
    return test::run_probe(
        *start, test::probe_settings(), "plain editor probe",
        [&](app::OvistoApp& application) {
            auto h = std::make_unique<EditorHost>();
            host = h.get();
            application.screens[Route::Editor] = std::move(h);
            application.ctx().navigate(Route::Editor, {});
        },
        [&](app::OvistoApp&) {
            if (test::take_request(*start, "regex")) host->bar.regex = !host->bar.regex;
            const ui::text::TextAreaState& area = ui::text::TextArea::state(host->editor.text_id());
            nlohmann::json j;
            j["text"] = host->editor.text;
            j["selection"] = {area.cursor.start(), area.cursor.end()};
            j["undo"] = area.undo.size();
            j["zoom"] = host->editor.zoom();
            j["bar_open"] = host->bar.open;
            j["query"] = host->bar.query;
            j["regex"] = host->bar.regex;
            j["current"] = host->editor.current;
            j["hits"] = host->editor.hits.size();
            j["counter"] = host->bar.counter;
            j["invalid"] = host->bar.pattern_invalid;
            j["bar_rect"] = host->bar_rect;
            j["body_rect"] = host->body_rect;
            const auto& b = host->body_rect;
            j["body_painted"] = test::paint_log::drawn_in({b[0], b[1], b[2] - b[0], b[3] - b[1]});
            return j;
        });
}
