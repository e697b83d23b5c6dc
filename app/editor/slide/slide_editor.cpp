/*
 * Keeps the state of one slide editor and carries out what the canvas, commands and format bar ask
 * of its deck. Opening, saving, PDF export and file choosing run as jobs, and poll_jobs must be
 * called repeatedly to take their results in. A successful edit raises `revision`, which a save
 * compares to tell whether the deck changed meanwhile. Edits are refused while a save runs,
 * because the saved copy then replaces the deck. Selection, text target and drag are indices into
 * the current slide, so they are dropped when slides or items shift.
 */
#include "app/editor/slide/slide_editor.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "app/context/context.hpp"
#include "app/state/files.hpp"
#include "app/widgets/assist_panel.hpp"
#include "app/widgets/file_picker.hpp"
#include "app/ui/text/text_area.hpp"
#include "core/base/atomic_write.hpp"
#include "core/base/limits.hpp"
#include "core/convert/convert_office.hpp"
#include "platform/print.hpp"

namespace ovisto::desktop::slide_editor {

namespace fs = std::filesystem;

// Shared by the editors of the process; each takes one number for its widget id.
std::atomic<std::uint64_t> NEXT_EDITOR{0};

namespace {

// The office suite that export and print hand the deck to; none when it is not installed.
std::optional<fs::path> find_office(const AppCtx& ctx) { return ::ovisto::desktop::editor::find_office(ctx.settings.tools.soffice_path); }

// Only A to Z are lowered, by hand, so the locale plays no part and the bytes of other UTF-8
// characters stay as they are. "Deck.PPTX" gives "pptx", and so does a name without an extension.
std::string lower_extension(const fs::path& path) {
    std::string ext = files::file_name(path.extension());
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return ext.empty() ? std::string("pptx") : ext;
}

// The file stem as display text; empty without one.
std::string stem_of(const std::optional<fs::path>& path) {
    if (!path) return {};
    return files::file_name(path->stem());
}

// Distinct names for the copies of concurrent PDF jobs, of this and other runs.
std::string unique_suffix() {
    // The time in microseconds separates runs, and the counter separates calls within one
    // microsecond. It is atomic because render_pdf runs inside jobs.
    static std::atomic<std::uint64_t> counter{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return fmt::format("{:x}-{:x}", std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now).count()),
                       counter.fetch_add(1));
}

}  // namespace

// Gives "own text (detail)" when the key has a translation, and the bare detail when the key is
// empty or unknown.
std::string failure_text(const I18n& i18n, std::string_view key, std::string_view detail) {
    if (key.empty()) return std::string(detail);
    const std::string* own = i18n.get(key);
    if (!own) return std::string(detail);
    return fmt::format("{} ({})", *own, detail);
}

// --- PDF job

Result<fs::path> render_pdf(const pres::Presentation& deck, const PdfRequest& request, const JobContext& job) {
    std::error_code ec;
    // An existing directory is no error here, so this can run before each job.
    fs::create_directories(request.dir, ec);
    if (ec) return Unexpected(CoreError::io(request.dir, ec));
    // Clears leftovers before new files are added; the age limit spares those of jobs still
    // running.
    sweep_print_dir(request.dir);
    const std::string name = request.stem + "-" + unique_suffix();
    const fs::path source = request.dir / (name + "." + request.extension);
    Result<std::string> bytes = deck.bytes_to_convert();
    if (!bytes) return Unexpected(bytes.error());
    if (Status written = write_atomic(source, *bytes); !written) return Unexpected(written.error());
    // Without a target the PDF lands beside the copy in the print directory, where poll_jobs
    // deletes it after printing or a later sweep finds it.
    const fs::path output = request.target ? *request.target : request.dir / (name + ".pdf");
    Result<fs::path> converted = convert::soffice_convert(request.soffice, source, convert::Format::Pdf, output, job);
    // The copy is only the converter's input.
    fs::remove(source, ec);
    // Returned after the copy is removed, whether it holds a path or an error, so a failed
    // conversion leaves no copy behind either.
    return converted;
}

