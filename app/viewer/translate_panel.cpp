/*
 * Draws the panel that shows one PDF page's text with its translation, and starts the background
 * jobs that produce both. Each frame TranslatePanel::ui collects finished jobs, starts reading the
 * page if nothing is known about it, and lets page_view pick what to draw. Text comes from the
 * page's text layer or, where that is empty or garbled, from recognition; both share the one
 * text_job slot and end in texts. Translations use a second slot, translate_job, and end in cache
 * under page and language pair. Jobs work on captured copies, and only poll_jobs stores their
 * results in the panel.
 */
#include "app/viewer/translate_panel.hpp"

#include "app/state/flowing_text.hpp"

#include <algorithm>

#include <imgui.h>

#include "app/state/theme.hpp"
#include "app/ui/controls.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/basic.hpp"
#include "app/widgets/job_view.hpp"
#include "app/widgets/ocr_start.hpp"
#include "core/ocr/ocr.hpp"

namespace ovisto::desktop::viewer {

namespace {

// Icon code points from Unicode's Private Use Area: they show as icons only in a font that maps
// them.
constexpr char32_t kArrowRight = 0xE06C;
constexpr char32_t kCopy = 0xE1CA;
constexpr char32_t kTranslate = 0xE4A2;
constexpr char32_t kScan = 0xEBB6;
constexpr char32_t kClose = 0xE4F6;
const ui::Rgba kErrorText = ui::rgb(220, 38, 38);

// The result is a view into s and must not outlive it. For "  ab\n" the first kept index is 2 and
// the last 3, so 3 - 2 + 1 = 2 characters remain; text of nothing but whitespace gives an empty
// view.
std::string_view trimmed(std::string_view s) {
    constexpr std::string_view space = " \t\n\r\f\v";
    const auto first = s.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// The working row: a spinner and the text in the weak colour.
void loading(std::string_view text) {
    ImGui::BeginGroup();
    ui::spinner();
    ImGui::SameLine();
    ui::text_weak(text);
    ImGui::EndGroup();
}

// page counts from 0 and is shown from 1. open is only ever cleared here, so the caller must set
// it to true beforehand.
void header(AppCtx& app, std::uint64_t page, bool& open) {
    const float row_top = ImGui::GetCursorPosY();
    {
        ui::FontScope strong(ui::Family::Strong, 16.0f);
        // Centres the title on the 34 pixel button row: a line height of 16 starts it 9 pixels
        // down. The height is measured inside the font scope, since it depends on the font in use.
        ImGui::SetCursorPosY(row_top + (34.0f - ImGui::GetTextLineHeight()) * 0.5f);
        ui::text(app.i18n.tf("viewer.panel_title", {{"page", std::to_string(page + 1)}}));
    }
    ImGui::SameLine();
    const float right = ImGui::GetContentRegionMax().x;
    ImGui::SetCursorPos(ImVec2(std::max(ImGui::GetCursorPosX(), right - 34.0f), row_top));
    if (widgets::sized_tool_button("###viewer_panel_close", ui::utf8(kClose), app.i18n.t("viewer.panel_close"),
                                   ImVec2(34, 34), 18.0f, false))
        open = false;
}

// The page text: a scroll area at most `max_height` high, shrinking to its content.
void original(std::string_view text, float max_height) {
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_vec4(theme::current().weak_text));
    const float wrap = ImGui::GetContentRegionAvail().x;
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, wrap - 16.0f);
    // ImGui reads a child height of 0 as "fill the rest" and a negative one as a distance from the
    // edge, so the height stays at 1 or more. The inner max keeps the upper bound from falling
    // below the lower one, which std::clamp does not allow.
    const float height = std::clamp(size.y + 2 * ImGui::GetStyle().WindowPadding.y, 1.0f, std::max(1.0f, max_height));
    ImGui::BeginChild("###viewer_panel_original", ImVec2(0, height), false);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

// The translation: read-only, selectable, filling the rest of the panel.
void translated(std::string_view text) {
    ImGui::BeginChild("###viewer_panel_translated", ImVec2(0, 0), false);
    // ImGui's text input takes a writable buffer even when read-only, so the text is copied each
    // frame. The size passed is one larger to count the terminating null that std::string keeps
    // after its characters.
    std::string buffer(text);
    ui::outlined([&] {
        return ImGui::InputTextMultiline("###viewer_panel_translation", buffer.data(), buffer.size() + 1,
                                         ImVec2(-1, std::max(ImGui::GetContentRegionAvail().y, 60.0f)),
                                         ImGuiInputTextFlags_ReadOnly);
    });
    ImGui::EndChild();
}

std::string primary_caption(char32_t icon, std::string_view text) { return ui::icon_caption(icon, text); }

}  // namespace

// Mixes in source, target and page one after the other; since the order matters, a swapped
// language pair generally lands on a different hash.
std::size_t TranslationKeyHash::operator()(const TranslationKey& key) const {
    std::size_t h = std::hash<std::string>{}(key.source);
    h ^= std::hash<std::string>{}(key.target) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<std::uint64_t>{}(key.page) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

// The view points into the stored string: do not hold it across an insert or a clearing of the
// cache.
std::optional<std::string_view> TranslationCache::get(const TranslationKey& key) const {
    auto it = entries.find(key);
    if (it == entries.end()) return std::nullopt;
    return std::string_view(it->second);
}

void TranslationCache::insert(TranslationKey key, std::string text) { entries.insert_or_assign(std::move(key), std::move(text)); }

// The order of the tests matters. An error for this page wins over any text, and a missing entry
// means the text is still to come, while an entry holding only whitespace, such as " \n", means
// the page was read and has no text. Only text that is present is then tested for being usable.
PageView page_view(const TranslatePanel& panel, std::uint64_t page) {
    if (panel.error && panel.error->first == page) return PageView::Error;
    auto it = panel.texts.find(page);
    if (it == panel.texts.end()) return PageView::Loading;
    const std::string_view text = trimmed(*it->second);
    if (text.empty()) return PageView::NoTextLayer;
    if (!pdf::is_usable_text(*it->second)) return PageView::Garbled;
    return PageView::Translation;
}

// Both job slots are dropped along with the maps, because a late result is filed by page number
// alone and would otherwise appear as text of the new document. The chosen languages stay.
void TranslatePanel::forget_document() {
    texts.clear();
    text_job.reset();
    error.reset();
    translate_job.reset();
    cache.entries.clear();
    recognized.clear();
    // Keys name no document: a failure of the old one must not hold back the same page
    // and pair of the new one.
    failed.clear();
}

void TranslatePanel::poll_jobs(AppCtx& app) {
    if (text_job) {
        text_job->second.poll();
        if (text_job->second.completed) {
            // Two layers: an empty optional means the job ended without an outcome, and then
            // neither a text nor an error is stored, so ui will read the page again. Otherwise it
            // holds the text or the error.
            std::optional<JobResult<std::string>> result = text_job->second.take_result();
            const std::uint64_t at = text_job->first;
            text_job.reset();
            if (result && *result)
                texts.insert_or_assign(at, std::make_shared<const std::string>(std::move(**result)));
            else if (result)
                error.emplace(at, std::move(result->error()));
        }
    }
    if (translate_job) {
        translate_job->second.poll();
        if (translate_job->second.completed) {
            std::optional<JobResult<std::string>> result = translate_job->second.take_result();
            // The key is the one the job was started with, not the one now on screen, so a
            // translation that ends after the user has turned the page is still filed correctly.
            // It is moved out before the reset destroys it.
            TranslationKey key = std::move(translate_job->first);
            translate_job.reset();
            if (result && *result) {
                cache.insert(std::move(key), std::move(**result));
                offline_told = false;
            } else if (result) {
                failed.insert(std::move(key));
                const bool offline = result->error().is(JobError::Kind::Offline);
                // Being offline is reported once until a translation succeeds: three pages failing
                // in a row for that reason give one message. Other errors are reported each time.
                if (!offline || !offline_told) app.report(result->error());
                offline_told = offline_told || offline;
            }
        }
    }
}

// Does nothing while another text job runs; ui calls again on later frames until the slot is free.
// The job captures the kit, document and page by value, so it does not depend on the panel.
void TranslatePanel::read_page(AppCtx& app, const pdf::PdfDocument& doc, std::uint64_t page) {
    if (!app.jobs || text_job) return;
    auto handle = app.jobs->spawn([kit = app.kit(), doc, page](JobContext&) -> Result<std::string> {
        // The range is checked before the cast to 32 bits below, which would turn page 4294967296
        // into page 0.
        if (page >= doc.pages) return Unexpected(CoreError::config("page " + std::to_string(page + 1) + " is out of range"));
        Result<pdf::PdfEngine> engine = kit.pdf_engine();
        if (!engine) return Unexpected(std::move(engine).error());
        auto text = engine->page_text(doc, static_cast<std::uint32_t>(page));
        if (!text) return text;
        return flowing_text(*text);
    });
    text_job.emplace(page, std::move(handle));
}

void TranslatePanel::recognize_page(AppCtx& app, const pdf::PdfDocument& doc, std::uint64_t page) {
    if (!app.jobs || text_job) return;
    // Marked at the start, not on success: if recognition also yields nothing usable,
    // needs_language sees the mark and offers the OCR screen instead of recognising the page over
    // and over. Erasing the old text makes page_view answer Loading in the meantime.
    recognized.insert(page);
    texts.erase(page);
    screens::ocr_start::warn_missing_data(app, app.ocr_choice());
    auto handle = app.jobs->spawn([kit = app.kit(), doc, page, choice = app.ocr_choice()](JobContext& job)
                                      -> Result<std::string> {
        if (page >= doc.pages) return Unexpected(CoreError::config("page " + std::to_string(page + 1) + " is out of range"));
        Result<ocr::OcrEngine> ocr = kit.ocr(choice, job);
        if (!ocr) return Unexpected(std::move(ocr).error());
        Result<pdf::PdfEngine> engine = kit.pdf_engine();
        if (!engine) return Unexpected(std::move(engine).error());
        Result<ocr::OcrPage> result = ocr->recognize_page(*engine, ocr::OcrInput::pdf(doc), static_cast<std::uint32_t>(page));
        if (!result) return Unexpected(std::move(result).error());
        return std::move(result->text);
    });
    text_job.emplace(page, std::move(handle));
}

// Handles a page whose text cannot be translated, in three steps: a page already recognised gets a
// button to the OCR screen, a session with recognition switched on starts it unasked, and
// otherwise the user is offered the choice.
void TranslatePanel::needs_language(AppCtx& app, const pdf::PdfDocument& doc, std::uint64_t page,
                                    const std::filesystem::path& path, std::string_view message_key) {
    const I18n& t = app.i18n;
    if (recognized.contains(page)) {
        // Recognised once already and still nothing to translate: the OCR screen can do more.
        ImGui::Dummy(ImVec2(0, 12));
        {
            ui::FontScope big(ui::Family::Proportional, 26.0f);
            ui::text_colored(ui::utf8(kScan), theme::current().dark ? ui::rgb(96, 156, 250) : ui::rgb(37, 99, 235));
        }
        widgets::hint(t.t(message_key));
        ImGui::Dummy(ImVec2(0, 6));
        if (ui::primary_button(primary_caption(kScan, t.t("viewer.run_ocr")), "viewer_panel_run_ocr"))
            app.navigate(Route::Ocr, {path});
        return;
    }
    if (app.session_ocr) {
        // If the text slot is busy with another page this call changes nothing, and the next frame
        // tries again behind the same spinner.
        recognize_page(app, doc, page);
        loading(t.t("viewer.loading_text"));
        return;
    }
    widgets::hint(t.t(message_key));
    ImGui::Dummy(ImVec2(0, 6));
    offer_step(app, doc, page);
}

// The job shares ownership of the page text, so clearing or replacing the entry in texts does not
// pull it away. The languages are copied into the job before key is moved into the slot.
void TranslatePanel::translate(AppCtx& app, TranslationKey key, const PageText& text) {
    if (!app.jobs || !text) return;
    auto handle = app.jobs->spawn([kit = app.kit(), text, source = key.source,
                                   target = key.target](JobContext& job) -> Result<std::string> {
        auto translator = kit.translator_with_source(job);
        if (!translator) return Unexpected(std::move(translator).error());
        const std::vector<std::string> texts{*text};
        auto out = translator->client.translate_many(texts, source, target, job);
        if (!out) return Unexpected(std::move(out).error());
        // An empty answer counts as success: it is cached as an empty translation and not asked
        // for again.
        if (out->empty()) return std::string();
        return std::move(out->front());
    });
    // A job replaced here runs to its end unseen.
    translate_job.emplace(std::move(key), std::move(handle));
}

void TranslatePanel::offer_step(AppCtx& app, const pdf::PdfDocument& doc, std::uint64_t page) {
    if (!step.choice) step.reset(app);
    if (step.ui(app, app.i18n.t("ocr_start.recognize_page")) && step.choice) {
        // Confirmed first, because recognize_page takes its choice from app.ocr_choice() and not
        // from step.
        app.confirm_ocr(*step.choice);
        recognize_page(app, doc, page);
    }
}

// Tells whether the page has stayed the same long enough to be worth translating. The first call
// for a page starts the clock and returns false, so leafing through 3, 4, 5 restarts the wait each
// time. Languages play no part: changing one on a settled page needs no new wait.
bool TranslatePanel::settled(std::uint64_t page) {
    const Clock::time_point at = now();
    if (!settle || settle->first != page) {
        settle.emplace(page, at);
        return false;
    }
    return at - settle->second >= kSettleDelay;
}

void TranslatePanel::language_row(AppCtx& app, const std::vector<widgets::Language>& list) {
    std::vector<widgets::Language> sources;
    sources.reserve(list.size() + 1);
    // Only the source list gets "auto"; the target has to be a real language.
    sources.push_back({"auto", std::string(app.i18n.t("text_translate.auto"))});
    sources.insert(sources.end(), list.begin(), list.end());
    const widgets::OfflineMarks marks = app.offline_marks();
    // Half of what is left after 40 pixels, within 120 to 220: 300 available gives 130, while 500
    // gives 230, cut to 220.
    const float width = std::clamp((ImGui::GetContentRegionAvail().x - 40.0f) * 0.5f, 120.0f, 220.0f);
    widgets::language_combo(app.i18n, "viewer-translate-source", sources, marks, source, source_combo_text, width);
    ImGui::SameLine();
    ui::text(ui::utf8(kArrowRight));
    if (ImGui::GetContentRegionAvail().x >= width) ImGui::SameLine();
    widgets::language_combo(app.i18n, "viewer-translate-target", list, marks, target, target_combo_text, width);
}

// Draws one frame and returns false when the close button was pressed in it. Polling comes before
// the read check, so a slot freed in this frame can be used at once and a result that has just
// arrived is drawn without delay.
bool TranslatePanel::ui(AppCtx& app, const pdf::PdfDocument& doc, std::uint64_t page,
                        const std::filesystem::path& path) {
    const I18n& t = app.i18n;
    if (target.empty()) target = app.settings.translate.default_target;
    if (auto loader = app.language_loader()) languages.load(app.language_engine_key(), loader);
    poll_jobs(app);
    // The error test stops a page that failed to read from being read again every frame.
    if (!texts.contains(page) && !text_job && (!error || error->first != page)) read_page(app, doc, page);

    bool open = true;
    header(app, page, open);
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();

    switch (page_view(*this, page)) {
        case PageView::Error:
            ui::text_colored(app.error_text(error->second), kErrorText);
            // Clearing the error is the whole retry: on the next frame the page has neither text
            // nor error, so the check above starts a new read.
            if (widgets::job_view::retry_button(app, error->second)) error.reset();
            return open;
        case PageView::Loading: {
            std::string text(t.t("viewer.loading_text"));
            if (text_job && text_job->second.progress) {
                const Progress& p = *text_job->second.progress;
                // Only an unfinished download replaces the general text: 30 of 100 is shown as
                // progress, 100 of 100 is not.
                if (p.download && p.done < p.total) text = widgets::job_view::progress_text(t, p);
            }
            loading(text);
            return open;
        }
        case PageView::NoTextLayer:
            needs_language(app, doc, page, path, "viewer.no_text_layer");
            return open;
        case PageView::Garbled:
            needs_language(app, doc, page, path, "viewer.garbled_text");
            return open;
        case PageView::Translation:
            break;
    }

    // Our own reference: a job outcome may replace the map's entry while we draw.
    const PageText text = texts.at(page);
    const auto* list = languages.ready(t, [&](const JobError& e) { return app.error_text(e); });
    if (!list) return open;
    if (source.empty()) source = "auto";
    const std::vector<widgets::Language> targets = *list;
    language_row(app, targets);
    // Built after the language row, so a language picked in this frame already decides what is
    // looked up and translated below.
    TranslationKey key = TranslationKey::make(page, source, target);

    ImGui::Dummy(ImVec2(0, 6));
    ui::text(t.t("viewer.original"));
    original(trimmed(*text), 0.38f * ImGui::GetContentRegionAvail().y);
    ImGui::Dummy(ImVec2(0, 6));
    ui::text(t.t("viewer.translation"));

    // The order of the branches matters. A cached result needs no job, and a running job counts
    // only if it is for this very key. A new job starts only when the slot is free, the page has
    // settled and the key has not failed before; a failed key waits for the button, so errors do
    // not repeat by themselves.
    if (auto done = cache.get(key)) {
        if (ImGui::Button(ui::label_id(ui::icon_caption(kCopy, t.t("common.copy")), "viewer_panel_copy").c_str())) {
            // The clipboard call expects a null-terminated string, which a view does not promise,
            // hence the copy.
            ImGui::SetClipboardText(std::string(*done).c_str());
            app.notify(Toast::Kind::Success, "common.copied");
        }
        translated(*done);
    } else if (translate_job && translate_job->first == key) {
        loading(t.t("viewer.translating"));
    } else if (source.empty() || target.empty() || source == target) {
        widgets::hint(t.t("viewer.same_language"));
    } else if (!translate_job && settled(page) && !failed.contains(key)) {
        translate(app, std::move(key), text);
        loading(t.t("viewer.translating"));
    } else if (failed.contains(key)) {
        if (ui::primary_button(primary_caption(kTranslate, t.t("viewer.translate_page")), "viewer_panel_translate")) {
            // The mark is removed before key is moved away. Pressing the button also replaces a
            // translation still running for another key.
            failed.erase(key);
            translate(app, std::move(key), text);
        }
    } else {
        loading(t.t("viewer.translating"));
        // Reached while the page settles or another key's job holds the slot. Input alone may not
        // bring another frame, so one is requested to test the conditions again.
        ui::host().repaint->request_after(std::chrono::milliseconds(200));
    }
    return open;
}

}  // namespace ovisto::desktop::viewer
