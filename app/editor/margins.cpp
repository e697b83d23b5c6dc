// Headers and footers in the page margins: painted as text on every page, or edited in place
// in a blue frame while header and footer editing is on. A footer grows upwards from its anchor,
// using the height it had on the previous frame.
#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "app/editor/rich.hpp"
#include "app/editor/view.hpp"
#include "app/ui/host.hpp"
#include "app/ui/text/text_system.hpp"

namespace ovisto::desktop::editor::rich {

namespace {

// Table cells pass as well, so edit_margin accepts a story that the first paint_margin overload
// turns away.
bool margin_story(const StoryId& s) {
    return s.is(StoryId::Tag::Header) || s.is(StoryId::Tag::Footer) || s.is(StoryId::Tag::Note) ||
           s.is(StoryId::Tag::Cell);
}

}  // namespace

// Lends the story's paragraphs to run_story, hands the result back through put_story, and keeps
// the height measured on the way for the next frame.
void RichEditor::edit_margin(const StoryId& s, bool bottom_aligned, float x, float y, float width, float zoom) {
    if (!margin_story(s)) return;
    auto* held = const_cast<Flow*>(story_paragraphs(s));
    if (!held) return;
    // From here until put_story runs, the document holds an empty story, so an early return added
    // in between would lose the text.
    Flow paragraphs = std::move(*held);
    held->clear();

    ImGui::PushID("margin-height");
    const ImGuiID key = ImGui::GetID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(s.hash())));
    ImGui::PopID();
    ImGuiStorage* memory = ImGui::GetStateStorage();
    const float h = memory->GetFloat(key, 0.0f);
    // A story that was not measured yet reads 0 and starts at the anchor itself. With y at 700 and
    // a stored height of 40 it starts at 660.
    if (bottom_aligned) y -= h;

    story::StoryInput input = story_input(s, width, zoom);
    ImGui::PushID(static_cast<int>(s.hash()));
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    story::StoryOutput kept;
    Flow back = run_story(s, std::move(paragraphs), std::move(input), &kept);
    ImGui::PopID();

    const float now = kept.text_max.y - kept.text_min.y;
    memory->SetFloat(key, now);
    // A new height moves a bottom-aligned story, so another frame is asked for. Differences up to
    // half a pixel are let pass, or rounding could keep the window repainting.
    if (std::abs(now - h) > 0.5f) ui::host().repaint->request();
    ImGui::GetWindowDrawList()->AddRect(ImVec2(kept.text_min.x - 2.5f, kept.text_min.y - 2.5f),
                                        ImVec2(kept.text_max.x + 2.5f, kept.text_max.y + 2.5f),
                                        IM_COL32(37, 99, 235, 255));
    put_story(s, std::move(back));
}

void RichEditor::paint_margin(const StoryId& s, std::size_t page, std::size_t pages, bool bottom_aligned, float x,
                              float y, float width, float zoom) {
    if (!(s.is(StoryId::Tag::Header) || s.is(StoryId::Tag::Footer) || s.is(StoryId::Tag::Note))) return;
    const Flow* paragraphs = story_paragraphs(s);
    if (!paragraphs) return;
    paint_margin(*paragraphs, page, pages, bottom_aligned, x, y, width, zoom);
}

void RichEditor::paint_margin(const Flow& paragraphs, std::size_t page, std::size_t pages, bool bottom_aligned, float x,
                              float y, float width, float zoom) {
    // This is true for an empty flow as well, so a margin without text costs no layout.
    if (std::all_of(paragraphs.begin(), paragraphs.end(), [](const auto& p) { return p.char_len() == 0; })) return;
    // Pages count from 0 here and from 1 in the fields. The substituted text is a separate flow,
    // so the story keeps its fields.
    const auto copy = view::substitute_fields(paragraphs, page + 1, pages);
    layout::FlowStyle style;
    style.zoom = zoom;
    style.note_heights = std::make_shared<const std::vector<float>>();
    ui::text::TextSystem& engine = ui::text::TextSystem::current();
    const auto laid = layout::layout_flow(engine, copy, style, std::nullopt, width).laid_out;
    if (!laid || laid->rows.empty()) return;
    // The layout is already done, so its height is known in this frame and nothing has to be
    // remembered, unlike in edit_margin.
    const float top = bottom_aligned ? y - laid->max.y : y;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    engine.paint(*window->DrawList, *laid, ImVec2(x, top), ui::text::Rect{window->ClipRect.Min, window->ClipRect.Max},
                 ui::host().textures);
}

}  // namespace ovisto::desktop::editor::rich
