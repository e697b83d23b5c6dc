// The papers screen after a request: the progress card with its result buttons, the
// history list with its actions and the delete confirmation, and the hand-off of one file
// to the user.
#include <imgui.h>

#include <algorithm>
#include <cctype>

#include "app/screens/papers.hpp"
#include "app/context/context.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/file_picker.hpp"
#include "app/widgets/home_cards.hpp"
#include "app/widgets/usage_bar.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::desktop::screens::papers {

using ::ovisto::papers::TaskStatus;
using ::ovisto::papers::unfinished;
namespace core_papers = ::ovisto::papers;
namespace centre = ::ovisto::desktop::papers;

namespace {

constexpr ui::Rgba kCompleted = ui::rgb(22, 163, 74);
constexpr ui::Rgba kFailed = ui::rgb(220, 38, 38);

// ImGui puts its own spacing after every item, so that much is taken off the height: with a
// spacing of 8, gap(12) adds an item 4 high. For gap(6) the difference is negative and is held at
// 0.
void gap(float points) { ImGui::Dummy(ImVec2(0, std::max(0.0f, points - ImGui::GetStyle().ItemSpacing.y))); }

// Works byte by byte and is meant for ASCII such as "docx" to "DOCX". The cast to unsigned char is
// needed because toupper is undefined for negative values.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Joins the kind's core key to a fixed prefix, so each kind drawn here needs a text under the
// resulting name.
std::string kind_name_key(PaperKind kind) { return "papers.kind_" + std::string(core_papers::key(kind)); }

// The title of a generation: the task's when it is not blank, else the topic.
std::string_view generation_title(const Generation& g) {
    // Returns a view into the generation, valid only as long as that record is unchanged.
    if (g.state && !trim(g.state->title).empty()) return g.state->title;
    return g.topic;
}

}  // namespace

