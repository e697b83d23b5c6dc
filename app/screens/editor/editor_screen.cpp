/*
 * Runs the editor screen as a per-frame state machine: a request opens, browses or closes, and
 * opening picks a body (rich, plain, sheet, slides, translation) by the file's detected kind and
 * its name. Word and text files are read in a background job whose result a later frame turns into
 * an editor. A generation counter, raised whenever the body is replaced, lets late job results be
 * recognised and dropped. Unsaved changes send a request to a prompt instead of carrying it out.
 * While the document is changed, recovery copies are kept beside this flow and discarded once it
 * is clean or forgotten.
 */
#include "app/screens/editor/editor_screen.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/context/recent_files.hpp"
#include "app/centres/spell.hpp"
#include "app/editor/office_suite.hpp"
#include "app/context/context.hpp"
#include "app/state/files.hpp"
#include "app/ui/host.hpp"
#include "app/widgets/file_picker.hpp"
#include "app/widgets/job_view.hpp"
#include "app/widgets/tool_missing.hpp"
#include "core/base/atomic_write.hpp"
#include "core/convert/convert_office.hpp"
#include "core/doc_translate/doc_translate.hpp"
#include "core/doc_translate/legacy.hpp"
#include "core/document/formats.hpp"
#include "core/document/io.hpp"
#include "core/document/package/kind_office.hpp"
#include "core/document/package/preserved.hpp"

