// The papers screen's frame: upkeep and events, the card shown, the signed-out and offline
// cards, the kinds grid and the request form. Progress, results and history are in
// papers_results.cpp.
#include "app/screens/papers.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>

#include "app/context/context.hpp"
#include "app/state/theme.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/form.hpp"
#include "app/widgets/task_card.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::desktop::screens::papers {

using ::ovisto::papers::PaperIssue;
using ::ovisto::papers::TaskStatus;
using ::ovisto::papers::unfinished;
namespace core_papers = ::ovisto::papers;
namespace centre = ::ovisto::desktop::papers;

namespace {

constexpr ui::Rgba kIssueColour = ui::rgb(220, 38, 38);

// Builds a translation key from a prefix and the kind's own key. A new kind therefore needs texts
// under "papers.kind_", "papers.desc_" and "papers.topic_hint_".
std::string kind_key(std::string_view prefix, PaperKind kind) {
    return std::string(prefix) + std::string(core_papers::key(kind));
}

// ImGui adds the item spacing after the dummy, so it is subtracted first. With a spacing of 8,
// gap(12) makes a dummy 4 high and 12 in total; gap(4) is held at 0 and still adds the 8.
void gap(float points) { ImGui::Dummy(ImVec2(0, std::max(0.0f, points - ImGui::GetStyle().ItemSpacing.y))); }

// A multi-line field with a placeholder and a character limit; its place is kept under
// `place`.
void text_box(ui::WrapField& field, const char* id, std::string_view place, std::string& text,
              std::string_view placeholder, int rows, std::size_t max_chars) {
    const auto& p = theme::current();
    // A width of -FLT_MIN stretches the field to the right edge. The height is the given number of
    // text lines plus the frame padding above and below.
    const ImVec2 size(-FLT_MIN, ImGui::GetTextLineHeight() * static_cast<float>(rows) +
                                    ImGui::GetStyle().FramePadding.y * 2);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ui::to_vec4(p.faint_bg));
    // Taken before the field is drawn, since drawing moves the cursor; the placeholder below needs
    // the field's top left corner.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The limit is applied only in a frame where the text was edited; a longer text set by other
    // code stays as it is until then.
    if (ui::outlined([&] { return field.show(id, text, size, false); }))
        widgets::form::clip_to_chars(text, max_chars);
    ui::remember_place(place);
    ImGui::PopStyleColor();
    // The placeholder is painted over the field, inset by the frame padding, and goes away as soon
    // as the field is active or holds text. Passing both ends to AddText means the view needs no
    // terminator.
    if (text.empty() && !ImGui::IsItemActive()) {
        const ImVec2 pad = ImGui::GetStyle().FramePadding;
        ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + pad.x, at.y + pad.y), ui::to_u32(p.weak_text),
                                            placeholder.data(), placeholder.data() + placeholder.size());
    }
}

void line_box(const char* id, std::string& text, std::string_view placeholder, std::size_t max_chars) {
    const auto& p = theme::current();
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ui::to_vec4(p.faint_bg));
    ImGui::SetNextItemWidth(-FLT_MIN);
    // A string_view need not end in a zero byte, so the hint is copied to get a valid C string.
    const std::string hint(placeholder);
    if (ui::input_string(id, hint.c_str(), text)) widgets::form::clip_to_chars(text, max_chars);
    ImGui::PopStyleColor();
}

}  // namespace

// --- shared pieces

char32_t kind_icon(PaperKind kind) {
    switch (kind) {
        case PaperKind::Referat:
            return 0xE23A;
        case PaperKind::Slides:
            return 0xE654;
        case PaperKind::BusinessPlan:
            return 0xE0EE;
        case PaperKind::Dissertation:
            return 0xE62C;
    }
    // Reached only for a value outside the enumerators; it gets the Referat icon. Without a
    // default case the compiler can warn when a new kind is not handled above.
    return 0xE23A;
}

