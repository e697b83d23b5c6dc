/*
 * Saves, exports and prints the open document, reads pictures in, and carries out ribbon actions.
 * The EditorScreen methods settle the path and format, hand a copy of the document to a job and
 * return; save_document, print_export and read_picture do the slow work inside those jobs. The
 * poll methods pick up finished jobs, and screen state such as target and path changes only there.
 * Jobs carry the generation and revision they started from, which lets a late result be told from
 * one for the document now shown. A save that would lose content stops at a prompt, and answer
 * resumes it with force set.
 */
#include "app/screens/editor/editor_screen.hpp"

#include <algorithm>

#include "app/centres/spell.hpp"
#include "app/editor/office_suite.hpp"
#include "app/context/context.hpp"
#include "app/state/files.hpp"
#include "app/widgets/file_picker.hpp"
#include "core/base/atomic_write.hpp"
#include "core/base/limits.hpp"
#include "core/base/scratch_dir.hpp"
#include "core/convert/convert_office.hpp"
#include "core/document/formats.hpp"
#include "core/document/image_info.hpp"
#include "core/document/io.hpp"
#include "core/document/package/package.hpp"
#include "core/document/package/xml.hpp"
#include "core/document/pdf_export/export.hpp"
#include "core/fonts/catalog.hpp"
#include "platform/print.hpp"

namespace ovisto::desktop::screens::editor {

namespace fs = std::filesystem;
using RibbonAction = desktop::editor::ribbon::RibbonAction;

namespace {

// Only A to Z change, so the result does not depend on the locale and the bytes of UTF-8 names
// pass through untouched: "DOCX" becomes "docx".
std::string lower_ascii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return s;
}

// Drops the dot but keeps the case: "a/Report.ODT" gives "ODT", and a name without an extension
// gives an empty string. Code that compares the result has to lower it first.
std::string extension_text(const fs::path& p) {
    std::string ext = p.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return ext;
}

}  // namespace

// --- save formats

std::string_view extension_of(SaveFormat format) {
    // The string is both the file suffix and the tail of the translation key built in save_as, so
    // a change here affects both. Plain and Txt share "txt", so the mapping cannot be reversed:
    // format_from_extension("txt") gives Txt, not Plain.
    switch (format) {
        case SaveFormat::Docx: return "docx";
        case SaveFormat::Odt: return "odt";
        case SaveFormat::Rtf: return "rtf";
        case SaveFormat::Rtfd: return "rtfd";
        case SaveFormat::Html: return "html";
        case SaveFormat::Md: return "md";
        case SaveFormat::Txt: return "txt";
        case SaveFormat::Pdf: return "pdf";
        case SaveFormat::Doc: return "doc";
        case SaveFormat::Plain: return "txt";
    }
    return "txt";
}

// Expects the extension without its dot, in any case: "HTM" gives Html. Anything not listed, "ott"
// and the empty string included, gives nullopt, and save_as then keeps its fallback format.
std::optional<SaveFormat> format_from_extension(std::string_view extension) {
    const std::string e = lower_ascii(std::string(extension));
    if (e == "docx") return SaveFormat::Docx;
    if (e == "odt") return SaveFormat::Odt;
    if (e == "rtf") return SaveFormat::Rtf;
    if (e == "htm" || e == "html") return SaveFormat::Html;
    if (e == "md" || e == "markdown") return SaveFormat::Md;
    if (e == "txt") return SaveFormat::Txt;
    if (e == "pdf") return SaveFormat::Pdf;
    if (e == "doc") return SaveFormat::Doc;
    return std::nullopt;
}

// The order matters: save_as takes the first entry as the default when the document has no target
// yet, and builds the dialog's filters in this order. Doc is offered only with an office suite
// because save_document needs one to write it.
std::vector<SaveFormat> rich_targets(bool office_suite) {
    std::vector<SaveFormat> out{SaveFormat::Docx, SaveFormat::Odt, SaveFormat::Rtf, SaveFormat::Html,
                                SaveFormat::Txt,  SaveFormat::Md,  SaveFormat::Pdf};
    if (office_suite) out.push_back(SaveFormat::Doc);
    return out;
}