// Deletes regular files last written more than 24 hours ago, whoever made them, so nothing lasting
// may be put in this directory. Younger files stay, as another running instance may be using them.
void sweep_print_dir(const fs::path& dir) {
    std::error_code ec;
    const auto limit = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error for the entry: a file that vanishes or cannot be read is skipped, while
        // `ec` ends the walk.
        std::error_code e2;
        if (!it->is_regular_file(e2)) continue;
        const auto when = it->last_write_time(e2);
        // After a failed read the time is the smallest possible value and would look very old,
        // hence the error check first.
        if (!e2 && when < limit) fs::remove(it->path(), e2);
    }
}

// --- construction

SlideEditor::SlideEditor() {
    const std::uint64_t n = NEXT_EDITOR.fetch_add(1);
    // show_editor seeds its text fields with this id, so equal slides open in two editors do not
    // share field state.
    id = ImHashStr(fmt::format("slide_editor#{}", n).c_str());
}

SlideEditor::~SlideEditor() = default;

// Leaves either a deck or an error text behind, not both.
void SlideEditor::adopt(Result<pres::Presentation> result, const I18n& i18n) {
    if (!result) {
        open_error = fmt::format("{}: {}", i18n.t("slides_editor.open_failed"),
                                 failure_text(i18n, result.error().key, result.error().display()));
        deck.reset();
        unsupported = {};
        return;
    }
    // Must be read before the next line moves the presentation out of the result.
    unsupported = result->unsupported();
    deck.emplace(std::move(*result));
    open_error.reset();
}

// Sets no path, so the first Save asks for one.
std::unique_ptr<SlideEditor> SlideEditor::with(Result<pres::Presentation> result, AppCtx& ctx) {
    auto editor = std::make_unique<SlideEditor>();
    editor->adopt(std::move(result), ctx.i18n);
    return editor;
}

// With a job queue this returns at once without a deck, and poll_jobs fills it in later. Without a
// queue the file is read before returning.
std::unique_ptr<SlideEditor> SlideEditor::open(const fs::path& file, AppCtx& ctx) {
    auto editor = std::make_unique<SlideEditor>();
    editor->loading = file;
    editor->extension = lower_extension(file);
    if (!ctx.jobs) {
        editor->adopt(pres::Presentation::open(file), ctx.i18n);
        // The path is set only once a deck exists, so a file that failed to open does not become
        // the place to save to.
        if (editor->deck) editor->path = file;
        return editor;
    }
    // The path is captured by value because the job outlives this call.
    editor->load_job.emplace(ctx.jobs->spawn([file](JobContext&) { return pres::Presentation::open(file); }));
    return editor;
}

// Opens a file that must not be written back to: the path is cleared, so Save asks for a place,
// and the extension is fixed to pptx. The flag makes poll_jobs do the same for a deck that arrives
// later.
std::unique_ptr<SlideEditor> SlideEditor::imported(const fs::path& file, AppCtx& ctx) {
    std::unique_ptr<SlideEditor> editor = open(file, ctx);
    editor->load_imported = true;
    editor->extension = "pptx";
    editor->path.reset();
    // One ahead of the saved revision, so the deck counts as changed although nobody has edited
    // it.
    if (editor->deck) editor->revision = editor->saved_revision + 1;
    return editor;
}

// --- jobs

void SlideEditor::save_as(AppCtx& ctx) {
    if (saving()) return;
    begin_chooser(Chosen::Purpose::SaveAs, ctx);
}

void SlideEditor::save_to(const fs::path& target, AppCtx& ctx) {
    if (!deck || saving() || !ctx.jobs) return;
    // Typing would be refused until the save ends, so the text field is closed first.
    editing.reset();
    text_selection.reset();
    // poll_jobs compares this with `revision` to see whether the saved copy still matches the
    // deck.
    save_started_at = revision;
    // The job saves its own copy and hands it back with the path, so the deck on screen is not
    // touched from the job.
    save_job.emplace(ctx.jobs->spawn(
        [copy = pres::Presentation(*deck), target](JobContext&) mutable
            -> Result<std::pair<fs::path, pres::Presentation>> {
            if (Status saved = copy.save(target); !saved) return Unexpected(saved.error());
            return std::pair{target, std::move(copy)};
        }));
}

