/*
 * Translates text, or converts it between scripts, and shows the result beside the input. In every
 * frame show() builds an Env of settings and callbacks, lets update() collect finished jobs and
 * start due ones, then lets draw() render and handle clicks. `requested` holds the text last asked
 * for and `edited_at` the time of the last change; together they decide whether an automatic
 * translation is due, so code that changes the input or the languages must keep both in step.
 * There is one slot each for a translation, a document being read and a file chooser. An answer is
 * accepted only while the input still equals the text it was asked for.
 */
#include "app/screens/text_translate.hpp"

#include <algorithm>

#include <imgui.h>
#include <utf8proc.h>

#include "app/centres/offline_models.hpp"
#include "app/context/context.hpp"
#include "app/state/files.hpp"
#include "app/state/theme.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/host.hpp"
#include "app/ui/widgets.hpp"
#include "app/widgets/source_indicator.hpp"
#include "core/base/ascii.hpp"
#include "core/base/atomic_write.hpp"
#include "core/document/io.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::desktop::screens::text_translate {
namespace {

// These code points lie in Unicode's private use area, so they show as icons only with the icon
// font loaded.
constexpr char32_t kArrowRight = 0xE06C;
constexpr char32_t kSwap = 0xE0A0;
constexpr char32_t kTranslate = 0xE4A2;
constexpr char32_t kHistory = 0xE1A0;
constexpr char32_t kCopy = 0xE1CA;
constexpr char32_t kSave = 0xE20C;
constexpr char32_t kMore = 0xE1FE;
// Below this content width the panes stand one above the other, from it on side by side.
constexpr float kNarrow = 760.0f;
// The least height of a pane in both layouts, kept even when the window offers less.
constexpr float kMinPane = 220.0f;
constexpr float kGap = 12.0f;
constexpr float kHistoryWidth = 440.0f;

// Code points of a UTF-8 text, damaged bytes one each.
template <class F>
void each_code_point(std::string_view text, F&& f) {
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = utf8proc_ssize_t(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        // utf8proc reports a bad sequence with a negative length. Stepping one byte and passing
        // U+FFFD keeps the loop moving, so the bytes FF 61 arrive as one damaged character and an
        // "a".
        if (n <= 0) {
            n = 1;
            cp = 0xFFFD;
        }
        // The callback ends the walk by returning false. It also gets the raw bytes, which tell a
        // damaged byte (length 1) from a real U+FFFD in the text (length 3).
        if (!f(char32_t(cp), std::string_view(reinterpret_cast<const char*>(p), std::size_t(n)))) return;
        p += n;
        left -= n;
    }
}

bool is_space(char32_t cp) {
    // These are control characters to Unicode, not separators, so the category test below would
    // miss them. That test catches the rest, such as the no-break space U+00A0.
    if (cp == '\t' || cp == '\n' || cp == '\v' || cp == '\f' || cp == '\r' || cp == 0x85) return true;
    const auto cat = utf8proc_category(utf8proc_int32_t(cp));
    return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

// The pane's frame and, over an empty field, its hint. Drawn before the text field, whose own
// background is cleared, so both show beneath the text.
void pane_frame(ImVec2 size, const char* hint) {
    const theme::Palette& p = theme::current();
    const ImVec2 min = ImGui::GetCursorScreenPos();
    // The panes pass a width of -1, meaning all that is left. Nothing here moves the cursor, so
    // the text field drawn next lands exactly on the frame.
    const ImVec2 max(min.x + (size.x > 0 ? size.x : ImGui::GetContentRegionAvail().x), min.y + size.y);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, ui::to_u32(p.extreme_bg), theme::kWidgetRounding);
    draw->AddRect(min, max, ui::to_u32(p.control_stroke), theme::kWidgetRounding);
    if (hint != nullptr)
        draw->AddText(ImVec2(min.x + 10, min.y + 8), ImGui::GetColorU32(ImGuiCol_TextDisabled), hint);
}

// The script of the output for Uzbek and Karakalpak targets; Latin unless the setting says Cyrillic.
translate::Script result_script(const Env& env) {
    return translate::script_from_result_case(env.result_case).value_or(translate::Script::Latin);
}

std::uint64_t unix_seconds() {
    return std::uint64_t(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// The translation as a document: one plain paragraph per line of the text.
document::Document translation_document(std::string_view text) {
    document::Document doc;
    std::string_view rest = text;
    // "a\r\nb\n" gives the paragraphs "a", "b" and an empty one, as the text after the last line
    // break counts as a line. An empty text gives one empty paragraph.
    for (;;) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        doc.blocks.emplace_back(document::Paragraph::plain(std::string(line)));
        // Must come before the step below: npos + 1 wraps to 0, and the same line would be taken
        // forever.
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return doc;
}

}  // namespace

// --- helpers

bool is_blank(std::string_view text) {
    // The walk stops at the first character that isn't a space. An empty text is blank; a damaged
    // byte arrives as U+FFFD and counts as content.
    bool blank = true;
    each_code_point(text, [&](char32_t cp, std::string_view) {
        if (!is_space(cp)) blank = false;
        return blank;
    });
    return blank;
}

// Counts code points rather than bytes or visible characters: an "e" followed by a combining
// accent counts as 2. The limit for automatic translation uses this number.
std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    each_code_point(text, [&](char32_t, std::string_view) {
        ++n;
        return true;
    });
    return n;
}

// Works in two passes: the first joins every run of white space, line breaks included, into one
// space, the second cuts the joined text to length. Cutting first would let long runs of spaces
// use up the preview.
std::string preview(std::string_view text) {
    std::string joined;
    bool pending_space = false;
    each_code_point(text, [&](char32_t cp, std::string_view bytes) {
        if (is_space(cp)) {
            // A run of spaces is only noted here and written once another character follows, so
            // none remain at either end: "  a \n b " becomes "a b".
            pending_space = !joined.empty();
            return true;
        }
        if (pending_space) joined.push_back(' ');
        pending_space = false;
        // A damaged byte is replaced by an encoded U+FFFD, so the preview is valid UTF-8 even when
        // the input is not.
        if (cp == 0xFFFD && bytes.size() == 1)
            append_utf8(joined, cp);
        else
            joined.append(bytes);
        return true;
    });
    std::string out;
    std::size_t n = 0;
    bool cut = false;
    each_code_point(joined, [&](char32_t, std::string_view bytes) {
        // Tested before a character is added, so a text of exactly kPreviewChars gets no ellipsis
        // and one with a single character more does.
        if (n == kPreviewChars) {
            cut = true;
            return false;
        }
        out.append(bytes);
        ++n;
        return true;
    });
    if (cut) out += "\u2026";
    return out;
}

void swap_languages(std::string& source, std::string& target, std::string_view fallback) {
    // "auto" can't be a target, so the fallback stands in for it: from "auto" to "en" with the
    // fallback "uz" becomes from "en" to "uz". Built first, because the next line overwrites the
    // source.
    std::string new_target = source == "auto" ? std::string(fallback) : source;
    source = std::move(target);
    target = std::move(new_target);
}

std::string direction_title(const I18n& i18n, const std::vector<widgets::Language>& languages,
                            const history::Direction& direction) {
    const std::string arrow = " " + ui::utf8(kArrowRight) + " ";
    (void)languages;
    if (const auto* t = std::get_if<history::Translate>(&direction)) {
        const auto variants = script_variants(i18n);
        // The four script variants are looked up first, since their names include the script. Any
        // other code gets its plain language label.
        auto name = [&](const std::string& code) {
            for (const auto& v : variants)
                if (v.code == code) return v.name;
            return offline_models::language_label(i18n, code);
        };
        const std::string from =
            t->source == "auto" ? std::string(i18n.t("text_translate.auto")) : name(t->source);
        return from + arrow + name(t->target);
    }
    const auto& tr = std::get<translate::Transliteration>(direction);
    const std::string language(i18n.t(
        tr.language == translate::ScriptLanguage::Uzbek ? "script.language_uz" : "script.language_kaa"));
    // A conversion stores only the script it starts from; the other one is its target. Uzbek from
    // Latin reads as the language, a colon, then Latin, the arrow and Cyrillic.
    const bool latin = tr.from == translate::Script::Latin;
    return language + ": " + std::string(i18n.t(latin ? "script.latin" : "script.cyrillic")) + arrow +
           std::string(i18n.t(latin ? "script.cyrillic" : "script.latin"));
}

// The one list of codes that script mode offers. It is built anew for each call, so the names
// follow the current interface language.
std::vector<widgets::Language> script_variants(const I18n& i18n) {
    auto name = [&](const char* lang, const char* script) {
        return std::string(i18n.t(lang)) + " (" + std::string(i18n.t(script)) + ")";
    };
    return {
        {"uz_latin", name("script.language_uz", "script.latin")},
        {"uz_cyrillic", name("script.language_uz", "script.cyrillic")},
        {"kaa_latin", name("script.language_kaa", "script.latin")},
        {"kaa_cyrillic", name("script.language_kaa", "script.cyrillic")},
    };
}

std::optional<SaveKind> save_kind(const std::filesystem::path& path) {
    // Lower-cased first, so "NOTES.TXT" is accepted like "notes.txt".
    const std::string ext = ascii_lower(path.extension().string());
    if (ext == ".txt" || ext == ".md") return SaveKind::Text;
    if (ext == ".docx") return SaveKind::Word;
    return std::nullopt;
}

std::filesystem::path with_save_extension(std::filesystem::path path) {
    // "notes" becomes "notes.txt", while "notes.docx" stays. "v1.2" stays too, since ".2" counts
    // as its extension, and save_kind() then turns it down. A path without a file name is left
    // alone.
    if (!path.filename().empty() && path.extension().empty()) path += ".txt";
    return path;
}

std::string save_error_text(const I18n& i18n, const CoreError& error) {
    // An error that carries no path has its text read as one, so the message still gets a name.
    const std::string name = files::file_name(error.path.empty() ? std::filesystem::path(error.text) : error.path);
    if (error.kind == ErrorKind::Io) {
        if (error.is_disk_full()) return std::string(i18n.t("job.disk_full"));
        if (error.io_error == std::errc::permission_denied || error.io_error == std::errc::read_only_file_system)
            return i18n.tf("files.write_denied", {{"name", name}});
        return i18n.tf("files.write_failed", {{"name", name}});
    }
    // save_translation() reports an extension it can't write with this kind.
    if (error.kind == ErrorKind::Config) return i18n.tf("files.save_unsupported", {{"name", name}});
    return i18n.tf("files.write_failed", {{"name", name}});
}

Status save_translation(const std::filesystem::path& path, std::string_view text) {
    const auto kind = save_kind(path);
    if (!kind) {
        CoreError refused = CoreError::config("unsupported file type: " + path.extension().string());
        // Attached so that save_error_text() names the file instead of using the error's text.
        refused.path = path;
        return Unexpected(std::move(refused));
    }
    if (*kind == SaveKind::Text) return write_atomic(path, text);
    return document::save(translation_document(text), path, document::DocFormat::Docx);
}

// --- state machine

bool TextTranslateScreen::pair_complete() const {
    // "auto" is a valid source here, so only the target has to be set. Equal codes on both sides
    // leave nothing to do in either mode.
    if (mode == Mode::Translate) return !target.empty() && target != source;
    return !source.empty() && source != target;
}

void TextTranslateScreen::start(const Env& env) {
    (void)env;
    // One translation at a time: the old job is told to stop and its handle dropped, so a late
    // answer from it is not read.
    if (request) {
        request->job.token.cancel();
        request.reset();
    }
    if (!jobs_.translate) return;
    // The request keeps its own copy, which update() later compares with the field and accept()
    // writes to the history.
    std::string text = input;
    history::Direction direction = history::Translate{source, target};
    if (mode == Mode::Transliterate) {
        // Recorded as a script conversion, so the history names it and brings back script mode.
        for (auto language : {translate::ScriptLanguage::Uzbek, translate::ScriptLanguage::Karakalpak})
            for (auto script : {translate::Script::Latin, translate::Script::Cyrillic}) {
                const translate::Transliteration choice{language, script};
                // Tries the four combinations of language and starting script. If none has exactly
                // these two codes, the entry remains an ordinary translation.
                if (choice.codes() == std::pair(source, target)) direction = choice;
            }
    }
    if (jobs_.begin_translation) jobs_.begin_translation(mode);
    auto job = jobs_.translate(text, source, target, mode);
    // The old output stays on screen until the answer comes; only its source, the last error and
    // the cancel mark go now.
    source_used.reset();
    error.reset();
    cancelled = false;
    // Marks this text as asked for, even if the job fails later. Without it update() would start
    // the same text again in every frame once the pause is over.
    requested = input;
    request.emplace(Request{std::move(job), std::move(text), std::move(direction)});
}

void TextTranslateScreen::accept(const Env& env, Translated value, const Request& done) {
    output = value.text;
    // A second copy that outlives a later failure, which clears `output`; swap() can still fall
    // back on it.
    last_output = value.text;
    source_used = value.source;
    // Loaded before the new entry is recorded. Saving a history that had not been read would leave
    // only this entry in the stored file.
    if (!history) history = history::History::load(env.data_dir);
    // Text and direction come from the request, because the fields on screen may have changed
    // while the job ran.
    history::HistoryEntry entry{done.direction, done.text, std::move(value.text), unix_seconds()};
    // Saved only when record() reports a change. A failed save is shown but doesn't take the
    // translation away.
    if (history->record(std::move(entry))) {
        if (auto saved = history->save(env.data_dir); !saved && env.fail) env.fail(saved.error().display());
    }
}

void TextTranslateScreen::update(const Env& env, Clock::time_point now, bool command_return) {
    if (jobs_.languages)
        languages.load(jobs_.engine_key ? jobs_.engine_key() : std::nullopt, jobs_.languages);

    // The order of the blocks matters: a document that has been read or an answer that has arrived
    // is dealt with first, so the checks at the end judge the new state.
    if (reading) {
        reading->job.poll();
        if (reading->job.result) {
            // Outcome and path are taken out before the reset destroys what holds them.
            auto outcome = std::move(*reading->job.result);
            auto path = reading->path;
            reading.reset();
            if (outcome) {
                input = std::move(*outcome);
                output.clear();
                document = path;
                requested.reset();
                // A document starts without the typing pause and without the length limit. If no
                // target is set yet, language_bar() fills it in, and that change makes the text
                // due.
                if (pair_complete() && !is_blank(input)) start(env);
            } else if (env.fail) {
                env.fail(env.error_text(outcome.error()));
            }
        }
    }

    if (chooser) {
        chooser->poll();
        if (chooser->result) {
            auto outcome = std::move(*chooser->result);
            // One chooser slot serves both opening and saving; this flag tells which of the two
            // has ended.
            const bool saving = chooser_saves;
            chooser.reset();
            if (!outcome) {
                // A cancelled job is the user's own choice and shows no error. A dialog closed
                // without a path matches none of the branches and passes silently as well.
                if (env.fail && !outcome.error().is(JobError::Kind::Cancelled))
                    env.fail(env.error_text ? env.error_text(outcome.error()) : outcome.error().text);
            } else if (outcome->chooser_failed) {
                if (env.fail) env.fail(env.i18n.t("files.chooser_failed"));
            } else if (outcome->write_failed) {
                if (env.fail) env.fail(save_error_text(env.i18n, *outcome->write_failed));
            } else if (outcome->path) {
                if (saving) {
                    if (env.notify) env.notify("common.saved");
                } else {
                    load_document(*outcome->path);
                }
            }
        }
    }

    if (request) {
        request->job.poll();
        if (request->job.result) {
            auto outcome = std::move(*request->job.result);
            // Moved out and the slot freed first, so from here on the screen counts as idle.
            Request done = std::move(*request);
            request.reset();
            if (!outcome) {
                const JobError& e = outcome.error();
                if (e.is(JobError::Kind::Model) && e.gap.kind == ModelGap::Kind::NotInstalled &&
                    !model_prompted_) {
                    // The offer to get a model is made the first time only; later failures of this
                    // kind just show their text.
                    model_prompted_ = true;
                    if (jobs_.model_missing) jobs_.model_missing();
                }
                error = env.error_text ? env.error_text(e) : e.text;
                // Without internet the next step is an offline model: say where it comes from.
                if (e.no_connection())
                    *error += " " + std::string(env.i18n.t("doc_screens.offline_translate_hint"));
                // An old answer beside the error would pass for the new one.
                output.clear();
                source_used.reset();
            } else if (input == done.text) {
                // An answer to a text that has since been edited is dropped. The edit has set its
                // own time, so a new request follows after the pause.
                accept(env, std::move(*outcome), done);
            }
        }
    }

    // Emptied by the user: an old result or error beside nothing would pass for its answer.
    if (is_blank(input) && !reading && edited_at && (request || !output.empty() || error)) {
        if (request) request->job.cancel();
        request.reset();
        output.clear();
        error.reset();
        source_used.reset();
        // Forgetting the text matters: someone who types "hello", deletes it and types "hello"
        // again gets it translated again.
        requested.reset();
    }

    if (pair_complete() && !reading) {
        // Starts by itself when the text has content, is within the limit, differs from the one
        // last asked for and has rested for kAutoDelay. auto_due() repeats these tests to time the
        // wake-up, so the two must change together.
        const bool automatic = !is_blank(input) && char_count(input) <= kAutoMaxChars &&
                               (!requested || *requested != input) && edited_at &&
                               now - *edited_at >= kAutoDelay;
        // Ctrl+Enter skips the pause and the limit and also repeats a text already asked for.
        const bool forced = command_return && !is_blank(input);
        if (automatic || forced) start(env);
    }
}

void TextTranslateScreen::cancel_translation() {
    if (!request || request->job.completed) return;
    // The token ends the transfer; its late answer is never read.
    request->job.cancel();
    request.reset();
    // Counts the cancelled text as asked for, otherwise update() would start it again in the next
    // frame.
    requested = input;
    // The old result belongs to an earlier input.
    output.clear();
    source_used.reset();
    error.reset();
    // Makes output_bar() offer the translate button, the way back to a result without editing the
    // text.
    cancelled = true;
}

void TextTranslateScreen::swap(const Env& env, Clock::time_point now) {
    if (mode == Mode::Translate)
        swap_languages(source, target, env.default_source);
    else
        std::swap(source, target);
    // The result, or after a failure the last good one, becomes the text to translate back.
    std::string moved = !output.empty() ? output : error ? last_output : std::string();
    // With no result to move, only the languages change places. language_bar() notices that and
    // has the present input translated in the new direction.
    if (moved.empty()) return;
    input = std::move(moved);
    output.clear();
    last_output.clear();
    document.reset();
    error.reset();
    requested.reset();
    // Setting the time back by the whole pause makes the text due at once, so the next update()
    // starts it.
    edited_at = now - kAutoDelay;
}

void TextTranslateScreen::browse() {
    // An open chooser keeps the slot until update() has read its result.
    if (chooser || !jobs_.open_dialog) return;
    chooser.emplace(jobs_.open_dialog());
    chooser_saves = false;
}

void TextTranslateScreen::save() {
    if (chooser || !jobs_.save_file || output.empty()) return;
    // After "report.pdf" was opened this suggests "report_translation.txt". Otherwise it uses the
    // name that output_bar() stores just before it calls this.
    const std::string suggested = document ? document->stem().string() + "_translation.txt"
                                           : std::string(save_name_) + ".txt";
    chooser.emplace(jobs_.save_file(suggested, output));
    chooser_saves = true;
}

std::optional<std::chrono::milliseconds> TextTranslateScreen::auto_due(Clock::time_point now) const {
    // Mirrors the automatic start in update(); nothing means that no wake-up is needed.
    if (!edited_at || reading || !pair_complete() || (requested && *requested == input)) return std::nullopt;
    if (is_blank(input) || char_count(input) > kAutoMaxChars) return std::nullopt;
    // Rounded up, so that 0.3 ms left becomes 1 ms: waking too early would find the pause not yet
    // over. A time already past gives 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*edited_at + kAutoDelay - now);
    return std::max(left, std::chrono::milliseconds(0));
}

void TextTranslateScreen::load_document(const std::filesystem::path& path) {
    if (!jobs_.extract_text) return;
    // Documents are translated, not converted, so script mode ends here. The text itself arrives
    // later, in update().
    mode = Mode::Translate;
    // Replaces a reading still under way, so only the file opened last fills the input.
    reading.emplace(Reading{jobs_.extract_text(path), path});
}

void TextTranslateScreen::open_files(std::vector<std::filesystem::path> files, AppCtx& ctx) {
    // Takes the first file of a readable kind and ignores the rest; if there is none, nothing
    // changes.
    for (const auto& path : files) {
        const auto kind = files::kind_of(path);
        if (!kind || (*kind != files::FileKind::Pdf && *kind != files::FileKind::Office &&
                      *kind != files::FileKind::Text && *kind != files::FileKind::Image))
            continue;
        ctx.remember_file(path);
        ctx.persist_ui();
        load_document(path);
        return;
    }
}

void TextTranslateScreen::apply_intent(Intent intent) {
    if (intent.kind != Intent::Kind::Text) return;
    mode = Mode::Translate;
    input = std::move(intent.text);
    output.clear();
    document.reset();
    // Together with the time set back below, this makes the text start at the next update(). A
    // translation still running for other text is sorted out there by its own text.
    requested.reset();
    edited_at = Clock::now() - kAutoDelay;
}

// --- drawing

void TextTranslateScreen::show(AppCtx& ctx) {
    // The values are given by position, so their order must match the members of Env. The
    // callbacks hold `ctx` by reference, so an Env must not be kept beyond this frame.
    Env env{ctx.i18n,
            ctx.paths.data,
            ctx.settings.translate.default_source,
            ctx.settings.translate.default_target,
            [&ctx](const JobError& e) { return ctx.error_text(e); },
            [&ctx](std::string_view text) { ctx.fail(text); },
            ctx.settings.translate.result_case,
            [&ctx](std::string_view result_case) {
                ctx.settings.translate.result_case = std::string(result_case);
                (void)ctx.persist_settings();
            },
            [&ctx](std::string_view key) { ctx.notify(Toast::Kind::Success, key); }};
    const auto now = Clock::now();
    const ImGuiIO& io = ImGui::GetIO();
    // The `false` turns off key repeat: holding Ctrl+Enter starts one translation, not a new one
    // every few frames.
    const bool command_return = io.KeyCtrl && (ImGui::IsKeyPressed(ImGuiKey_Enter, false) ||
                                               ImGui::IsKeyPressed(ImGuiKey_KeyPadEnter, false));
    // Runs before drawing, so an answer that arrived since the last frame shows in this one.
    update(env, now, command_return);
    draw(env, now, ctx.ui.dark_mode);
}

void TextTranslateScreen::language_bar(const Env& env, Clock::time_point now) {
    // Remembered so that one check at the end catches every way the pair can change: the lists,
    // the swap, the mode button and the default target.
    const std::string before_source = source, before_target = target;
    // The button names the mode it leads to, not the current one. The label is fixed before a
    // click can change the mode.
    const std::string mode_label = ui::label_id(
        env.i18n.t(mode == Mode::Translate ? "text_translate.mode_script" : "text_translate.mode_translate"),
        "mode");
    if (mode == Mode::Transliterate) {
        // A language code left from translate mode is no variant: start from Latin to Cyrillic.
        const auto variants = script_variants(env.i18n);
        auto variant = [&](const std::string& code) {
            return std::any_of(variants.begin(), variants.end(),
                               [&](const auto& v) { return v.code == code; });
        };
        if (!variant(source)) source = "uz_latin";
        // Chosen after the source has been settled, so the two differ: with "uz_cyrillic" as
        // source the target becomes "uz_latin".
        if (!variant(target)) target = source == "uz_cyrillic" ? "uz_latin" : "uz_cyrillic";
        const widgets::OfflineMarks none;
        widgets::language_combo(env.i18n, "translit-source", variants, none, source, source_search);
        ImGui::SameLine();
        if (ImGui::Button(ui::label_id(ui::utf8(kSwap), "swap").c_str())) swap(env, now);
        ui::hover_text(env.i18n.t("text_translate.swap"));
        ImGui::SameLine();
        widgets::language_combo(env.i18n, "translit-target", variants, none, target, target_search);
    } else {
        const auto* list = languages.ready(
            env.i18n, env.error_text ? env.error_text : [](const JobError& e) { return e.text; });
        // Without a list the rest of the bar is left out. Neither language has changed on this
        // path, so skipping the check at the end loses nothing.
        if (!list) return;
        // Filling in the default counts as a change below, so a text already waiting gets
        // translated.
        if (target.empty()) target = env.default_target;
        std::vector<widgets::Language> sources;
        // Offered only as a source; the target list is passed on without it.
        sources.push_back({"auto", std::string(env.i18n.t("text_translate.auto"))});
        sources.insert(sources.end(), list->begin(), list->end());
        const widgets::OfflineMarks marks = jobs_.marks ? jobs_.marks() : widgets::OfflineMarks{};
        widgets::language_combo(env.i18n, "text-translate-source", sources, marks, source, source_search);
        ImGui::SameLine();
        if (ImGui::Button(ui::label_id(ui::utf8(kSwap), "swap").c_str())) swap(env, now);
        ui::hover_text(env.i18n.t("text_translate.swap"));
        ImGui::SameLine();
        widgets::language_combo(env.i18n, "text-translate-target", *list, marks, target, target_search);
    }
    ImGui::SameLine();
    if (ImGui::Button(mode_label.c_str())) {
        mode = mode == Mode::Translate ? Mode::Transliterate : Mode::Translate;
        // Both codes are replaced, so none from the mode just left remains.
        source = mode == Mode::Translate ? "auto" : "uz_latin";
        target = mode == Mode::Translate ? env.default_target : "uz_cyrillic";
    }
    if (source != before_source || target != before_target) {
        // The text is the same, but its answer would differ. Unless the mark is cleared, update()
        // would take it as already asked for.
        requested.reset();
        edited_at = now - kAutoDelay;
    }
}

void TextTranslateScreen::input_pane(const Env& env, float height, Clock::time_point now) {
    // The field is hidden while a document is read, so nothing can be typed that the arriving text
    // would overwrite.
    if (reading) {
        ui::spinner();
        ImGui::SameLine();
        ui::text_weak(env.i18n.t("text_translate.reading"));
        return;
    }
    if (focus_input) {
        // Gives the focus to the next widget, so it must come before the field. The flag is
        // cleared at once, or the field would take the focus back in every frame.
        ImGui::SetKeyboardFocusHere();
        focus_input = false;
    }
    const std::string hint(env.i18n.t("text_translate.input_hint"));
    // The 40 units left over hold the row with the character count and the open button.
    const ImVec2 size(-1, height - 40);
    pane_frame(size, input.empty() ? hint.c_str() : nullptr);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 8));
    const bool edited = input_field_.show("##input", input, size, false);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    if (edited) {
        // Every edit starts the pause anew. The text is no longer the document's own, so the file
        // also stops giving its name to a saved translation.
        edited_at = now;
        document.reset();
    }
    ui::text_weak(env.i18n.tf("text_translate.chars", {{"count", std::to_string(char_count(input))}}));
    if (jobs_.open_dialog) {
        ImGui::SameLine();
        ImGui::BeginDisabled(chooser.has_value());
        if (ImGui::SmallButton(ui::label_id(env.i18n.t("text_translate.open"), "open").c_str())) browse();
        ImGui::EndDisabled();
    }
    if (chooser) {
        // The chooser is a window of its own; say that the screen waits for it.
        ImGui::SameLine();
        ui::spinner(7.0f);
        ImGui::SameLine();
        ui::text_weak(env.i18n.t("text_translate.chooser_open"));
    }
}