// These choices must match the branches in answer, which treats a choice it does not name for a
// kind as a cancel. Unmappable offers no SaveAs for that reason too: answer has no branch for it
// there.
std::vector<PromptChoice> choices_of(Prompt::Kind kind) {
    switch (kind) {
        case Prompt::Kind::Unsaved: return {PromptChoice::Save, PromptChoice::Discard, PromptChoice::Cancel};
        case Prompt::Kind::Lossy: return {PromptChoice::SaveAnyway, PromptChoice::SaveAs, PromptChoice::Cancel};
        case Prompt::Kind::Unmappable: return {PromptChoice::SaveAnyway, PromptChoice::Cancel};
    }
    return {PromptChoice::Cancel};
}

// --- the jobs

namespace {

constexpr std::string_view kOdtText = "application/vnd.oasis.opendocument.text";
constexpr std::string_view kOdtTemplate = "application/vnd.oasis.opendocument.text-template";

}  // namespace

// An ODF package states its type twice, in the mimetype entry and in the manifest's entry for "/",
// and both are set here so that they agree. A package or manifest that cannot be read comes back
// as an error, with nothing written to disk.
Result<std::string> odt_with_media_type(std::string bytes, std::string_view media_type) {
    namespace pkg = document::package;
    namespace xml = document::xml;
    auto package = pkg::Package::open(bytes);
    if (!package) return std::unexpected(package.error());
    auto mimetype = package->read("mimetype");
    if (!mimetype) return std::unexpected(mimetype.error());
    // The outer check above covers a failed read, the inner one a missing entry, which is no
    // error: put then adds it. When the type already matches, the input goes back as it came and
    // the package is not rebuilt.
    if (*mimetype && **mimetype == media_type) return bytes;
    package->put("mimetype", std::string(media_type));
    auto manifest = package->read("META-INF/manifest.xml");
    if (!manifest) return std::unexpected(manifest.error());
    if (*manifest) {
        auto root = xml::parse(**manifest);
        if (!root) return std::unexpected(root.error());
        for (xml::Element& entry : root->elements_mut()) {
            // Only the "/" entry describes the package as a whole. Entries such as content.xml
            // have media types of their own and must keep them.
            if (!entry.is("file-entry") || entry.attr("full-path") != std::optional<std::string_view>("/")) continue;
            for (auto& [name, value] : entry.attrs)
                if (xml::local(name) == "media-type") value = std::string(media_type);
        }
        package->put("META-INF/manifest.xml", xml::serialize(*root));
    }
    // ODF keeps mimetype uncompressed so that a reader can recognise the file type without
    // unpacking anything; finish is therefore given its name.
    const std::string stored[] = {"mimetype"};
    return std::move(*package).finish(stored);
}


Status save_document(const Document& document, const fs::path& path, SaveFormat format, const Kit& kit,
                     const JobContext& job) {
    // This branch stands ahead of the is_word_kind test so that an ODT does not go through the
    // plain document::save, which would skip the media type step.
    if (format == SaveFormat::Odt) {
        // What a patched source says is not what the target is: a template read and saved as
        // .odt is a text, an .ott keeps the template type.
        auto bytes = document::write(document, DocFormat::Odt);
        if (!bytes) return std::unexpected(bytes.error());
        // Text and template share SaveFormat::Odt, so the path decides: "Letter.OTT" is written as
        // a template, "Letter.odt" as a text.
        const bool as_template = lower_ascii(extension_text(path)) == "ott";
        auto typed = odt_with_media_type(std::move(*bytes), as_template ? kOdtTemplate : kOdtText);
        if (!typed) return std::unexpected(typed.error());
        return document::write_atomically(path, *typed);
    }
    if (is_word_kind(format)) return document::save(document, path, word_kind(format));
    if (format == SaveFormat::Pdf) {
        auto engine = kit.pdf_engine();
        if (!engine) return std::unexpected(engine.error());
        return document::pdf_export::export_pdf(document, *engine, fonts::FontCatalog::shared(), path);
    }
    // Whatever has no branch above and is not Doc ends here with an error, before a file is
    // touched. Plain text does not come this way: save_to writes it itself.
    if (format != SaveFormat::Doc) return std::unexpected(CoreError::convert("no writer for this format"));
    // The suite is looked up again at save time, so one that has gone since the dialog offered Doc
    // is reported as a missing tool.
    const std::optional<fs::path> soffice = desktop::editor::find_office(kit.settings.tools.soffice_path);
    if (!soffice) return std::unexpected(CoreError::tool_missing("LibreOffice", ""));
    // The DOCX and the suite's output stay in a private folder; only the finished file
    // replaces the target, in one step.
    auto scratch = ScratchDir::create("doc-save");
    if (!scratch) return std::unexpected(scratch.error());
    // For "out/Report.doc" the private folder gets Report.docx and then Report.doc. A path without
    // a file name falls back to "document".
    const std::string stem = path.stem().string().empty() ? "document" : path.stem().string();
    const fs::path docx = scratch->path() / (stem + ".docx");
    if (auto saved = document::save(document, docx, DocFormat::Docx); !saved) return saved;
    const fs::path converted = scratch->path() / (stem + ".doc");
    auto done = convert::soffice_convert(*soffice, docx, convert::Format::Doc, converted, job);
    if (!done) return std::unexpected(done.error());
    // Read from the path the conversion returned. The target is replaced only after conversion and
    // reading have both succeeded, so an earlier failure leaves an existing file as it was.
    auto bytes = read_file(*done);
    if (!bytes) return std::unexpected(bytes.error());
    return write_atomic(path, *bytes);
}