// Runs one export at a time. An empty `target` sends the PDF to the print directory.
void SlideEditor::export_pdf(std::optional<fs::path> target, bool print, AppCtx& ctx) {
    if (export_job || !deck || !ctx.jobs) return;
    const std::optional<fs::path> soffice = find_office(ctx);
    if (!soffice) {
        ctx.missing_tool = 0;
        return;
    }
    PdfRequest request;
    request.soffice = *soffice;
    request.dir = ctx.paths.cache / "print";
    request.stem = stem_of(path);
    if (request.stem.empty()) request.stem = "presentation";
    request.extension = extension;
    request.target = std::move(target);
    // The job returns only a path, so this tells poll_jobs whether to print the file or announce
    // it.
    printing = print;
    export_job.emplace(ctx.jobs->spawn([copy = deck->copy_to_write(), request](JobContext& job) {
        return render_pdf(copy, request, job);
    }));
}

// One chooser at a time; a second request is ignored. The dialog runs in a job, and the purpose
// travels with the result so that take_chosen knows what the path is for.
void SlideEditor::begin_chooser(Chosen::Purpose purpose, AppCtx& ctx) {
    if (chooser_job || !ctx.jobs) return;
    platform::FileDialog dialog;
    fs::path suggested;
    if (purpose == Chosen::Purpose::InsertImage) {
        dialog.filters = {{std::string(ctx.i18n.t("files.image")), {"*.png", "*.jpg", "*.jpeg"}}};
    } else if (purpose == Chosen::Purpose::SaveAs) {
        std::string name = stem_of(path);
        if (name.empty()) name = std::string(ctx.i18n.t("slides_editor.untitled"));
        dialog.save = true;
        dialog.suggested = name + "." + extension;
        dialog.filters = {{std::string(ctx.i18n.t("slides_editor.format_presentation")), {"*." + extension}}};
        if (path) dialog.start_dir = path->parent_path();
    } else {
        std::string name = stem_of(path);
        if (name.empty()) name = std::string(ctx.i18n.t("slides_editor.untitled"));
        static constexpr widgets::FileKind kPdf[] = {widgets::FileKind::Pdf};
        // This assigns the whole dialog, so the other fields must be set after it.
        dialog = widgets::dialog(ctx.i18n, kPdf);
        dialog.save = true;
        dialog.suggested = name + ".pdf";
        dialog.start_dir = path ? path->parent_path() : ctx.paths.cache;
    }
    chooser_job.emplace(ctx.jobs->spawn([dialog, purpose](JobContext&) -> Result<Chosen> {
        const platform::ChooserResult r = widgets::choose(dialog);
        Chosen out;
        out.purpose = purpose;
        if (r.outcome == platform::ChooserResult::Outcome::Failed) return Unexpected(CoreError::convert(r.detail));
        // With nothing chosen the result has no path, and take_chosen drops it without a message.
        if (!r) return out;
        out.path = r.path;
        // The picture is read inside the job, so a slow disk does not hold up the window.
        if (purpose == Chosen::Purpose::InsertImage) {
            // A picture larger than a package entry may be could never be saved.
            Result<std::string> bytes = read_file(r.path, limits::kZipMaxEntryBytes);
            if (!bytes) return Unexpected(bytes.error());
            out.bytes = std::move(*bytes);
        }
        return out;
    }));
}

void SlideEditor::take_chosen(Chosen chosen, AppCtx& ctx) {
    if (!chosen.path || !deck) return;
    switch (chosen.purpose) {
        case Chosen::Purpose::SaveAs: {
            fs::path target = *chosen.path;
            // Whatever extension was typed gives way to the deck's own: "talk" and "talk.odp" both
            // become "talk.pptx" when `extension` is "pptx".
            target.replace_extension(extension);
            save_to(target, ctx);
            break;
        }
        case Chosen::Purpose::ExportPdf:
            export_pdf(*chosen.path, false, ctx);
            break;
        case Chosen::Purpose::InsertImage:
            // A save can have started while the dialog was open, and a picture inserted now would
            // be lost when the saved deck takes over.
            if (saving()) {
                ctx.notify(Toast::Kind::Info, "slides_editor.busy_saving");
                break;
            }
            // The picture goes on the slide that is current now, which may differ from the one
            // shown when the dialog opened.
            if (Result<std::size_t> item = deck->insert_image(current, chosen.bytes); item) {
                ++revision;
                after_insert(*item);
            } else {
                report(item.error(), ctx);
            }
            break;
    }
}

