// The slide editor in the shell's window over a deck given on the command line. The state
// file holds the deck as the editor sees it (slides, texts, notes, the frames of the first
// slide's items in EMU and on the screen), the selection, the text being edited and the
// change counters and whether a text shape's runs are all bold, so a run can click, type and
// drag and then check what the deck became. The toolbar's and the format bar's buttons are
// there by their tooltip keys (`tools`). A request file "language" in WORK switches the
// interface to the language it names.
//
//     slide_editor_probe RESOURCES WORK DECK
#include <memory>
#include <string>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "app/editor/slide/slide_editor.hpp"
#include "app/screens/screen.hpp"
#include "app/shell/app.hpp"
#include "app/state/i18n.hpp"
#include "app/ui/host.hpp"
#include "core/fonts/catalog.hpp"
#include "tests/programs/probe.hpp"

using namespace ovisto;
using namespace ovisto::desktop;

namespace {

class SlideHost final : public screens::Screen {
public:
    explicit SlideHost(std::filesystem::path deck) : deck_(std::move(deck)) {}
    void show(AppCtx& ctx) override {
        // Every press of the run is one step, however long a frame takes.
        ImGui::GetIO().KeyRepeatDelay = 30.0f;
        if (!editor) editor = slide_editor::SlideEditor::open(deck_, ctx);
        editor->show(ctx);
    }
    bool has_unsaved_changes() const override { return editor && editor->dirty(); }
    std::unique_ptr<slide_editor::SlideEditor> editor;

private:
    std::filesystem::path deck_;
};

nlohmann::json frame_json(const presentation::Frame& f) { return {f.x, f.y, f.cx, f.cy}; }

}  // namespace

int main(int argc, char** argv) {
    std::optional<test::ProbeStart> start = test::start_probe(argc, argv, "DECK", 1);
    if (!start) return 2;
    // The faces the app ships (its slides are drawn with them), not the fallbacks found when the
    // program's folder has no resources beside it.
    fonts::set_builtin_dir(start->paths.resources / "fonts");
    SlideHost* host = nullptr;
    return test::run_probe(
        *start, test::probe_settings(), "slide editor probe",
        [&](app::OvistoApp& application) {
            auto h = std::make_unique<SlideHost>(start->args[0]);
            host = h.get();
            application.screens[Route::Editor] = std::move(h);
            application.ctx().navigate(Route::Editor, {});
        },
        [&](app::OvistoApp& application) {
            nlohmann::json j;
            if (auto code = test::take_line(start->work / "language"))
                application.ctx().i18n.locale = i18n::locale_from_code(*code);
            j["language"] = std::string(i18n::locale_code(application.ctx().i18n.locale));
            j["display"] = {int(ImGui::GetIO().DisplaySize.x), int(ImGui::GetIO().DisplaySize.y)};
            const slide_editor::SlideEditor* e = host->editor.get();
            j["loaded"] = e && e->deck.has_value();
            if (!e || !e->deck) return j;
            j["slides"] = e->deck->views.size();
            j["current"] = e->current;
            j["selected"] = e->selected ? nlohmann::json(*e->selected) : nlohmann::json(nullptr);
            j["editing"] = e->editing.has_value();
            j["revision"] = e->revision;
            j["saved_revision"] = e->saved_revision;
            j["saving"] = e->saving();
            j["path"] = e->path ? e->path->string() : std::string();
            const auto& layout = e->last_canvas;
            j["canvas"] = {layout.min.x, layout.min.y, layout.max.x, layout.max.y};
            j["scale"] = layout.scale;
            j["notes_rect"] = e->notes_rect;
            j["tools"] = e->tool_rects;
            nlohmann::json titles = nlohmann::json::array();
            for (const auto& v : e->deck->views) {
                std::string t;
                for (const auto& sh : v.shapes)
                    if (sh.role == presentation::PlaceholderRole::Title) t = sh.text();
                titles.push_back(t);
            }
            j["titles"] = titles;
            if (!e->deck->views.empty()) {
                const auto& slide = e->deck->views[e->current];
                nlohmann::json items = nlohmann::json::array();
                for (const auto& item : slide.items) {
                    nlohmann::json it;
                    it["kind"] = int(item.kind);
                    it["object"] = int(item.object);
                    it["text"] = item.kind == presentation::edit::ItemKind::Text && item.index < slide.shapes.size()
                                     ? slide.shapes[item.index].text()
                                     : std::string();
                    it["geometry"] = item.kind == presentation::edit::ItemKind::Text && item.index < slide.shapes.size()
                                         ? int(slide.shapes[item.index].geometry)
                                         : -1;
                    it["title"] = item.kind == presentation::edit::ItemKind::Text && item.index < slide.shapes.size() &&
                                  slide.shapes[item.index].role == presentation::PlaceholderRole::Title;
                    // Whether every run of a text shape with text is bold.
                    bool bold = false;
                    if (item.kind == presentation::edit::ItemKind::Text && item.index < slide.shapes.size()) {
                        bold = true;
                        std::size_t runs = 0;
                        for (const auto& para : slide.shapes[item.index].paragraphs)
                            for (const auto& run : para.runs)
                                if (!run.text.empty()) ++runs, bold = bold && run.style.bold;
                        bold = bold && runs > 0;
                    }
                    it["bold"] = bold;
                    if (item.frame) {
                        it["frame"] = frame_json(*item.frame);
                        const auto [a, b] = slide_editor::frame_edit::frame_rect(*item.frame, layout.min, layout.scale);
                        it["rect"] = {a.x, a.y, b.x, b.y};
                    }
                    items.push_back(it);
                }
                j["items"] = items;
                j["notes"] = slide.notes;
            }
            j["toasts"] = test::toast_texts(application.ctx());
            return j;
        });
}
