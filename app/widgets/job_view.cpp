/*
 * Draws one background job inside its screen: progress with a cancel button, the error with a
 * retry button, or the list of files produced. outputs_panel polls the handle first and then picks
 * the view from completed and result, while the other functions draw from the state they are
 * handed. Clicks on retry and start over go back to the caller as return values, and cancel goes
 * straight to the job's token. Opening and revealing files goes through the context.
 */
#include "app/widgets/job_view.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/state/files.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/layout.hpp"
#include "app/ui/widgets.hpp"

namespace ovisto::desktop::widgets::job_view {

namespace {

// These code points lie in Unicode's private use area, so they show as icons only in a font that
// defines them there.
constexpr char32_t kIconCancel = 0xE4F6;
constexpr char32_t kIconRetry = 0xE036;
constexpr char32_t kIconDone = 0xE184;
constexpr char32_t kIconError = 0xE4E2;
constexpr char32_t kIconOpen = 0xE5DE;
constexpr char32_t kIconReveal = 0xE256;
constexpr char32_t kIconFile = 0xE23A;

ui::Rgba bar_colour() { return theme::current().accent; }

void space(float points) { ImGui::Dummy(ImVec2(0.0f, points)); }

// Height 10, the whole row; a fraction of 0 animates as a sliding segment.
void bar(float fraction) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    // Drawing on the draw list does not move the layout cursor, so the Dummy reserves the bar's
    // space for what follows.
    ImGui::Dummy(ImVec2(width, 10.0f));
    const ImVec2 max(min.x + width, min.y + 10.0f);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_FrameBg), 5.0f);
    const ImU32 fill = ui::to_u32(bar_colour());
    // Zero stands for both an unknown total and a job that has done nothing yet. Values above 1
    // are clamped, so done beyond total cannot draw past the row.
    if (fraction > 0.0f) {
        list->AddRectFilled(min, ImVec2(min.x + width * std::clamp(fraction, 0.0f, 1.0f), max.y), fill, 5.0f);
        return;
    }
    // A segment sweeping across in eight wait steps, then holding still.
    const float t = float(ui::wait_step("##wait-bar")) / 8.0f;
    const float segment = width * 0.3f;
    // With a width of 200 the segment is 60 wide: t = 0 puts it at -60, just out of sight on the
    // left, t = 0.5 at 70, and t = 1 at 200, just past the right end.
    const float x = min.x - segment + (width + segment) * t;
    // Clips the segment where it enters and leaves, since it starts and ends outside the bar.
    list->PushClipRect(min, max, true);
    list->AddRectFilled(ImVec2(x, min.y), ImVec2(x + segment, max.y), fill, 5.0f);
    list->PopClipRect();
}

}  // namespace

std::string progress_label(const I18n& i18n, std::uint64_t done, std::uint64_t total) {
    // An unknown total has no percentage, and returning here also keeps the division below from
    // dividing by zero.
    if (total == 0) return std::string(i18n.t("job.working"));
    // min(done, total) × 100 ÷ total without overflowing for totals near 2^64.
    const std::uint64_t shown = std::min(done, total);
    // The division drops the fraction: 2 of 3 gives 66, and 100 appears only once done reaches the
    // total.
    const auto percent = static_cast<std::uint64_t>((static_cast<unsigned __int128>(shown) * 100) / total);
    // The count is printed uncapped, so 12 of 10 still reads 12, beside 100 percent.
    return i18n.tf("job.progress", {{"done", std::to_string(done)},
                                    {"total", std::to_string(total)},
                                    {"percent", std::to_string(percent)}});
}

std::string progress_text(const I18n& i18n, const Progress& p) {
    if (!p.download) return progress_label(i18n, p.done, p.total);
    std::string text = i18n.tf("job.downloading_model", {{"name", p.label}});
    if (p.total != 0) text += " (" + files::human_size(i18n, p.total) + ")";
    return text;
}