// Takes finished results without waiting for the others. Each job is cleared before its result is
// handled, so the handler may start the next one.
void SlideEditor::poll_jobs(AppCtx& ctx) {
    if (load_job) {
        load_job->poll();
        if (auto r = load_job->take_result()) {
            load_job.reset();
            if (*r) {
                adopt(std::move(**r), ctx.i18n);
                // Mirrors what open and imported do when there is no job queue: an imported deck
                // counts as unsaved, another one gets its path.
                if (load_imported) {
                    revision = saved_revision + 1;
                } else {
                    path = loading;
                }
            } else if (r->error().is(JobError::Kind::Cancelled)) {
                open_error = fmt::format("{}: {}", ctx.i18n.t("slides_editor.open_failed"), ctx.error_text(r->error()));
            } else {
                open_error = fmt::format("{}: {}", ctx.i18n.t("slides_editor.open_failed"),
                                         failure_text(ctx.i18n, r->error().key, r->error().text));
            }
        }
    }
    if (save_job) {
        save_job->poll();
        if (auto r = save_job->take_result()) {
            save_job.reset();
            if (!*r && !r->error().key.empty() && ctx.i18n.get(r->error().key)) {
                // A refusal worded for the user keeps the core's detail after its own text.
                ctx.toast(failure_text(ctx.i18n, r->error().key, r->error().text), Toast::Kind::Error);
            } else if (!*r) {
                ctx.report(r->error());
            } else {
                auto& [saved_path, saved] = **r;
                // Nothing edits the deck while a save runs; should anything have, its edits win.
                if (revision == save_started_at) {
                    // The saved copy becomes the deck and the revision counts as saved. If the
                    // revisions differ, the deck and its unsaved state stay as they are.
                    deck.emplace(std::move(saved));
                    saved_revision = revision;
                    images.bytes.clear();
                }
                ctx.ui.remember(saved_path);
                (void)ctx.persist_ui();
                ctx.toast(ctx.i18n.tf("slides_editor.saved", {{"name", files::file_name(saved_path)}}),
                          Toast::Kind::Success);
                // Set only after success, so a failed Save As leaves the next Save pointing at the
                // former file.
                path = saved_path;
            }
        }
    }
    if (export_job) {
        export_job->poll();
        if (auto r = export_job->take_result()) {
            export_job.reset();
            if (!*r) {
                ctx.report(r->error());
            } else if (printing) {
                // A print job had no target, so this is the temporary PDF and may be deleted
                // below; an exported file is the user's.
                const fs::path pdf = **r;
                if (auto printed = platform::print_pdf(pdf); !printed) ctx.fail(printed.error());
                // The printing system has its own copy now.
                std::error_code ec;
                fs::remove(pdf, ec);
            } else {
                ctx.toast(ctx.i18n.tf("slides_editor.exported", {{"name", files::file_name(**r)}}),
                          Toast::Kind::Success);
            }
        }
    }
    if (chooser_job) {
        chooser_job->poll();
        if (auto r = chooser_job->take_result()) {
            // Cleared first, because take_chosen may go on to start a save or an export.
            chooser_job.reset();
            if (!*r)
                ctx.report(r->error());
            else
                take_chosen(std::move(**r), ctx);
        }
    }
}

// --- dispatch

void SlideEditor::reset_selection() {
    // All of these refer to places on the current slide by index. Kept after a slide change or a
    // deletion, they would point at something else.
    selected.reset();
    editing.reset();
    text_selection.reset();
    drag.reset();
}

// Selects the new item and, for a text item, opens its text with the focus so the user can type at
// once.
void SlideEditor::after_insert(std::size_t item) {
    text_selection.reset();
    drag.reset();
    selected = item;
    editing.reset();
    focus_text = false;
    if (current < deck->views.size() && item < deck->views[current].items.size()) {
        const pres::edit::SlideItem& it = deck->views[current].items[item];
        if (it.kind == pres::edit::ItemKind::Text) {
            // `item` counts in the slide's item list, but the target needs the position among its
            // shapes: item 3 may be shape 1 when pictures or tables come before it.
            editing = TextTarget::shape(it.index);
            focus_text = true;
        }
    }
}

void SlideEditor::report(const CoreError& error, AppCtx& ctx) { ctx.report(JobError::from(error)); }

