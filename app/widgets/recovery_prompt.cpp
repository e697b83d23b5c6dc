/*
 * Loads the recovery copies left on disk, offers them in a modal list and carries out what the
 * user picks. Each frame the context overload first reports an unreadable folder, then draws the
 * dialog through the other overload and acts on its outcome. Drawing only records a click; the
 * files and the list change after the rows are finished. The list doubles as the dialog's state:
 * once it is empty, nothing is drawn.
 */
#include "app/widgets/recovery_prompt.hpp"

#include <ctime>

#include <imgui.h>

#include "app/context/context.hpp"
#include "app/state/file_problem.hpp"
#include "app/state/i18n.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::desktop::widgets {

// A failed listing still gives a usable prompt: the list is empty, the restore folder is set, and
// the error is kept until a frame with a context can tell it.
RecoveryPrompt RecoveryPrompt::load(const AppPaths& paths) {
    Result<std::vector<recovery::RecoveryEntry>> pending = recovery::pending(paths);
    if (!pending) return RecoveryPrompt{{}, recovery::restore_dir(paths), std::move(pending).error()};
    return RecoveryPrompt{std::move(*pending), recovery::restore_dir(paths), std::nullopt};
}

std::string local_time_text(std::uint64_t unix_seconds) {
    // This must come before the cast, since a larger value would not fit in time_t and would turn
    // into some other moment.
    if (unix_seconds > std::uint64_t(std::numeric_limits<std::time_t>::max())) return {};
    const std::time_t t = std::time_t(unix_seconds);
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr) return {};
    char buf[64];
    // strftime returns 0 when the text does not fit, and the buffer is then unspecified; taking
    // exactly n characters gives an empty string in that case. A four-digit year needs 16
    // characters, as in "05.03.2024 14:07".
    const std::size_t n = std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M", &tm);
    return std::string(buf, n);
}

std::optional<RecoveryOutcome> RecoveryPrompt::apply(std::size_t index, RowAction action,
                                                     const i18n::I18n& t) {
    if (index >= entries.size()) return std::nullopt;
    // This reference points into the vector, so it is dead after an erase. The lambda below reads
    // the name through it, which is why each failure returns before the row is erased.
    const recovery::RecoveryEntry& entry = entries[index];
    // What failed, why and what to do, in the interface language; the system's words for the log.
    auto failed = [&](const CoreError& error) {
        const char* key = action == RowAction::Delete ? "recovery.delete_failed" : "recovery.restore_failed";
        return RecoveryOutcome{RecoveryOutcome::Kind::Failed, {},
                               t.tf(key, {{"name", entry.name}, {"problem", files::file_problem(t, error)}}),
                               error.display()};
    };
    if (action == RowAction::Delete) {
        // An error in either removal returns with the row still listed, so the user can try again.
        // By the time the data file is tried, the manifest step has already succeeded.
        if (Status s = recovery::remove_if_present(entry.manifest); !s) return failed(s.error());
        if (Status s = recovery::remove_if_present(entry.data); !s) return failed(s.error());
        entries.erase(entries.begin() + std::ptrdiff_t(index));
        return RecoveryOutcome{RecoveryOutcome::Kind::Discarded, {}, {}, {}};
    }
    Result<std::filesystem::path> restored = entry.restore(restore_dir, t.t("recovery.file_suffix"));
    // A failed restore also keeps its row. On success the new path is held in the result, not in
    // the entry, so it outlives the erase below.
    if (!restored) return failed(restored.error());
    entries.erase(entries.begin() + std::ptrdiff_t(index));
    return RecoveryOutcome{RecoveryOutcome::Kind::Restored, std::move(*restored), {}, {}};
}

