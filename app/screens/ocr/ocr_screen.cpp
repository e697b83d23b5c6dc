// The recognition screen's state: opening a file, taking every job's result into the
// state once per frame, the recognition run, the script conversion, saving and the guard
// that holds back actions while edits are unsaved.
//
//   --- page mail and helpers
//   --- opening
//   --- polling
//   --- actions and the guard
//   --- the recognition run
//   --- output: conversion, saving, editor draft, translation
//   --- derived texts
#include "app/screens/ocr/ocr_screen.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>

#include <imgui.h>

#include "app/context/context.hpp"
#include "app/state/files.hpp"
#include "app/ui/host.hpp"
#include "app/ui/textures.hpp"
#include "app/widgets/file_picker.hpp"
#include "app/widgets/job_view.hpp"
#include "app/widgets/script_switch.hpp"
#include "core/convert/convert.hpp"
#include "core/document/image_info.hpp"

namespace ovisto::desktop::screens::ocr {

namespace fs = std::filesystem;
using files::FileKind;

namespace {

// Used both for the file window and for filtering files handed to `open_files`, so the two accept
// the same kinds.
constexpr FileKind kOpenKinds[] = {FileKind::Pdf, FileKind::Image};

// The width and height tags of a TIFF's first directory.
std::optional<PageSize> tiff_size(std::string_view b) {
    // The fixed header is eight bytes; this check is what lets the reads at offsets 2 and 4 go
    // without their own bounds test.
    if (b.size() < 8) return std::nullopt;
    const bool le = b.substr(0, 2) == "II";
    if (!le && b.substr(0, 2) != "MM") return std::nullopt;
    auto u16 = [&](std::size_t at) -> std::uint32_t {
        const auto x = static_cast<unsigned char>(b[at]), y = static_cast<unsigned char>(b[at + 1]);
        return le ? (x | (y << 8)) : ((x << 8) | y);
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return le ? (u16(at) | (u16(at + 2) << 16)) : ((u16(at) << 16) | u16(at + 2));
    };
    if (u16(2) != 42) return std::nullopt;
    const std::size_t ifd = u32(4);
    if (ifd + 2 > b.size()) return std::nullopt;
    const std::size_t count = u16(ifd);
    std::uint32_t w = 0, h = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Entries are 12 bytes each and follow a two-byte count: with the directory at 8, entry 1
        // starts at 8 + 2 + 12 = 22.
        const std::size_t e = ifd + 2 + i * 12;
        // A directory cut off by the end of the buffer still counts if both sizes were found
        // before the cut.
        if (e + 12 > b.size()) break;
        const std::uint32_t tag = u16(e), type = u16(e + 2);
        // A 16-bit value sits in the first two bytes of the four-byte field. In a big-endian file
        // a width of 800 is 03 20 00 00: read as 16 bits it is 800, as 32 bits it would be
        // 52428800.
        const std::uint32_t value = type == 3 ? u16(e + 8) : u32(e + 8);
        if (tag == 256) w = value;
        if (tag == 257) h = value;
    }
    if (w == 0 || h == 0) return std::nullopt;
    return PageSize{float(w), float(h)};
}

// Runs inside the open job and touches no screen state. An image becomes one page without a text
// layer; a PDF gives one layer entry per page, empty where the text is not usable, so that an
// index into `layers` is also the page index.
Result<Opened> open_file(const Kit& kit, const fs::path& file, const JobContext& job) {
    if (core_ocr::OcrInput::is_image(file)) {
        Result<PageSize> size = image_size(file);
        if (!size) return Unexpected(std::move(size).error());
        Opened opened{{*size}, {std::nullopt}, core_ocr::OcrInput::image(file)};
        return opened;
    }
    Result<pdf::PdfEngine> engine = kit.pdf_engine();
    if (!engine) return Unexpected(std::move(engine).error());
    Result<pdf::PdfDocument> doc = engine->open(file);
    if (!doc) return Unexpected(std::move(doc).error());
    Result<std::vector<PageSize>> sizes = engine->page_sizes(*doc);
    if (!sizes) return Unexpected(std::move(sizes).error());
    std::vector<std::optional<std::string>> layers;
    layers.reserve(doc->pages);
    for (std::uint32_t i = 0; i < doc->pages; ++i) {
        // Checked before each page, so a cancelled open of a long PDF stops between pages instead
        // of reading them all.
        if (Status ok = job.check(); !ok) return Unexpected(std::move(ok).error());
        Result<std::string> text = engine->page_text(*doc, i);
        if (!text) return Unexpected(std::move(text).error());
        if (pdf::is_usable_text(*text))
            layers.emplace_back(std::move(*text));
        else
            layers.emplace_back(std::nullopt);
    }
    // The document is moved only here, since the loop above still reads its pages.
    Opened opened{std::move(*sizes), std::move(layers), core_ocr::OcrInput::pdf(std::move(*doc))};
    return opened;
}

// Nothing comes back both when the window is dismissed and when it fails, but only a failure is
// announced.
std::optional<fs::path> browse_for_file(AppCtx& ctx) {
    platform::FileDialog dialog = widgets::dialog(ctx.i18n, kOpenKinds);
    const platform::ChooserResult chosen = widgets::choose(dialog);
    if (chosen) return chosen.path;
    if (chosen.outcome == platform::ChooserResult::Outcome::Failed) ctx.notify(Toast::Kind::Error, "files.chooser_failed");
    return std::nullopt;
}

// Keeps the error but drops the written path, which turns the result into the plain status a save
// job returns.
Status written(Result<fs::path> r) {
    if (!r) return Unexpected(std::move(r).error());
    return {};
}

}  // namespace