// Draws the card from the status alone: elapsed time and progress while unfinished, result buttons
// once completed, the service's error text when failed. Button presses go on to deliver,
// retry_download or start_over.
void PapersScreen::progress(AppCtx& ctx, const Generation& g, Clock::time_point now) {
    const auto& t = ctx.i18n;
    const auto& p = theme::current();
    const TaskStatus status = g.status();
    // An own copy, as the view points into g.
    const std::string title(generation_title(g));
    {
        ui::Card card(18.0f, 10.0f, p.window_fill, p.border);
        {
            ui::FontScope icon(ui::Family::Proportional, 26.0f);
            ui::text_colored(ui::utf8(kind_icon(g.kind)), widgets::accent(p.dark));
        }
        ImGui::SameLine();
        ImGui::BeginGroup();
        {
            ui::FontScope strong(ui::Family::Strong, 17.0f);
            ui::text_wrapped(title);
        }
        widgets::hint(t.t(kind_name_key(g.kind)));
        ImGui::EndGroup();
        gap(12);

        if (unfinished(status)) {
            // A still mark: an animated one would repaint every frame for minutes, where the
            // card's once-a-second repaint is enough.
            ui::text_colored(ui::utf8(0xEB44), widgets::accent(p.dark));
            ImGui::SameLine();
            ui::text(t.t(status == TaskStatus::Pending ? "papers.status_pending" : "papers.status_processing"));
        } else if (status == TaskStatus::Completed) {
            ui::text_colored(t.t("papers.status_completed"), kCompleted);
        } else {
            ui::text_colored(t.t("papers.status_failed"), kFailed);
        }
        // The count is left out while it is zero.
        if (g.state && g.state->parts > 0) {
            ImGui::SameLine();
            ui::text_weak(t.tf(g.kind == PaperKind::Slides ? "papers.parts_slides" : "papers.parts_sections",
                               {{"count", std::to_string(g.state->parts)}}));
        }
        if (unfinished(status)) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - g.started);
            widgets::hint(t.tf("papers.elapsed", {{"time", elapsed_text(elapsed)}}));
            widgets::hint(t.t("papers.slow_hint"));
            // One frame when the shown second changes, not a second after whatever frame this is.
            const auto turn = g.started + std::max(elapsed, std::chrono::seconds(0)) + std::chrono::seconds(1);
            // Example: started at 0 s and drawn at 12.3 s, the card shows 00:12, the turn is at 13
            // s and the repaint is asked for in 700 ms. Rounding up matters, since a frame just
            // before the turn would draw the same second again. The lower bound of zero covers a
            // now that lies before the start.
            ui::host().repaint->request_after(std::chrono::ceil<std::chrono::milliseconds>(turn - now));
        }
        if (g.state) {
            // Progress is optional even when a state has arrived; without it no bar is drawn.
            if (unfinished(status) && g.state->progress) {
                gap(6);
                widgets::usage_bar(widgets::accent(p.dark), ImGui::GetContentRegionAvail().x, *g.state->progress);
            } else if (status == TaskStatus::Failed && !g.state->error.empty()) {
                widgets::hint(g.state->error);
            }
        }
        gap(12);

        bool again = false;
        if (status == TaskStatus::Completed) {
            // The centre runs one download at a time and ignores a second request, so the buttons
            // stay visible but disabled meanwhile.
            const bool idle = !center.download_job.running();
            ImGui::BeginDisabled(!idle);
            for (PaperFormat format : result_formats(g.kind)) {
                const std::string f = upper(centre::format_text(format));
                ImGui::PushID(static_cast<int>(format));
                // The press is kept in a variable so that the button's place is recorded before
                // the download is started.
                const bool open = ImGui::Button(ui::icon_caption(0xE5DE, t.tf("papers.open", {{"format", f}})).c_str());
                ui::remember_place("papers_open_" + std::string(centre::format_text(format)));
                if (open) deliver(ctx, g.task_id, title, format, Delivery::Open);
                ImGui::SameLine();
                if (ImGui::Button(ui::icon_caption(0xE20C, t.tf("papers.save", {{"format", f}})).c_str()))
                    deliver(ctx, g.task_id, title, format, Delivery::Save);
                // Leaves the line open after every button, so the next format, the spinner and the
                // button for a new paper continue on the same row.
                ImGui::SameLine();
                ImGui::PopID();
            }
            ImGui::EndDisabled();
            if (!idle) {
                ui::spinner();
                ImGui::SameLine();
            }
            // The failure may belong to another paper, hence the id comparison. It is hidden while
            // a download runs and, as deliver clears the record, is gone once a retry has started.
            if (idle && center.download_failure && center.download_failure->task_id == g.task_id) {
                // Ends the row that the last SameLine above left open.
                ImGui::NewLine();
                ui::text_colored(ctx.error_text(center.download_failure->error), kFailed);
                // The button comes first in the condition so that it is drawn even without an
                // account or job runner; the pointers must be checked before Env binds references
                // to them.
                if (ImGui::Button(ui::label_id(t.t("papers.retry"), "papers-download-retry").c_str()) && ctx.account &&
                    ctx.jobs)
                    center.retry_download(PapersCenter::Env{*ctx.account, *ctx.jobs, ctx.settings.account});
                ImGui::SameLine();
            }
        }
        if (!unfinished(status))
            again = ImGui::Button(ui::label_id(ui::icon_caption(0xE3D4, t.t("papers.new")), "papers-new").c_str());
        // Handled after everything else on the card: start_over resets the centre's generation,
        // and g may refer to that very record, so g must not be read below this point.
        if (again) {
            center.start_over();
            request.reset();
        }
    }
    gap(12);
}

// Settles the target path first and then only starts the download. The outcome arrives later
// through the centre's poll, as an Opened or Saved event or as a failure.
void PapersScreen::deliver(AppCtx& ctx, const std::string& task_id, std::string_view title, PaperFormat format,
                           Delivery delivery) {
    if (!ctx.account || !ctx.jobs) return;
    // The same name serves as the suggestion in the save dialog and as the file name in the cache.
    const std::string name = centre::file_name(title, ctx.i18n.t("papers.file_fallback"), format);
    std::filesystem::path target;
    if (delivery == Delivery::Save) {
        const widgets::FileKind kinds[] = {format == PaperFormat::Pdf ? widgets::FileKind::Pdf
                                                                      : widgets::FileKind::Office};
        auto chosen = widgets::save_dialog(widgets::dialog(ctx.i18n, kinds), name);
        // No file was chosen, so nothing is started and nothing is reported.
        if (!chosen) return;
        target = std::move(*chosen);
    } else {
        // Opening uses a path in the cache built from the task id. An id or name that cannot be
        // one path component is shown as an error and no download starts.
        auto at = PapersCenter::open_target(ctx.paths.cache, task_id, name);
        if (!at) {
            ctx.fail(at.error().display());
            return;
        }
        target = std::move(*at);
    }
    center.deliver(PapersCenter::Env{*ctx.account, *ctx.jobs, ctx.settings.account}, task_id, format, delivery,
                   std::move(target));
}