// A drag or typing repeats a failing edit many times. Only the first failure is shown until canvas
// starts a new drag or click_at moves to another text.
void SlideEditor::report_once(const CoreError& error, AppCtx& ctx) {
    if (gesture_reported) return;
    gesture_reported = true;
    report(error, ctx);
}

// Carries out one command. It checks its conditions itself and does not rely on enabled having
// been asked.
void SlideEditor::dispatch(const Command& c, AppCtx& ctx) {
    if (!deck) return;
    // While a save runs the deck stays as the save copied it: the saved deck replaces it.
    if (saving()) return;
    using K = Command::Kind;
    // A deck with unreadable parts is only shown, exported and printed: neither writes over them.
    if (deck->view_only() && c.kind != K::ExportPdf && c.kind != K::Print) return;
    // The count before the command; Delete has to ask for the size again.
    const std::size_t count = deck->views.size();
    // Reports a failure or raises the revision, and returns whether the selection and the current
    // slide may follow the change.
    auto edit = [&](Status s) {
        if (!s) {
            report(s.error(), ctx);
            return false;
        }
        ++revision;
        return true;
    };
    switch (c.kind) {
        case K::Save:
            if (path)
                save_to(*path, ctx);
            else
                save_as(ctx);
            break;
        case K::SaveAs:
            save_as(ctx);
            break;
        case K::AddSlide: {
            // An empty deck has no current slide to pass on.
            Result<std::size_t> r = deck->add_slide(count ? std::optional(current) : std::nullopt, c.layout);
            if (!r) return report(r.error(), ctx);
            ++revision, reset_selection(), current = *r;
            break;
        }
        case K::Duplicate: {
            Result<std::size_t> r = deck->duplicate_slide(current);
            if (!r) return report(r.error(), ctx);
            ++revision, reset_selection(), current = *r;
            break;
        }
        case K::Delete:
            if (edit(deck->delete_slide(current))) {
                reset_selection();
                const std::size_t left = deck->views.size();
                // The index stays and so shows the slide that followed, except at the end:
                // deleting the last of 5 slides turns 4 into 3.
                current = left ? std::min(current, left - 1) : 0;
            }
            break;
        case K::MoveUp:
            if (current == 0) break;
            // The current index follows the moved slide.
            if (edit(deck->move_slide(current, current - 1))) reset_selection(), --current;
            break;
        case K::MoveDown:
            // Written as a sum because `count - 1` would wrap around for an empty deck.
            if (current + 1 >= count) break;
            if (edit(deck->move_slide(current, current + 1))) reset_selection(), ++current;
            break;
        case K::ExportPdf:
            // Without the office suite no PDF can be made: say so before asking where to put it.
            if (!export_job && !find_office(ctx)) {
                ctx.missing_tool = 0;
                break;
            }
            begin_chooser(Chosen::Purpose::ExportPdf, ctx);
            break;
        case K::Print:
            export_pdf(std::nullopt, true, ctx);
            break;
        case K::InsertTextBox:
        case K::InsertShape: {
            Result<std::size_t> r = c.kind == K::InsertTextBox ? deck->insert_text_box(current)
                                                                : deck->insert_shape(current, c.geometry);
            if (!r) return report(r.error(), ctx);
            ++revision;
            after_insert(*r);
            break;
        }
        case K::InsertImage:
            begin_chooser(Chosen::Purpose::InsertImage, ctx);
            break;
        case K::DeleteItem:
            if (!selected) break;
            // Deleting shifts the indices of later items, so the old selection cannot be kept.
            if (edit(deck->delete_item(current, *selected))) reset_selection();
            break;
        case K::Nudge: {
            if (!selected || current >= count) break;
            const auto& items = deck->views[current].items;
            // An item without a frame has no position to shift.
            if (*selected >= items.size() || !items[*selected].frame) break;
            // A copy is changed and handed to set_frame, so the view is not altered if the deck
            // refuses.
            pres::Frame f = *items[*selected].frame;
            f.x += c.dx, f.y += c.dy;
            edit(deck->set_frame(current, *selected, f));
            break;
        }
        case K::Format: {
            // An open text is formatted with its selected range. A text item that is only selected
            // is formatted without a range.
            std::optional<TextTarget> target;
            std::optional<pres::runs::Range> range;
            if (editing) {
                target = editing;
                range = text_selection;
            } else if (selected && current < count) {
                const auto& items = deck->views[current].items;
                if (*selected < items.size() && items[*selected].kind == pres::edit::ItemKind::Text)
                    target = TextTarget::shape(items[*selected].index);
            }
            if (!target) break;
            edit(deck->format_text(current, *target, range, c.format));
            break;
        }
    }
}