// --- page mail and helpers

void PageMail::send(std::uint32_t page, core_ocr::OcrPage result) {
    // Called from the recognition job while the screen reads the queue in `take`, hence the lock.
    // After the inbox has closed, a late page is simply dropped.
    std::lock_guard lock(mutex);
    if (open) queue.emplace_back(page, std::move(result));
}

std::vector<std::pair<std::uint32_t, core_ocr::OcrPage>> PageMail::take() {
    // Empties the queue in one go but leaves the mail open, so the caller can store the pages
    // without holding the lock.
    std::lock_guard lock(mutex);
    std::vector<std::pair<std::uint32_t, core_ocr::OcrPage>> out(std::make_move_iterator(queue.begin()),
                                                                 std::make_move_iterator(queue.end()));
    queue.clear();
    return out;
}

PageInbox& PageInbox::operator=(PageInbox&& other) noexcept {
    if (this != &other) {
        // The mail being replaced may still be shared with a running job; closing it first makes
        // that job's further pages be dropped instead of piling up unread.
        close();
        mail = std::move(other.mail);
    }
    return *this;
}

void PageInbox::close() {
    if (!mail) return;
    // Declared outside the locked block so that the queued pages are destroyed after the mutex is
    // released and a sending job does not wait for that.
    std::deque<std::pair<std::uint32_t, core_ocr::OcrPage>> dropped;
    {
        std::lock_guard lock(mail->mutex);
        mail->open = false;
        dropped.swap(mail->queue);
    }
    // Let go only after the lock has ended, because this may be the last owner and the mutex lives
    // inside the mail.
    mail.reset();
}

std::string_view extension(Export e) {
    switch (e) {
        case Export::Txt:
            return "txt";
        case Export::Docx:
            return "docx";
        case Export::Pdf:
            return "pdf";
    }
    return "txt";
}

// Looks at the first 1 MiB only, and tries the TIFF reader when the general one finds no size. A
// TIFF whose directory lies beyond that part is reported as unreadable.
Result<PageSize> image_size(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Unexpected(core_ocr::ocr_error(files::file_name(path) + ": " + std::strerror(errno)));
    std::string head(1u << 20, '\0');
    in.read(head.data(), std::streamsize(head.size()));
    // Cuts the buffer to what was really read, so the zero padding of a short file is not parsed
    // as image data.
    head.resize(std::size_t(in.gcount()));
    if (auto px = document::image_pixel_size(head)) return PageSize{float(px->width), float(px->height)};
    if (auto t = tiff_size(head)) return *t;
    return Unexpected(core_ocr::ocr_error(path.string() + ": the image could not be read"));
}

// "scan.pdf" gives "scan_ocr.docx"; without a path, or with an empty stem, the translated word for
// a document takes the stem's place.
fs::path draft_name(const std::optional<fs::path>& path, const I18n& i18n) {
    std::string stem;
    if (path) stem = files::file_name(path->stem());
    if (!path || path->stem().empty()) stem = std::string(i18n.t("ocr.document"));
    return fs::path(stem + "_ocr.docx");
}