void TextTranslateScreen::output_pane(const Env& env, float height, bool dark) {
    const ImVec2 size(-1, height - 56);
    pane_frame(size, nullptr);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 8));
    output_field_.show("##output", output, size, true);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    if (error && output.empty()) {
        // The whole message, wrapped inside the empty pane (the bar below has room for a few words).
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        // The message is painted over the pane, outside the normal flow. Putting the cursor back
        // afterwards keeps the bar below in its place.
        const ImVec2 keep = ImGui::GetCursorScreenPos();
        ImGui::SetCursorScreenPos(ImVec2(min.x + 10, min.y + 8));
        // Leaves 10 units free on both sides: in a pane 300 wide whose left edge is at 0, the text
        // starts at 10 and wraps at 290. The first value keeps at least 40 units to wrap in when
        // the pane is very narrow.
        ImGui::PushTextWrapPos(std::max(ImGui::GetCursorPosX() + 40.0f, ImGui::GetCursorPosX() + (max.x - min.x) - 20.0f));
        ImGui::PushClipRect(min, max, true);
        ui::text_colored(*error, theme::error_text());
        ImGui::PopClipRect();
        ImGui::PopTextWrapPos();
        ImGui::SetCursorScreenPos(keep);
    }
    output_bar(env, dark, Clock::now());
}