// Returns the path of a fresh PDF, which the caller must delete after printing. The folder must
// hold nothing but print files, and one print may run at a time, because PDFs already in it are
// removed first.
Result<fs::path> print_export(const Document& document, const Kit& kit, const fs::path& folder, const std::string& name,
                              const JobContext& job) {
    (void)job;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(CoreError::io(folder, ec));
    // What an earlier run left behind (a crash between export and removal) goes now.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        // Removal has its own error code, which is ignored: a leftover that cannot be deleted must
        // not stop the new print.
        std::error_code rm;
        if (entry.path().extension() == ".pdf") fs::remove(entry.path(), rm);
    }
    // From here on a failing step has to remove *out itself, since the caller then gets an error
    // and no path to clean up.
    auto out = files::create_unique(folder / (name + ".pdf"));
    if (!out) return std::unexpected(out.error());
    auto engine = kit.pdf_engine();
    if (!engine) {
        fs::remove(*out, ec);
        return std::unexpected(engine.error());
    }
    if (auto exported = document::pdf_export::export_pdf(document, *engine, fonts::FontCatalog::shared(), *out);
        !exported) {
        fs::remove(*out, ec);
        return std::unexpected(exported.error());
    }
    return *out;
}

// Checks the file in two steps: the read is capped in bytes, then the pixel size found in the data
// is held against a limit. A small file can declare a huge picture, so the first cap does not
// replace the second.
Result<Picture> read_picture(const fs::path& path) {
    auto bytes = read_file(path, limits::kZipMaxEntryBytes);
    if (!bytes) return std::unexpected(bytes.error());
    const auto size = document::image_pixel_size(*bytes);
    if (!size) return std::unexpected(CoreError::convert("not a picture: " + files::file_name(path)));
    // Widened before multiplying: 70000 x 70000 is 4,900,000,000, which in 32 bits would wrap to
    // 605,032,704 and could slip under a limit.
    const std::uint64_t pixels = static_cast<std::uint64_t>(size->width) * size->height;
    if (pixels > limits::kImageMaxDeclaredPixels)
        return std::unexpected(CoreError::convert("picture too large: " + std::to_string(pixels) + " pixels, limit " +
                                                  std::to_string(limits::kImageMaxDeclaredPixels)));
    return Picture{std::move(*bytes), lower_ascii(extension_text(path))};
}

// --- saving

void EditorScreen::save(AppCtx& ctx) {
    // The sheet and slide editors save their own documents (the unsaved-changes prompt's Save).
    if (body.sheet) {
        body.sheet->save(ctx);
        return;
    }
    if (body.slides) {
        body.slides->dispatch(slide_editor::Command::of(slide_editor::Command::Kind::Save), ctx);
        return;
    }
    // Only rich and plain text documents get past this point. One with a target is saved there
    // without a dialog; one without goes to save_as.
    if (!body.editor()) return;
    if (target) {
        const SavedTo t = *target;
        save_to(t.path, t.format, ctx, false);
        return;
    }
    save_as(ctx);
}