// --- opening

void OcrScreen::open(fs::path file, AppCtx& ctx) {
    // Clears the previous file's state first; `path` has to be set after this, or it would be
    // wiped too.
    close();
    ctx.remember_file(file);
    (void)ctx.persist_ui();
    Kit kit = ctx.kit();
    // A copy, since `file` itself is moved into the job below.
    path = file;
    if (!ctx.jobs) return;
    open_job.emplace(ctx.jobs->spawn(
        [kit = std::move(kit), file = std::move(file)](JobContext& job) { return open_file(kit, file, job); }));
}

void OcrScreen::close() {
    // The run is cancelled before the whole screen is replaced by a fresh one. Only the language
    // step and the preview switch are carried over; texts, pending action, last choice and the
    // mismatch cache all go.
    if (run) {
        run->job.cancel();
        run.reset();
    }
    LanguageStep step = std::move(language_step);
    const bool preview_shown = show_preview;
    *this = OcrScreen();
    language_step = std::move(step);
    show_preview = preview_shown;
}

// Only the first accepted file is opened, and it passes the unsaved-changes guard like any other
// action.
void OcrScreen::open_files(std::vector<fs::path> files, AppCtx& ctx) {
    std::vector<fs::path> taken = widgets::accepted(std::move(files), kOpenKinds);
    if (taken.empty()) return;
    guard(OcrAction::open(std::move(taken.front())), ctx);
}

// --- polling

void OcrScreen::poll(AppCtx& ctx) {
    // Each job below follows the same pattern: poll, and once completed move the result out and
    // clear the handle before acting on it, so a result is handled once.
    if (open_job) {
        open_job->poll();
        if (open_job->completed) {
            std::optional<JobResult<Opened>> result = open_job->take_result();
            open_job.reset();
            if (!result || !*result) {
                if (result) ctx.report(result->error());
                // A failed open leaves no path behind, which makes `save` return at once.
                path.reset();
            } else {
                Opened got = std::move(**result);
                std::function<void()> repaint;
                if (ctx.jobs) repaint = [r = ctx.jobs->repaint()] { (*r)(); };
                // The limit falls back to the renderer's constant when there is no ImGui context
                // or no texture store to ask.
                int max_side = viewer::kRenderMaxSide;
                if (ImGui::GetCurrentContext() != nullptr && ui::host().textures)
                    max_side = ui::host().textures->max_size();
                viewer::PageSource source;
                // Reads from the opened input without moving it, because recognition and PDF
                // saving use the same input later.
                if (const auto* pdf = std::get_if<core_ocr::OcrInput::Pdf>(&got.input.value))
                    source.kind = viewer::PdfSource{pdf->document};
                else
                    source.kind = viewer::ImageSource{std::get<core_ocr::OcrInput::Image>(got.input.value).path};
                // `emplace` evaluates its argument before it destroys the old value, so without
                // this reset the new renderer would start while the old one still exists.
                preview.reset();
                preview.emplace(viewer::PageRenderer::start(ctx.kit(), std::move(source), std::move(repaint), max_side));
                // Built before the opened file is moved into `opened`, as it needs the sizes and
                // layers. Pages without a layer keep their default state and have no source.
                document = OcrDocument(got.sizes.size());
                for (std::size_t i = 0; i < got.layers.size(); ++i)
                    if (got.layers[i]) document.fill(i, *got.layers[i], Source::text_layer());
                opened = std::move(got);
                language_step.reset(ctx);
                // The language choice is offered when some page has no text, or when an existing
                // layer does not fit the chosen languages. The second test reads `opened` and the
                // choice, so both must be set by now.
                const bool missing = std::any_of(document.pages.begin(), document.pages.end(),
                                                 [](const DocumentPage& p) { return !p.source; });
                show_languages = missing || !mismatched_layers(language_step.choice->languages).empty();
            }
        }
    }
    poll_run(ctx);
    if (save_job) {
        save_job->poll();
        if (save_job->completed) {
            std::optional<JobResult<void>> result = save_job->take_result();
            save_job.reset();
            if (result && *result) {
                // The marks hold the texts as they were when saving began. If a page was saved as
                // "A" and edited to "AB" while the job ran, its saved text becomes "A" and it
                // stays unsaved.
                for (std::size_t i = 0; i < save_marks.size() && i < document.pages.size(); ++i)
                    if (save_marks[i]) document.pages[i].saved = *save_marks[i];
                ctx.notify(Toast::Kind::Success, "ocr.saved");
            } else if (result) {
                ctx.report(result->error());
            }
            // Cleared after a failure as well, when no page has been marked as saved.
            save_marks.clear();
        }
    }
    if (transliterate_job) {
        transliterate_job->poll();
        if (transliterate_job->completed) {
            // The undo snapshot is taken when the result arrives, so undo returns to the texts on
            // screen at that moment rather than those the job was given.
            std::optional<JobResult<std::vector<std::string>>> result = transliterate_job->take_result();
            transliterate_job.reset();
            if (result && *result)
                document.replace_texts(std::move(**result));
            else if (result)
                ctx.report(result->error());
        }
    }
    if (draft_job) {
        draft_job->poll();
        if (draft_job->completed) {
            std::optional<JobResult<fs::path>> result = draft_job->take_result();
            draft_job.reset();
            if (result && *result)
                ctx.navigate(Route::Editor, {std::move(**result)});
            else if (result)
                ctx.report(result->error());
        }
    }
}

