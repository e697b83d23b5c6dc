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

// Draws one row with the file name on the left and a right-aligned group of state items, plus two
// blocks that appear only when needed: the text of a failed run and the discard question. The
// row's group is collected as a list first, so its total width is known before anything is placed.
// What appears depends on `run`, `run_error`, `transliterate_job` and `pending_open`. The error
// block only reports that retry was pressed and leaves the restart to its caller, while the dialog
// itself clears or performs the waiting action.
constexpr float kToolSide = 34.0f;
constexpr float kSpinner = 14.0f;

// One item of the right-hand group, in reading order.
struct Item {
    // Spinner and Cancel have fixed widths and leave `text` empty; only Weak is measured from its
    // text.
    enum class Kind : std::uint8_t { Weak, Spinner, Cancel };
    Kind kind;
    std::string text;
};

// These widths must agree with what `status_bar` draws for the same kind, or the group no longer
// ends at the right edge.
float item_width(const Item& item) {
    switch (item.kind) {
        case Item::Kind::Spinner:
            return kSpinner;
        case Item::Kind::Cancel:
            return kToolSide;
        default:
            return ImGui::CalcTextSize(item.text.c_str()).x;
    }
}

}  // namespace

void OcrScreen::status_bar(AppCtx& ctx) {
    const I18n& t = ctx.i18n;
    const float row_top = ImGui::GetCursorPosY();
    const float line = ImGui::GetTextLineHeight();
    // Offsets are taken from `row_top` each time, so they do not add up from item to item. The 14
    // point spinner in the 34 point row starts (34 − 14) / 2 = 10 below the top.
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
    // Only one of these branches adds items: a current run hides an earlier cancellation, and
    // either of them hides the alphabet conversion.
    if (run) {
        items.push_back({Item::Kind::Weak, dot});
        items.push_back({Item::Kind::Weak, progress_text(t)});
        items.push_back({Item::Kind::Spinner, {}});
        items.push_back({Item::Kind::Cancel, {}});
    } else if (run_error && run_error->is(JobError::Kind::Cancelled)) {
        // A run the user cancelled is no failure: said plainly, not in red. A failure is told
        // whole above the text (error_band).
        items.push_back({Item::Kind::Weak, screens::ocr_options::recognition_error_text(ctx, *run_error)});
    } else if (transliterate_job) {
        items.push_back({Item::Kind::Spinner, {}});
        items.push_back({Item::Kind::Weak, std::string(t.t("ocr.transliterating"))});
    }

    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    float width = 0;
    // Adds one spacing per item, which is one more than there are gaps; the start position below
    // gives it back. Widths 100, 14 and 34 with spacing 8 sum to 172, and the group starts at
    // right − 164.
    for (const Item& item : items) width += item_width(item) + spacing;
    const float right = ImGui::GetWindowContentRegionMax().x;
    ImGui::SameLine();
    // On a narrow window the maximum keeps the group from starting over the file name; it then
    // runs past the right edge instead.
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
        }
    }
}

bool OcrScreen::error_band(AppCtx& ctx) {
    // A cancelled run is left to the status bar, so the same error is not told twice.
    if (!run_error || run_error->is(JobError::Kind::Cancelled)) return false;
    ImGui::PushID("ocr_error");
    ImGui::Dummy(ImVec2(0, 6.0f));
    ImGui::Indent(12.0f);
    // The wrap position is window-local, hence the added cursor. The width never drops below 80:
    // with 60 available, 60 − 12 = 48 is raised to 80.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(ImGui::GetContentRegionAvail().x - 12.0f, 80.0f));
    ui::text_colored(screens::ocr_options::recognition_error_text(ctx, *run_error), theme::error_text());
    ImGui::PopTextWrapPos();
    const bool retry =
        ImGui::Button(ui::label_id(ui::icon_caption(0xE036, ctx.i18n.t("common.retry")), "ocr_retry").c_str());
    ImGui::Unindent(12.0f);
    ImGui::Dummy(ImVec2(0, 6.0f));
    ImGui::PopID();
    return retry;
}

void OcrScreen::confirm_dialog(AppCtx& ctx) {
    if (!pending_open) return;
    const I18n& t = ctx.i18n;
    // The answer is kept until the modal's scope has ended, so `pending_open` and the document do
    // not change while the dialog is being drawn.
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
            // Holds the auto-sized window at the same 420 points the text wraps at, even when the
            // texts are short.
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
            // A dismissal can also be reported when the dialog is not visible. Without this branch
            // the action would stay pending and the dialog would be submitted again next frame.
            outcome = Outcome::Cancel;
        }
    }
    if (outcome == Outcome::Cancel) cancel_pending();
    if (outcome == Outcome::Discard) discard_and_perform(ctx);
}

}  // namespace ovisto::desktop::screens::ocr
