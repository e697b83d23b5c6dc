/*
 * Runs a two-step page: a file list, then a chat about the one chosen file. load starts a job that
 * extracts the text, send starts a job for each question, and chat_step polls both kinds while
 * drawing. Whether load_job is set decides the step, so resetting it leads back to the file list.
 * The extracted text sits behind a shared pointer, so a running question keeps it alive after the
 * screen lets go. An answer comes from ask_about_document, which loads the template, and ask_with,
 * which fills it.
 */
#include "app/screens/ask/ask_screen.hpp"

#include <imgui.h>

#include "app/context/context.hpp"
#include "app/state/files.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/ai_status.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/file_picker.hpp"
#include "app/widgets/job_view.hpp"
#include "app/widgets/ocr_start.hpp"
#include "app/widgets/stepper.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::desktop::screens::ask {
namespace {

constexpr ui::Rgba kErrorColour = ui::rgb(220, 38, 38);
constexpr widgets::FileKind kKinds[] = {widgets::FileKind::Pdf, widgets::FileKind::Office, widgets::FileKind::Text};

// The spacing ImGui adds after an item counts towards the gap. With a vertical spacing of 8,
// space(12) is a 4-point dummy plus those 8 points; space(5) is a dummy of no height, so the gap
// is still 8.
void space(float points) { ImGui::Dummy(ImVec2(0, std::max(points - ImGui::GetStyle().ItemSpacing.y, 0.0f))); }

}  // namespace

Result<std::string> ask_with(const ::ovisto::ai::ChatProvider& provider, const ::ovisto::ai::PromptTemplate& prompt,
                             const std::string& document, const std::string& question,
                             const std::optional<CancelToken>& cancel) {
    // Only the document is cut to the template's limit. The question goes in whole, however long
    // it is.
    const ::ovisto::ai::Values values = {{"document", ::ovisto::ai::truncate_chars(document, prompt.max_document_chars)},
                                         {"question", question}};
    return ::ovisto::ai::generate_with(provider, prompt, values, cancel);
}

Result<std::string> ask_about_document(const ::ovisto::ai::ChatProvider& provider, const std::filesystem::path& prompts,
                                       const std::string& document, const std::string& question,
                                       const std::optional<CancelToken>& cancel) {
    auto prompt = ::ovisto::ai::load_template(prompts, "document_qa");
    // A template that can't be loaded becomes the question's error, which the chat shows in place
    // of the answer.
    if (!prompt) return Unexpected(std::move(prompt).error());
    return ask_with(provider, *prompt, document, question, cancel);
}

// The first accepted file wins and the others are dropped. When none is accepted, the current
// document and its chat stay as they are.
void AskScreen::open_files(std::vector<std::filesystem::path> files, AppCtx& ctx) {
    auto accepted = widgets::accepted(std::move(files), kKinds);
    if (accepted.empty()) return;
    chosen = {accepted.front()};
    load(ctx);
}

void AskScreen::load(AppCtx& ctx) {
    if (chosen.empty()) return;
    ctx.remember_file(chosen.front());
    (void)ctx.persist_ui();
    // The earlier answers belong to the previous document. Clearing them also makes busy() false,
    // so an unfinished question about that document does not block the first one about the new
    // file.
    exchanges.clear();
    if (!ctx.jobs) return;
    ocr_start::warn_missing_data(ctx, ctx.ocr_choice(), chosen.front());
    // The job works on its own copies of the kit, the choice and the path, so later changes to
    // chosen do not reach it. The text is moved into a shared pointer once, and later questions
    // copy the pointer, not the text.
    load_job.emplace(ctx.jobs->spawn([kit = ctx.kit(), choice = ctx.ocr_choice(), path = chosen.front()](
                                         JobContext& job) -> Result<DocumentText> {
        auto text = kit.extract_text(path, choice, job);
        if (!text) return Unexpected(std::move(text).error());
        return std::make_shared<const std::string>(std::move(*text));
    }));
}

// Looking at the newest exchange is enough: send refuses while it is pending, so the ones before
// it had finished when it was added.
bool AskScreen::busy() const { return !exchanges.empty() && !exchanges.back().job.completed; }

// The load checks run from the outside in: the job exists, it has a result, the result holds a
// text. Each one guards the next dereference. A refusal leaves the question in the box.
bool AskScreen::send(AppCtx& ctx) {
    if (busy() || trim(question).empty() || !load_job || !load_job->result || !load_job->result->has_value() || !ctx.jobs)
        return false;
    // Takes the text and empties the box in one step. The trim above is only a test; the question
    // goes out with the spaces it was typed with.
    std::string asked = std::exchange(question, std::string());
    DocumentText document = load_job->result->value();
    // The lambda copies asked here and the exchange takes the original below, so the job has to be
    // spawned before that move.
    auto job = ctx.jobs->spawn([kit = ctx.kit(), prompts = ctx.paths.prompts(), asked, secrets = ctx.secrets,
                                document](JobContext& jc) -> Result<std::string> {
        // Tested inside the job, so a closed secret store shows up as this question's failed
        // answer.
        if (!secrets) return Unexpected(CoreError::config("keychain: the secret store is not open"));
        auto provider = ::ovisto::ai::Provider::from_settings(kit.settings.ai, *secrets);
        if (!provider) return Unexpected(std::move(provider).error());
        return ask_about_document(*provider, prompts, *document, asked, jc.token);
    });
    exchanges.push_back(Exchange{std::move(job), std::move(asked)});
    return true;
}