// This and the next two are called directly rather than through dispatch, so they repeat its
// checks for a running save and a view-only deck.
void SlideEditor::edit_notes(std::string_view text, AppCtx& ctx) {
    if (!deck || saving() || deck->view_only() || current >= deck->views.size()) return;
    if (Status s = deck->set_notes(current, text); s)
        ++revision;
    else
        report_once(s.error(), ctx);
}

void SlideEditor::edit_text(const TextTarget& target, std::string_view text, AppCtx& ctx) {
    if (!deck || saving() || deck->view_only() || current >= deck->views.size()) return;
    // Reached on each change while typing, so a refusal is shown once and not per keystroke.
    if (Status s = deck->set_text(current, target, text); s)
        ++revision;
    else
        report_once(s.error(), ctx);
}

void SlideEditor::edit_frame(std::size_t item, const pres::Frame& frame, AppCtx& ctx) {
    if (!deck || saving() || deck->view_only() || current >= deck->views.size()) return;
    const auto& items = deck->views[current].items;
    // Setting the same frame again would raise the revision and mark an unchanged deck as changed.
    if (item < items.size() && items[item].frame == frame) return;
    if (Status s = deck->set_frame(current, item, frame); s)
        ++revision;
    else
        report_once(s.error(), ctx);
}

void SlideEditor::apply_assist(bool replace, std::string_view text, AppCtx& ctx) {
    if (!deck || deck->view_only() || current >= deck->views.size()) return;
    // The other edits are dropped silently during a save; here the user is told, as the text would
    // otherwise just vanish.
    if (saving()) {
        ctx.notify(Toast::Kind::Info, "slides_editor.busy_saving");
        return;
    }
    // The open text comes first, then a selected text item, the same choice as for Format.
    std::optional<TextTarget> target = editing;
    if (!target && selected) {
        const auto& items = deck->views[current].items;
        if (*selected < items.size() && items[*selected].kind == pres::edit::ItemKind::Text)
            target = TextTarget::shape(items[*selected].index);
    }
    if (!target) return;
    Status s = replace ? deck->set_text(current, *target, text) : deck->append_text(current, *target, text);
    if (!s) return report(s.error(), ctx);
    ++revision;
    // The old range counted characters of the text before the change.
    text_selection.reset();
}

// --- canvas decisions

void SlideEditor::press_at(std::int64_t x, std::int64_t y, ImVec2, ImVec2, ImVec2) {
    if (!deck || current >= deck->views.size()) return;
    const auto& items = deck->views[current].items;
    const std::optional<std::size_t> hit = frame_edit::pick(items, x, y);
    // A press on empty slide clears the selection, and canvas then starts no drag.
    if (!hit) {
        selected.reset(), editing.reset(), text_selection.reset();
        return;
    }
    // Pressing the item already selected keeps its text open; pressing another one closes it.
    if (hit != selected) editing.reset(), text_selection.reset();
    selected = hit;
}

// Runs on release when the pointer did not travel, after press_at has handled a press on the
// slide. It opens the text under the pointer, or closes the open one when the item has none, such
// as a picture.
void SlideEditor::click_at(std::int64_t x, std::int64_t y, ImVec2 screen, ImVec2 slide_min, ImVec2 slide_max) {
    if (!deck || current >= deck->views.size()) return;
    const pres::Slide& slide = deck->views[current];
    const std::optional<std::size_t> hit = frame_edit::pick(slide.items, x, y);
    if (!hit) {
        reset_selection();
        return;
    }
    selected = hit;
    const pres::edit::SlideItem& item = slide.items[*hit];
    std::optional<TextTarget> target;
    if (item.kind == pres::edit::ItemKind::Text) {
        target = TextTarget::shape(item.index);
    } else if (item.kind == pres::edit::ItemKind::Table && item.index < slide.tables.size()) {
        const pres::SlideTable& table = slide.tables[item.index];
        // The grid is laid out in screen points, so it is asked with the screen position and not
        // the EMU.
        if (auto grid = art::Grid::make(table, slide_min, slide_max, deck->size.first))
            if (auto cell = grid->hit(table, screen)) target = TextTarget::cell(item.index, cell->first, cell->second);
    }
    // In a view-only deck items can be selected but no text opens.
    if (deck->view_only()) target.reset();
    // A click within the text already open keeps its selection; a new target starts without one
    // and may report an error again.
    if (target != editing) {
        text_selection.reset();
        gesture_reported = false;
    }
    editing = target;
    focus_text = target.has_value();
}

