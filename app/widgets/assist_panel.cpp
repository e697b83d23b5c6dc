/*
 * Runs the assistant panel frame by frame around two background jobs. Each show call starts the
 * status job when due and moves finished answers into status, usage and result before it draws.
 * Until a status has arrived, only an error with retry, the sign-in prompt or a spinner appears.
 * After that the controls fill the operation, instruction and language that request combines with
 * the selection, and start launches a write whose deltas reach the screen through the
 * mutex-guarded preview. Applying a text empties the result and the preview.
 */
#include "app/widgets/assist_panel.hpp"

#include <imgui.h>

#include "app/context/context.hpp"
#include "app/state/theme.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/form.hpp"
#include "core/base/utf8.hpp"
#include "core/recognition/provenance.hpp"

namespace ovisto::desktop::widgets::assist_panel {
namespace {

bool blank(std::string_view text) { return trim(text).empty(); }

// One item spacing is taken off because ImGui adds it between items anyway: with a spacing of 4, a
// gap of 6 submits 2 points. The result never goes below zero.
void gap(float points) { ImGui::Dummy(ImVec2(0, std::max(points - ImGui::GetStyle().ItemSpacing.y, 0.0f))); }

std::string caption(char32_t icon, std::string_view text) { return ui::icon_caption(icon, text); }

}  // namespace

std::string remaining_text(const I18n& i18n, const assist::Usage& usage) {
    if (usage.unlimited) return std::string(i18n.t("assist.unlimited"));
    const std::string count = std::to_string(usage.remaining);
    const std::string limit = std::to_string(usage.limit);
    return i18n.tf("assist.remaining", {{"count", count}, {"limit", limit}});
}

std::string reset_time(std::string_view text) {
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes (10xxxxxx) skip the counter, so a multi-byte character is copied
        // whole. The loop ends at the lead byte of the 17th character, which in
        // 2025-03-01T14:30:00Z is the colon before the seconds.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == 16) break;
        out.push_back(text[i] == 'T' ? ' ' : text[i]);
    }
    return out;
}

std::optional<std::string_view> issue_key(assist::RequestIssue issue) {
    switch (issue) {
        case assist::RequestIssue::NoOperation: return "assist.issue_operation";
        case assist::RequestIssue::TextTooLong: return "assist.issue_text_long";
        case assist::RequestIssue::ContextTooLong: return "assist.issue_context_long";
        case assist::RequestIssue::InstructionTooLong: return "assist.issue_instruction_long";
        // These two have no message, yet they still disable the Write button, because show tests
        // the issue itself and not its key.
        case assist::RequestIssue::EmptyText:
        case assist::RequestIssue::EmptyInstruction: return std::nullopt;
    }
    return std::nullopt;
}

AssistPanel::AssistPanel(assist::EditorKind kind) : editor(kind) {}

void AssistPanel::clear_preview() {
    std::lock_guard lock(preview->mutex);
    preview->text.clear();
}

// Returns a copy, so the lock is held only briefly and the writing job can go on appending while
// the panel draws.
std::string AssistPanel::preview_text() const {
    std::lock_guard lock(preview->mutex);
    return preview->text;
}

assist::WriteRequest AssistPanel::request(std::string_view selection) const {
    // The values go in by position. Instruction and language are both strings, so the compiler
    // would not notice if they were swapped.
    return assist::WriteRequest{std::string(selection), {}, instruction, language, editor, operation};
}

void AssistPanel::poll(AppCtx& ctx) {
    // The flag keeps show, which calls this every frame, from starting a second job; it stays set
    // after success and after failure alike.
    if (status_requested || !ctx.account || !ctx.jobs || !ctx.account->session) return;
    status_requested = true;
    status_error.reset();
    status_task = ctx.account->spawn_authorized(*ctx.jobs, ctx.settings.account,
                                                [](const AccountClient& client, Session& session) {
                                                    return assist::assist_status(client, session, provenance::unix_now());
                                                });
    // Signed out between the check and the spawn: ask again once signed in.
    if (!status_task.running()) status_requested = false;
}

void AssistPanel::start(AppCtx& ctx, assist::WriteRequest request) {
    // A fresh buffer per write: a delta still arriving for an earlier write goes to its own.
    preview = std::make_shared<Preview>();
    result.reset();
    if (!ctx.account || !ctx.jobs) return;
    // The job captures the request and the shared buffer but not the panel, so the buffer stays
    // alive for as long as the job needs it, even after the panel has let go of it.
    write_task = ctx.account->spawn_authorized_job(
        *ctx.jobs, ctx.settings.account,
        [request = std::move(request), sink_buffer = preview](const AccountClient& client, Session& session,
                                                              JobContext& job) {
            const CancelToken token = job.token;
            assist::EventSink sink = [sink_buffer, token](assist::WriteEvent event) {
                auto* delta = std::get_if<assist::WriteEvent::Delta>(&event.value);
                // Only deltas feed the preview; the complete text arrives with the outcome that
                // take_write collects. Deltas that come after a cancel are dropped.
                if (!delta || token.is_cancelled()) return;
                std::lock_guard lock(sink_buffer->mutex);
                sink_buffer->text += delta->text;
            };
            return assist::assist_write(client, session, request, token, provenance::unix_now(), sink);
        });
}