void OcrScreen::poll_run(AppCtx& ctx) {
    if (!run) return;
    // Drained before the job is polled, so finished pages appear while the others are still being
    // recognised.
    for (auto& [index, page] : run->pages.mail->take()) document.receive(index, std::move(page));
    run->job.poll();
    if (!run->job.completed) return;
    // Pages are posted before the job's end, so none is left behind once it has ended.
    for (auto& [index, page] : run->pages.mail->take()) document.receive(index, std::move(page));
    std::optional<JobResult<void>> result = run->job.take_result();
    // Must come after the last pages are stored: those are already done, and only pages that never
    // got a result are left to settle.
    settle_queued();
    run.reset();
    // A cancelled run is not reported to the user, yet its error is still kept in `run_error`.
    if (result && !*result) {
        if (!result->error().is(JobError::Kind::Cancelled)) ctx.report(result->error());
        run_error = result->error();
    }
}

// A page queued for another recognition goes back to done with the text it already had; one that
// never had a source returns to not recognised.
void OcrScreen::settle_queued() {
    for (DocumentPage& p : document.pages)
        if (p.state == PageState::Queued) p.state = p.source ? PageState::Done : PageState::NotRecognized;
}

// --- actions and the guard

void OcrScreen::perform(OcrAction action, AppCtx& ctx) {
    if (auto* o = std::get_if<OcrAction::Open>(&action.value)) {
        open(std::move(o->path), ctx);
    } else if (std::holds_alternative<OcrAction::Close>(action.value)) {
        close();
    } else if (std::optional<fs::path> chosen = browse_for_file(ctx)) {
        open(std::move(*chosen), ctx);
    }
}

void OcrScreen::guard(OcrAction action, AppCtx& ctx) {
    // With unsaved edits the action is only stored, replacing one stored earlier;
    // `discard_and_perform` carries it out later.
    if (has_unsaved_changes()) {
        pending_open = std::move(action);
        return;
    }
    perform(std::move(action), ctx);
}

void OcrScreen::discard_and_perform(AppCtx& ctx) {
    if (!pending_open) return;
    // Moved into a local because opening or closing replaces the whole screen, the pending action
    // included.
    OcrAction action = std::move(*pending_open);
    pending_open.reset();
    // Browsing gives the edits up only once a file was really chosen: a cancelled file
    // window leaves them unsaved and guarded.
    if (std::holds_alternative<OcrAction::Browse>(action.value)) {
        std::optional<fs::path> chosen = browse_for_file(ctx);
        if (!chosen) return;
        document.mark_all_saved();
        open(std::move(*chosen), ctx);
        return;
    }
    // Gives the edits up by declaring the current texts saved, so nothing is held back as unsaved
    // from here on.
    document.mark_all_saved();
    perform(std::move(action), ctx);
}

// --- the recognition run