std::span<const PaperFormat> result_formats(PaperKind kind) {
    // The arrays must be static: the returned span only points at them and would dangle if they
    // lived on the stack.
    static constexpr std::array kDeck = {PaperFormat::Pptx, PaperFormat::Pdf};
    static constexpr std::array kDocument = {PaperFormat::Docx, PaperFormat::Pdf};
    return kind == PaperKind::Slides ? std::span<const PaperFormat>(kDeck) : std::span<const PaperFormat>(kDocument);
}

// An empty result means there is nothing to show, because usage is not loaded or has no entry for
// this kind; callers test for it and leave the line out.
std::string quota_text(const I18n& i18n, const std::optional<Usage>& usage, PaperKind kind) {
    if (!usage) return {};
    auto it = usage->usage.find(std::string(core_papers::document_type(kind)));
    if (it == usage->usage.end()) return {};
    const std::int64_t limit = it->second.limit;
    // A negative limit stands for no limit, so it has to be handled before the remaining count is
    // looked at.
    if (limit < 0) return std::string(i18n.t("papers.quota_unlimited"));
    // A negative remainder counts as zero. With a limit of 10, a remainder of 3 gives the text for
    // 3 of 10, while 0 or -1 gives the "none left" text.
    const std::int64_t left = it->second.remaining > 0 ? it->second.remaining : 0;
    if (left == 0) return std::string(i18n.t("papers.quota_none"));
    return i18n.tf("papers.quota_left", {{"count", std::to_string(left)}, {"limit", std::to_string(limit)}});
}

std::string elapsed_text(std::chrono::seconds elapsed) {
    // Negative durations show as 00:00. Minutes do not roll over into hours: 75 seconds give 01:15
    // and 3725 seconds give 62:05.
    const long long total = std::max<long long>(0, elapsed.count());
    const long long minutes = total / 60, seconds = total % 60;
    auto two = [](long long v) { return v < 10 ? "0" + std::to_string(v) : std::to_string(v); };
    return two(minutes) + ":" + two(seconds);
}

// Cuts a timestamp at its 'T' and returns it whole when there is none. The result points into the
// argument, so the caller's string must outlive it.
std::string_view history_date(std::string_view created_at) {
    const auto t = created_at.find('T');
    return t == std::string_view::npos ? created_at : created_at.substr(0, t);
}

// --- frame