void EditorScreen::save_as(AppCtx& ctx) {
    if (!body.editor()) return;
    const fs::path base = path ? *path : fs::path(tr(ctx.i18n, "office_editor.untitled"));
    std::vector<SaveFormat> formats;
    if (body.rich) formats = rich_targets(desktop::editor::find_office(ctx.settings.tools.soffice_path).has_value());
    else formats = {SaveFormat::Plain};
    // The current target's format is the default, which keeps an ODT an ODT. PDF cannot turn up
    // here through a save, because poll_save does not make an exported PDF the target.
    const SaveFormat fallback = target ? target->format : formats.front();
    std::string ext = std::string(extension_of(fallback));
    // Plain text keeps its own extension: "notes.log" is suggested as "notes.log", while
    // "Makefile" becomes "Makefile.txt".
    if (fallback == SaveFormat::Plain) {
        ext = extension_text(base);
        if (ext.empty()) ext = "txt";
    }
    const fs::path suggested = base.parent_path() / (base.stem().string() + "." + ext);
    platform::FileDialog d;
    d.save = true;
    for (SaveFormat f : formats) {
        // The pattern for plain text follows the file's extension, such as "*.log", while its
        // label still uses the key ending in "txt".
        const std::string e = f == SaveFormat::Plain ? ext : std::string(extension_of(f));
        const std::string key = "office_editor.format_" + std::string(extension_of(f));
        d.filters.push_back(platform::FileFilter{tr(ctx.i18n, key), {"*." + e}});
    }
    const std::optional<fs::path> chosen = widgets::save_dialog(std::move(d), suggested);
    if (!chosen) return;
    SaveFormat format = SaveFormat::Plain;
    // For rich documents the extension of the chosen name decides the format, not the filter:
    // "Report.md" is written as Markdown. An unknown or missing extension keeps the fallback.
    if (body.rich) format = format_from_extension(extension_text(*chosen)).value_or(fallback);
    save_to(*chosen, format, ctx, false);
}

// Either starts a save job or sets a prompt and returns with nothing written. The prompt carries
// the path and format, so answer can repeat the same call with force set once the user has
// accepted the loss.
void EditorScreen::save_to(const fs::path& file, SaveFormat format, AppCtx& ctx, bool force) {
    if (!ctx.jobs) return;
    if (body.rich) {
        RichEditor& r = *body.rich;
        if (!force && is_word_kind(format) && r.document.is_lossy_as(word_kind(format))) {
            prompt = Prompt{Prompt::Kind::Lossy, {}, format, file, 0};
            return;
        }
        // The job gets its own copy of the document, so typing can go on while it writes. The
        // revision stored beside it records which edits that copy holds.
        Kit kit = ctx.kit();
        save_job.emplace(Tracked<SavedTo>{
            ctx.jobs->spawn([doc = r.saved_document(), file, format, kit = std::move(kit)](JobContext& job) -> Result<SavedTo> {
                if (auto saved = save_document(doc, file, format, kit, job); !saved) return std::unexpected(saved.error());
                return SavedTo{file, format};
            }),
            generation, r.revision});
        return;
    }
    if (!body.plain) return;
    PlainEditor& p = *body.plain;
    std::string bytes;
    // UTF-8 can hold every character, so the forced path needs no check. The switch is made on the
    // editor's own encoding, so later saves use UTF-8 as well.
    if (force) {
        p.encoding.encoding = "UTF-8";
        bytes = document::text::encode(p.text, p.encoding);
    } else {
        auto checked = document::text::encode_checked(p.text, p.encoding);
        if (!checked) {
            prompt = Prompt{Prompt::Kind::Unmappable, {}, format, file, checked.error().count};
            return;
        }
        bytes = std::move(*checked);
    }
    // The whole file is replaced in one step: a crash leaves the old text or the new one.
    save_job.emplace(Tracked<SavedTo>{ctx.jobs->spawn([bytes = std::move(bytes), file, format](JobContext&) -> Result<SavedTo> {
                                          if (auto w = write_atomic(file, bytes); !w) return std::unexpected(w.error());
                                          return SavedTo{file, format};
                                      }),
                                      generation, p.revision});
}

