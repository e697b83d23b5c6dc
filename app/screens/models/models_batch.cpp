// "Download all": the size probe, the confirmation dialog and the status strip that follows
// the batch and the failed downloads.
#include <algorithm>

#include <imgui.h>

#include "app/screens/models/models.hpp"
#include "app/context/context.hpp"
#include "app/state/files.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/layout.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::desktop::screens::models {

namespace {

constexpr char32_t kIconCancel = 0xE4F6;
constexpr char32_t kIconFailed = 0xE4E2;
constexpr char32_t kIconRetry = 0xE036;

// Invisible spacer: it uses up height in the layout and draws nothing.
void space(float points) { ImGui::Dummy(ImVec2(0.0f, points)); }

// A bar of the given height over the whole row, filled with the accent colour.
void strip_bar(float fraction, float height) {
    // The corner is read before Dummy, because Dummy reserves the row and moves the cursor on; the
    // draw list calls below paint without taking any layout space.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    ImGui::Dummy(ImVec2(width, height));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 max(min.x + width, min.y + height);
    draw->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_FrameBg), height * 0.5f);
    // At zero the bar shows the empty track alone. The clamp keeps a fraction such as 1.2 inside
    // the track.
    if (fraction > 0.0f)
        draw->AddRectFilled(min, ImVec2(min.x + width * std::clamp(fraction, 0.0f, 1.0f), max.y),
                            ui::to_u32(theme::current().accent), height * 0.5f);
}

}  // namespace

// --- wording and arithmetic

std::string batch_size_text(const I18n& i18n, const SizeList& sizes) {
    // Sizes of 10, missing and 5 give a sum of 15 and the estimate wording, since the sum is then
    // a lower bound. An empty list gives 0 with the plain wording.
    std::uint64_t sum = 0;
    bool missing = false;
    for (const auto& [code, size] : sizes) {
        if (!size) {
            missing = true;
            continue;
        }
        // Saturating: a hostile server cannot wrap the total around.
        sum = *size > UINT64_MAX - sum ? UINT64_MAX : sum + *size;
    }
    return i18n.tf(missing ? "models.batch_size_estimate" : "models.batch_size",
                   {{"size", files::human_size(i18n, sum)}});
}

std::map<std::string, std::uint64_t> size_map(std::string_view variant, const SizeList& sizes) {
    std::map<std::string, std::uint64_t> out;
    // A missing size gets no key at all, so it can't be mistaken for a download of zero bytes. If
    // a code occurs twice, the later known size wins.
    for (const auto& [code, size] : sizes)
        if (size) out.insert_or_assign(rec::update_key(code, variant), *size);
    return out;
}

std::string batch_amount(const I18n& i18n, const BatchProgress& p) {
    if (!p.sizes_known) return files::human_size(i18n, p.bytes_done);
    return files::human_size(i18n, p.bytes_done) + " / " + files::human_size(i18n, p.bytes_total);
}

float batch_fraction(const BatchProgress& p) {
    // 30 of 120 bytes gives 0.25. With no byte total, 1 finished member of 4 gives the same 0.25,
    // and the max turns an empty batch into 0 / 1. With some sizes missing, the bytes done can
    // exceed the known total, say 80 of 50; the clamp then holds the bar at full.
    double f = p.bytes_total != 0 ? double(p.bytes_done) / double(p.bytes_total)
                                  : double(p.done) / double(std::max<std::size_t>(p.total, 1));
    return float(std::clamp(f, 0.0, 1.0));
}

std::string download_all_label(const I18n& i18n, std::string_view filter, std::size_t count) {
    // A filter of blanks counts as no search, so it keeps the plain label.
    const bool searching = !trim(filter).empty();
    return i18n.tf(searching ? "models.download_all_shown" : "models.download_all", {{"count", std::to_string(count)}});
}

float row_fraction(const std::optional<Progress>& progress) {
    // Leaving early on a zero total also keeps the division below defined.
    if (!progress || progress->total == 0) return 0.0f;
    return float(std::clamp(double(progress->done) / double(progress->total), 0.0, 1.0));
}

// --- the confirmation

void ModelsScreen::ask_batch(AppCtx& ctx, std::vector<ModelRequest> requests) {
    // Without a job system no probe can run, so batch is left as it was and no new dialog opens.
    if (!ctx.jobs) return;
    std::vector<std::string> codes;
    codes.reserve(requests.size());
    // The codes are copied out first, because the requests themselves move into the confirmation
    // below.
    for (const ModelRequest& r : requests) codes.push_back(r.code);
    // A probe that cannot learn a size leaves it out; the probe itself never fails.
    auto job = ctx.jobs->spawn([kit = ctx.kit(), codes = std::move(codes), v = variant](JobContext&) -> Result<SizeList> {
        // The job works on its own kit, codes and variant, captured by value, so later changes to
        // the screen's fields don't reach it.
        return kit.models().remote_sizes(codes, v);
    });
    // An earlier confirmation's probe runs to its end unobserved.
    batch.reset();
    // An engaged batch is what makes batch_dialog draw; the requests wait here until answer_batch
    // takes them.
    batch.emplace(BatchConfirm{std::move(job), std::move(requests)});
}

void ModelsScreen::answer_batch(AppCtx& ctx, BatchAnswer answer) {
    if (!batch || answer == BatchAnswer::Open) return;
    // The confirmation is moved out and cleared before anything is carried out, so one answer is
    // acted on once and the dialog is gone in the next frame.
    BatchConfirm taken = std::move(*batch);
    batch.reset();
    if (answer == BatchAnswer::Cancel) {
        taken.job.token.cancel();
        return;
    }
    SizeList none;
    // Start may come before the probe has finished, or after it failed. The empty list then stands
    // in, the size map is empty, and the batch starts without known sizes.
    const SizeList& sizes = taken.job.completed && taken.job.result && taken.job.result->has_value()
                                ? **taken.job.result
                                : none;
    ctx.model_downloads.start_batch(taken.requests, size_map(variant, sizes));
    if (ctx.jobs) ctx.model_downloads.pump(ctx.kit(), *ctx.jobs);
}