namespace ovisto::desktop::screens::editor {

namespace fs = std::filesystem;
using document::kind::DocClass;
using document::kind::OfficeFamily;
using document::kind::OfficeStore;
using EditorBody = desktop::editor::EditorBody;

namespace {

// The extension of a path, lower-cased ASCII; empty when there is none.
std::string lower_extension(const fs::path& path) {
    // extension() keeps the dot, which is erased here: "Report.TXT" gives ".TXT", then "TXT", then
    // "txt". A name like ".profile" has no extension for std::filesystem and gives an empty
    // string.
    std::string ext = path.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
        // Shifts A to Z alone, so the result does not depend on the locale and bytes of non-ASCII
        // characters pass through unchanged.
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return ext;
}

std::optional<fs::path> office_suite(const AppCtx& ctx) { return desktop::editor::find_office(ctx.settings.tools.soffice_path); }

}  // namespace

// Expects the form lower_extension gives, without a dot and in lower case: "md" and a file without
// extension are prose, "py" or "csv" are not, and "MD" would not be found in the list.
bool monospace_for(std::string_view extension) {
    static constexpr std::string_view prose[] = {"", "md", "txt", "rst", "srt", "vtt", "sub", "text", "markdown"};
    return std::find(std::begin(prose), std::end(prose), extension) == std::end(prose);
}

// --- the open job

Result<Loaded> load(const fs::path& path, DocumentKind kind, const std::optional<fs::path>& soffice,
                    const fs::path& imported, const JobContext& job) {
    // sub_kind is a DocFormat number only for the Rich class, so the cast belongs inside this
    // branch.
    if (kind.doc_class == DocClass::Rich) {
        auto doc = document::read_path(path, static_cast<DocFormat>(kind.sub_kind));
        if (!doc) return std::unexpected(doc.error());
        return Result<Loaded>(std::in_place, std::in_place_type<LoadedRich>, std::move(*doc),
                              Origin{Origin::Kind::Native, kind.sub_kind});
    }
    if (kind.doc_class == DocClass::Legacy) {
        // `open` shows the missing-tool page before it spawns this job, but the job can't convert
        // without the suite either, so it reports the same need as an error.
        if (!soffice) return std::unexpected(CoreError::tool_missing("LibreOffice", ""));
        std::error_code ec;
        fs::create_directories(imported, ec);
        if (ec) return std::unexpected(CoreError::io(imported, ec));
        // A name of its own per import, so two imports of one file never share a copy.
        auto out = files::create_unique(imported / (path.stem().string() + ".docx"));
        if (!out) return std::unexpected(out.error());
        auto converted = convert::soffice_convert(*soffice, path, convert::Format::Docx, *out, job);
        if (!converted) {
            // create_unique may already have put a file under this name, so a failed conversion
            // removes it. The removal's own error is ignored: the conversion error is the one to
            // report.
            fs::remove(*out, ec);
            return std::unexpected(converted.error());
        }
        auto doc = document::read_path(*converted, DocFormat::Docx);
        if (!doc) return std::unexpected(doc.error());
        // The Imported origin keeps poll_load from setting a save target, so the edited DOCX
        // content is not written over the older file.
        return Result<Loaded>(std::in_place, std::in_place_type<LoadedRich>, std::move(*doc),
                              Origin{Origin::Kind::Imported, kind.sub_kind});
    }
    // Whatever is neither Rich nor Legacy is decoded as text; `open` lets only the Text class get
    // this far.
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    document::text::DecodedText decoded = document::text::decode(*bytes);
    // Each result is made where it is returned: moving a whole loaded variant through a
    // temporary makes GCC 12 take the other alternative's members for unset.
    Result<Loaded> out(std::in_place, std::in_place_type<LoadedPlain>);
    LoadedPlain& plain = std::get<LoadedPlain>(*out);
    plain.text = std::move(decoded.text);
    plain.encoding = std::move(decoded.encoding);
    // The limit itself is still editable: 20,971,520 bytes open for editing, one byte more opens
    // read-only.
    plain.read_only = bytes->size() > kReadOnlyAbove;
    // The undecoded bytes travel with the text so that reopen_with can decode them again under
    // another encoding without reading the file.
    plain.bytes.assign(bytes->begin(), bytes->end());
    return out;
}

// --- opening and requests

void EditorScreen::open_files(std::vector<fs::path> files, AppCtx& ctx) {
    // One screen holds one document: the first file is opened and the others are dropped. An empty
    // list must stop here, because front() needs an element.
    if (files.empty()) return;
    request(Request::open(std::move(files.front())), ctx);
}

// Passing the known kind on spares a second detection in `open`, even when the request first waits
// behind the unsaved-changes prompt.
void EditorScreen::open_detected(fs::path file, const DocumentKind& kind, AppCtx& ctx) {
    request(Request::open(std::move(file), kind), ctx);
}

std::optional<std::string> EditorScreen::header_title() const {
    // The sheet and slide editors keep their own path: Save As there renames the document;
    // a converted older file shows the name it was opened under until then.
    if (body.sheet && body.sheet->path) return files::file_name(*body.sheet->path);
    if (body.slides && body.slides->path) return files::file_name(*body.slides->path);
    // A new document has no path until it gets a file, so it has no title here.
    if (!path) return std::nullopt;
    return files::file_name(*path);
}

// Office editors are asked first because body.editor() knows only the rich and plain ones. A body
// without any of them, such as the start page or a running conversion, counts as clean.
bool EditorScreen::dirty() const {
    if (body.sheet) return body.sheet->has_unsaved_changes() || body.sheet->edit_changes_cell();
    if (body.slides) return body.slides->dirty();
    const EditorBody* e = body.editor();
    return e && e->is_dirty();
}

bool EditorScreen::has_unsaved_changes() const { return dirty(); }

// Replaces the open document without asking about changes; callers that may hold unsaved work go
// through `request`.
void EditorScreen::open(const fs::path& file, AppCtx& ctx, std::optional<DocumentKind> detected) {
    // Decks and workbooks (by their content) of an office family (by their name) have their
    // editors; OpenDocument sheets and decks, which neither edits, are offered for translation.
    // The kind is found here once and handed to what opens the file.
    const DocumentKind kind = detected ? *detected : DocumentKind::detect(file);
    const auto office = document::kind::office_name_kind(file);
    // Content and name must both say office. A workbook by content under some other extension
    // skips this block and is handed to the shell by the check further down.
    if (office && (kind.doc_class == DocClass::Spreadsheet || kind.doc_class == DocClass::Presentation)) {
        if (office->store != OfficeStore::OpenDocument) {
            if (office->family == OfficeFamily::Presentation) return open_deck(file, office->needs_conversion(), ctx);
            if (office->family == OfficeFamily::Spreadsheet) return open_workbook(file, office->needs_conversion(), ctx);
        }
        // The path is set before the tool check, because the missing-tool page in `show` uses it
        // to try the file again.
        replace_with(file, ctx);
        if (office->needs_conversion() && !office_suite(ctx)) {
            body.kind = Body::Kind::MissingTool;
            return;
        }
        body.kind = Body::Kind::Translate;
        body.translate =
            std::make_unique<widgets::DocTranslatePanel>(widgets::DocTranslatePanel::create(file, office->needs_conversion(), ctx));
        return;
    }
    // Kinds this screen has no body for go back to the shell. This comes before replace_with, so
    // the document open here stays as it is.
    if (kind.doc_class != DocClass::Rich && kind.doc_class != DocClass::Text && kind.doc_class != DocClass::Legacy) {
        ctx.open_document(file, kind);
        return;
    }
    replace_with(file, ctx);
    const std::optional<fs::path> soffice = office_suite(ctx);
    if (kind.doc_class == DocClass::Legacy && !soffice) {
        body.kind = Body::Kind::MissingTool;
        return;
    }
    // Without a job system nothing is read: the path is set, the body stays empty and `show` draws
    // the empty state.
    if (!ctx.jobs) return;
    const fs::path imported = ctx.paths.cache / "imported";
    // The job runs apart from the screen, so it captures copies instead of `this`. The generation
    // stored is the one replace_with has just made, which is what poll_load compares with.
    load_job.emplace(Tracked<Loaded>{ctx.jobs->spawn([file, kind, soffice, imported](JobContext& job) {
                                         return load(file, kind, soffice, imported, job);
                                     }),
                                     generation, 0});
}

void EditorScreen::open_deck(const fs::path& file, bool legacy, AppCtx& ctx) {
    replace_with(file, ctx);
    if (!legacy) {
        body.kind = Body::Kind::Slides;
        body.slides = SlideEditor::open(file, ctx);
        return;
    }
    const std::optional<fs::path> soffice = office_suite(ctx);
    if (!soffice) {
        body.kind = Body::Kind::MissingTool;
        return;
    }
    if (!ctx.jobs) return;
    // This state makes `show` call poll_converting and draw the progress. The handle lives in the
    // body, so replacing the body drops it and no generation check is needed.
    body.kind = Body::Kind::Converting;
    const fs::path imported = ctx.paths.cache / "imported";
    body.converting.emplace(ctx.jobs->spawn([file, soffice, imported](JobContext& job) {
        return doc_translate::import_for_translation(soffice, file, imported, job);
    }));
}

void EditorScreen::open_workbook(const fs::path& file, bool legacy, AppCtx& ctx) {
    // Sets the path before the tool check, so the missing-tool page can retry the workbook.
    replace_with(file, ctx);
    if (legacy && !office_suite(ctx)) {
        body.kind = Body::Kind::MissingTool;
        return;
    }
    // The sheet editor reads the file in a job of its own, converting an older workbook first.
    body.kind = Body::Kind::Sheet;
    body.sheet = std::make_unique<SheetEditor>(SheetEditor::open(file, legacy, ctx));
}

void EditorScreen::poll_converting(AppCtx& ctx) {
    if (!body.converting) return;
    body.converting->poll();
    if (!body.converting->completed) return;
    std::optional<JobResult<fs::path>> result = body.converting->take_result();
    // Emptied before the outcome is looked at: `show` tests this slot afterwards to decide whether
    // to draw progress or go on to the slide editor in the same frame.
    body.converting.reset();
    if (!result) return;
    if (!*result) {
        // Has to come before close_document, which clears the path. The error itself is held in
        // the local result and outlives the closing.
        if (path) forget_refused(ctx, *path, result->error());
        ctx.report(result->error());
        close_document();
        return;
    }
    // The slide editor works on the converted PPTX, while `path` still names the older deck the
    // user opened.
    body.kind = Body::Kind::Slides;
    body.slides = SlideEditor::imported(**result, ctx);
}

void EditorScreen::forget_document() {
    // The recovery copy is discarded explicitly before the object is dropped; every path that
    // opens or closes a document passes here, so edits that should survive must be dealt with
    // earlier.
    if (autosave) autosave->discard();
    autosave.reset();
    find.query.clear();
    find.replacement.clear();
    find.open = find.focus_query = find.match_case = find.whole_word = find.regex = find.show_replace = false;
    dialog.reset();
    translate.reset();
    assist.reset();
    prompt.reset();
    // A target left behind would let a save of the next document write into the previous one's
    // file.
    target.reset();
    origin.reset();
    // Drops a pending open, so an earlier file that finishes loading late can't take the place of
    // the one chosen after it.
    load_job.reset();
}

void EditorScreen::reset(const fs::path& file, AppCtx& ctx) {
    forget_document();
    auto kept = document::preserved::preserved_file(file);
    preserved = kept ? kept->size() : 0;
    ctx.remember_file(file);
    (void)ctx.persist_ui();
    // `file` may refer to `path` itself, as when `show` retries a missing tool with open(*path).
    // For that reason `path` must not be cleared anywhere before this assignment.
    path = file;
}

void EditorScreen::replace_with(const fs::path& file, AppCtx& ctx) {
    reset(file, ctx);
    // From here on, results of jobs started for the previous document carry an older generation
    // and are ignored by the checks in poll_load and keep_recovery.
    new_generation();
    body = Body{};
}

ImGuiID EditorScreen::body_id(const char* kind) const {
    // The upper 32 bits of the product are mixed into the screen's id to seed the hash, so
    // neighbouring generations get very different seeds. Generation 0 gives 0x0ed1 itself;
    // generation 1 gives 0x9E3779B9 ^ 0x0ED1 = 0x9E377768.
    return ImHashStr(kind, 0, id ^ static_cast<ImGuiID>((generation * 0x9E3779B97F4A7C15ull) >> 32));
}

// Unlike replace_with, this leaves no path, and with no pending open either, `show` draws the
// start page next.
void EditorScreen::close_document() {
    forget_document();
    preserved = 0;
    path.reset();
    body = Body{};
    new_generation();
}

void EditorScreen::request(Request r, AppCtx& ctx) {
    if (dirty()) {
        // The request is stored in the prompt and nothing changes until it is answered. A second
        // request made meanwhile replaces the first one.
        prompt = Prompt{Prompt::Kind::Unsaved, std::move(r), {}, {}, 0};
        return;
    }
    carry_out(r, ctx);
}

void EditorScreen::carry_out(const Request& r, AppCtx& ctx) {
    switch (r.kind) {
        case Request::Kind::Open:
            open(r.path, ctx, r.detected);
            break;
        case Request::Kind::Browse: {
            const platform::FileDialog d = widgets::documents_dialog(platform::FileDialog{}, ctx.i18n);
            const platform::ChooserResult chosen = widgets::choose(d);
            // A cancelled dialog matches neither branch, so the open document stays untouched.
            if (chosen.outcome == platform::ChooserResult::Outcome::Chosen) open(chosen.path, ctx);
            else if (chosen.outcome == platform::ChooserResult::Outcome::Failed) ctx.fail(chosen.detail);
            break;
        }
        case Request::Kind::Close:
            close_document();
            break;
    }
}

void EditorScreen::start(const StartChoice& choice, AppCtx& ctx) {
    switch (choice.kind) {
        case StartChoice::Kind::Open:
            request(Request::open(choice.path), ctx);
            return;
        case StartChoice::Kind::Browse:
            request(Request::browse(), ctx);
            return;
        case StartChoice::Kind::New:
            break;
    }
    if (choice.family == 1) {
        // Closing comes before the body is filled, since close_document replaces the body with an
        // empty one. The same order holds for the deck and word branches below.
        close_document();
        body.kind = Body::Kind::Sheet;
        body.sheet = std::make_unique<SheetEditor>(SheetEditor::from_template(choice.template_, ctx));
        return;
    }
    if (choice.family != 0) {
        // A deck always starts blank.
        close_document();
        body.kind = Body::Kind::Slides;
        body.slides = SlideEditor::with(presentation::Presentation::blank(), ctx);
        return;
    }
    Document doc = word_document(ctx.i18n, choice.template_);
    close_document();
    // No path and no target are set, so header_title has nothing to show and there is no known
    // file to save into yet.
    origin = Origin{Origin::Kind::Native, 0};
    body.kind = Body::Kind::Rich;
    // body_id is taken after close_document raised the generation, so the new text area doesn't
    // inherit the caret or selection of the old one.
    body.rich = std::make_unique<RichEditor>(std::move(doc), body_id("rich"));
    body.rich->focus_start();
}

// --- taking the open job's result

void EditorScreen::poll_load(AppCtx& ctx) {
    std::optional<Finished<Loaded>> done = take_finished(load_job);
    // Covers both a job still running, where nothing is returned, and one that belongs to a
    // document replaced since.
    if (!done || done->generation != generation) return;
    if (!done->result) {
        if (path) forget_refused(ctx, *path, done->result.error());
        ctx.report(done->result.error());
        // The path is kept after a failed open, so `show` draws the empty state for this file and
        // not the start page.
        return;
    }
    if (!path) return;
    Loaded& loaded = *done->result;
    if (auto* rich = std::get_if<LoadedRich>(&loaded)) {
        origin = rich->origin;
        // Sub-kinds and SaveFormat share their numbers from 0 to 6, so a native file with sub-kind
        // 1 gets an Odt target. RTFD and imported files get none and can't be saved back to the
        // opened path directly.
        const bool saves_in_place =
            rich->origin.kind == Origin::Kind::Native && rich->origin.sub_kind != static_cast<std::uint8_t>(SaveFormat::Rtfd);
        if (saves_in_place) target = SavedTo{*path, static_cast<SaveFormat>(rich->origin.sub_kind)};
        // Emptied without a new generation: replace_with already raised it for this file, and
        // changing it here would make other jobs of the same document look stale.
        body = Body{};
        body.kind = Body::Kind::Rich;
        body.rich = std::make_unique<RichEditor>(std::move(rich->document), body_id("rich"));
        body.rich->focus_start();
        return;
    }
    auto& plain = std::get<LoadedPlain>(loaded);
    origin = Origin{Origin::Kind::Text, 0};
    // A read-only text gets no target, because it is not meant to be written back in place.
    if (!plain.read_only) target = SavedTo{*path, SaveFormat::Plain};
    body = Body{};
    body.kind = Body::Kind::Plain;
    body.plain = std::make_unique<PlainEditor>(std::move(plain.text), std::move(plain.encoding), std::move(plain.bytes),
                                               plain.read_only, body_id("plain"));
    const std::string ext = lower_extension(*path);
    body.plain->delimiter = desktop::editor::plain::Delimiter::for_extension(ext);
    body.plain->monospace = monospace_for(ext);
}

// --- recovery copies

// A text's recovery copy as a save would write it; UTF-8 when the file's encoding cannot hold
// every character.
std::string recovery_text(const std::string& text, const document::text::TextEncoding& encoding) {
    auto checked = document::text::encode_checked(text, encoding);
    if (checked) return std::move(*checked);
    // Copies the file's settings and changes the encoding name alone, so whatever else
    // TextEncoding holds still applies to the copy.
    document::text::TextEncoding utf8 = encoding;
    utf8.encoding = "UTF-8";
    return document::text::encode(text, utf8);
}

void EditorScreen::keep_recovery(AppCtx& ctx) {
    const auto now = recovery::Clock::now();
    // Taken before the dirty check, so the slot is freed even when the document was saved while
    // the job ran. The next copy is due one interval after the job ended, not after it started.
    if (std::optional<Finished<std::string>> done = take_finished(recovery_job)) {
        recovery_due = now + recovery::kInterval;
        // A copy of a document saved or replaced meanwhile is not written.
        if (done->generation == generation && dirty() && autosave) {
            if (!done->result) ctx.fail(ctx.error_text(done->result.error()));
            else if (auto w = autosave->write(*done->result); !w) ctx.fail(w.error().display());
        }
    }
    if (!dirty()) return;
    if (body.sheet || body.slides) return keep_office_recovery(ctx);
    const EditorBody* e = body.editor();
    if (!e || e->read_only()) return;
    if (!autosave) {
        // A rich document's copy is always DOCX, so "letter.odt" is kept as "docx". A text keeps
        // its own extension, and one without any becomes "txt".
        std::string ext = body.rich ? "docx" : (path ? lower_extension(*path) : "txt");
        if (ext.empty()) ext = "txt";
        recovery::RecoveryDoc doc =
            path ? recovery::RecoveryDoc::for_path(*path, ext)
                 : recovery::RecoveryDoc::untitled("untitled-" + ext, tr(ctx.i18n, "office_editor.untitled"), ext);
        // Made on the first frame the document is found changed. For copies written by a job, the
        // first one waits a whole interval from here.
        autosave.emplace(ctx.paths, std::move(doc));
        recovery_due = now + recovery::kInterval;
    }
    // A document's copy is written from a copy of it in a job: serialising a long one takes
    // longer than a frame. A text goes the same way once its copy took too long.
    if (body.rich || recovery_in_job || body.plain->text.size() > kRecoveryInFrameBytes) {
        if (!recovery_job && now >= recovery_due && ctx.jobs) {
            std::function<Result<std::string>()> produce;
            // The lambdas own copies of the document or text, so typing can go on while the job
            // serialises the state at this moment.
            if (body.rich) {
                produce = [doc = body.rich->saved_document()] { return document::write(doc, DocFormat::Docx); };
            } else {
                produce = [text = body.plain->text, encoding = body.plain->encoding]() -> Result<std::string> {
                    return recovery_text(text, encoding);
                };
            }
            const std::uint64_t at = body.rich ? body.rich->revision : body.plain->revision;
            recovery_job.emplace(Tracked<std::string>{
                ctx.jobs->spawn([produce = std::move(produce)](JobContext&) { return produce(); }), generation, at});
        }
        return;
    }
    // Small texts are serialised on this thread, inside the callback given to `tick`.
    Result<bool> ticked = autosave->tick(now, true, [&]() -> Result<std::string> {
        const auto t0 = recovery::Clock::now();
        Result<std::string> bytes;
        bytes = recovery_text(body.plain->text, body.plain->encoding);
        // The slow copy is still used; the flag only moves the following ones into jobs. With a
        // budget of 50 ms, a copy taking 60 ms sets it.
        if (recovery::Clock::now() - t0 > kRecoveryFrameBudget) recovery_in_job = true;
        return bytes;
    });
    if (!ticked) ctx.fail(ticked.error().display());
}

void EditorScreen::keep_office_recovery(AppCtx& ctx) {
    const auto now = recovery::Clock::now();
    // A sheet editor with another id means the copy belongs to a different workbook. The running
    // job is dropped too, because its bytes would otherwise be written under the new copy's name.
    if (autosave && body.sheet && body.sheet->id != autosave_sheet) {
        autosave->discard();
        autosave.reset();
        recovery_job.reset();
    }
    if (!autosave) {
        std::optional<fs::path> file;
        std::string ext;
        if (body.sheet) {
            autosave_sheet = body.sheet->id;
            ext = "xlsx";
            if (body.sheet->imported && !body.sheet->output) {
                // An imported CSV has no file of its own until its first save: its copy goes by
                // the CSV's name and is restored as a new workbook.
                const std::string name = body.sheet->path ? files::file_name(*body.sheet->path) : std::string();
                recovery::RecoveryDoc doc = recovery::RecoveryDoc::untitled(
                    recovery::RecoveryDoc::untitled_key(ext), name.empty() ? tr(ctx.i18n, "office_editor.untitled") : name, ext);
                autosave.emplace(ctx.paths, std::move(doc));
                recovery_due = now + recovery::kInterval;
                return;
            }
            file = body.sheet->path;
            // The extension follows the file a save would write, not the one opened, so the copy's
            // name fits its content.
            if (file) ext = lower_extension(sheet_editor::workbook_output(*file));
            if (ext.empty()) ext = "xlsx";
        } else {
            file = body.slides->path;
            ext = body.slides->extension.empty() ? std::string("pptx") : body.slides->extension;
        }
        recovery::RecoveryDoc doc =
            file ? recovery::RecoveryDoc::for_path(*file, ext)
                 : recovery::RecoveryDoc::untitled("untitled-" + ext, tr(ctx.i18n, "office_editor.untitled"), ext);
        autosave.emplace(ctx.paths, std::move(doc));
        recovery_due = now + recovery::kInterval;
    }
    // One job at a time. The due time isn't moved here but when keep_recovery takes the finished
    // job, so a copy that can't start now is tried again next frame.
    if (recovery_job || now < recovery_due || !ctx.jobs) return;
    // Serialising a large workbook or deck takes longer than a frame: a copy is written in a job.
    std::optional<JobHandle<std::string>> job;
    if (body.sheet) {
        // During a deck's save no copy is started; `job` stays empty and nothing is tracked.
        job = body.sheet->recovery_bytes(ctx);
    } else if (body.slides->deck && !body.slides->saving()) {
        job = ctx.jobs->spawn([copy = body.slides->deck->copy_to_write()](JobContext&) { return copy.to_bytes(); });
    }
    // The revision is left at 0 because keep_recovery compares only the generation.
    if (job) recovery_job.emplace(Tracked<std::string>{std::move(*job), generation, 0});
}

void EditorScreen::show_sheet(AppCtx& ctx) {
    // Comparing before and after `show` catches the frame in which the workbook became clean, when
    // its recovery copy is no longer needed.
    const bool was_dirty = dirty();
    const sheet_editor::SheetRequest asked = body.sheet->show(ctx);
    if (was_dirty && !dirty() && autosave) {
        autosave->discard();
        autosave.reset();
    }
    if (pending && body.sheet && !body.sheet->busy() && !body.sheet->choosing) {
        // The save the prompt asked for ended: clean, the waiting request goes ahead; still
        // changed (cancelled or failed), it is dropped.
        std::optional<Request> r = std::move(pending);
        pending.reset();
        // Returns at once, because carrying out the request may destroy the sheet editor; anything
        // the sheet asked for in this frame is dropped with it.
        if (!dirty()) return carry_out(*r, ctx);
    }
    // Both go through `request`, so a changed workbook brings up the prompt first.
    if (asked == sheet_editor::SheetRequest::Home) request(Request::close(), ctx);
    else if (asked == sheet_editor::SheetRequest::Open) request(Request::browse(), ctx);
}

void EditorScreen::show_slides(AppCtx& ctx) {
    // The waiting request is looked at before drawing and only once neither a save nor its file
    // chooser is running. A deck still changed then means the save didn't succeed, and the request
    // is dropped.
    if (pending && !body.slides->saving() && !body.slides->chooser_job) {
        std::optional<Request> r = std::move(pending);
        pending.reset();
        if (!dirty()) {
            if (autosave) autosave->discard();
            autosave.reset();
            return carry_out(*r, ctx);
        }
    }
    // Only remembered here and carried out after body.slides->show, since a request can replace
    // the slide editor that is about to be drawn.
    std::optional<Request> asked = slides_bar(ctx);
    const bool was_dirty = dirty();
    body.slides->show(ctx);
    if (was_dirty && !dirty() && autosave) {
        autosave->discard();
        autosave.reset();
    }
    if (asked) request(std::move(*asked), ctx);
}

void EditorScreen::reopen_with(std::string_view encoding) {
    if (!body.plain) return;
    PlainEditor& p = *body.plain;
    // Decodes the bytes as read from the file, not the current text, so edits made since are lost
    // and `modified` is cleared below.
    const std::string_view raw(reinterpret_cast<const char*>(p.extra.data()), p.extra.size());
    document::text::DecodedText decoded = document::text::decode_with(raw, encoding);
    p.text = std::move(decoded.text);
    p.encoding = std::move(decoded.encoding);
    p.modified = false;
    // A new revision marks results computed from the old text as outdated; text_changed follows
    // once text and encoding are both in place.
    ++p.revision;
    p.text_changed();
}

// --- the frame

void EditorScreen::shortcuts(AppCtx& ctx) {
    using desktop::editor::shortcuts::ScreenAction;
    ImGuiIO& io = ImGui::GetIO();
    ui::Host& host = ui::host();
    // Takes a key press at most once: the code is put in the host's consumed_keys, and a code
    // already there is refused. Shift has to match exactly, and key repeat is off, so holding Ctrl
    // and S asks for one save.
    auto take = [&](int code, bool shift) {
        if (code < 0 || code >= IM_ARRAYSIZE(io.KeysDown) || host.consumed_keys.contains(code)) return false;
        if (!io.KeyCtrl || io.KeyShift != shift || !ImGui::IsKeyPressed(code, false)) return false;
        host.consumed_keys.insert(code);
        return true;
    };
    constexpr int kS = 'S', kEqual = 61, kMinus = 45, kKpAdd = 334, kKpSubtract = 333;
    // Ctrl+Shift+S is taken before Ctrl+S is looked at, so one press never does both.
    const bool save_as_pressed = take(kS, true);
    const bool save_pressed = !save_as_pressed && take(kS, false);
    // The || stops at the first match, so the zoom moves one step a frame even if several of these
    // keys are pressed together.
    const bool zoom_in = take(kEqual, false) || take(kEqual, true) || take(kKpAdd, false);
    const bool zoom_out = take(kMinus, false) || take(kKpSubtract, false);
    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);