void AskScreen::show(AppCtx& ctx) {
    // The page's own margins are all the space above and below: a 640-point window keeps the
    // first step's Next button in view.
    widgets::page("ask-screen", [&] {
        widgets::heading(ui::utf8(0xE16E), ctx.i18n.t("nav.ask"), ctx.i18n.t("nav.ask_hint"));
        widgets::ai_status::banner(ctx);
        widgets::stepper::stepper(ctx.i18n, {"wizard.step_files", "ask.step_chat"}, load_job ? 1 : 0);
        if (!load_job) {
            widgets::file_list(ctx.i18n, chosen, kKinds, false);
            const auto action = widgets::stepper::footer(ctx.i18n, false, "wizard.next", !chosen.empty());
            if (action == widgets::stepper::FooterAction::Next) load(ctx);
        } else {
            chat_step(ctx);
        }
    });
}

void AskScreen::chat_step(AppCtx& ctx) {
    const auto& p = theme::current();
    {
        ui::FontScope icon(ui::Family::Proportional, 20.0f);
        ui::text(ui::utf8(0xE23A));
    }
    ImGui::SameLine();
    {
        ui::FontScope strong(ui::Family::Strong, 16.0f);
        ui::text(chosen.empty() ? std::string() : files::file_name(chosen.front()));
    }
    ImGui::SameLine();
    // Going back drops the job and the choice. The old exchanges stay in memory but out of sight
    // until the next load clears them.
    if (ImGui::Button(std::string(ctx.i18n.t("ask.other_file")).c_str())) {
        load_job.reset();
        chosen.clear();
    }
    // The button above may just have reset the job, and everything below dereferences it.
    if (!load_job) return;
    load_job->poll();
    // Without a text there is no chat: a running job shows its progress, an ended one its status,
    // and the return keeps the question box away.
    if (!load_job->completed || !load_job->result || !load_job->result->has_value()) {
        ui::Card card(18.0f, 10.0f, p.window_fill, p.border);
        ui::text(ctx.i18n.t("ask.reading"));
        if (!load_job->completed) widgets::job_view::progress_labeled(ctx.i18n, *load_job, std::nullopt);
        else widgets::job_view::inline_status(ctx, *load_job);
        return;
    }
    space(12);
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        Exchange& e = exchanges[i];
        e.job.poll();
        // The Copy and Cancel buttons have the same caption in each exchange; the index keeps
        // their ImGui IDs apart.
        ImGui::PushID(static_cast<int>(i));
        // The newest question, then its answer, come into view from its start; the
        // scroll stops at the bottom, so a short answer keeps the question box in view too.
        if (i + 1 == exchanges.size()) {
            // Each state has its own flag, so the chat scrolls once when the question appears and
            // once when its job ends. Between those moments the user can scroll freely.
            bool& shown = e.job.completed ? e.shown_answered : e.shown_asked;
            if (!shown) {
                ImGui::SetScrollHereY(0.0f);
                shown = true;
            }
        }
        {
            ui::FontScope strong(ui::Family::Strong, 16.0f);
            ImGui::PushTextWrapPos(0);
            ui::text(ui::icon_caption(0xE16E, e.question));
            ImGui::PopTextWrapPos();
        }
        {
            ui::Card card(18.0f, 10.0f, p.window_fill, p.border);
            if (!e.job.completed) {
                ui::spinner();
                ImGui::SameLine();
                ui::text_weak(ctx.i18n.t("ask.thinking"));
                ImGui::SameLine();
                // A silent provider must not hold the chat: the pending answer can be cancelled.
                if (ImGui::SmallButton(std::string(ctx.i18n.t("job.cancel")).c_str())) e.job.cancel();
            } else if (!e.job.result || !e.job.result->has_value()) {
                ImGui::PushTextWrapPos(0);
                // A job can end without a result, so the error is read only when there is one.
                if (e.job.result) ui::text_colored(ctx.error_text(e.job.result->error()), kErrorColour);
                ImGui::PopTextWrapPos();
            } else {
                const std::string& answer = e.job.result->value();
                ImGui::PushTextWrapPos(0);
                ui::text(answer);
                ImGui::PopTextWrapPos();
                if (ImGui::SmallButton(ui::icon_caption(0xE1CA, ctx.i18n.t("common.copy")).c_str())) {
                    ImGui::SetClipboardText(answer.c_str());
                    ctx.notify(Toast::Kind::Success, "common.copied");
                }
            }
        }
        space(12);
        ImGui::PopID();
    }
    space(12);
    const bool pending = busy();
    bool asked = false;
    // Leaves 150 points for the button: 600 available give a box of 450, while 180 give the
    // minimum of 50, not 30.
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 150.0f, 50.0f));
    if (ui::input_string("##ask-question", std::string(ctx.i18n.t("ask.placeholder")).c_str(), question,
                         ImGuiInputTextFlags_EnterReturnsTrue))
        asked = true;
    ImGui::SameLine();
    // The button is off while an answer is pending, but Enter still works in the box. send tests
    // busy() itself, and the typed text stays.
    if (ui::primary_button(ui::icon_caption(0xE396, ctx.i18n.t("ask.send")), "ask-send", !pending)) asked = true;
    if (asked) send(ctx);
}

}  // namespace ovisto::desktop::screens::ask