std::optional<RecoveryOutcome> RecoveryPrompt::show(const i18n::I18n& t) {
    if (entries.empty()) return std::nullopt;
    // The click is kept as an index and handled after the loop, because handling it erases from
    // the vector the loop is walking.
    std::optional<std::pair<std::size_t, RowAction>> clicked;
    bool later = false;
    ui::Modal modal("recovery_prompt", t.t("recovery.title"), true);
    if (modal.visible()) {
        // This invisible item keeps the content 520 wide, the width that the text wrap, the list
        // and the right-aligned buttons below all count on.
        ImGui::Dummy(ImVec2(520.0f, 0.0f));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520.0f);
        ui::text_weak(t.t("recovery.body"));
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(0, 12.0f));
        const float row_height = ImGui::GetTextLineHeightWithSpacing() * 3.0f + 6.0f;
        // The list grows with its rows up to 320 and scrolls beyond that. With a text line of 20 a
        // row counts as 66, so four rows give 264, while five would need 330 and are held at 320.
        const float list_height = std::min(320.0f, row_height * float(entries.size()));
        if (ImGui::BeginChild("recovery_list", ImVec2(520.0f, list_height))) {
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const recovery::RecoveryEntry& e = entries[i];
                // The button ids are the same in every row; the index pushed here keeps them
                // apart.
                ImGui::PushID(int(i));
                // Grouping turns the three lines of text into one item, so the SameLine after it
                // places the buttons level with the top line instead of the last.
                ImGui::BeginGroup();
                {
                    ui::FontScope strong(ui::Family::Strong, 14.0f);
                    ui::text(e.name);
                }
                ui::text_weak(t.tf("recovery.saved_at", {{"time", local_time_text(e.saved_at)}}));
                // A bare file name such as "notes.docx" has no folder to show and is labelled
                // unsaved, just like an entry without an original path.
                if (e.original && e.original->has_parent_path())
                    ui::text_weak(lossy_utf8(e.original->parent_path().string()));
                else
                    ui::text_weak(t.t("recovery.unsaved"));
                ImGui::EndGroup();
                const std::string discard = ui::label_id(t.t("recovery.discard"), "discard");
                const std::string restore = std::string(t.t("recovery.restore"));
                const ImGuiStyle& style = ImGui::GetStyle();
                // The widths are needed before the buttons exist, to align them to the right. The
                // text is measured from the plain caption, without the id that the button label
                // carries.
                const float discard_w =
                    ImGui::CalcTextSize(t.t("recovery.discard").data(),
                                        t.t("recovery.discard").data() + t.t("recovery.discard").size())
                        .x +
                    style.FramePadding.x * 2;
                const float restore_w = ImGui::CalcTextSize(restore.c_str()).x + style.FramePadding.x * 2;
                // The scrollbar's width is left free even when the list is short. With widths of
                // 80 and 90, a spacing of 8 and a scrollbar of 14, the first button starts at 328.
                ImGui::SameLine(520.0f - discard_w - restore_w - style.ItemSpacing.x - style.ScrollbarSize);
                if (ui::primary_button(restore, "restore")) clicked = {i, RowAction::Restore};
                ImGui::SameLine();
                ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(220 / 255.0f, 38 / 255.0f, 38 / 255.0f, 1.0f));
                if (ImGui::Button(discard.c_str())) clicked = {i, RowAction::Delete};
                ImGui::PopStyleColor();
                ImGui::PopID();
                ImGui::Separator();
            }
        }
        ImGui::EndChild();
        ImGui::Dummy(ImVec2(0, 12.0f));
        const std::string later_label = ui::label_id(t.t("recovery.later"), "recovery_later");
        const float later_w = ImGui::CalcTextSize(std::string(t.t("recovery.later")).c_str()).x +
                              ImGui::GetStyle().FramePadding.x * 2;
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 520.0f - later_w);
        if (ImGui::Button(later_label.c_str())) later = true;
        if (later) ImGui::CloseCurrentPopup();
    }
    // A row click is handled before the closing checks, so it is not lost if the dialog closes in
    // the same frame.
    if (clicked) return apply(clicked->first, clicked->second, t);
    if (later || modal.closed_by_gesture()) {
        entries.clear();  // nothing on disk changes: the copies are offered again next time
        return RecoveryOutcome{RecoveryOutcome::Kind::Later, {}, {}, {}};
    }
    return std::nullopt;
}

void RecoveryPrompt::show(AppCtx& ctx) {
    // Named as the start names a config or data folder it cannot make.
    if (unreadable) {
        const std::string text = unreadable->display();
        // The user reads what it means and where; the system's words go to the log.
        const std::string folder = unreadable->path.empty() ? text : unreadable->path.string();
        ctx.toast(ctx.i18n.tf("recovery.unreadable", {{"folder", folder}}), Toast::Kind::Error);
        if (ctx.crash) ctx.crash->log.record(LogEvent::folder_unreadable(text));
        // Clearing the error is what stops the toast and the log line from repeating on every
        // later frame.
        unreadable.reset();
    }
    std::optional<RecoveryOutcome> outcome = show(ctx.i18n);
    if (!outcome) return;
    if (outcome->kind == RecoveryOutcome::Kind::Restored) ctx.open_document(outcome->path);
    // Discarded and Later need nothing here, since the inner call has already changed the list
    // and, for a deletion, the disk.
    if (outcome->kind == RecoveryOutcome::Kind::Failed) {
        if (ctx.crash) ctx.crash->log.record(LogEvent::job_failed(outcome->detail));
        ctx.toast(outcome->message, Toast::Kind::Error);
    }
}

}  // namespace ovisto::desktop::widgets