    std::vector<desktop::editor::shortcuts::Press> presses = desktop::editor::shortcuts::frame_presses();
    std::vector<ScreenAction> actions = desktop::editor::shortcuts::screen_actions(presses);
    using desktop::editor::shortcuts::Key;
    // Passes presses taken by the screen actions on to the host's set, so code that checks it sees
    // these letters as used.
    for (const auto& p : presses) {
        if (!p.consumed) continue;
        // The letters of the screen actions are their own key codes.
        if (p.key == Key::K) host.consumed_keys.insert('K');
        if (p.key == Key::P) host.consumed_keys.insert('P');
        if (p.key == Key::H) host.consumed_keys.insert('H');
        if (p.key == Key::F) host.consumed_keys.insert('F');
    }

    // Only noted here; `show` runs the save at the end of the frame. Assigning afresh also clears
    // a request left from an earlier frame.
    asked_save = save_as_pressed ? AskedSave::SaveAs : save_pressed ? AskedSave::Save : AskedSave::None;
    if (EditorBody* e = body.editor()) {
        // Steps are factors, so zooming in from 1.0 gives 1.1 and out again gives about 1.0.
        if (zoom_in) e->set_zoom(e->zoom() * 1.1f);
        if (zoom_out) e->set_zoom(e->zoom() / 1.1f);
        // With a dialog open, Escape leaves the find bar alone.
        if (escape && !dialog && find.open) find.close(*e);
    }
    for (ScreenAction a : actions) screen_action(a, ctx);
}