void SlideEditor::pick_slide(std::size_t index) {
    // Picking the slide already shown keeps the selection and the open text.
    if (!deck || index >= deck->views.size() || index == current) return;
    reset_selection();
    current = index;
}

// --- texts and states

std::string SlideEditor::notice_text(const I18n& i18n) const {
    std::vector<std::string> kinds;
    if (unsupported.charts) kinds.emplace_back(i18n.t("slides_editor.kind_charts"));
    if (unsupported.diagrams) kinds.emplace_back(i18n.t("slides_editor.kind_diagrams"));
    if (unsupported.embedded) kinds.emplace_back(i18n.t("slides_editor.kind_embedded"));
    if (unsupported.media) kinds.emplace_back(i18n.t("slides_editor.kind_media"));
    if (unsupported.macros) kinds.emplace_back(i18n.t("slides_editor.kind_macros"));
    std::string out;
    if (deck && deck->view_only()) out = i18n.tf("slides_editor.view_only", {{"parts", fmt::format("{}", fmt::join(deck->unreadable, "; "))}});
    if (kinds.empty()) return out;
    std::string items;
    // Joins the names with commas: "charts, media".
    for (std::size_t i = 0; i < kinds.size(); ++i) items += (i ? ", " : "") + kinds[i];
    if (!out.empty()) out += "\n";
    return out + i18n.tf("slides_editor.unsupported", {{"items", items}});
}

std::string SlideEditor::title_text(const I18n& i18n) const {
    std::string title = path ? files::file_name(*path) : std::string(i18n.t("slides_editor.untitled"));
    if (dirty()) title += " \u2022";
    return title;
}

std::string SlideEditor::position_text(const I18n& i18n) const {
    const std::size_t count = deck ? deck->views.size() : 0;
    // Counts from one but not past the total: slide index 1 of 3 reads 2, and an empty deck reads
    // 0 of 0.
    const std::string index = std::to_string(std::min(count, current + 1));
    const std::string total = std::to_string(count);
    return i18n.tf("slides_editor.position", {{"index", index}, {"count", total}});
}

// The text the assistant works on: the selected range, else the whole open text, else the selected
// text item, else nothing.
std::string SlideEditor::assist_source() const {
    if (!deck || current >= deck->views.size()) return {};
    if (editing) {
        std::optional<std::string> whole = deck->text_of(current, *editing);
        if (!whole) return {};
        if (!text_selection) return *whole;
        // The range counts characters, not bytes, so it must not be used with substr.
        return std::string(ui::text::char_slice(*whole, text_selection->first, text_selection->second));
    }
    const pres::Slide& slide = deck->views[current];
    if (selected && *selected < slide.items.size() && slide.items[*selected].kind == pres::edit::ItemKind::Text &&
        slide.items[*selected].index < slide.shapes.size())
        return slide.shapes[slide.items[*selected].index].text();
    return {};
}

// The result points into `slide` and lasts only as long as that slide is unchanged. Null means the
// target's indices no longer exist there.
const std::vector<pres::TextParagraph>* target_paragraphs(const pres::Slide& slide, const TextTarget& target) {
    if (const auto* s = std::get_if<TextTarget::Shape>(&target.value))
        return s->index < slide.shapes.size() ? &slide.shapes[s->index].paragraphs : nullptr;
    const auto& c = std::get<TextTarget::Cell>(target.value);
    if (c.table >= slide.tables.size()) return nullptr;
    const auto& rows = slide.tables[c.table].rows;
    if (c.row >= rows.size() || c.column >= rows[c.row].cells.size()) return nullptr;
    return &rows[c.row].cells[c.column].paragraphs;
}

