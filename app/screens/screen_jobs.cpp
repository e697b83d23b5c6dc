/*
 * Connects the screens to the application context: it builds the callbacks through which the text
 * translation and languages screens translate, read, open and save, and it applies what a language
 * picker asked for. Slow work follows one pattern: the callback gathers its inputs from the
 * context on the caller's side, moves them into a lambda and spawns that as a job. The job bodies
 * work on those captured values and do not go back to the context. Failures travel in the returned
 * `Result`, or in fields of `Chosen` for the file dialogs.
 */
#include "app/screens/screen_jobs.hpp"

#include "app/state/flowing_text.hpp"

#include "app/context/context.hpp"
#include "app/centres/heartbeat.hpp"
#include "core/base/ascii.hpp"
#include "core/base/atomic_write.hpp"
#include "core/base/disk.hpp"
#include "core/base/limits.hpp"
#include "core/base/utf8.hpp"
#include "app/state/files.hpp"
#include "app/widgets/file_picker.hpp"
#include "app/widgets/ocr_start.hpp"
#include "platform/file_dialog.hpp"

namespace ovisto::desktop::screen_jobs {

namespace tt = screens::text_translate;

namespace {

// Sends the text as a list of one and moves the first element out of the answer, so a successful
// answer must hold at least one element.
Result<tt::Translated> run_translation(const Kit& kit, const std::string& text, const std::string& source,
                                       const std::string& target, tt::Mode mode, const JobContext& job) {
    const std::vector<std::string> texts{text};
    if (mode == tt::Mode::Transliterate) {
        // Script conversion needs neither the network nor a model.
        const auto client = translate::TranslateClient::script_only(kit.settings.translate);
        auto out = client.translate_many(texts, source, target, job);
        if (!out) return Unexpected(std::move(out).error());
        return tt::Translated{std::move(out->front()), std::nullopt};
    }
    auto translator = kit.translator_with_source(job);
    if (!translator) return Unexpected(std::move(translator).error());
    auto out = translator->client.translate_many(texts, source, target, job);
    if (!out) return Unexpected(std::move(out).error());
    // The probe is read after the translation has finished. Script conversion has no probe and
    // returns nullopt in this place.
    return tt::Translated{std::move(out->front()), translator->probe.get()};
}

// An outcome that is neither Chosen nor Failed, such as a dismissed dialog, sets nothing. An unset
// `path` therefore does not by itself mean an error.
tt::Chosen chosen_of(const platform::ChooserResult& r) {
    tt::Chosen out;
    if (r.outcome == platform::ChooserResult::Outcome::Chosen) out.path = r.path;
    if (r.outcome == platform::ChooserResult::Outcome::Failed) out.chooser_failed = r.detail;
    return out;
}

}  // namespace

// Refuses by extension before touching the disk. The comparison is made in lower case, so
// "NOTES.TXT" is accepted.
Result<std::string> document_text(const std::filesystem::path& path) {
    const std::string ext = ascii_lower(path.extension().string());
    if (ext != ".txt" && ext != ".md" && ext != ".markdown" && ext != ".csv")
        return Unexpected(CoreError::convert(path.string()));
    auto bytes = read_file(path, limits::kTextFileMaxBytes);
    if (!bytes) return Unexpected(std::move(bytes).error());
    // A zero byte is valid UTF-8, so the check below would let it through. It marks content that
    // is not plain text in this sense, such as a binary file or Latin text stored as UTF-16.
    if (bytes->find('\0') != std::string::npos) return Unexpected(CoreError::convert(path.string()));
    // A stray invalid byte must not make the whole text unreadable.
    return is_valid_utf8(*bytes) ? std::move(*bytes) : lossy_utf8(*bytes);
}

Result<std::string> read_document(const Kit& kit, const std::filesystem::path& path, const OcrChoice& choice,
                                  const JobContext& job) {
    const std::string ext = ascii_lower(path.extension().string());
    // The two extensions are listed besides `kind_of` so that these files are sure to be read
    // directly. `document_text` checks the extension again, so a file classed as Text still needs
    // one of its four.
    if (files::kind_of(path) == files::FileKind::Text || ext == ".markdown" || ext == ".csv")
        return document_text(path);
    // Text out of a laid-out document: page breaks and the lines of paragraphs made running text.
    auto text = kit.extract_text(path, choice, job);
    if (!text) return text;
    return flowing_text(*text);
}

// Without a job runner the members that spawn work, and the language loader, keep their defaults;
// the four that only need the context are set in either case.
tt::TranslateJobs translate_jobs(AppCtx& ctx) {
    tt::TranslateJobs out;
    // The lambdas outlive this call, so they copy a pointer to the context instead of referring to
    // the local parameter.
    AppCtx* c = &ctx;
    if (ctx.jobs) {
        out.translate = [c](std::string text, std::string source, std::string target, tt::Mode mode) {
            // Built on each call and moved into the job, so settings changed while the job runs do
            // not affect it.
            Kit kit = c->kit();
            return c->jobs->spawn([kit = std::move(kit), text = std::move(text), source = std::move(source),
                                   target = std::move(target), mode](JobContext& job) {
                return run_translation(kit, text, source, target, mode, job);
            });
        };
        out.languages = ctx.language_loader();
        out.extract_text = [c](std::filesystem::path path) {
            Kit kit = c->kit();
            OcrChoice choice = c->ocr_choice();
            // Has to come before the spawn, which moves `choice` and `path` away.
            screens::ocr_start::warn_missing_data(*c, choice, path);
            return c->jobs->spawn([kit = std::move(kit), choice = std::move(choice),
                                   path = std::move(path)](JobContext& job) -> Result<std::string> {
                return read_document(kit, path, choice, job);
            });
        };
    }
    out.engine_key = [c]() -> std::optional<std::string> { return c->language_engine_key(); };
    out.marks = [c] { return c->offline_marks(); };
    out.begin_translation = [c](tt::Mode mode) {
        if (mode == tt::Mode::Transliterate) {
            // The counter stops at its maximum instead of wrapping round to zero. The result of
            // saving it is dropped on purpose: a failed write must not hold up the conversion.
            add_saturating(c->ui.usage.transliterations, 1);
            (void)c->persist_ui();
            return;
        }
        // Offline counts only while the model is there to serve it.
        c->begin_translation(c->settings.offline.enabled && c->offline.status.has_value());
    };
    out.model_missing = [c] { c->raise_model_prompt(); };
    if (ctx.jobs) {
        out.open_dialog = [c]() {
            static constexpr widgets::FileKind kKinds[] = {widgets::FileKind::Pdf, widgets::FileKind::Office,
                                                           widgets::FileKind::Text, widgets::FileKind::Image};
            // The dialog's texts come from the context's catalogue, so they are prepared here;
            // only the wait for the user happens in the job.
            platform::FileDialog dialog = widgets::dialog(c->i18n, kKinds);
            dialog.title = std::string(c->i18n.t("text_translate.open"));
            return c->jobs->spawn([dialog = std::move(dialog)](JobContext&) -> Result<tt::Chosen> {
                return chosen_of(widgets::choose(dialog));
            });
        };
        out.save_file = [c](std::string suggested, std::string text) {
            platform::FileDialog dialog;
            dialog.title = std::string(c->i18n.t("text_translate.save"));
            dialog.save = true;
            dialog.suggested = std::move(suggested);
            // Only formats the translation is really written in.
            dialog.filters = {{std::string(c->i18n.t("text_translate.filter_text")), {"*.txt", "*.md"}},
                              {std::string(c->i18n.t("text_translate.filter_word")), {"*.docx"}}};
            return c->jobs->spawn(
                [dialog = std::move(dialog), text = std::move(text)](JobContext&) -> Result<tt::Chosen> {
                    tt::Chosen out = chosen_of(platform::choose_file(dialog));
                    // A dismissed or failed dialog ends here, before anything is written.
                    if (!out.path) return out;
                    // The extension is settled before writing and stored back, so the path
                    // reported to the screen is that of the file written.
                    out.path = tt::with_save_extension(*out.path);
                    // A write error is returned inside the value rather than as a failed `Result`,
                    // which keeps the chosen path available next to it.
                    if (Status saved = tt::save_translation(*out.path, text); !saved)
                        out.write_failed = saved.error();
                    return out;
                });
        };
    }
    return out;
}

screens::languages::LanguagesEnv languages_env(AppCtx& ctx) {
    AppCtx* c = &ctx;
    screens::languages::LanguagesEnv env;
    // The explicit reference type matters: a deduced return type would drop the reference and try
    // to return a copy of the models.
    env.models = [c]() -> offline_models::OfflineModels& { return c->offline; };
    env.apply = [c](offline_models::ModelAction action) { c->apply_model_action(action); };
    // Asks afresh on each call about the disk that holds the model store's folder. Without a store
    // the answer is nullopt, not zero, so an unknown amount is not taken for a full disk.
    env.free_space = [c]() -> std::optional<std::uint64_t> {
        auto store = c->kit().model_store();
        if (!store) return std::nullopt;
        return disk::free_space(store->dir());
    };
    return env;
}

// Only Select and AddLanguage use the action's `code`; ManageLanguages just changes the route. The
// recent languages are saved as soon as one is selected, and a failed save leaves the new list in
// memory.
void apply_combo_action(AppCtx& ctx, const widgets::ComboAction& action) {
    using K = widgets::ComboAction::Kind;
    switch (action.kind) {
        case K::Select:
            widgets::push_recent(ctx.ui.recent_languages, action.code);
            (void)ctx.persist_ui();
            break;
        case K::AddLanguage:
            ctx.apply_model_action({offline_models::ModelAction::Kind::AddLanguage, action.code});
            break;
        case K::ManageLanguages:
            ctx.navigate(Route::Languages, {});
            break;
    }
}

}  // namespace ovisto::desktop::screen_jobs