void AssistPanel::stop() {
    write_task.stop();
    preview = std::make_shared<Preview>();
}

void AssistPanel::take_status(AppCtx& ctx) {
    auto polled = status_task.poll();
    if (!polled) return;
    if (!*polled) {
        // status_requested stays true here, so a failed fetch is not repeated every frame but
        // waits for the retry button.
        status_error = ctx.error_text(polled->error());
        return;
    }
    assist::Status s = std::move(**polled);
    usage = s.usage;
    // The first operation offered is only a default; a choice already made is kept. Usage and
    // operations are read before the status is moved away below.
    if (!operation && !s.operations.empty()) operation = s.operations.front();
    status = std::move(s);
}

void AssistPanel::take_write(AppCtx& ctx) {
    auto polled = write_task.poll();
    if (!polled) return;
    if (!*polled) {
        // Text streamed before the failure is incomplete, so it is removed and only the message
        // remains.
        clear_preview();
        result = PanelResult{PanelResult::Failed{ctx.error_text(polled->error())}};
        return;
    }
    assist::WriteOutcome outcome = std::move(**polled);
    if (auto* f = std::get_if<assist::WriteOutcome::Finished>(&outcome.value)) {
        // A limit of 0 without the unlimited flag counts as no usage given: the old figure is
        // dropped and show leaves the remaining line out. A limit of 50 is stored even when
        // nothing remains of it.
        if (f->usage.limit != 0 || f->usage.unlimited) usage = f->usage;
        else usage.reset();
        // The preview is left in place, so the user can still read the text while choosing to
        // replace, insert or discard.
        result = PanelResult{PanelResult::Text{std::move(f->text)}};
    } else if (auto* q = std::get_if<assist::WriteOutcome::Quota>(&outcome.value)) {
        result = PanelResult{PanelResult::Quota{q->quota.reason, q->quota.usage.resets_at}};
        usage = q->quota.usage;
    } else if (std::holds_alternative<assist::WriteOutcome::Unavailable>(outcome.value)) {
        clear_preview();
        result = PanelResult{PanelResult::Failed{std::string(ctx.i18n.t("assist.unavailable"))}};
    } else {
        // The other outcomes end without a message: the preview goes, and result is still empty
        // from start.
        clear_preview();
    }
}