// Does nothing until the job has finished, then takes its result once. Changes to the screen's
// state come first and a waiting request last, because that request may close or replace the
// document.
void EditorScreen::poll_save(AppCtx& ctx) {
    std::optional<Finished<SavedTo>> done = take_finished(save_job);
    if (!done) return;
    const std::uint64_t gen = done->generation, at = done->revision;
    if (!done->result) {
        // A failed save drops the waiting request; otherwise the document could be closed or
        // replaced while its edits are unsaved.
        pending.reset();
        ctx.report(done->result.error());
        return;
    }
    // A PDF counts as an export: it gets the success message, but target, path, autosave and the
    // saved revision stay as they were, so the document is still as unsaved as before.
    const SavedTo saved = *done->result;
    // A save of a document that is no longer shown changes nothing of the one shown now.
    if (gen == generation && saved.format != SaveFormat::Pdf) {
        if (autosave) autosave->discard();
        autosave.reset();
        // Saved as of the revision the job wrote; edits typed meanwhile stay unsaved.
        if (body.rich) {
            // If the job wrote revision 12 and typing has reached 14, 12 is stored here and the
            // document still counts as changed.
            body.rich->saved_revision = at;
            if (is_word_kind(saved.format)) {
                origin = Origin{Origin::Kind::Native, static_cast<std::uint8_t>(saved.format)};
                body.rich->document.format = word_kind(saved.format);
            }
        } else if (body.plain && body.plain->revision == at) {
            // mark_saved takes no revision, so it may be called only when nothing was typed since
            // the job started; otherwise newer edits would count as saved.
            body.plain->mark_saved();
        }
        // From now on save writes to this path and format without asking.
        target = saved;
        path = saved.path;
        ctx.remember_file(saved.path);
        (void)ctx.persist_ui();
    }
    ctx.toast(ctx.i18n.tf("office_editor.saved", {{"name", files::file_name(saved.path)}}), Toast::Kind::Success);
    // The message above is shown even if another document has been opened since, but a waiting
    // request must not act on that other document.
    if (gen != generation) return;
    if (std::optional<Request> r = std::move(pending)) {
        // Moving from an optional leaves it engaged, so it has to be emptied by hand. That happens
        // before carry_out, so the request cannot run a second time and a new one set in there is
        // not wiped.
        pending.reset();
        carry_out(*r, ctx);
    }
}

void EditorScreen::answer(const Prompt& p, PromptChoice choice, AppCtx& ctx) {
    switch (p.kind) {
        case Prompt::Kind::Unsaved:
            if (choice == PromptChoice::Save) {
                // Set before save, since poll_save runs the request once the write has succeeded.
                // It also outlives a Lossy or Unmappable prompt raised by that save, and is
                // dropped if the user cancels there.
                pending = p.request;
                save(ctx);
            } else if (choice == PromptChoice::Discard) {
                // The request goes ahead once without the guard; the edits count as discarded
                // only when the document is really replaced or closed.
                carry_out(p.request, ctx);
            } else {
                pending.reset();
            }
            return;
        case Prompt::Kind::Lossy:
            // The forced save reuses the path and format held in the prompt, so it writes to the
            // file the user was asked about.
            if (choice == PromptChoice::SaveAnyway) save_to(p.path, p.format, ctx, true);
            else if (choice == PromptChoice::SaveAs) save_as(ctx);
            else pending.reset();
            return;
        case Prompt::Kind::Unmappable:
            if (choice == PromptChoice::SaveAnyway) save_to(p.path, SaveFormat::Plain, ctx, true);
            else pending.reset();
            return;
    }
}

void EditorScreen::export_pdf(AppCtx& ctx) {
    if (!body.rich) return;
    const fs::path base = path ? *path : fs::path(tr(ctx.i18n, "office_editor.untitled"));
    platform::FileDialog d;
    d.save = true;
    d.filters.push_back(platform::FileFilter{tr(ctx.i18n, "files.pdf"), {"*.pdf"}});
    // "Report.odt" suggests "Report.pdf" in the same folder. An untitled document has no parent
    // folder, so only a bare name is suggested.
    const std::optional<fs::path> chosen = widgets::save_dialog(std::move(d), base.parent_path() / (base.stem().string() + ".pdf"));
    // Goes through the normal save job, where poll_save recognises the PDF format and leaves the
    // document's own target alone.
    if (chosen) save_to(*chosen, SaveFormat::Pdf, ctx, false);
}

// --- printing

void EditorScreen::print(AppCtx& ctx) {
    // A second print is refused while one is pending: print_export clears the PDFs in the shared
    // folder and would delete the file of the first.
    if (!body.rich || print_job || !ctx.jobs) return;
    std::string name = path ? path->stem().string() : std::string();
    if (name.empty()) name = "document";
    const fs::path folder = ctx.paths.cache / "print";
    print_job.emplace(Tracked<fs::path>{ctx.jobs->spawn([doc = body.rich->saved_document(), kit = ctx.kit(), folder, name](JobContext& job) {
                                            return print_export(doc, kit, folder, name, job);
                                        }),
                                        generation, body.rich->revision});
}

// The generation is not compared here: a document sent to the printer is still printed if another
// one has been opened in the meantime.
void EditorScreen::poll_print(AppCtx& ctx) {
    std::optional<Finished<fs::path>> done = take_finished(print_job);
    if (!done) return;
    if (!done->result) {
        ctx.report(done->result.error());
        return;
    }
    const fs::path pdf = *done->result;
    auto printed = platform::print_pdf(pdf);
    // The spooler has its own copy once print_pdf returns.
    std::error_code ec;
    // Removed whether or not printing worked, and before the failure is reported. If the removal
    // itself fails, the next print_export clears the file.
    fs::remove(pdf, ec);
    if (!printed) ctx.fail(printed.error());
}