namespace detail {

std::string progress_caption(const I18n& i18n, const std::optional<Progress>& progress, bool cancelling,
                             const std::optional<std::string>& label) {
    // Cancelling wins over the caller's label, and the label wins over the job's own progress, so
    // a cancel request is visible at once even on a screen with a fixed label.
    if (cancelling) return std::string(i18n.t("job.cancelling"));
    if (label) return *label;
    return progress ? progress_text(i18n, *progress) : std::string(i18n.t("job.working"));
}

void progress_block(const I18n& i18n, const std::optional<Progress>& progress, bool cancelling,
                    const std::optional<std::string>& label, const CancelToken& token) {
    float fraction = 0.0f;
    // Without progress or a total the fraction stays 0, which makes bar show the sliding segment.
    if (progress && progress->total != 0) fraction = float(progress->done) / float(progress->total);
    ImGui::BeginGroup();
    ui::spinner();
    ImGui::SameLine();
    ui::text(progress_caption(i18n, progress, cancelling, label));
    ImGui::EndGroup();
    bar(fraction);
    space(12.0f);
    // The flag is a copy taken before drawing, so a click on the button below cannot change it and
    // BeginDisabled and EndDisabled stay paired. The row shows the cancelling state from the next
    // frame on.
    if (cancelling) ImGui::BeginDisabled();
    if (ImGui::Button(
            ui::label_id(ui::icon_caption(kIconCancel, i18n.t("job.cancel")), "job_cancel").c_str())) {
        token.cancel();
    }
    if (cancelling) ImGui::EndDisabled();
}

void loading_row(const I18n& i18n) {
    ImGui::BeginGroup();
    ui::spinner();
    ImGui::SameLine();
    ui::text_weak(i18n.t("job.loading"));
    ImGui::EndGroup();
}

void error_line(const std::string& text) {
    // A wrap position of 0 wraps at the right edge of the window's content, so long error texts
    // break into lines.
    ImGui::PushTextWrapPos(0.0f);
    ui::text_colored(text, theme::error_text());
    ImGui::PopTextWrapPos();
}

}  // namespace detail

bool retry_button(AppCtx& ctx, const JobError& error) {
    // A cancelled job returns before anything is drawn, not even the gap.
    if (error.is(JobError::Kind::Cancelled)) return false;
    space(6.0f);
    const bool clicked = ImGui::Button(
        ui::label_id(ui::icon_caption(kIconRetry, ctx.i18n.t("common.retry")), "job_retry").c_str());
    if (error.no_connection()) {
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ui::text_weak(ctx.i18n.t("common.needs_internet"));
    }
    return clicked;
}

void finished(AppCtx& ctx, const std::vector<std::filesystem::path>& outputs) {
    {
        // The block ends the strong font before the file rows are drawn.
        ui::FontScope strong(ui::Family::Strong, 17.0f);
        ui::text_colored(ui::icon_caption(kIconDone, ctx.i18n.t("job.done")), theme::kSuccessText);
    }
    space(12.0f);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const std::filesystem::path& path = outputs[i];
        // Every row uses the same button ids, so the index keeps them apart, even for two equal
        // paths.
        ImGui::PushID(int(i));
        ImGui::AlignTextToFramePadding();
        ui::text(ui::utf8(kIconFile));
        ImGui::SameLine();
        ui::text(files::file_name(path));
        ui::hover_text(path.string());
        ImGui::SameLine();
        {
            ui::RightToLeft row("outputs_row");
            row.next();
            // ImGui builds the id only from the part starting at ###, so the button keeps its
            // identity when the translated caption changes.
            if (ImGui::Button(ui::icon_caption(kIconReveal, ctx.i18n.t("job.show_in_folder"))
                                  .append("###reveal")
                                  .c_str())) {
                ctx.reveal_path(path);
            }
            row.next();
            if (ImGui::Button(
                    ui::icon_caption(kIconOpen, ctx.i18n.t("job.open_file")).append("###open").c_str())) {
                ctx.open_path(path);
            }
        }
        ImGui::PopID();
    }
}

OutputsAction outputs_panel(AppCtx& ctx, JobHandle<std::vector<std::filesystem::path>>& handle) {
    // Polling comes first because completed and result decide everything drawn below.
    handle.poll();
    OutputsAction action = OutputsAction::None;
    const theme::Palette& p = theme::current();
    {
        // The block closes the card before the start-over button, which therefore sits underneath
        // it.
        ui::Card card(18.0f, 10.0f, p.window_fill, p.border);
        if (!handle.completed) {
            progress(ctx.i18n, handle);
        } else if (handle.result && handle.result->has_value()) {
            // The first star opens the optional, the second the successful outcome.
            finished(ctx, **handle.result);
        } else if (handle.result) {
            const JobError& error = handle.result->error();
            detail::error_line(ui::icon_caption(kIconError, ctx.error_text(error)));
            // After a cancelled job the error line still shows, but retry_button draws nothing and
            // returns false, leaving start over as the way on.
            if (retry_button(ctx, error)) action = OutputsAction::Retry;
        }
    }
    // Offered after success, failure and cancellation alike. It is checked last, so StartOver
    // would replace a Retry from the same frame.
    if (handle.completed) {
        space(12.0f);
        if (ui::primary_button(ctx.i18n.t("wizard.start_over"), "start_over"))
            action = OutputsAction::StartOver;
    }
    return action;
}

}  // namespace ovisto::desktop::widgets::job_view
