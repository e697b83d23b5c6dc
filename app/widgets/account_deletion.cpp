/*
 * Draws the deletion modal once per call and runs its request as a job. show() first lets
 * collect() take up a finished job, then draws the dialog and returns an action if the collected
 * answer, a button or a closing gesture produced one. The delete button calls start(), and the
 * answer comes back through collect() in a later call. Between calls, outcome and error hold the
 * last answer and decide which messages and extra buttons appear. The typed password stays in the
 * object until an answer or the destructor wipes it.
 */
#include "app/widgets/account_deletion.hpp"

#include <array>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/controls.hpp"
#include "app/ui/host.hpp"

#include "app/context/context.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/form.hpp"

namespace ovisto::desktop::widgets::account_deletion {

namespace {

constexpr char32_t kWarningGlyph = 0xE4E0;
constexpr char32_t kTrashGlyph = 0xE4A6;
constexpr ui::Rgba kDanger = ui::rgb(220, 38, 38);

// An empty item of zero width; the style's own item spacing is added to the given height.
void space(float points) { ImGui::Dummy(ImVec2(0.0f, points)); }

}  // namespace

// SignInAgain yields an empty key although it has a message, because show() picks that text
// itself. With no default label, a compiler that checks switches can point out an enumerator added
// later.
std::string_view outcome_key(DeletionOutcome outcome) {
    switch (outcome) {
        case DeletionOutcome::WrongPassword:
            return "deletion.wrong_password";
        case DeletionOutcome::ReauthRequired:
            return "deletion.reauth_required";
        case DeletionOutcome::Admin:
            return "deletion.admin";
        case DeletionOutcome::Unavailable:
            return "deletion.unavailable";
        case DeletionOutcome::Deleted:
        case DeletionOutcome::SignInAgain:
            break;
    }
    return {};
}

// Covers every way the dialog can go away with a password still typed in.
AccountDeletion::~AccountDeletion() { wipe_secret(password); }

// The title and the items are catalogue keys, translated here on each call.
void AccountDeletion::list(const I18n& i18n, std::string_view title, std::span<const std::string_view> items) {
    {
        ui::FontScope strong(ui::Family::Strong, 16.0f);
        ui::text(i18n.t(title));
    }
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4.0f));
    for (std::string_view key : items) {
        std::string line = "\u2022 ";
        line += i18n.t(key);
        ui::text_wrapped(line);
    }
    ImGui::PopStyleVar();
}

void AccountDeletion::start(AppCtx& ctx) {
    if (!ctx.account || !ctx.jobs) return;
    // The previous answer goes before the new request, so an old message does not stand beside the
    // spinner and the button's caption returns from retry to delete.
    outcome.reset();
    error.reset();
    auto clock = ctx.account->wall;
    // The job gets its own copies of the password and the clock, so editing or wiping the field
    // does not touch what is being sent.
    auto next = ctx.account->spawn_authorized(
        *ctx.jobs, ctx.settings.account,
        [typed = password, clock](const AccountClient& client, Session& s) mutable -> Result<DeletionOutcome> {
            Status reply = client.delete_account(s, typed, clock());
            // The job's copy is wiped as soon as the call returns, which is why the lambda is
            // mutable.
            wipe_secret(typed);
            return classify_deletion(std::move(reply));
        });
    if (!task.running()) task = std::move(next);
}

// Three layers are unpacked in order: no result yet, a job that failed, and a job that brought an
// outcome. Only Deleted makes this return an action.
std::optional<DeletionAction> AccountDeletion::collect(AppCtx& ctx) {
    std::optional<JobResult<DeletionOutcome>> got = task.poll();
    if (!got) return std::nullopt;
    // A failed job keeps the password and the confirmation, so the user can press the button again
    // without retyping.
    if (!*got) {
        error = ctx.error_text(got->error());
        return std::nullopt;
    }
    const DeletionOutcome o = **got;
    switch (o) {
        case DeletionOutcome::Deleted:
            wipe_secret(password);
            return DeletionAction::Finish;
        case DeletionOutcome::SignInAgain:
            // The server no longer takes this session: nothing was deleted, so nothing is
            // wiped; the user signs in again and confirms once more.
            outcome = o;
            return std::nullopt;
        case DeletionOutcome::WrongPassword:
            wipe_secret(password);
            outcome = o;
            return std::nullopt;
        // The remaining outcomes leave the password in place; after Unavailable a retry sends the
        // same one again.
        default:
            outcome = o;
            return std::nullopt;
    }
}