std::optional<AssistApply> AssistPanel::show(AppCtx& ctx, std::string_view selection) {
    poll(ctx);
    take_status(ctx);
    take_write(ctx);
    const I18n& i18n = ctx.i18n;
    ImGui::PushID("assist-panel");
    {
        ui::FontScope strong(ui::Family::Strong, 17.0f);
        ui::text(caption(0xE6A2, i18n.t("assist.title")));
    }
    if (usage) hint(remaining_text(i18n, *usage));
    gap(6);
    const bool signed_in = ctx.account && ctx.account->session;
    if (!status) {
        if (status_error) {
            form::error_text(*status_error);
            if (ImGui::Button(std::string(i18n.t("common.retry")).c_str())) {
                status_error.reset();
                // Clearing the flag is enough, as poll starts the new job in the next frame if the
                // user is signed in.
                status_requested = false;
            }
        } else if (!signed_in) {
            hint(i18n.t("assist.signed_out"));
            gap(6);
            // The login dialog, as the account menu opens it: e-mail or the browser from there.
            if (form::primary_wide("assist-sign-in", i18n.t("assist.sign_in"), true, ctx.account && ctx.account->login, 15.0f))
                ctx.login_dialog.show();
        } else {
            ui::spinner();
        }
        // This early exit needs its own PopID to balance the PushID above.
        ImGui::PopID();
        return std::nullopt;
    }
    if (blank(selection)) hint(i18n.t("assist.no_selection"));
    else hint(i18n.tf("assist.selection", {{"count", std::to_string(assist::char_count(selection))}}));
    gap(6);

    const std::string closed = operation ? std::string(i18n.t(assist::label_key(*operation))) : std::string();
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ui::begin_combo("##assist-operation", closed.c_str())) {
        for (std::size_t i = 0; i < status->operations.size(); ++i) {
            const assist::Operation op = status->operations[i];
            // Ids by index keep two entries with the same label apart.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(std::string(i18n.t(assist::label_key(op))).c_str(), operation == op)) operation = op;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    gap(6);
    {
        const float rows = 2;
        const ImVec2 size(-FLT_MIN, ImGui::GetTextLineHeight() * rows + ImGui::GetStyle().FramePadding.y * 2);
        ui::outlined(
            [&] { return instruction_field_.show("##assist-instruction", instruction, size, false); });
        // The placeholder is painted by hand over the empty, inactive field. It uses the rectangle
        // of the last item, so no other item may come between the field and this test.
        if (instruction.empty() && !ImGui::IsItemActive()) {
            const ImVec2 at(ImGui::GetItemRectMin().x + ImGui::GetStyle().FramePadding.x,
                            ImGui::GetItemRectMin().y + ImGui::GetStyle().FramePadding.y);
            const std::string_view h = operation == assist::Operation::Prompt ? i18n.t("assist.instruction_required")
                                                                               : i18n.t("assist.instruction_optional");
            ImGui::GetWindowDrawList()->AddText(at, ui::to_u32(theme::current().weak_text), h.data(), h.data() + h.size());
        }
    }
    gap(6);
    {
        // An empty language is the same-language choice, so the caption starts from that text and
        // changes only when a listed code matches.
        std::string shown(i18n.t("assist.same_language"));
        for (const auto& l : status->languages)
            if (l.code == language) {
                shown = l.name;
                break;
            }
        ImGui::SetNextItemWidth(-FLT_MIN);
        if (ui::begin_combo("##assist-language", shown.c_str())) {
            if (ImGui::Selectable(std::string(i18n.t("assist.same_language")).c_str(), language.empty())) language.clear();
            for (std::size_t i = 0; i < status->languages.size(); ++i) {
                ImGui::PushID(static_cast<int>(i));
                if (ImGui::Selectable(status->languages[i].name.c_str(), language == status->languages[i].code))
                    language = status->languages[i].code;
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    }
    gap(12);
    if (write_task.running()) {
        if (ImGui::Button(caption(0xE46C, i18n.t("assist.stop")).c_str())) stop();
    } else {
        // Built again each frame, so the check covers the current selection and inputs, and the
        // request that was checked is the one moved into start.
        assist::WriteRequest req = request(selection);
        const auto issue = req.issue(status->limits);
        if (issue)
            if (auto key = issue_key(*issue)) ui::text_colored(i18n.t(*key), kErrorColour);
        if (form::primary_wide("assist-write", i18n.t("assist.write"), !issue, false, 15.0f)) start(ctx, std::move(req));
    }
    // The choice is kept until the whole panel is drawn and its id popped. The text pointer below
    // refers into result, so result must outlive the copy made for the choice.
    std::optional<AssistApply> apply;
    if (result) {
        gap(6);
        if (auto* text = std::get_if<PanelResult::Text>(&result->value)) {
            if (ImGui::Button(caption(0xE182, i18n.t("assist.replace")).c_str()))
                apply = AssistApply{AssistApply::Kind::Replace, text->text};
            ImGui::SameLine();
            if (ImGui::Button(caption(0xE03E, i18n.t("assist.insert_below")).c_str()))
                apply = AssistApply{AssistApply::Kind::InsertBelow, text->text};
            ImGui::SameLine();
            if (ImGui::Button(caption(0xE4F6, i18n.t("assist.discard")).c_str())) {
                result.reset();
                clear_preview();
            }
        } else if (auto* quota = std::get_if<PanelResult::Quota>(&result->value)) {
            ImGui::PushTextWrapPos(0);
            // Any reason other than rate_limit is shown as the daily limit.
            ui::text_colored(i18n.t(quota->reason == "rate_limit" ? "assist.quota_rate_limit" : "assist.quota_daily_limit"),
                             kQuotaColour);
            ImGui::PopTextWrapPos();
            if (!quota->resets_at.empty()) hint(i18n.tf("assist.resets", {{"time", reset_time(quota->resets_at)}}));
        } else if (auto* failed = std::get_if<PanelResult::Failed>(&result->value)) {
            ImGui::PushTextWrapPos(0);
            ui::text_colored(failed->message, kErrorColour);
            ImGui::PopTextWrapPos();
        }
    }
    std::string shown = preview_text();
    // While a write runs, the field is shown even before the first delta, so the layout does not
    // jump when text arrives.
    if (!shown.empty() || write_task.running()) {
        gap(12);
        const ImVec2 size(-FLT_MIN, ImGui::GetTextLineHeight() * 8 + ImGui::GetStyle().FramePadding.y * 2);
        preview_field_.show("##assist-preview", shown, size, true);
        // The sink only appends to the buffer and wakes nothing, so the panel asks for its next
        // frame itself, every 80 ms until the write ends.
        if (write_task.running()) ui::host().repaint->request_after(kWritingRepaint);
    }
    ImGui::PopID();
    if (apply) {
        // With the result gone, its buttons disappear and the same text cannot be applied a second
        // time.
        result.reset();
        clear_preview();
    }
    return apply;
}

}  // namespace ovisto::desktop::widgets::assist_panel