void TextTranslateScreen::apply_history(const history::HistoryEntry& entry) {
    if (const auto* t = std::get_if<history::Translate>(&entry.direction)) {
        mode = Mode::Translate;
        source = t->source;
        target = t->target;
    } else {
        const auto& choice = std::get<translate::Transliteration>(entry.direction);
        mode = Mode::Transliterate;
        std::tie(source, target) = choice.codes();
    }
    // A running job for the same input would otherwise pass the check in update() and replace the
    // stored output.
    if (request) {
        request->job.token.cancel();
        request.reset();
    }
    document.reset();
    // Marking the text as asked for and clearing the edit time both keep the entry from being
    // translated again. language_bar() has already made its comparison in this frame and begins
    // the next one with the new pair, so it sees no change either.
    requested = entry.input;
    input = entry.input;
    output = entry.output;
    error.reset();
    edited_at.reset();
}

void TextTranslateScreen::choose_script(const Env& env, translate::Script script, Clock::time_point now) {
    // Choosing the active script again, or having no way to store the choice, must not start a new
    // translation.
    if (script == result_script(env) || !env.set_result_case) return;
    env.set_result_case(script == translate::Script::Cyrillic ? "cyrill" : "latin");
    // The setting affects the result, not the input, so the same text is made due again at once.
    requested.reset();
    edited_at = now - kAutoDelay;
}