std::optional<DeletionAction> AccountDeletion::show(AppCtx& ctx) {
    const I18n& t = ctx.i18n;
    std::optional<DeletionAction> result = collect(ctx);
    // Taken once, after the collection: start() below can change busy() in the middle of the
    // frame, and the controls should agree on one value.
    const bool was_busy = busy();

    const std::string title = ui::icon_caption(kWarningGlyph, t.t("deletion.title"));
    // The popup opens itself whenever show() is called, and nothing here closes it; the owner ends
    // the dialog by acting on the returned value.
    if (!ImGui::IsPopupOpen("###account_deletion")) ImGui::OpenPopup("###account_deletion");
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    bool gesture = false;
    if (ImGui::BeginPopupModal("###account_deletion", nullptr,
                               ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar)) {
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        // While another modal lies on top, clicks and Escape belong to that one and must not close
        // this dialog.
        if (ImGui::GetTopMostPopupModal() == window) {
            // ImGui modals do not close on an outside click, so it is detected by hand. A click
            // made while an item is still active, such as the password field being edited, does
            // not count.
            const bool outside = ImGui::IsMouseClicked(0) && !window->Rect().Contains(ImGui::GetIO().MousePos) &&
                                 !ImGui::IsAnyItemActive();
            gesture = outside || ui::consume_key(ImGuiKey_Escape);
        }
        // The window sizes itself to its content, so this empty item holds its width at no less
        // than kContentWidth.
        ImGui::Dummy(ImVec2(kContentWidth, 0.0f));
        {
            ui::FontScope strong(ui::Family::Strong, 20.0f);
            ui::text_colored(title, kDanger);
        }
        hint(t.t("deletion.intro"));
        space(12.0f);
        // Half the work area, but at least 60. A work height of 400 gives a list 200 high; a
        // height of 700 gives 350, which the child below cuts to 280.
        const float max_list = std::max(60.0f, viewport->WorkSize.y * 0.5f);
        ImGui::SetNextWindowSizeConstraints(ImVec2(kContentWidth, 0.0f), ImVec2(kContentWidth, max_list));
        if (ImGui::BeginChild("deletion_lists", ImVec2(kContentWidth, std::min(max_list, 280.0f)), false)) {
            const std::array<std::string_view, 5> deleted = {"deletion.deleted_access", "deletion.deleted_profile",
                                                             "deletion.deleted_translations", "deletion.deleted_documents",
                                                             "deletion.deleted_bot"};
            list(t, "deletion.deleted_title", deleted);
            space(6.0f);
            const std::array<std::string_view, 1> kept = {"deletion.kept_counters"};
            list(t, "deletion.kept_title", kept);
            space(6.0f);
            hint(t.t("deletion.local"));
        }
        // ImGui requires EndChild even when BeginChild returned false, so it stands outside the
        // condition.
        ImGui::EndChild();
        if (link(t.t("deletion.more"), "deletion_more")) ctx.open_deletion_page();
        space(12.0f);
        ui::checkbox(ui::label_id(t.t("deletion.confirm"), "deletion_confirm").c_str(), &confirm);
        space(6.0f);
        const std::string placeholder(t.t("deletion.password_hint"));
        (void)form::text_field("deletion_password", {std::nullopt, password, placeholder, &reveal});
        space(12.0f);

        const char* main_key = outcome == DeletionOutcome::Unavailable ? "deletion.retry" : "deletion.delete";
        ImGui::PushStyleColor(ImGuiCol_Button, ui::to_vec4(kDanger));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::to_vec4(ui::rgb(239, 68, 68)));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui::to_vec4(ui::rgb(185, 28, 28)));
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
        // An empty password does not block the button, since right after a sign-in none is needed.
        ImGui::BeginDisabled(!confirm || was_busy);
        const bool pressed =
            ImGui::Button(ui::label_id(ui::icon_caption(kTrashGlyph, t.t(main_key)), "deletion_delete").c_str());
        ui::remember_place("deletion_delete");
        ImGui::EndDisabled();
        ImGui::PopStyleColor(4);
        // start() resets outcome and error at once, so the sign-in button and the messages below
        // already vanish in this frame.
        if (pressed) start(ctx);
        if (was_busy) {
            ImGui::SameLine();
            ui::spinner();
        }
        if (outcome == DeletionOutcome::ReauthRequired || outcome == DeletionOutcome::SignInAgain) {
            ImGui::SameLine();
            if (ImGui::Button(ui::label_id(t.t("deletion.sign_in_again"), "deletion_sign_in").c_str()))
                result = DeletionAction::SignIn;
        }
        ImGui::SameLine();
        // Closing is held back while a request runs, so that its answer is still collected and
        // shown.
        ImGui::BeginDisabled(was_busy);
        if (ImGui::Button(ui::label_id(t.t("common.cancel"), "deletion_cancel").c_str())) result = DeletionAction::Close;
        ImGui::EndDisabled();
        // Under the buttons: a message that comes or goes does not move them under the pointer.
        if (outcome) {
            const std::string_view key = outcome == DeletionOutcome::SignInAgain ? "deletion.sign_in_again_hint"
                                                                                 : outcome_key(*outcome);
            if (!key.empty()) {
                space(6.0f);
                form::error_text(t.t(key));
            }
        }
        // start() clears both fields and collect() sets one of them per answer, so a transport
        // message and an outcome message do not pile up.
        if (error) {
            space(6.0f);
            form::error_text(*error);
        }
        ImGui::EndPopup();
    }
    // busy() is asked again because start() may have run in this very frame. An action already
    // chosen wins over the closing gesture.
    if (gesture && !was_busy && !busy() && !result) result = DeletionAction::Close;
    return result;
}

}  // namespace ovisto::desktop::widgets::account_deletion
