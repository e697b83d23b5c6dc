// The PDF component banner: shown while neither the resources nor the data folder holds the
// library, it offers the download and shows its progress; and the header's indicator of a
// running offline-model download.
#include <cmath>

#include <imgui.h>

#include "app/shell/app.hpp"
#include "app/state/files.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/job_view.hpp"
#include "core/recognition/pdfium.hpp"

namespace ovisto::desktop::app {

namespace {

constexpr char32_t kBannerIcon = 0xE2CE;    // info
constexpr char32_t kDownloadIcon = 0xE20C;  // download-simple

void space(float height) { ImGui::Dummy(ImVec2(0.0f, height)); }

}  // namespace

// Dismissal is tested first, so it hides the banner even while a job is held. Otherwise a held job
// keeps it up without looking for the folder: pdfium_banner has to run once more after completion
// to collect the result and drop the handle.
bool OvistoApp::pdfium_banner_visible() const {
    if (pdfium_dismissed) return false;
    return pdfium_job.has_value() || !find_pdfium_dir(ctx_->paths);
}

void OvistoApp::start_pdfium_download() {
    // Without a job runner a click on the download button changes nothing. The closure owns its
    // own kit, obtained here on the calling thread, so the job body does not reach back through
    // ctx_.
    if (!ctx_->jobs) return;
    // A second click replaces the handle; the first job ends on its own.
    pdfium_job.emplace(ctx_->jobs->spawn([kit = ctx_->kit()](JobContext& job) -> Result<std::filesystem::path> {
        return kit.models().ensure_pdfium(kit.paths.pdfium(), job);
    }));
}

void OvistoApp::pdfium_banner() {
    const I18n& t = ctx_->i18n;
    space(8.0f);
    if (pdfium_job) {
        pdfium_job->poll();
        if (!pdfium_job->completed) {
            ui::text(t.t("pdf_component.downloading"));
            widgets::job_view::progress_labeled(t, *pdfium_job, std::nullopt);
            space(8.0f);
            return;
        }
        // The result is moved out before the reset, because resetting the optional destroys the
        // handle that holds it. From then on pdfium_banner_visible goes by the folder again, so a
        // failed download brings the offer back. The rest of this frame still draws the offer.
        std::optional<JobResult<std::filesystem::path>> result = std::move(pdfium_job->result);
        pdfium_job.reset();
        if (result && result->has_value()) {
            ctx_->notify(Toast::Kind::Success, "pdf_component.ready");
        } else if (result) {
            ctx_->report(result->error());
        }
    }
    const bool dark = theme::current().dark;
    // ImVec4 takes channels from 0 to 1, hence the division: 0x60 is 96, and 96 / 255 is about
    // 0.38.
    const ImVec4 accent = dark ? ImVec4(0x60 / 255.0f, 0x9C / 255.0f, 0xFA / 255.0f, 1.0f)
                               : ImVec4(0x25 / 255.0f, 0x63 / 255.0f, 0xEB / 255.0f, 1.0f);
    ImGui::AlignTextToFramePadding();
    {
        ui::FontScope icon(ui::Family::Proportional, 20.0f);
        ImGui::TextColored(accent, "%s", ui::utf8(kBannerIcon).c_str());
    }
    ImGui::SameLine();
    {
        ui::FontScope strong(ui::Family::Strong, 16.0f);
        ImGui::AlignTextToFramePadding();
        ui::text(t.t("pdf_component.missing"));
    }
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ui::text_weak(t.t("pdf_component.missing_hint"));
    ImGui::SameLine();
    const std::string size = files::human_size(t, models::PdfiumPin::of_build().archive_size);
    const std::string download = ui::utf8(kDownloadIcon) + "  " + t.tf("pdf_component.download", {{"size", size}});
    if (ImGui::Button(ui::label_id(download, "pdfium_download").c_str())) start_pdfium_download();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(t.t("common.needs_internet")).c_str());
    ImGui::SameLine();
    if (ImGui::Button(ui::label_id(t.t("common.later"), "pdfium_later").c_str())) pdfium_dismissed = true;
    space(8.0f);
}

std::string download_percent(const std::optional<Progress>& progress) {
    if (!progress || progress->total == 0) return {};
    const double share = static_cast<double>(progress->done) / static_cast<double>(progress->total);
    return std::to_string(static_cast<long long>(std::llround(share * 100.0))) + "%";
}

bool download_indicator(AppCtx& ctx) {
    // This test has to come before the job is dereferenced on the next line.
    if (!ctx.offline.job_running()) return false;
    const std::string percent = download_percent(ctx.offline.job->first.progress);
    bool clicked = false;
    // The group turns the spinner and the text into one item, so the click and hover tests after
    // EndGroup cover both and the gap between them.
    ImGui::BeginGroup();
    ui::spinner(7.0f, 2.0f);
    ImGui::SameLine();
    {
        ui::FontScope small(ui::Family::Proportional, 12.5f);
        ui::text(ui::utf8(kDownloadIcon) + "  " + percent);
    }
    ImGui::EndGroup();
    if (ImGui::IsItemClicked()) clicked = true;
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s", std::string(ctx.i18n.t("languages.manage")).c_str());
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    // The percentage keeps moving while nothing else asks for a frame.
    ui::host().repaint->request_after(std::chrono::milliseconds(500));
    return clicked;
}

}  // namespace ovisto::desktop::app