void TextTranslateScreen::history_popup(const Env& env) {
    if (!ImGui::BeginPopup("##history")) return;
    const float width = ImGui::GetContentRegionAvail().x;
    {
        ui::FontScope strong(ui::Family::Strong, 15.0f);
        ui::text(env.i18n.t("text_translate.history"));
    }
    // Static, so both sides of the choice below are lasting objects and the reference needs no
    // copy of the entries.
    static const std::vector<history::HistoryEntry> kNoEntries;
    const std::vector<history::HistoryEntry>& entries = history ? history->entries : kNoEntries;
    // Both clicks are only noted here and carried out after the list is drawn, because clearing
    // changes the very vector that the loop reads.
    bool clear = false;
    std::optional<std::size_t> chosen;
    if (!entries.empty()) {
        // Right-aligned from the label's real width, so no language's word is cut.
        const std::string clear_label(env.i18n.t("text_translate.history_clear"));
        ImGui::SameLine(ImGui::GetContentRegionMax().x - ImGui::CalcTextSize(clear_label.c_str()).x -
                        2 * ImGui::GetStyle().FramePadding.x);
        clear = ImGui::SmallButton(ui::label_id(clear_label, "clear").c_str());
    }
    if (entries.empty()) {
        ui::text_weak(env.i18n.t("text_translate.history_empty"));
    } else {
        const float line = ImGui::GetTextLineHeightWithSpacing();
        // Grows with the entries up to 380: five entries with a line of 20 take 5 * 20 * 2.4 =
        // 240, and from eight on the list scrolls.
        ImGui::BeginChild("##entries", ImVec2(width, std::min(380.0f, float(entries.size()) * line * 2.4f)));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // Two entries can have the same label, so the index keeps their ids apart.
            ImGui::PushID(int(i));
            // preview() has turned line breaks into spaces, so the input takes a single line under
            // the direction and fits the height of two lines given below.
            const std::string label = direction_title(env.i18n, languages.languages, entries[i].direction) +
                                      "\n" + preview(entries[i].input);
            if (ImGui::Selectable(label.c_str(), false, 0, ImVec2(0, line * 2))) chosen = i;
            ImGui::PopID();
        }
        ImGui::EndChild();
    }
    if (clear) {  // offered only over entries, so the history is there
        history->clear();
        if (auto saved = history->save(env.data_dir); !saved && env.fail) env.fail(saved.error().display());
    }
    // `entries` refers to the live history, so after a clear it is empty and the index must be
    // checked again.
    if (chosen && *chosen < entries.size()) {
        apply_history(entries[*chosen]);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void TextTranslateScreen::output_bar(const Env& env, bool dark, Clock::time_point now) {
    if (!history) history = history::History::load(env.data_dir);
    ImGui::Dummy(ImVec2(0, 2));
    const ImGuiStyle& style = ImGui::GetStyle();
    const float spacing = style.ItemSpacing.x;
    const float avail = ImGui::GetContentRegionAvail().x;
    auto button_w = [&](const std::string& label) { return ImGui::CalcTextSize(label.c_str()).x + 2 * style.FramePadding.x; };

    // Taken once for the whole bar: the cancel button below drops the request in the middle of
    // drawing.
    const bool running = request && !request->job.completed;
    // The button appears where nothing starts by itself: after an error, after a cancel and for
    // texts over the limit.
    const bool offer_translate =
        (error || cancelled || char_count(input) > kAutoMaxChars) && !running && pair_complete() && !is_blank(input);
    // The two script buttons appear only for a target with a choice of script. In script mode the
    // target's code already fixes it.
    const bool scripts = mode == Mode::Translate && translate::script_language_of_code(target).has_value();
    const std::string history_wide = ui::icon_caption(kHistory, env.i18n.t("text_translate.history"));
    const std::string translate_wide = ui::icon_caption(kTranslate, env.i18n.t("text_translate.translate"));
    const std::string copy_wide(env.i18n.t("text_translate.copy")), save_wide(env.i18n.t("text_translate.save"));
    const std::string latin_wide(env.i18n.t("script.latin")), cyrillic_wide(env.i18n.t("script.cyrillic"));

    // The bar lays out from the real widths of this frame: the wide form when everything
    // fits with a useful status, else icons with tooltips and short script labels.
    const float status_room = 160.0f;
    // With history and copy at 100 and 70 units and a spacing of 8, this starts at 100 + 70 + 160
    // + 32 = 362; the buttons shown only at times add their own width.
    float wide = button_w(history_wide) + button_w(copy_wide) + status_room + 4 * spacing;
    if (jobs_.save_file) wide += button_w(save_wide) + spacing;
    if (offer_translate) wide += button_w(translate_wide) + spacing;
    // The 24 is the 12 units added to each of the two script labels when they are drawn.
    if (scripts) wide += ImGui::CalcTextSize(latin_wide.c_str()).x + ImGui::CalcTextSize(cyrillic_wide.c_str()).x + 24 + 2 * spacing;
    const bool compact = wide > avail;

    auto icon_or_text = [&](char32_t icon, const std::string& wide_label, std::string_view tip, const char* id) {
        const std::string label = compact ? ui::utf8(icon) : wide_label;
        const bool clicked = ImGui::Button(ui::label_id(label, id).c_str());
        if (compact) ui::hover_text(tip);
        return clicked;
    };

    // Right group, measured first so the left group knows its room.
    float right = 0;
    const std::string latin = compact ? "ABC" : latin_wide;
    const std::string cyrillic = compact ? "\u0410\u0411\u0412" : cyrillic_wide;
    // A reckoned width for icon buttons, used alike for both groups and the "more" button.
    const float icon_w = ImGui::GetFrameHeight() + 2 * style.FramePadding.x;
    // This sum must follow what is drawn at the end of the bar. If it is too small, the right
    // group runs past the edge.
    if (scripts) right += ImGui::CalcTextSize(latin.c_str()).x + ImGui::CalcTextSize(cyrillic.c_str()).x + 24 + 2 * spacing;
    right += compact ? icon_w : button_w(copy_wide);
    if (jobs_.save_file) right += spacing + (compact ? icon_w : button_w(save_wide));
    const float left_start = ImGui::GetCursorPosX();

    // The left group: history and the translate button keep their place by priority (the
    // button first), the rest goes to "more"; the status takes what room is left.
    enum : std::size_t { kHistoryItem, kTranslateItem, kItems };
    // A width of -1 marks the translate button as not offered in this frame; the "more" menu tests
    // for that so as not to list it.
    const float items[kItems] = {(compact ? icon_w : button_w(history_wide)) + spacing,
                                 offer_translate ? (compact ? icon_w : button_w(translate_wide)) + spacing : -1.0f};
    static constexpr std::size_t priority[] = {kTranslateItem, kHistoryItem};
    bar_fit = ui::fit_bar(items, priority, 0, right, avail, icon_w + spacing, spacing);
    const ImVec2 window_at = ImGui::GetWindowPos();
    const float row_y = ImGui::GetCursorPosY();
    // Cuts off whatever the left group draws beyond its room, so a long status can't run into the
    // buttons on the right.
    ImGui::PushClipRect(ImVec2(window_at.x + left_start, window_at.y + row_y - 2),
                        ImVec2(window_at.x + left_start + bar_fit.left_room, window_at.y + row_y + ImGui::GetFrameHeight() + 2),
                        true);
    // Adds up the parts of the left group that keep their width; what remains of the room goes to
    // the status.
    float taken = 0;
    for (std::size_t i = 0; i < kItems; ++i)
        if (bar_fit.shown[i]) taken += items[i];
    if (bar_fit.more) taken += icon_w + spacing;
    bar_extent.left_end = left_start;
    // Keeps the furthest right edge drawn so far, relative to the window, so `bar_extent` shows
    // how far the left group really reached.
    auto drawn = [&] { bar_extent.left_end = std::max(bar_extent.left_end, ImGui::GetItemRectMax().x - window_at.x); };
    bool open_history = false;
    if (bar_fit.shown[kHistoryItem]) {
        open_history = icon_or_text(kHistory, history_wide, env.i18n.t("text_translate.history"), "history");
        drawn();
        ImGui::SameLine();
    }
    const float status_w = std::max(0.0f, bar_fit.left_room - taken - spacing);
    const float status_x = ImGui::GetCursorPosX();
    const std::string_view translating = env.i18n.t("text_translate.translating");
    if (status_w <= 0) {
        // No room for a status: nothing of it is drawn.
    } else if (running) {
        ui::spinner();
        drawn();
        // A service that takes the connection and never answers must not hold the screen
        // until the time-out.
        ImGui::SameLine();
        if (ImGui::SmallButton(ui::label_id(env.i18n.t("job.cancel"), "cancel-translation").c_str()))
            cancel_translation();
        ui::remember_place("text_translate_cancel");
        drawn();
        if (!compact && ImGui::CalcTextSize(translating.data(), translating.data() + translating.size()).x + 24 <= status_w) {
            ImGui::SameLine();
            ui::text_weak(translating);
            drawn();
        }
        ImGui::SameLine();
    } else if (error) {
        // One line cut to the room left; the whole text on hover.
        std::string shown = *error;
        if (ImGui::CalcTextSize(shown.c_str()).x > status_w) {
            const std::string dots = "\u2026";
            // Shortens the text until it fits together with the ellipsis. A character goes with
            // all its bytes: for E2 82 AC the first step takes AC, the loop 82 and the last test
            // E2, so valid text isn't cut in the middle of a character.
            while (!shown.empty() && ImGui::CalcTextSize((shown + dots).c_str()).x > status_w) {
                shown.pop_back();
                while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
                if (!shown.empty() && static_cast<unsigned char>(shown.back()) >= 0xC0) shown.pop_back();
            }
            shown += dots;
        }
        ui::text_colored(shown, theme::error_text());
        drawn();
        if (ImGui::IsItemHovered()) {
            ImGui::BeginTooltip();
            ImGui::PushTextWrapPos(360.0f);
            ui::text(*error);
            ImGui::PopTextWrapPos();
            ImGui::EndTooltip();
        }
        ImGui::SameLine();
    } else if (!output.empty() && source_used && source_chip_width_ <= status_w) {
        // Its width is known once it has been drawn; a chip wider than the room waits.
        widgets::source_chip(env.i18n, *source_used, compact, dark);
        source_chip_width_ = ImGui::GetItemRectSize().x;
        drawn();
        ImGui::SameLine();
    }
    // Up to the limit the screen translates by itself; the button is for retries and long texts.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), status_x + status_w));
    // The cursor has just been moved to the end of the status room, so the button keeps its place
    // whatever the status shows. The click is only noted, because the menu below can ask for the
    // same.
    bool translate_now = false;
    if (bar_fit.shown[kTranslateItem]) {
        const std::string label = compact ? ui::utf8(kTranslate) : translate_wide;
        translate_now = ui::primary_button(label, "translate");
        if (compact) ui::hover_text(env.i18n.t("text_translate.translate"));
        drawn();
        ImGui::SameLine();
    }
    if (bar_fit.more) {
        if (ImGui::Button(ui::label_id(ui::utf8(kMore), "more").c_str())) ImGui::OpenPopup("##bar_more");
        ui::hover_text(env.i18n.t("doc_screens.more"));
        drawn();
        ImGui::SameLine();
    }
    // Ends the clipping before the popups, which may reach beyond the left group.
    ImGui::PopClipRect();
    if (ImGui::BeginPopup("##bar_more")) {
        if (!bar_fit.shown[kHistoryItem] &&
            ImGui::Selectable(ui::icon_caption(kHistory, env.i18n.t("text_translate.history")).c_str()))
            open_history = true;
        if (items[kTranslateItem] >= 0 && !bar_fit.shown[kTranslateItem] &&
            ImGui::Selectable(ui::icon_caption(kTranslate, env.i18n.t("text_translate.translate")).c_str()))
            translate_now = true;
        // When the window has grown and everything fits again, the menu has nothing left to offer
        // and closes.
        if (!bar_fit.more) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    // Opened here and not inside the menu: ImGui ties a popup to the id stack where it is opened,
    // and history_popup() looks for it at this level.
    if (open_history) ImGui::OpenPopup("##history");
    {
        // Above the bar, kept inside the window however narrow it is.
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        // Limiting the width to the work area less 16 also keeps the clamp below valid, as its
        // lower bound then can't exceed the upper one.
        const float width = std::min(kHistoryWidth, vp->WorkSize.x - 16.0f);
        const ImVec2 at(window_at.x + left_start, window_at.y + row_y);
        const float x = std::clamp(at.x, vp->WorkPos.x + 8.0f, vp->WorkPos.x + vp->WorkSize.x - width - 8.0f);
        // The pivot (0, 1) puts the popup's lower left corner at this point, so it grows upwards
        // from the bar. Position and size go to the next window, so history_popup() must follow
        // directly.
        ImGui::SetNextWindowPos(ImVec2(x, at.y - 6.0f), ImGuiCond_Always, ImVec2(0.0f, 1.0f));
        ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, vp->WorkSize.y - 40.0f));
    }
    history_popup(env);
    // Runs after the status and the menu are drawn, since start() clears the error and replaces
    // the request they show.
    if (translate_now) start(env);
    // Goes back up to the bar's row and aligns to the right: starting at 8 with 500 units of room
    // and a right group of 200, it begins at 308, or further right if the left group needs the
    // space.
    ImGui::SetCursorPos(ImVec2(std::max(left_start + bar_fit.left_room + spacing, left_start + avail - right), row_y));
    bar_extent.right_start = ImGui::GetCursorPosX();
    bar_extent.row_end = left_start + avail;
    if (scripts) {
        const translate::Script current = result_script(env);
        // Holds pointers to the labels measured above, so the drawn text is the one the width was
        // reckoned for.
        const std::tuple<translate::Script, const std::string*, const char*> choices[] = {
            {translate::Script::Latin, &latin, "script.latin"}, {translate::Script::Cyrillic, &cyrillic, "script.cyrillic"}};
        for (const auto& [script, label, key] : choices) {
            if (ImGui::Selectable(ui::label_id(*label, key).c_str(), current == script, 0,
                                  ImVec2(ImGui::CalcTextSize(label->c_str()).x + 12, 0)))
                choose_script(env, script, now);
            if (compact) ui::hover_text(env.i18n.t(key));
            ImGui::SameLine();
        }
    }
    ImGui::BeginDisabled(output.empty());
    if (icon_or_text(kCopy, copy_wide, env.i18n.t("text_translate.copy"), "copy")) {
        ImGui::SetClipboardText(output.c_str());
        if (env.notify) env.notify("common.copied");
    }
    ImGui::EndDisabled();
    if (jobs_.save_file) {
        ImGui::SameLine();
        ImGui::BeginDisabled(chooser.has_value() || output.empty());
        // Stored before the button, because a click makes save() read it straight away.
        save_name_ = std::string(env.i18n.t("text_translate.file_name"));
        if (icon_or_text(kSave, save_wide, env.i18n.t("text_translate.save"), "save")) save();
        ImGui::EndDisabled();
    }
    bar_extent.right_end = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x;
}