void PapersScreen::history(AppCtx& ctx) {
    const auto& t = ctx.i18n;
    widgets::section_title(t.t("papers.history"));
    gap(6);
    // No list yet is different from an empty list: only the latter shows the text that there are
    // no papers.
    if (!center.history) {
        // Only while a read is under way: a failed one must not keep the frames coming.
        if (center.history_job.running()) ui::spinner();
        return;
    }
    if (center.history->items.empty()) {
        widgets::hint(t.t("papers.history_empty"));
        return;
    }
    // A deletion blocks the rows as well as a download does, so no row can be acted on while one
    // of them is about to disappear.
    const bool idle = !center.download_job.running() && !center.delete_job.running();
    const ui::Rgba accent = widgets::accent(theme::current().dark);
    // A copy: an action may change the list.
    const std::vector<core_papers::HistoryItem> items = center.history->items;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        const auto kind = item.kind();
        // An entry whose kind is not recognised is left out of the list.
        if (!kind) continue;
        // Each row offers one format only: slides as PPTX, every other kind as DOCX.
        const PaperFormat format = kind == PaperKind::Slides ? PaperFormat::Pptx : PaperFormat::Docx;
        const std::string f = upper(centre::format_text(format));
        widgets::home_cards::ListRow row{ui::utf8(kind_icon(*kind)), item.display_title(),
                                         std::string(t.t(kind_name_key(*kind))),
                                         std::string(history_date(item.created_at)), accent, idle};
        // The order matters: the code below recognises the buttons by index, 0 to open, 1 to save
        // and 2 to delete, so both places must change together.
        const widgets::home_cards::RowButton buttons[] = {
            {ui::utf8(0xE5DE), t.tf("papers.open", {{"format", f}}), idle},
            {ui::utf8(0xE20C), t.tf("papers.save", {{"format", f}}), idle},
            {ui::utf8(0xE4A6), std::string(t.t("papers.delete")), idle},
        };
        // All rows share one name, so the index is what gives each its own ImGui id.
        ImGui::PushID(static_cast<int>(i));
        const auto outcome = widgets::home_cards::list_row("papers-history-row", row, buttons);
        ImGui::PopID();
        // Rows are still drawn while a job runs, but whatever they report is ignored.
        if (!idle) continue;
        if (outcome.button == std::size_t{2}) {
            // Nothing is deleted yet; this only makes delete_prompt ask.
            confirm_delete = PendingDelete{item.id, item.display_title()};
        } else if (outcome.button == std::size_t{1}) {
            deliver(ctx, item.task_id, item.display_title(), format, Delivery::Save);
        } else if (outcome.button == std::size_t{0} || outcome.clicked) {
            deliver(ctx, item.task_id, item.display_title(), format, Delivery::Open);
        }
    }
}

// confirm_delete doubles as the open state of the dialog: history sets it, and every way out of
// the dialog resets it.
void PapersScreen::delete_prompt(AppCtx& ctx) {
    if (!confirm_delete) return;
    const auto& t = ctx.i18n;
    static constexpr const char* kId = "papers-delete-confirm";
    ui::Modal modal(kId, t.t("papers.delete_title"), true);
    if (!modal.visible()) {
        confirm_delete.reset();
        return;
    }
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 26.0f);
    ui::text(t.tf("papers.delete_body", {{"title", confirm_delete->title}}));
    ImGui::PopTextWrapPos();
    gap(12);
    if (modal.closed_by_gesture()) {
        confirm_delete.reset();
        return;
    }
    bool close = false;
    // Must be matched by the pop below, so a press only sets close and does not return from
    // between the two.
    ImGui::PushStyleColor(ImGuiCol_Button, ui::to_vec4(kFailed));
    if (ImGui::Button(ui::label_id(ui::icon_caption(0xE4A6, t.t("papers.delete")), "papers-delete-yes").c_str())) {
        // Without an account or job runner the dialog still closes, but no deletion is started.
        if (ctx.account && ctx.jobs)
            center.delete_entry(PapersCenter::Env{*ctx.account, *ctx.jobs, ctx.settings.account}, confirm_delete->id);
        close = true;
    }
    ImGui::PopStyleColor();
    ImGui::SameLine();
    if (ImGui::Button(ui::label_id(t.t("common.cancel"), "papers-delete-no").c_str())) close = true;
    if (close) {
        // Has to run while the modal is still in scope, as ImGui closes the popup being drawn. The
        // record is reset last because the title and id above are read from it.
        ImGui::CloseCurrentPopup();
        confirm_delete.reset();
    }
}

}  // namespace ovisto::desktop::screens::papers
