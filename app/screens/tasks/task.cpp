/*
 * Draws the parts of the three-step task page that do not depend on the flow: the page frame, the
 * numbered headings, the file step, the start button and the result step. The page template calls
 * these on every frame between begin and end, which open and close the page and so must be paired.
 * The result step turns the panel's action into an outcome and leaves the resetting or restarting
 * to the page.
 */
#include "app/screens/tasks/task.hpp"

#include <string>

#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/file_picker.hpp"
#include "app/widgets/job_view.hpp"

namespace ovisto::desktop::screens::task {

void step_title(int number, std::string_view title) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float line = std::max(24.0f, ImGui::GetFrameHeight());
    // Draw list calls do not move the layout cursor, so this reserves the disc's space and gives
    // SameLine an item to follow.
    ImGui::Dummy(ImVec2(24.0f, line));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 centre(at.x + 12.0f, at.y + line * 0.5f);
    draw->AddCircleFilled(centre, 12.0f, ui::to_u32(widgets::accent(widgets::dark_style())), 32);
    {
        const std::string digits = std::to_string(number);
        ImFont* font = ui::font(ui::Family::Strong, 12.5f);
        const ImVec2 extent = font->CalcTextSizeA(12.5f, FLT_MAX, 0.0f, digits.c_str());
        draw->AddText(font, 12.5f, ImVec2(centre.x - extent.x * 0.5f, centre.y - extent.y * 0.5f),
                      IM_COL32(255, 255, 255, 255), digits.c_str());
    }
    ImGui::SameLine();
    {
        ui::FontScope strong(ui::Family::Strong, 16.0f);
        // Centres the title on the disc's row: with a 24 px row and 16 px text it moves down 4 px.
        // The floor of zero keeps taller text from moving up.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (line - ImGui::GetTextLineHeight()) * 0.5f));
        ui::text(title);
    }
    ImGui::Dummy(ImVec2(0, 6.0f));
}

namespace detail {

void begin(std::string_view id, std::string_view hint) {
    widgets::begin_page(id);
    ui::text_weak(hint);
    ImGui::Dummy(ImVec2(0, 12.0f));
}

void end() { widgets::end_page(); }

bool file_step(AppCtx& ctx, Paths& files, std::span<const files::FileKind> kinds, bool several) {
    step_title(1, ctx.i18n.t("wizard.step_files"));
    // Once files are chosen the compact list replaces the full one, leaving room for the later
    // steps.
    if (!files.empty()) return widgets::compact_list(ctx.i18n, files, kinds, several);
    return widgets::file_list(ctx.i18n, files, kinds, several);
}

bool start_button(AppCtx& ctx, std::string_view key, bool enabled) {
    return ui::primary_button(ctx.i18n.t(key), "task_start", enabled);
}

Outcome result_step(AppCtx& ctx, OutputsJob& job, bool& was_finished) {
    ImGui::Dummy(ImVec2(0, 24.0f));
    step_title(3, ctx.i18n.t("wizard.step_run"));
    // Read before the panel, which can complete the job during this frame; the page thereby
    // follows the result for one more frame after the end.
    was_finished = job.completed;
    switch (widgets::job_view::outputs_panel(ctx, job)) {
        case widgets::job_view::OutputsAction::StartOver:
            return Outcome::StartOver;
        case widgets::job_view::OutputsAction::Retry:
            return Outcome::Retry;
        case widgets::job_view::OutputsAction::None:
            break;
    }
    return Outcome::None;
}

void follow_cursor() { ImGui::SetScrollHereY(1.0f); }

}  // namespace detail

}  // namespace ovisto::desktop::screens::task