void TextTranslateScreen::draw(const Env& env, Clock::time_point now, bool dark) {
    // The only timer the screen needs is the pause before an automatic translation; jobs wake
    // the window themselves when they report, and spinners ask for their own frames.
    if (auto due = auto_due(now)) ui::host().repaint->request_after(*due);
    // Escape ends a running translation unless a list or menu of the screen is open.
    if (request && !request->job.completed && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) &&
        ui::consume_key(ImGuiKey_Escape))
        cancel_translation();
    // The margin on the left; the group begun next makes the following lines start at the same
    // place. The same 24 units are taken off the width for the right side.
    ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + 24, ImGui::GetCursorPosY() + 8));
    ImGui::BeginGroup();
    language_bar(env, now);
    ImGui::Dummy(ImVec2(0, 6));
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float w = avail.x - 24, h = avail.y - 8;
    if (w < kNarrow) {
        // With 600 units of height each pane gets (600 - 12) / 2 = 294. With 400 it would be 194,
        // so the minimum of 220 applies and the two together are taller than the window.
        const float pane = std::max((h - kGap) / 2, kMinPane);
        ImGui::BeginChild("##in", ImVec2(w, pane));
        input_pane(env, pane, now);
        ImGui::EndChild();
        ImGui::Dummy(ImVec2(0, kGap));
        ImGui::BeginChild("##out", ImVec2(w, pane), false, ImGuiWindowFlags_NoScrollbar);
        output_pane(env, pane, dark);
        ImGui::EndChild();
    } else {
        // Half of what the gap leaves: a width of 1000 gives two columns of 494.
        const float col = (w - kGap) / 2;
        const float pane = std::max(h, kMinPane);
        ImGui::BeginChild("##in", ImVec2(col, pane));
        input_pane(env, pane, now);
        ImGui::EndChild();
        ImGui::SameLine(0, kGap);
        ImGui::BeginChild("##out", ImVec2(col, pane), false, ImGuiWindowFlags_NoScrollbar);
        output_pane(env, pane, dark);
        ImGui::EndChild();
    }
    ImGui::EndGroup();
}

}  // namespace ovisto::desktop::screens::text_translate