void PapersScreen::poll(AppCtx& ctx, Clock::time_point now) {
    const bool focused = ctx.window_focused;
    const bool regained = focused && !was_focused;
    // Recorded before the early return, so focus changes are followed while signed out too and a
    // later sign-in is not taken for the window regaining focus.
    was_focused = focused;
    if (!ctx.account || !ctx.account->session || !ctx.jobs) return;
    const bool refused_before = center.sign_in_needed;
    // A sign-in after the service refused the session starts afresh.
    if (refused_before && !center.needs_sign_in(*ctx.account)) primed = false;
    // While the refusal stands, nothing is refreshed or polled, and no repaint is requested from
    // here.
    if (center.sign_in_needed) return;
    PapersCenter::Env env{*ctx.account, *ctx.jobs, ctx.settings.account};
    const auto& settings = ctx.settings.papers;
    // Loads the data once after the first poll with a session, and again each time the window
    // regains focus.
    if (!primed || regained) {
        primed = true;
        center.refresh(env, settings.history_per_page);
    }
    // The center does the work and reports it as events; this loop only turns them into toasts,
    // errors, opened files and remembered paths.
    for (auto& event : center.poll(env, settings, now)) {
        switch (event.kind) {
            case centre::PapersEvent::Kind::Failed:
                ctx.report(event.error);
                break;
            case centre::PapersEvent::Kind::Opened:
                if (auto s = ctx.open_path(event.path); !s) ctx.fail(s.error().display());
                break;
            case centre::PapersEvent::Kind::Saved:
                ctx.ui.remember(event.path);
                (void)ctx.persist_ui();
                ctx.notify(Toast::Kind::Success, "common.saved");
                break;
            case centre::PapersEvent::Kind::Deleted:
                ctx.notify(Toast::Kind::Success, "papers.deleted");
                break;
        }
    }
    auto& repaint = *ui::host().repaint;
    // The next poll of a running task is due at `next_poll`; while one is in flight its reply
    // wakes the window, so no frame is asked for before it comes (`next_poll` has passed by
    // then, and asking for it now would draw without pause until the reply).
    if (center.generation && unfinished(center.generation->status()) && !center.sign_in_needed &&
        !center.task_job.running()) {
        // A due time already past gives a wait of zero. Rounding up matters: 250.4 ms becomes 251,
        // whereas cutting it to 250 would wake the window just before the poll is due and need
        // another frame.
        const auto wait = center.generation->next_poll > now ? center.generation->next_poll - now : Clock::duration{};
        repaint.request_after(std::chrono::ceil<std::chrono::milliseconds>(wait));
    }
    if (center.usage_job.running() || center.history_job.running() || center.generate_job.running() ||
        center.download_job.running() || center.delete_job.running() || center.task_job.running()) {
        // A running job also gets a regular frame, after poll_ms but at most a minute, so that its
        // result is picked up by poll() even without input. A setting of 90000 is cut to 60000.
        repaint.request_after(std::chrono::milliseconds(std::min<std::uint64_t>(settings.poll_ms, 60'000)));
    }
}

void PapersScreen::show(AppCtx& ctx) {
    // Read once, so that polling and the progress card work with the same time.
    const Clock::time_point now = clock();
    poll(ctx, now);
    widgets::page("papers-screen", [&] {
        widgets::heading(ui::utf8(0xE270), ctx.i18n.t("nav.papers"), ctx.i18n.t("nav.papers_hint"));
        const bool signed_in = ctx.account && ctx.account->session && !center.sign_in_needed;
        // The order sets which card wins: a missing or refused session hides everything else, then
        // the offline card, then a running or finished generation, then an open form. The grid and
        // history appear only when none of these applies.
        if (!signed_in) signed_out(ctx);
        else if (center.offline) offline(ctx);
        else if (center.generation) progress(ctx, Generation(*center.generation), now);
        else if (request) form(ctx);
        else {
            kinds(ctx);
            gap(12);
            history(ctx);
        }
        delete_prompt(ctx);
    });
}

// --- cards

namespace {

// The card lasts as long as this object, so callers put the content in a block of its own and call
// card_end() after the closing brace; the space then falls below the card, not inside it.
class PaperCard {
public:
    PaperCard() : card_(18.0f, 10.0f, theme::current().window_fill, theme::current().border) {}
    ~PaperCard() = default;

private:
    ui::Card card_;
};

void card_end() { gap(12); }

}  // namespace

void PapersScreen::signed_out(AppCtx& ctx) {
    // Signed in, as the header shows, but the service refused the session: say that, not that
    // a sign-in is missing.
    const bool refused = ctx.account && ctx.account->session && center.sign_in_needed;
    {
        PaperCard card;
        {
            ui::FontScope strong(ui::Family::Strong, 16.0f);
            ui::text_wrapped(ctx.i18n.t(refused ? "papers.session_refused_title" : "papers.sign_in_title"));
        }
        widgets::hint(ctx.i18n.t(refused ? "papers.session_refused_body" : "papers.sign_in_body"));
        gap(12);
        // The button only opens the login dialog. A new session is noticed by poll() in a later
        // frame, which then loads the data.
        if (widgets::form::primary_wide("papers-sign-in", ctx.i18n.t("login.title"), true, false, 15.0f))
            ctx.login_dialog.show();
    }
    card_end();
}

void PapersScreen::offline(AppCtx& ctx) {
    {
        PaperCard card;
        {
            ui::FontScope strong(ui::Family::Strong, 16.0f);
            ui::text_wrapped(ui::icon_caption(0xE4F2, ctx.i18n.t("papers.offline_title")));
        }
        widgets::hint(ctx.i18n.t("papers.offline_body"));
        gap(12);
        // The button comes first in the condition so that it is drawn in each frame, even when
        // there is no account or job runner to refresh with.
        if (ImGui::Button(ui::label_id(ui::icon_caption(0xE036, ctx.i18n.t("papers.retry")), "papers-retry").c_str()) &&
            ctx.account && ctx.jobs) {
            center.refresh(PapersCenter::Env{*ctx.account, *ctx.jobs, ctx.settings.account},
                           ctx.settings.papers.history_per_page);
        }
    }
    card_end();
}

void PapersScreen::kinds(AppCtx& ctx) {
    // The texts are held here until card_grid() has returned. The loop runs over kPaperKinds, so
    // these arrays of four must grow with it when a kind is added.
    std::array<std::string, 4> icons, titles, descriptions;
    std::array<widgets::task_card::CardSpec, 4> cards;
    for (std::size_t i = 0; i < core_papers::kPaperKinds.size(); ++i) {
        const PaperKind kind = core_papers::kPaperKinds[i];
        icons[i] = ui::utf8(kind_icon(kind));
        titles[i] = std::string(ctx.i18n.t(kind_key("papers.kind_", kind)));
        descriptions[i] = std::string(ctx.i18n.t(kind_key("papers.desc_", kind)));
        if (std::string quota = quota_text(ctx.i18n, center.usage, kind); !quota.empty())
            descriptions[i] += "\n" + quota;
        // Filled last, when the description already has its quota line.
        cards[i] = {icons[i], titles[i], descriptions[i]};
    }
    // The cards were filled in the order of kPaperKinds, so the clicked index picks the kind
    // directly. Setting the request makes show() draw the form from the next frame on.
    if (auto clicked = widgets::task_card::card_grid("papers-kinds", cards, 2, std::nullopt, 260.0f))
        request = PaperRequest::make(core_papers::kPaperKinds[*clicked], ctx.settings.papers, ctx.settings.ui_language);
}

void PapersScreen::form(AppCtx& ctx) {
    if (!request) return;
    // The form works on a local copy and puts it back in the last line unless Back was pressed. A
    // return added in between would lose what the user has typed.
    PaperRequest r = std::move(*request);
    request.reset();
    const config::PapersSettings settings = ctx.settings.papers;
    const auto& t = ctx.i18n;
    // Back does not end the frame: the rest of the form is still drawn once, and the request is
    // dropped at the end.
    const bool back =
        ImGui::Button(ui::label_id(ui::icon_caption(0xE058, t.t("papers.back")), "papers-back").c_str());
    gap(6);
    bool generate = false;
    {
        PaperCard card;
        const auto& p = theme::current();
        {
            ui::FontScope icon(ui::Family::Proportional, 26.0f);
            ui::text_colored(ui::utf8(kind_icon(r.kind)), widgets::accent(p.dark));
        }
        ImGui::SameLine();
        {
            ui::FontScope strong(ui::Family::Strong, 18.0f);
            ui::text(t.t(kind_key("papers.kind_", r.kind)));
        }
        if (std::string quota = quota_text(t, center.usage, r.kind); !quota.empty()) widgets::hint(quota);
        // A refusal for the limit says why, in the service's words when it gave some.
        if (center.limit) {
            ui::text_colored(center.limit->message.empty() ? std::string(t.t("papers.quota_none"))
                                                            : center.limit->message,
                             kIssueColour);
        }
        gap(12);

        widgets::form::field_label(t.t("papers.topic"));
        text_box(topic_field_, "##papers-topic", "papers_topic", r.topic,
                 t.t(kind_key("papers.topic_hint_", r.kind)), 4, settings.topic_max_chars);
        // Counted after the field was drawn, so this frame's edits and the cut to the limit are
        // already included.
        widgets::hint(t.tf("papers.counter", {{"count", std::to_string(core_papers::char_count(r.topic))},
                                              {"limit", std::to_string(settings.topic_max_chars)}}));
        ui::remember_place("papers_counter");
        gap(12);

        widgets::form::field_label(t.t("papers.language"));
        std::vector<std::string> labels;
        std::size_t selected = 0;
        // Labels are added in the order of settings.languages, since one index is used for both.
        // If r.language is the third entry, selected is 2; if it is not in the list, the first
        // segment is marked and r.language stays unchanged until a click.
        for (const std::string& code : settings.languages) labels.emplace_back(t.t(std::string("papers.language_") + code));
        if (auto it = std::find(settings.languages.begin(), settings.languages.end(), r.language);
            it != settings.languages.end())
            selected = static_cast<std::size_t>(it - settings.languages.begin());
        if (auto chosen = widgets::form::segmented("papers-language", std::span<const std::string>(labels), selected))
            r.language = settings.languages[*chosen];
        gap(12);

        const auto& range = core_papers::page_range(settings, r.kind);
        // With a single allowed page count there is nothing to choose, so a fixed text replaces
        // the slider.
        if (range.min == range.max) {
            widgets::hint(t.tf("papers.slides_fixed", {{"count", std::to_string(range.default_count)}}));
        } else {
            widgets::form::field_label(t.tf("papers.pages", {{"count", std::to_string(r.pages)}}));
            ui::remember_place("papers_pages_label");
            // The slider needs a signed int, so the count is capped before the cast and cannot
            // turn negative.
            int pages = static_cast<int>(std::min<std::uint32_t>(r.pages, INT32_MAX));
            ImGui::SetNextItemWidth(-FLT_MIN);
            // The track in the fields' shade: in the frames' own it is the card's white and
            // only the grab shows.
            ImGui::PushStyleColor(ImGuiCol_FrameBg, ui::to_vec4(p.faint_bg));
            if (ui::outlined([&] {
                    // AlwaysClamp holds typed values to the range as well; without it, Ctrl+click
                    // input could go past the ends.
                    return ImGui::SliderInt("##papers-pages", &pages, static_cast<int>(range.min),
                                            static_cast<int>(range.max), "%d", ImGuiSliderFlags_AlwaysClamp);
                }))
                r.pages = static_cast<std::uint32_t>(std::max(pages, 0));
            ImGui::PopStyleColor();
            ui::remember_place("papers_pages");
        }
        gap(12);

        widgets::form::field_label(t.t("papers.instructions"));
        text_box(instructions_field_, "##papers-instructions", "papers_instructions", r.instructions,
                 t.t("papers.instructions_hint"), 2, settings.instructions_max_chars);
        if (r.kind != PaperKind::Slides) {
            gap(12);
            {
                ui::FontScope strong(ui::Family::Strong, 16.0f);
                ui::text(t.t("papers.title_page"));
            }
            gap(4);
            line_box("##papers-institution", r.institution, t.t("papers.institution"), settings.title_page_max_chars);
            gap(4);
            line_box("##papers-faculty", r.faculty, t.t("papers.faculty"), settings.title_page_max_chars);
            gap(4);
            line_box("##papers-author", r.author, t.t("papers.author"), settings.title_page_max_chars);
        }
        gap(12);
        // Checked after all fields were drawn, so the message and the button match the text as it
        // stands in this frame.
        const auto issue = r.issue(settings);
        // An empty topic only keeps the button disabled; other issues are also spelled out in red.
        if (issue && *issue != PaperIssue::TopicEmpty) ui::text_colored(t.t(core_papers::issue_key(*issue)), kIssueColour);
        const bool busy = center.generate_job.running();
        generate = widgets::form::primary_wide("papers-generate", ui::icon_caption(0xE6A2, t.t("papers.generate")),
                                               !issue && !busy, busy, 15.0f);
    }
    card_end();
    // Must run before the next line, which moves r away. The request is kept after generating, so
    // the fields are still filled in if the form is shown again, for example with a limit message.
    if (generate && ctx.account && ctx.jobs)
        center.generate(PapersCenter::Env{*ctx.account, *ctx.jobs, ctx.settings.account}, r);
    if (!back) request = std::move(r);
}

}  // namespace ovisto::desktop::screens::papers