void ModelsScreen::batch_dialog(AppCtx& ctx) {
    if (!batch) return;
    const I18n& t = ctx.i18n;
    // Polled before the result is read, so that a probe that has just finished shows its total in
    // this frame.
    batch->job.poll();
    // Null while the probe runs and also when it gave no value; the dialog shows the spinner in
    // both cases. The pointer looks into batch, so it ends with it.
    const SizeList* sizes =
        batch->job.completed && batch->job.result && batch->job.result->has_value() ? &**batch->job.result : nullptr;
    BatchAnswer answer = BatchAnswer::Open;
    {
        ui::Modal modal("models_batch", t.t("models.batch_title"), true,
                        ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar);
        if (modal.visible()) {
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 440.0f);
            // An empty item as wide as the wrap width holds the auto-sized window at 440,
            // whichever texts are shown.
            ImGui::Dummy(ImVec2(440.0f, 0.0f));
            {
                ui::FontScope title(ui::Family::Strong, 20.0f);
                ui::text(t.t("models.batch_title"));
            }
            ui::text_wrapped(t.tf("models.batch_body", {{"count", std::to_string(batch->requests.size())}}));
            if (!sizes) {
                ui::spinner(7.0f);
                ImGui::SameLine();
                ui::text_weak(t.t("models.batch_sizing"));
            } else {
                ui::FontScope strong(ui::Family::Strong, 16.0f);
                ui::text(batch_size_text(t, *sizes));
            }
            widgets::hint(t.t("common.needs_internet"));
            space(24.0f);
            // Offered while the sizes are still being fetched too. The click is just noted here
            // and carried out after the modal's scope.
            if (ui::primary_button(t.t("models.batch_start"), "batch_start")) answer = BatchAnswer::Start;
            ImGui::SameLine();
            if (ImGui::Button(ui::label_id(t.t("common.cancel"), "batch_cancel").c_str())) answer = BatchAnswer::Cancel;
            if (answer != BatchAnswer::Open) ImGui::CloseCurrentPopup();
            ImGui::PopTextWrapPos();
        }
        // Checked outside the visible branch, and it overrides a button's answer from the same
        // frame.
        if (modal.closed_by_gesture()) answer = BatchAnswer::Cancel;
    }
    // Comes last because the drawing above still reads batch, which any answer but Open clears.
    answer_batch(ctx, answer);
}

// --- the status strip

void ModelsScreen::batch_status(AppCtx& ctx, const std::optional<BatchProgress>& progress, std::size_t failures) {
    // Failures alone keep the strip on screen after the batch itself has ended.
    if (!progress && failures == 0) return;
    const I18n& t = ctx.i18n;
    const theme::Palette& p = theme::current();
    ui::Card card(18.0f, 10.0f, p.window_fill, p.border);
    if (progress) {
        // The group makes the spinner and text one item, so the SameLine after it continues from
        // the whole.
        ImGui::BeginGroup();
        ImGui::AlignTextToFramePadding();
        ui::spinner(7.0f);
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ui::text(t.tf("models.batch_progress", {{"done", std::to_string(progress->done)},
                                                {"total", std::to_string(progress->total)},
                                                {"bytes", batch_amount(t, *progress)}}));
        ImGui::EndGroup();
        ImGui::SameLine();
        {
            ui::RightToLeft right("batch_cancel_all");
            right.next();
            if (ImGui::Button(ui::label_id(ui::icon_caption(kIconCancel, t.t("models.cancel_all")), "cancel_all").c_str()))
                ctx.model_downloads.cancel_all();
        }
        space(6.0f);
        strip_bar(batch_fraction(*progress), 8.0f);
    }
    if (failures > 0) {
        if (progress) space(8.0f);
        ImGui::AlignTextToFramePadding();
        const std::string failed =
            t.plural("models.failed_count", static_cast<std::int64_t>(failures), {{"count", std::to_string(failures)}});
        ui::text_colored(ui::icon_caption(kIconFailed, failed), theme::error_text());
        ImGui::SameLine();
        if (ImGui::Button(ui::label_id(ui::icon_caption(kIconRetry, t.t("models.retry_failed")), "retry_failed").c_str())) {
            ctx.model_downloads.retry_failed();
            if (ctx.jobs) ctx.model_downloads.pump(ctx.kit(), *ctx.jobs);
        }
        // Internet is the cure only when no connection was made; a damaged file or a
        // service's error says what it was.
        const JobError* cause = nullptr;
        // The first failure in the map's order that had a connection supplies the text. With one
        // entry offline and one damaged, the damaged one is explained, wherever it stands. The
        // pointer is used in this frame only.
        for (const auto& [key, failure] : ctx.model_downloads.failures) {
            if (!failure.second.no_connection()) {
                cause = &failure.second;
                break;
            }
        }
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        if (cause) {
            // Zero makes ImGui wrap at the right edge of the window, so a long error text doesn't
            // run out of the card.
            ImGui::PushTextWrapPos(0.0f);
            ui::text_weak(ctx.error_text(*cause));
            ImGui::PopTextWrapPos();
        } else {
            ui::text_weak(t.t("common.needs_internet"));
        }
    }
}

}  // namespace ovisto::desktop::screens::models