void EditorScreen::screen_action(desktop::editor::shortcuts::ScreenAction action, AppCtx& ctx) {
    using desktop::editor::shortcuts::ScreenAction;
    switch (action) {
        case ScreenAction::InsertLink:
            // A link needs an editable rich document; for a plain or read-only one the key does
            // nothing.
            if (body.rich && body.rich->editable)
                dialog = desktop::editor::dialogs::Dialog{desktop::editor::dialogs::LinkDialog::from(body.rich->caret())};
            break;
        case ScreenAction::Print:
            print(ctx);
            break;
        case ScreenAction::Find:
            find.show_find();
            break;
        case ScreenAction::Replace:
            find.show_replace_row();
            break;
    }
}

void EditorScreen::show(AppCtx& ctx) {
    // Every return below needs its own PopID, or ImGui's id stack is left unbalanced for whatever
    // is drawn next.
    ImGui::PushID(static_cast<int>(id));
    // Results are taken before anything is drawn, so a document that finished loading appears in
    // this same frame. The prompt comes before the branches, so it also shows over the sheet,
    // slide and translation bodies.
    poll_load(ctx);
    poll_save(ctx);
    poll_print(ctx);
    poll_picture(ctx);
    poll_transliteration(ctx);
    prompt_modal(ctx);

    if (body.kind == Body::Kind::MissingTool) {
        if (widgets::tool_missing(ctx, widgets::MissingTool::LibreOffice, path.value_or(fs::path())) && path)
            open(*path, ctx);
        ImGui::PopID();
        return;
    }
    keep_recovery(ctx);

    if (body.kind == Body::Kind::Converting) {
        poll_converting(ctx);
        // Still set means the conversion is running. Otherwise poll_converting has filled
        // body.slides or closed the document, and the code below draws the outcome.
        if (body.converting) {
            const std::string name = path ? files::file_name(*path) : std::string();
            ImGui::Dummy(ImVec2(0, 24));
            widgets::job_view::progress_labeled(ctx.i18n, *body.converting, name);
            ImGui::PopID();
            return;
        }
    }
    if (body.slides) {
        show_slides(ctx);
        ImGui::PopID();
        return;
    }
    if (body.sheet) {
        show_sheet(ctx);
        ImGui::PopID();
        return;
    }

    if (body.kind == Body::Kind::Translate) {
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        // The page is at most 920 wide less a margin of 24, and centred: with 1000 available it is
        // 896 wide and starts 52 in. max keeps a tiny window from giving a negative size.
        const float width = std::max(0.0f, std::min(avail.x, 920.0f) - 24.0f);
        const float height = std::max(0.0f, avail.y - 24.0f);
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail.x - width) * 0.5f);
        widgets::PageAction action = widgets::PageAction::None;
        // ImGui needs EndChild whatever BeginChild returned, so only the content is conditional.
        // The action runs after it, because closing destroys the panel being drawn.
        if (ImGui::BeginChild("translate-page", ImVec2(width, height))) action = body.translate->page_ui(ctx);
        ImGui::EndChild();
        if (action == widgets::PageAction::AnotherFile) request(Request::browse(), ctx);
        else if (action == widgets::PageAction::Close) close_document();
        ImGui::PopID();
        return;
    }

    EditorBody* e = body.editor();
    if (!e) {
        // The start page needs both no pending open and no path; a file still loading or one that
        // failed gets the empty state.
        if (!load_job && !path) {
            if (auto choice = start_page(ctx)) start(*choice, ctx);
        } else {
            empty_state(ctx);
        }
        ImGui::PopID();
        return;
    }

    if (body.rich) {
        std::shared_ptr<const spell::Speller> speller;
        if (ctx.spelling) speller = ctx.spelling->current();
        // Compared each frame, so a speller that changes in the meantime reaches an open document,
        // while an unchanged one isn't assigned again.
        if (body.rich->speller != speller) body.rich->speller = speller;
        body.rich->toasts = &ctx.toasts;
    }
    if (dialog) {
        desktop::editor::dialogs::Outcome outcome = dialog->show("dialog", ctx.i18n);
        // Any outcome but Open ends the dialog; its commands are applied only on Apply and while a
        // rich body is there.
        if (outcome.kind != desktop::editor::dialogs::Outcome::Kind::Open) {
            if (outcome.kind == desktop::editor::dialogs::Outcome::Kind::Apply && body.rich)
                for (auto& c : outcome.commands) body.rich->apply(std::move(c));
            dialog.reset();
        }
    }
    shortcuts(ctx);
    // Fetched again because a shortcut's action may have replaced or closed the body, which would
    // leave the old pointer dangling. The toolbar below gets the same treatment.
    e = body.editor();
    if (!e) {
        ImGui::PopID();
        return;
    }
    if (body.rich) body.rich->shortcuts();

    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
    toolbar(ctx);
    ImGui::PopStyleVar();
    e = body.editor();
    if (!e) {
        ImGui::PopID();
        return;
    }
    ImGui::Separator();
    if (find.open) {
        if (auto replaced = find.ui(ctx.i18n, *e))
            ctx.toast(ctx.i18n.tf("office_editor.replaced", {{"count", std::to_string(*replaced)}}), Toast::Kind::Info);
        ImGui::Separator();
    }
    // The status line sits at the bottom: the body gets the height above it.
    const float status_height = ImGui::GetFrameHeightWithSpacing() + 8.0f;
    // At least 40 high, so a very low window still gets a body even if the status line is pushed
    // out of view.
    const float body_height = std::max(40.0f, ImGui::GetContentRegionAvail().y - status_height);
    body_with_panel(*e, body_height, ctx);
    ImGui::Separator();
    StatusOut out = status_bar(ctx);
    if (out.word_count)
        apply_ribbon({desktop::editor::ribbon::RibbonAction::of(desktop::editor::ribbon::RibbonAction::Kind::WordCount)}, ctx);
    if (out.reopen) reopen_with(*out.reopen);
    // exchange clears the wish as it is read, so one key press leads to one save.
    const AskedSave asked = std::exchange(asked_save, AskedSave::None);
    if (asked == AskedSave::SaveAs) save_as(ctx);
    else if (asked == AskedSave::Save) save(ctx);
    ImGui::PopID();
}

}  // namespace ovisto::desktop::screens::editor

#include "app/screens/editor/make_editor.hpp"

namespace ovisto::desktop::screens::editor {

// Hands the screen out as a plain Screen, so callers need make_editor.hpp and not the class
// definition.
std::unique_ptr<Screen> make_editor_screen() { return std::make_unique<EditorScreen>(); }

}  // namespace ovisto::desktop::screens::editor