std::vector<std::uint32_t> OcrScreen::mismatched_layers(const std::vector<std::string>& languages) {
    // The cache is keyed by the languages alone. That holds because opening another file goes
    // through `close`, which drops the cache along with the old layers.
    if (mismatch_cache && mismatch_cache->first == languages) return mismatch_cache->second;
    std::vector<std::uint32_t> out;
    if (opened) {
        for (std::size_t i = 0; i < opened->layers.size(); ++i)
            if (opened->layers[i] && !core_ocr::text_layer_fits(*opened->layers[i], languages))
                out.push_back(std::uint32_t(i));
    }
    mismatch_cache.emplace(languages, out);
    return out;
}

// Pages that do not come from a text layer are always taken, even if already recognised. For the
// others `redo` decides: true takes all, false none, unset only the mismatched. With layers on
// pages 0 and 1, 1 mismatched and 2 blank, that gives {0, 1, 2}, {2} and {1, 2}.
std::vector<std::uint32_t> OcrScreen::needed_pages(std::optional<bool> redo,
                                                   const std::vector<std::uint32_t>& mismatched) const {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < document.pages.size(); ++i) {
        const auto page = std::uint32_t(i);
        if (document.pages[i].from_text_layer()) {
            const bool take = redo.has_value()
                                  ? *redo
                                  : std::find(mismatched.begin(), mismatched.end(), page) != mismatched.end();
            if (!take) continue;
        }
        out.push_back(page);
    }
    return out;
}

std::vector<std::uint32_t> OcrScreen::pages_without_text() const {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < document.pages.size(); ++i)
        if (!document.pages[i].source) out.push_back(std::uint32_t(i));
    return out;
}

// Does nothing until at least one language is chosen. `all` takes every page and ignores the
// text-layer setting.
void OcrScreen::start_recognition(AppCtx& ctx, bool all) {
    if (!language_step.choice || language_step.choice->languages.empty()) return;
    const OcrChoice choice = *language_step.choice;
    ctx.confirm_ocr(choice);
    show_languages = false;
    std::vector<std::uint32_t> pages;
    if (all) {
        for (std::size_t i = 0; i < document.pages.size(); ++i) pages.push_back(std::uint32_t(i));
    } else {
        pages = needed_pages(redo_text_layer, mismatched_layers(choice.languages));
    }
    // The last argument skips the missing-data warning that `recognize` gives otherwise.
    recognize(ctx, std::move(pages), true);
}

void OcrScreen::recognize(AppCtx& ctx, std::vector<std::uint32_t> pages, bool told) {
    if (!opened || pages.empty()) return;
    core_ocr::OcrInput input = opened->input;
    // A new run replaces the current one. Its unfinished pages are settled before the new ones are
    // marked, or pages that are not requested again would stay queued with no run to serve them.
    if (run) {
        run->job.cancel();
        settle_queued();
        run.reset();
    }
    const OcrChoice choice = language_step.choice ? *language_step.choice : ctx.ocr_choice();
    if (choice.languages.empty() || !ctx.jobs) return;
    if (!told) ocr_start::warn_missing_data(ctx, choice);
    // Only the state changes; the old text stays on screen until the page's result arrives.
    // Numbers past the end are skipped.
    for (std::uint32_t p : pages)
        if (p < document.pages.size()) document.pages[p].state = PageState::Queued;
    // The job gets its own copy of the mail pointer while the inbox moves into the run, so the two
    // share one queue.
    PageInbox inbox;
    // The job works on copies of the kit, the choice and the page list and reaches the screen only
    // through the mail. The list is copied because `running_page` needs the same order from the
    // run.
    JobHandle<void> job = ctx.jobs->spawn(
        [kit = ctx.kit(), choice, input = std::move(input), pages, mail = inbox.mail](JobContext& context) -> Status {
            Result<core_ocr::OcrEngine> engine = kit.ocr(choice, context);
            if (!engine) return Unexpected(std::move(engine).error());
            Result<pdf::PdfEngine> pdf = kit.pdf_engine();
            if (!pdf) return Unexpected(std::move(pdf).error());
            return engine->recognize_pages(*pdf, input, pages, context,
                                           [&mail](std::uint32_t page, core_ocr::OcrPage result) {
                                               mail->send(page, std::move(result));
                                           });
        });
    run_error.reset();
    // Kept beyond the run: a searchable PDF is later made with this choice, and the language chip
    // shows it.
    last_choice = choice;
    run.emplace(Run{std::move(job), std::move(inbox), std::move(pages)});
}