// Finds the style at a character position, counting one for each paragraph break. For "ab" and
// "cd", position 0 gives the style of "a", 2 the end style of the first paragraph, and 3 the style
// of "c".
std::optional<pres::TextRunStyle> style_at(const std::vector<pres::TextParagraph>& paragraphs, std::size_t caret) {
    if (paragraphs.empty()) return pres::TextRunStyle{};
    // Bold and italic as shown: a run that says nothing of them shows its level's.
    auto shown = [](pres::TextRunStyle style, const pres::TextParagraph& p) {
        if (!style.bold) style.bold = p.bold;
        if (!style.italic) style.italic = p.italic;
        return style;
    };
    std::size_t count = 0;
    for (const pres::TextParagraph& p : paragraphs) {
        for (const pres::TextRun& r : p.runs) {
            count += pres::runs::char_count(r.text);
            if (count > caret) return shown(r.style, p);
        }
        // The position sits right after the paragraph's last character, or in an empty paragraph,
        // so no run holds it.
        if (count == caret) return shown(p.end, p);
        ++count;
    }
    // A position past the end takes the last run's style, or the end style when the last paragraph
    // has no runs.
    const pres::TextParagraph& last = paragraphs.back();
    return shown(last.runs.empty() ? last.end : last.runs.back().style, last);
}

// Collects what the format bar shows. Without a text target only the palette is filled in.
FormatState SlideEditor::format_state() const {
    FormatState st;
    if (!deck || current >= deck->views.size()) return st;
    const pres::Slide& slide = deck->views[current];
    st.palette = deck->palette(current);
    if (editing) {
        st.target = editing;
    } else if (selected && *selected < slide.items.size() && slide.items[*selected].kind == pres::edit::ItemKind::Text) {
        st.target = TextTarget::shape(slide.items[*selected].index);
    }
    if (!st.target) return st;
    if (const auto* s = std::get_if<TextTarget::Shape>(&st.target->value)) {
        if (s->index < slide.shapes.size()) st.default_size = art::default_size(slide.shapes[s->index]);
    } else {
        st.default_size = art::kTableTextSize;
    }
    // A bare caret is not stored as a range, so without a selection the style at the start of the
    // text is shown.
    if (const auto* paragraphs = target_paragraphs(slide, *st.target))
        st.style = style_at(*paragraphs, text_selection ? text_selection->first : 0);
    return st;
}

// Tells whether a command is offered. Export and print stay available for a view-only deck because
// they do not write to it.
bool SlideEditor::enabled(Command::Kind kind) const {
    if (deck && deck->view_only() && kind != Command::Kind::ExportPdf && kind != Command::Kind::Print) return false;
    const std::size_t count = deck ? deck->views.size() : 0;
    switch (kind) {
        case Command::Kind::Duplicate:
            return count >= 1;
        case Command::Kind::Delete:
            // Offered only while another slide would remain.
            return count >= 2;
        case Command::Kind::MoveUp:
            // The second check also covers an empty deck.
            return current > 0 && current < count;
        case Command::Kind::MoveDown:
            return current + 1 < count;
        case Command::Kind::ExportPdf:
        case Command::Kind::Print:
            return !export_job;
        case Command::Kind::SaveAs:
            return !saving() && !chooser_job;
        default:
            return true;
    }
}

// --- format bar requests

namespace format_bar {

// Four points of dragging change the size by one: 18 dragged by 20 gives 23. The result stays
// between 1 and 400.
float dragged_size(float value, float points) { return std::clamp(value + 0.25f * points, 1.0f, 400.0f); }

// Nothing is returned for a code that does not parse, so half-typed input yields no format to
// apply.
std::optional<pres::RunFormat> hex_format(std::string_view code) {
    std::optional<pres::Color> c = pres::Color::parse_hex(code);
    if (!c) return std::nullopt;
    pres::RunFormat f;
    f.color = std::move(*c);
    return f;
}

pres::RunFormat swatch_format(const pres::Color& color) {
    pres::RunFormat f;
    f.color = color;
    return f;
}

// Turns bold off only when it is known to be on; an absent style or an unset value turns it on.
// The field is set either way, so turning off is an explicit "not bold".
pres::RunFormat bold_format(const std::optional<pres::TextRunStyle>& style) {
    pres::RunFormat f;
    f.bold = !(style && style->bold.value_or(false));
    return f;
}

}  // namespace format_bar

}  // namespace ovisto::desktop::slide_editor
