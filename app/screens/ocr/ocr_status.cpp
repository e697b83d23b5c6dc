// The recognition screen's status bar (the file, what is running, unsaved edits, the page
// count) and the dialog that asks before edits are given up.
#include <imgui.h>
#include <imgui_internal.h>

#include "app/screens/ocr/ocr_screen.hpp"
#include "app/context/context.hpp"
#include "app/state/files.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/ocr_options.hpp"

namespace ovisto::desktop::screens::ocr {

namespace {

constexpr float kToolSide = 34.0f;
constexpr float kSpinner = 14.0f;

// One item of the right-hand group, in reading order.
struct Item {
    enum class Kind : std::uint8_t { Weak, Error, Spinner, Cancel, Retry };
    Kind kind;
    std::string text;
};

float item_width(const Item& item) {
    const ImGuiStyle& style = ImGui::GetStyle();
    switch (item.kind) {
        case Item::Kind::Spinner:
            return kSpinner;
        case Item::Kind::Cancel:
            return kToolSide;
        case Item::Kind::Retry:
            return ImGui::CalcTextSize(item.text.c_str()).x + style.FramePadding.x * 2;
        default:
            return ImGui::CalcTextSize(item.text.c_str()).x;
    }
}

}  // namespace

void OcrScreen::status_bar(AppCtx& ctx) {
    const I18n& t = ctx.i18n;
    const float row_top = ImGui::GetCursorPosY();
    const float line = ImGui::GetTextLineHeight();
    auto centre = [&](float h) { ImGui::SetCursorPosY(row_top + (kToolSide - h) * 0.5f); };
    centre(line);
    ui::text_weak(ui::icon_caption(0xE23A, path ? files::file_name(*path) : std::string()));
    const std::string dot = "·";

    std::vector<Item> items;
    items.push_back({Item::Kind::Weak, page_status(t)});
    if (document.has_unsaved_changes()) {
        items.push_back({Item::Kind::Weak, dot});
        items.push_back({Item::Kind::Weak, ui::icon_caption(0xE3B4, t.t("ocr.unsaved"))});
    }
    if (run) {
        items.push_back({Item::Kind::Weak, dot});
        items.push_back({Item::Kind::Weak, progress_text(t)});
        items.push_back({Item::Kind::Spinner, {}});
        items.push_back({Item::Kind::Cancel, {}});
    } else if (run_error) {
        // A run the user cancelled is no failure: said plainly, not in red.
        const bool cancelled = run_error->is(JobError::Kind::Cancelled);
        items.push_back({cancelled ? Item::Kind::Weak : Item::Kind::Error,
                         screens::ocr_options::recognition_error_text(ctx, *run_error)});
        if (!run_error->is(JobError::Kind::Cancelled))
            items.push_back({Item::Kind::Retry, ui::label_id(ui::icon_caption(0xE036, t.t("common.retry")), "ocr_retry")});
    } else if (transliterate_job) {
        items.push_back({Item::Kind::Spinner, {}});
        items.push_back({Item::Kind::Weak, std::string(t.t("ocr.transliterating"))});
    }

    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    float width = 0;
    for (const Item& item : items) width += item_width(item) + spacing;
    const float right = ImGui::GetWindowContentRegionMax().x;
    ImGui::SameLine();
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - width + spacing));
    bool first = true;
    for (const Item& item : items) {
        if (!first) ImGui::SameLine();
        first = false;
        switch (item.kind) {
            case Item::Kind::Weak:
                centre(line);
                ui::text_weak(item.text);
                break;
            case Item::Kind::Error:
                centre(line);
                ui::text_colored(item.text, theme::error_text());
                // The row may cut a long message: the whole text on hover.
                ui::hover_text(item.text);
                break;
            case Item::Kind::Spinner:
                centre(kSpinner);
                ui::spinner(kSpinner * 0.5f);
                break;
            case Item::Kind::Cancel:
                centre(kToolSide);
                if (widgets::sized_tool_button("ocr_cancel", ui::utf8(0xE4F6), t.t("job.cancel"),
                                               ImVec2(kToolSide, kToolSide), 18.0f, false) &&
                    run)
                    run->job.cancel();
                break;
            case Item::Kind::Retry:
                centre(ImGui::GetFrameHeight());
                if (ImGui::Button(item.text.c_str())) {
                    recognize(ctx, pages_without_text());
                    return;
                }
                break;
        }
    }
}

void OcrScreen::confirm_dialog(AppCtx& ctx) {
    if (!pending_open) return;
    const I18n& t = ctx.i18n;
    enum class Outcome { None, Discard, Cancel } outcome = Outcome::None;
    {
        ui::Modal modal("ocr_discard", t.t("ocr.unsaved_title"), true,
                        ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar);
        if (modal.visible()) {
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420.0f);
            {
                ui::FontScope strong(ui::Family::Strong, 18.0f);
                ui::text(t.t("ocr.unsaved_title"));
            }
            ui::text_weak(t.t("ocr.unsaved_hint"));
            ImGui::PopTextWrapPos();
            ImGui::Dummy(ImVec2(420.0f, 12.0f));
            ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(theme::error_text()));
            const bool discard = ImGui::Button(ui::label_id(t.t("ocr.discard"), "ocr_discard_yes").c_str());
            ImGui::PopStyleColor();
            ImGui::SameLine();
            const bool cancel = ImGui::Button(ui::label_id(t.t("common.cancel"), "ocr_discard_no").c_str());
            if (discard) outcome = Outcome::Discard;
            else if (cancel || modal.closed_by_gesture()) outcome = Outcome::Cancel;
            if (outcome != Outcome::None) ImGui::CloseCurrentPopup();
        } else if (modal.closed_by_gesture()) {
            outcome = Outcome::Cancel;
        }
    }
    if (outcome == Outcome::Cancel) cancel_pending();
    if (outcome == Outcome::Discard) discard_and_perform(ctx);
}

}  // namespace ovisto::desktop::screens::ocr