// The count of finished pages is also the index of the one in work: with {4, 7} requested and one
// done, the answer is 7. Before any progress it is the first requested page; during a download, or
// once all are done, there is none.
std::optional<std::uint32_t> OcrScreen::running_page() const {
    if (!run) return std::nullopt;
    std::size_t k = 0;
    if (run->job.progress) {
        if (run->job.progress->download) return std::nullopt;
        k = std::size_t(run->job.progress->done);
    }
    if (k < run->requested.size()) return run->requested[k];
    return std::nullopt;
}

// --- output: conversion, saving, editor draft, translation

void OcrScreen::transliterate(AppCtx& ctx, translate::Transliteration choice) {
    // The job converts a copy of the texts; the document changes only when `poll` takes the
    // result.
    if (!ctx.jobs) return;
    transliterate_job.emplace(ctx.jobs->spawn(
        [settings = ctx.settings.translate, texts = document.texts(), choice](JobContext& job) mutable {
            return widgets::transliterate_texts(settings, job, std::move(texts), choice);
        }));
}

// Page numbers are 1-based and at most 12 are listed: with 15 pages missing, twelve numbers are
// followed by an ellipsis. A page with a PDF text layer counts as missing here, since it has no
// recognised words.
std::string OcrScreen::pages_without_layer() const {
    std::string out;
    std::size_t listed = 0, missing = 0;
    for (std::size_t i = 0; i < document.pages.size(); ++i) {
        if (document.pages[i].layer()) continue;
        ++missing;
        if (listed == 12) continue;
        if (!out.empty()) out += ", ";
        out += std::to_string(i + 1);
        ++listed;
    }
    if (missing > listed) out += ", …";
    return out;
}

void OcrScreen::save(AppCtx& ctx, Export format) {
    if (!path) return;
    if (format == Export::Pdf) {
        // A searchable PDF needs every page's recognised words: say which pages lack them
        // rather than writing nothing without a word.
        const std::string missing = pages_without_layer();
        // The list alone is not enough: it is also empty for a document without pages, and the PDF
        // job needs the opened input and the last choice.
        if (!missing.empty() || document.pages.empty() || !opened || !last_choice) {
            ctx.toast(ctx.i18n.tf("ocr.pdf_needs_recognition", {{"pages", missing}}), Toast::Kind::Error);
            return;
        }
    }
    const fs::path suggested = files::sibling_output(*path, "_ocr", extension(format));
    const FileKind kind = format == Export::Txt ? FileKind::Text : format == Export::Docx ? FileKind::Office : FileKind::Pdf;
    const FileKind kinds[] = {kind};
    std::optional<fs::path> chosen = widgets::save_dialog(widgets::dialog(ctx.i18n, kinds), suggested);
    if (!chosen) return;
    save_to(ctx, format, *chosen);
}

void OcrScreen::save_to(AppCtx& ctx, Export format, const fs::path& destination) {
    if (!ctx.jobs) return;
    // One entry per page, unset at first; a page left unset is not marked as saved when the job
    // succeeds.
    save_marks.assign(document.pages.size(), std::nullopt);
    if (format != Export::Pdf) {
        std::vector<std::string> texts = document.texts();
        // Recorded before the texts are moved into the job.
        for (std::size_t i = 0; i < texts.size(); ++i) save_marks[i] = texts[i];
        const auto target = format == Export::Txt ? convert::Format::Txt : convert::Format::Docx;
        save_job.emplace(ctx.jobs->spawn([texts = std::move(texts), target, destination](JobContext&) {
            return written(convert::write_pages(texts, target, destination));
        }));
        return;
    }
    std::vector<core_ocr::OcrPage> layers;
    for (std::size_t i = 0; i < document.pages.size(); ++i) {
        std::optional<core_ocr::OcrPage> layer = document.pages[i].layer();
        // One page without words gives up the whole save, so no partial PDF is written, and the
        // marks already set are dropped.
        if (!layer) {
            save_marks.clear();
            return;
        }
        layers.push_back(std::move(*layer));
        // The file holds the words as recognised: only unedited pages are saved by it.
        const DocumentPage& p = document.pages[i];
        if (p.text == p.recognized) save_marks[i] = p.text;
    }
    if (!opened || !last_choice) {
        save_marks.clear();
        return;
    }
    // Uses the choice of the last run rather than the one now selected in the language step, which
    // may have changed since.
    save_job.emplace(ctx.jobs->spawn([kit = ctx.kit(), choice = *last_choice, layers = std::move(layers),
                                      input = opened->input, destination](JobContext& job) -> Status {
        Result<core_ocr::OcrEngine> engine = kit.ocr(choice, job);
        if (!engine) return Unexpected(std::move(engine).error());
        Result<pdf::PdfEngine> pdf = kit.pdf_engine();
        if (!pdf) return Unexpected(std::move(pdf).error());
        return engine->searchable_pdf_from(*pdf, input, layers, destination, job);
    }));
}