// --- pictures

void EditorScreen::insert_picture(AppCtx& ctx) {
    if (!body.rich || !ctx.jobs) return;
    static constexpr files::FileKind kinds[] = {files::FileKind::Image};
    const platform::ChooserResult chosen = widgets::choose(widgets::dialog(ctx.i18n, kinds));
    // A dialog that failed gets a message, while one the user cancelled ends quietly.
    if (chosen.outcome == platform::ChooserResult::Outcome::Failed) ctx.fail(chosen.detail);
    if (!chosen) return;
    // Only reading and checking happen in the job; the document itself is edited in poll_picture.
    picture_job.emplace(Tracked<Picture>{ctx.jobs->spawn([file = chosen.path](JobContext&) { return read_picture(file); }),
                                         generation, body.rich->revision});
}

void EditorScreen::poll_picture(AppCtx& ctx) {
    std::optional<Finished<Picture>> done = take_finished(picture_job);
    // A picture read for a document that has since been replaced is dropped, and so is its error,
    // as it would land in the wrong text. The revision is not compared, so typing during the read
    // does not cancel the insertion.
    if (!done || done->generation != generation) return;
    if (!done->result) {
        ctx.report(done->result.error());
        return;
    }
    if (body.rich)
        body.rich->apply(desktop::editor::rich::Command::insert_image(std::move(done->result->bytes),
                                                                      std::move(done->result->extension)));
}

// --- ribbon actions

void EditorScreen::apply_ribbon(const std::vector<RibbonAction>& actions, AppCtx& ctx) {
    namespace dialogs = desktop::editor::dialogs;
    // Actions run in the order given. Those that need a rich document do nothing without one, and
    // as there is a single dialog slot, a later dialog in the same batch replaces an earlier one.
    for (const RibbonAction& a : actions) {
        switch (a.kind) {
            case RibbonAction::Kind::Command:
                if (body.rich) body.rich->apply(a.command);
                break;
            case RibbonAction::Kind::Screen:
                screen_action(a.screen, ctx);
                break;
            case RibbonAction::Kind::PageSetup:
                if (body.rich)
                    dialog = dialogs::Dialog{dialogs::PageSetupDialog::from(body.rich->document.section.page,
                                                                            body.rich->document.section.first_page.has_value())};
                break;
            case RibbonAction::Kind::ParagraphSettings:
                if (body.rich) dialog = dialogs::Dialog{dialogs::ParagraphDialog::from(body.rich->paragraph_format)};
                break;
            case RibbonAction::Kind::WordCount:
                if (body.rich) {
                    RichEditor& r = *body.rich;
                    // A page count of 0 is raised to 1, so the dialog does not report a document
                    // without pages.
                    dialog = dialogs::Dialog{dialogs::WordCount::of(r.document.plain_text(), r.caret().selected,
                                                                    std::max<std::size_t>(1, r.frame.page_count))};
                }
                break;
            case RibbonAction::Kind::InsertPicture:
                insert_picture(ctx);
                break;
            case RibbonAction::Kind::ChooseSpellLanguage:
                if (ctx.spelling) {
                    spell::SpellCenter& sc = *ctx.spelling;
                    // Choosing a language also turns checking on if it was off, and starts an
                    // install when the dictionary is known but not installed. The language is set
                    // before load is called.
                    sc.set_language(a.language);
                    if (!sc.enabled) {
                        sc.enabled = true;
                        sc.settings_changed = true;
                        sc.load();
                    }
                    // state_of can return null, and then nothing is installed.
                    if (const auto* st = sc.state_of(a.language); st && !st->installed) sc.install(a.language);
                }
                break;
            case RibbonAction::Kind::SpellCheck:
                // Acts only on a real change, so repeating the same flag neither marks the
                // settings as changed nor loads again.
                if (ctx.spelling && ctx.spelling->enabled != a.flag) {
                    ctx.spelling->enabled = a.flag;
                    ctx.spelling->settings_changed = true;
                    ctx.spelling->load();
                }
                break;
            case RibbonAction::Kind::Dictionaries:
                ctx.navigate(Route::Models, {});
                break;
        }
    }
}

}  // namespace ovisto::desktop::screens::editor