void OcrScreen::open_in_editor(AppCtx& ctx) {
    if (!document.has_text() || !ctx.jobs) return;
    const fs::path folder = ctx.paths.cache / "ocr-drafts";
    // The texts and the translated draft name are captured here, before the job starts, so the job
    // does not read screen state.
    draft_job.emplace(ctx.jobs->spawn([texts = document.texts(), folder,
                                       name = draft_name(path, ctx.i18n)](JobContext&) -> Result<fs::path> {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return Unexpected(CoreError::io(folder, ec));
        // A fresh name each time: an earlier draft may hold edits made in the editor.
        Result<fs::path> claimed = files::create_unique(folder / name);
        if (!claimed) return claimed;
        Result<fs::path> out = convert::write_pages(texts, convert::Format::Docx, *claimed);
        if (!out) {
            // Removes the file claimed for the draft when writing fails. An error from the removal
            // is ignored, as the write error is the one returned.
            fs::remove(*claimed, ec);
            return Unexpected(std::move(out).error());
        }
        return *claimed;
    }));
}

void OcrScreen::translate_text(AppCtx& ctx) {
    // Only leaves a request in the context and does not switch screens itself. The text is a
    // joined copy, so later edits here do not reach it.
    NavRequest request;
    request.route = Route::TextTranslate;
    request.intent = Intent::with_text(document.full_text());
    ctx.pending = std::move(request);
}

// --- derived texts

std::vector<std::string> OcrScreen::shown_languages() const {
    // The last run's languages come before the current selection, so the chip keeps matching the
    // recognised text while another choice is being made.
    if (last_choice) return last_choice->languages;
    if (language_step.choice) return language_step.choice->languages;
    return {};
}

std::string OcrScreen::chip_text(const I18n& i18n) const {
    const std::vector<std::string> codes = shown_languages();
    if (codes.empty()) return std::string(i18n.t("ocr.pick_languages"));
    std::string out;
    for (std::size_t i = 0; i < codes.size() && i < 3; ++i) {
        if (i > 0) out += ", ";
        out += language_step.label(i18n, codes[i]);
    }
    // Five languages show as three labels followed by " +2".
    if (codes.size() > 3) out += " +" + std::to_string(codes.size() - 3);
    return out;
}

std::string OcrScreen::progress_text(const I18n& i18n) const {
    if (!run) return {};
    if (run->job.progress && run->job.progress->download)
        return widgets::job_view::progress_text(i18n, *run->job.progress);
    const std::optional<std::uint32_t> page = running_page();
    // The page number is that of the document, not a position in the run: with only page 7 of 10
    // requested, the text says 7 and 10. Zero stands in when no page is in work.
    const std::string number = std::to_string(page ? *page + 1 : 0);
    const std::string total = std::to_string(document.pages.size());
    return i18n.tf("ocr.recognizing", {{"page", number}, {"total", total}});
}

std::string OcrScreen::page_status(const I18n& i18n) const {
    // `current_page` counts from zero. The done figure includes pages filled from a PDF text
    // layer, not just recognised ones.
    const std::string current = std::to_string(current_page + 1), total = std::to_string(document.pages.size()),
                      done = std::to_string(document.with_source());
    return i18n.tf("ocr.page_status", {{"current", current}, {"total", total}, {"done", done}});
}

}  // namespace ovisto::desktop::screens::ocr
