#include "app/screens/editor/editor_screen.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include <imgui.h>

#include "app/context/context.hpp"
#include "app/widgets/file_picker.hpp"
#include "core/base/zip.hpp"
#include "core/document/formats.hpp"
#include "core/document/io.hpp"
#include "tests/app/app_fixture.hpp"
#include "tests/app/screens/editor/editor_fixture.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/support/corpora.hpp"

namespace ovisto::desktop::screens::editor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixture::Editor;
using fixture::office_docx;
using fixture::python;
using fixture::soffice_text;

constexpr const char* kDocxDump = R"(
import sys, docx
d = docx.Document(sys.argv[1])
for p in d.paragraphs:
    print("P|" + p.text + "|" + str(p.alignment))
    for r in p.runs:
        if r.bold: print("B|" + r.text)
for t in d.tables:
    for row in t.rows: print("R|" + "/".join(c.text for c in row.cells))
)";

TEST(EditorScreen, ALibreOfficeDocxOpensTypedWordsAndCtrlSSaveInPlace) {
    Editor e;
    const fs::path docx = e.copy_in(office_docx(), "letter.docx");
    e.open(docx);
    ASSERT_TRUE(e.s.body.rich);
    ASSERT_TRUE(e.s.target);
    EXPECT_EQ(e.s.target->path, docx);
    EXPECT_EQ(e.s.target->format, SaveFormat::Docx);
    EXPECT_EQ(e.s.origin, (Origin{Origin::Kind::Native, 0}));
    EXPECT_FALSE(e.s.has_unsaved_changes());

    e.type("Typed words ");
    e.s.body.rich->apply(desktop::editor::rich::Command::insert_table(2, 2));
    EXPECT_TRUE(e.s.has_unsaved_changes());
    e.chord('S', false);
    EXPECT_TRUE(e.dialogs.empty()) << "Save with a target never asks";
    e.settle();
    EXPECT_FALSE(e.s.has_unsaved_changes());
    EXPECT_EQ(e.s.path, docx);

    const std::string dump = python(kDocxDump, docx);
    // The table went in at the caret, after the typed words.
    EXPECT_NE(dump.find("P|Typed words"), std::string::npos) << dump;
    EXPECT_NE(dump.find("P|Hello bold world"), std::string::npos) << dump;
    EXPECT_NE(dump.find("B|bold"), std::string::npos) << dump;
    EXPECT_NE(dump.find("R|"), std::string::npos) << dump;
    const std::string text = soffice_text(docx, e.dir / "peer");
    EXPECT_NE(text.find("Typed words"), std::string::npos) << text;
    EXPECT_NE(text.find("Second line"), std::string::npos) << text;
}

// The text areas keep their carets and selections by widget id: nothing of one document's
// may act on the next one, whose caret starts at its start with nothing selected.
TEST(EditorScreen, AnOpenedDocumentStartsWithTheCaretAtItsStartAndNothingOfThePreviousOne) {
    Editor e;
    const fs::path first = e.copy_in(office_docx(), "first.docx");
    const fs::path second = e.copy_in(office_docx(), "second.docx");
    e.open(first);
    ASSERT_TRUE(e.s.body.rich);
    {
        RichEditor& r = *e.s.body.rich;
        r.caret_story = r.stories().front();
        r.focus_request = std::pair{*r.caret_story, document::edit::Range{3, 9}};
        e.frames_of(3);
        ASSERT_EQ(r.selection, (document::edit::Range{3, 9}));
    }
    e.open(second);
    ASSERT_TRUE(e.s.body.rich);
    const std::string opened = e.s.body.rich->document.plain_text();
    e.frames_of(2);
    EXPECT_EQ(e.s.body.rich->selection, (document::edit::Range{0, 0}));
    ImGui::SetCurrentContext(e.host.ui.context());
    ImGui::GetIO().AddInputCharacter('X');
    e.frames_of(2);
    EXPECT_EQ(e.s.body.rich->document.plain_text(), "X" + opened);
    EXPECT_EQ(e.s.body.rich->selection, (document::edit::Range{1, 1}));
}

TEST(EditorScreen, SaveAsWritesEveryFormatItsPeerReads) {
    Editor e;
    e.open(e.copy_in(office_docx(), "source.docx"));
    ASSERT_TRUE(e.s.body.rich);
    const struct {
        const char* ext;
        SaveFormat format;
        std::vector<std::string> peer;  // empty: LibreOffice's text export
    } cases[] = {
        {"odt", SaveFormat::Odt, {}},
        {"rtf", SaveFormat::Rtf, {}},
        {"html", SaveFormat::Html, {"pandoc", "-t", "plain"}},
        {"markdown", SaveFormat::Md, {"pandoc", "-f", "markdown", "-t", "plain"}},
        {"txt", SaveFormat::Txt, {"cat"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        const fs::path out = e.dir / (std::string("out.") + c.ext);
        e.answer = out;
        e.dialogs.clear();
        e.s.save_as(*e.ctx);
        ASSERT_EQ(e.dialogs.size(), 1u);
        EXPECT_TRUE(e.dialogs[0].save);
        // The offered filters are the rich formats, DOCX first.
        ASSERT_GE(e.dialogs[0].filters.size(), 7u);
        EXPECT_EQ(e.dialogs[0].filters[0].patterns, std::vector<std::string>{"*.docx"});
        if (e.s.prompt) {
            // Bold does not survive plain text: the lossy prompt asks first.
            EXPECT_EQ(e.s.prompt->kind, Prompt::Kind::Lossy);
            EXPECT_EQ(e.s.prompt->format, c.format);
            const Prompt p = *e.s.prompt;
            e.s.prompt.reset();
            e.s.answer(p, PromptChoice::SaveAnyway, *e.ctx);
        }
        e.settle();
        ASSERT_TRUE(fs::exists(out));
        EXPECT_EQ(e.s.target->format, c.format);
        EXPECT_EQ(e.s.path, out);
        std::vector<std::string> argv = c.peer;
        const std::string text = argv.empty() ? soffice_text(out, e.dir / ("peer-" + std::string(c.ext)))
                                              : (argv.push_back(out.string()), test::capture_tool(argv, 60));
        EXPECT_NE(text.find("Hello"), std::string::npos) << text;
        EXPECT_NE(text.find("world"), std::string::npos) << text;
    }
}

TEST(EditorScreen, Word97IsWrittenThroughTheOfficeSuiteAndLibreOfficeReadsIt) {
    Editor e;
    const fs::path docx = e.copy_in(office_docx(), "legacy.docx");
    e.open(docx);
    e.s.save_as(*e.ctx);  // cancelled: only the offered formats are looked at
    ASSERT_EQ(e.dialogs.size(), 1u);
    EXPECT_EQ(e.dialogs[0].filters.back().patterns, std::vector<std::string>{"*.doc"}) << "DOC is offered last";
    const fs::path out = e.dir / "legacy.doc";
    e.s.save_to(out, SaveFormat::Doc, *e.ctx, false);
    e.settle();
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(e.s.target->format, SaveFormat::Doc);
    const std::string text = soffice_text(out, e.dir / "peer");
    EXPECT_NE(text.find("Hello bold world"), std::string::npos) << text;
}

TEST(EditorScreen, LatinToCyrillicKeepsTheRunsAndTypingDuringTheJobDropsIt) {
    Editor e;
    const fs::path docx = e.copy_in(office_docx(), "script.docx");
    e.open(docx);
    ASSERT_TRUE(e.s.body.rich);
    const translate::Transliteration latin_uz{translate::ScriptLanguage::Uzbek, translate::Script::Latin};

    // Typing while the job runs: the result no longer fits the runs and is dropped.
    e.s.transliterate(latin_uz, *e.ctx);
    ASSERT_TRUE(e.s.transliteration);
    e.type("new ");
    e.settle();
    EXPECT_EQ(e.s.body.rich->document.plain_text().rfind("new Hello bold world", 0), 0u);
    ASSERT_FALSE(e.ctx->toasts.empty());
    EXPECT_EQ(e.ctx->toasts.items().back().text, e.ctx->i18n.t("office_editor.text_changed"));

    e.s.transliterate(latin_uz, *e.ctx);
    e.settle();
    const std::string converted = e.s.body.rich->document.plain_text();
    EXPECT_EQ(converted.find("Hello"), std::string::npos) << converted;
    e.s.save(*e.ctx);
    e.settle();
    const std::string dump = python(kDocxDump, docx);
    // "bold" is still a bold run of its own, now in Cyrillic.
    EXPECT_NE(dump.find("B|болд"), std::string::npos) << dump;
    const std::string text = soffice_text(docx, e.dir / "peer");
    EXPECT_NE(text.find("болд"), std::string::npos) << text;
    // One undo step puts the Latin text back.
    e.s.body.rich->apply(desktop::editor::rich::Command::of(desktop::editor::rich::Command::Tag::Undo));
    EXPECT_NE(e.s.body.rich->document.plain_text().find("Hello bold world"), std::string::npos);
}

TEST(EditorScreen, ChangedDocumentsAndTextsGetRecoveryCopiesThatASaveRemoves) {
    Editor e;
    const fs::path docx = e.copy_in(office_docx(), "rescue.docx");
    e.open(docx);
    e.type("rescued ");
    e.frame();  // the copy is prepared, due after the interval
    ASSERT_TRUE(e.s.autosave);
    EXPECT_TRUE(recovery::pending_at(e.ctx->paths, recovery::WallClock::now()).empty());
    e.s.recovery_due = {};  // the interval has passed
    e.frame();
    ASSERT_TRUE(e.s.recovery_job) << "a document's copy is serialised in a job";
    e.host.run_until([&] { e.s.show(*e.ctx); }, [&] { return !e.s.recovery_job; });
    auto entries = recovery::pending_at(e.ctx->paths, recovery::WallClock::now());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].extension, "docx");
    EXPECT_EQ(entries[0].original, docx);
    e.s.save(*e.ctx);
    e.settle();
    EXPECT_TRUE(recovery::pending_at(e.ctx->paths, recovery::WallClock::now()).empty());

    // A long text's copy is made in a job from the first: encoding it would hold up a frame.
    const fs::path txt = e.dir / "long.txt";
    std::string long_text;
    while (long_text.size() <= kRecoveryInFrameBytes) long_text += "Satr matni, qator oxiri\n";
    test::write_bytes(txt, long_text);
    e.open(txt);
    ASSERT_TRUE(e.s.body.plain);
    e.s.body.plain->search("Satr", {});
    e.s.body.plain->replace_current("Line");
    e.frame();
    e.s.recovery_due = {};
    e.frame();
    ASSERT_TRUE(e.s.recovery_job) << "a long text's copy is made in a job";
    e.host.run_until([&] { e.s.show(*e.ctx); }, [&] { return !e.s.recovery_job; });
    entries = recovery::pending_at(e.ctx->paths, recovery::WallClock::now());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].original, txt);

    // A text in a code page that cannot hold what was typed: its copy is UTF-8.
    EXPECT_EQ(recovery_text("x\u02BB", {"windows-1251", document::text::LineEnding::Lf, false}), "x\u02BB");
    EXPECT_EQ(recovery_text("\u0416", {"windows-1251", document::text::LineEnding::Lf, false}), "\xC6");
}

TEST(EditorScreen, EditsMadeWhileASaveRunsStayUnsaved) {
    Editor e;
    e.open(e.copy_in(office_docx(), "race.docx"));
    ASSERT_TRUE(e.s.body.rich);
    e.type("first ");
    e.s.save(*e.ctx);
    ASSERT_TRUE(e.s.save_job);
    e.type("second ");  // typed before the frame takes the result
    e.settle();
    EXPECT_TRUE(e.s.has_unsaved_changes());
    e.s.save(*e.ctx);
    e.settle();
    EXPECT_FALSE(e.s.has_unsaved_changes());
}

// Ctrl+S pressed in the frame that a ribbon click acts in saves what the click did.
TEST(EditorScreen, CtrlSInTheFrameOfARibbonClickSavesWhatTheClickDid) {
    Editor e;
    const fs::path docx = e.copy_in(office_docx(), "rows.docx");
    e.open(docx);
    ASSERT_TRUE(e.s.body.rich);
    desktop::editor::rich::RichEditor& r = *e.s.body.rich;
    e.type("x");
    r.apply(desktop::editor::rich::Command::insert_table(2, 2));
    std::optional<std::size_t> table;
    for (std::size_t i = 0; i < r.document.blocks.size(); ++i)
        if (document::as_table(r.document.blocks[i])) table = i;
    ASSERT_TRUE(table);
    r.put_caret(desktop::editor::story::StoryId::table_cell(*table, 0, 0), 0);
    e.frames_of(2);
    e.s.ribbon.tab = desktop::editor::ribbon::RibbonTab::Table;
    e.frames_of(3);
    const auto at = e.s.ribbon.places.find("editor.row_below");
    std::string drawn;
    for (const auto& [key, box] : e.s.ribbon.places) drawn += key + " ";
    ASSERT_NE(at, e.s.ribbon.places.end()) << "no Insert below drawn: " << drawn << " in table " << r.caret().in_table
                                           << " tab " << int(e.s.ribbon.tab);
    const auto& box = at->second;
    e.host.ui.click(ImVec2((box[0] + box[2]) / 2, (box[1] + box[3]) / 2));
    e.frame();  // pressed
    ImGui::SetCurrentContext(e.host.ui.context());
    ImGui::GetIO().KeyCtrl = true;
    e.host.ui.press_key('S');
    e.frame();  // released, with Ctrl+S in the same frame
    ImGui::GetIO().KeyCtrl = false;
    e.host.ui.move_mouse(ImVec2(-1, -1));
    e.settle();
    ASSERT_EQ(document::as_table(r.document.blocks[*table])->rows.size(), 3u) << "the click inserted a row";
    EXPECT_FALSE(e.s.has_unsaved_changes());
    const std::string dump = python(kDocxDump, docx);
    std::size_t rows = 0;
    for (std::size_t at_row = dump.find("R|"); at_row != std::string::npos; at_row = dump.find("R|", at_row + 2)) ++rows;
    EXPECT_EQ(rows, 3u) << dump;
}

TEST(EditorScreen, AResultForAReplacedDocumentIsDropped) {
    Editor e;
    const fs::path a = e.copy_in(office_docx(), "a.docx"), b = e.copy_in(office_docx(), "b.docx");
    e.open(a);
    e.type("for a ");
    e.s.save(*e.ctx);
    e.s.open(b, *e.ctx);  // replaced before the save is taken
    e.settle();
    EXPECT_EQ(e.s.path, b);
    EXPECT_EQ(e.s.target->path, b);
    ASSERT_TRUE(e.s.body.rich);
    EXPECT_FALSE(e.s.has_unsaved_changes());
}

TEST(EditorScreen, CtrlShiftSOpensOnlySaveAs) {
    Editor e;
    const fs::path docx = e.copy_in(office_docx(), "keys.docx");
    e.open(docx);
    e.type("x");
    e.chord('S', true);
    EXPECT_EQ(e.dialogs.size(), 1u);
    EXPECT_FALSE(e.s.save_job) << "the cancelled Save as writes nothing, and Save did not run";
    EXPECT_EQ(e.dialogs[0].suggested, "keys.docx");
    EXPECT_EQ(e.dialogs[0].start_dir, e.dir.path());
    e.chord('S', false);
    EXPECT_EQ(e.dialogs.size(), 1u);
    EXPECT_TRUE(e.s.save_job);
    e.settle();
}

TEST(EditorScreen, DontSaveThenACancelledBrowseKeepsTheEditsGuarded) {
    Editor e;
    const fs::path docx = e.copy_in(office_docx(), "guard.docx");
    const fs::path other = e.copy_in(office_docx(), "other.docx");
    e.open(docx);
    e.type("unsaved ");
    const RichEditor* shown = e.s.body.rich.get();

    e.s.request(Request::browse(), *e.ctx);
    ASSERT_TRUE(e.s.prompt);
    EXPECT_EQ(e.s.prompt->kind, Prompt::Kind::Unsaved);
    EXPECT_TRUE(e.dialogs.empty()) << "nothing happens before the answer";
    Prompt p = *e.s.prompt;
    e.s.prompt.reset();
    e.s.answer(p, PromptChoice::Discard, *e.ctx);
    EXPECT_EQ(e.dialogs.size(), 1u);
    EXPECT_EQ(e.s.body.rich.get(), shown);
    EXPECT_TRUE(e.s.has_unsaved_changes());

    // Cancel forgets the request; Save writes first, then opens the other file.
    e.s.request(Request::open(other), *e.ctx);
    p = *e.s.prompt;
    e.s.prompt.reset();
    e.s.answer(p, PromptChoice::Cancel, *e.ctx);
    EXPECT_EQ(e.s.path, docx);
    EXPECT_FALSE(e.s.pending);
    e.s.request(Request::open(other), *e.ctx);
    p = *e.s.prompt;
    e.s.prompt.reset();
    e.s.answer(p, PromptChoice::Save, *e.ctx);
    e.settle();
    EXPECT_EQ(e.s.path, other);
    EXPECT_NE(python(kDocxDump, docx).find("unsaved Hello"), std::string::npos);
}

// The prompt's buttons through the modal itself: Escape answers Cancel.
// The unsaved-changes question names the file, and a new document's asks about the new
// document, in every interface language.
TEST(EditorScreen, TheUnsavedPromptOfANewDocumentNamesNoEmptyFile) {
    for (const char* language : {"uz", "kaa", "ru", "en"}) {
        const I18n i18n{language};
        const std::string named = unsaved_title(i18n, "report.docx");
        EXPECT_NE(named.find("report.docx"), std::string::npos) << language << ": " << named;
        const std::string fresh = unsaved_title(i18n, "");
        EXPECT_FALSE(fresh.empty()) << language;
        EXPECT_NE(fresh.front(), ' ') << language << ": " << fresh;
        EXPECT_EQ(fresh.find('{'), std::string::npos) << language << ": " << fresh;
        EXPECT_NE(fresh, named) << language;
        EXPECT_NE(fresh, "office_editor.unsaved_title_new") << language << ": a catalogue text";
    }
}

TEST(EditorScreen, EscapeOnTheUnsavedPromptKeepsTheDocument) {
    Editor e;
    const fs::path docx = e.copy_in(office_docx(), "esc.docx");
    e.open(docx);
    e.type("y");
    e.s.request(Request::close(), *e.ctx);
    e.frame();
    ASSERT_TRUE(e.s.prompt);
    e.host.ui.press_key(ImGui::GetKeyIndex(ImGuiKey_Escape));
    e.frame();
    e.frame();
    EXPECT_FALSE(e.s.prompt);
    EXPECT_FALSE(e.s.pending);
    EXPECT_TRUE(e.s.body.rich);
    EXPECT_EQ(e.s.path, docx);
}

TEST(EditorScreen, ACp1251TextShowsItsEncodingAndAsksBeforeLosingCharacters) {
    Editor e;
    const std::string utf8 = "Привет, мир\r\nВторая строка\r\n";
    const fs::path src = e.dir / "utf8.txt", file = e.dir / "cp1251.txt";
    test::write_bytes(src, utf8);
    ASSERT_EQ(test::run_tool({"sh", "-c", "iconv -f UTF-8 -t CP1251 \"$0\" > \"$1\"", src.string(), file.string()}, 20), 0);
    e.open(file);
    ASSERT_TRUE(e.s.body.plain);
    PlainEditor& p = *e.s.body.plain;
    EXPECT_EQ(encoding_button_text(p.encoding), "Windows-1251 \u00B7 CRLF");
    ASSERT_TRUE(e.s.target);
    EXPECT_EQ(e.s.target->format, SaveFormat::Plain);

    p.text += "\u02BB";
    p.modified = true;
    ++p.revision;
    p.text_changed();
    e.s.save(*e.ctx);
    ASSERT_TRUE(e.s.prompt);
    EXPECT_EQ(e.s.prompt->kind, Prompt::Kind::Unmappable);
    EXPECT_EQ(e.s.prompt->count, 1u);
    EXPECT_FALSE(e.s.save_job);
    const Prompt pr = *e.s.prompt;
    e.s.prompt.reset();
    e.s.answer(pr, PromptChoice::SaveAnyway, *e.ctx);
    e.settle();
    EXPECT_FALSE(e.s.has_unsaved_changes());
    EXPECT_EQ(test::read_bytes(file), utf8 + "\u02BB");
    EXPECT_EQ(encoding_button_text(e.s.body.plain->encoding), "UTF-8 \u00B7 CRLF");

    // Reopening decodes the bytes kept from opening, whatever was typed since.
    const std::string original_koi8 =
        test::capture_tool({"sh", "-c", "iconv -f UTF-8 -t CP1251 \"$0\" | iconv -f KOI8-R -t UTF-8", src.string()}, 20);
    e.s.reopen_with("KOI8-R");
    std::string expected = original_koi8;
    for (std::size_t at; (at = expected.find("\r\n")) != std::string::npos;) expected.replace(at, 2, "\n");
    EXPECT_EQ(e.s.body.plain->text, expected);
    EXPECT_EQ(e.s.body.plain->encoding.encoding, "KOI8-R");
}

TEST(EditorScreen, TheEncodingMenuOffersTenEncodingsInOrder) {
    std::vector<std::string> labels;
    for (std::string_view enc : menu_encodings()) labels.push_back(document::text::encoding_label(enc));
    EXPECT_EQ(labels, (std::vector<std::string>{"UTF-8", "UTF-16 LE", "UTF-16 BE", "Windows-1251", "KOI8-R", "CP866",
                                                "Windows-1252", "ISO-8859-5", "KOI8-U", "Windows-1254"}));
    document::text::TextEncoding bom{"UTF-8", document::text::LineEnding::CrLf, true};
    EXPECT_EQ(encoding_button_text(bom), "UTF-8 BOM \u00B7 CRLF");
}

TEST(EditorScreen, PlainFilesByExtensionAndSize) {
    Editor e;
    const struct {
        const char* name;
        bool monospace;
    } cases[] = {{"a.csv", true}, {"a.txt", false}, {"a.srt", false}, {"a.log", true}};
    for (const auto& c : cases) {
        const fs::path f = e.dir / c.name;
        test::write_bytes(f, "x,y\n1,2\n");
        e.open(f);
        ASSERT_TRUE(e.s.body.plain) << c.name;
        EXPECT_EQ(e.s.body.plain->monospace, c.monospace) << c.name;
        EXPECT_FALSE(e.s.body.plain->read_only()) << c.name;
    }
    const fs::path big = e.dir / "big.txt";
    test::write_bytes(big, std::string(25u << 20, 'a'));
    e.open(big);
    ASSERT_TRUE(e.s.body.plain);
    EXPECT_TRUE(e.s.body.plain->read_only());
    EXPECT_FALSE(e.s.target) << "a read-only text has nowhere to save without asking";
}

// Frames until the sheet or slide body and the screen have no job running.
void settle_office(Editor& e) {
    e.host.settle([&] { e.s.show(*e.ctx); },
                  [&] {
                      const Body& b = e.s.body;
                      return b.converting || e.s.load_job || e.s.recovery_job ||
                             (b.sheet && (b.sheet->loading || b.sheet->busy() || b.sheet->choosing)) ||
                             (b.slides && (b.slides->load_job || b.slides->saving() || b.slides->chooser_job));
                  },
                  180s);
}

// Answers the unsaved-changes prompt with Save, then lets the save and the waiting request end.
void save_and_settle(Editor& e) {
    const Prompt asked = *e.s.prompt;
    e.s.prompt.reset();
    e.s.answer(asked, PromptChoice::Save, *e.ctx);
    settle_office(e);
    e.frames_of(2);
}

fs::path corpus_file(std::string_view kind, std::string_view name) {
    const fs::path p = test::shared_corpus(kind) / name;
    EXPECT_TRUE(fs::exists(p)) << "the shared corpus file is missing: " << p;
    return p;
}

// A word-processor file whose main part declares more bytes than are unpacked: `usize` is
// written into the part's local and central headers.
std::string docx_declaring(std::uint32_t usize) {
    auto z = zip::build(
        {{"[Content_Types].xml",
          "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
          "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
          "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
          "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
          "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
         {"_rels/.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
          "officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
         {"word/document.xml",
          "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r>"
          "<w:t>Hello</w:t></w:r></w:p></w:body></w:document>"}});
    EXPECT_TRUE(z.has_value());
    std::string bytes = *z;
    const std::string name = "word/document.xml";
    auto put = [&](std::size_t at) {
        for (int k = 0; k < 4; ++k) bytes[at + std::size_t(k)] = char((usize >> (8 * k)) & 0xFF);
    };
    for (std::size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1)) {
        if (at >= 30 && bytes.compare(at - 30, 4, "PK\x03\x04") == 0) put(at - 30 + 22);
        if (at >= 46 && bytes.compare(at - 46, 4, "PK\x01\x02") == 0) put(at - 46 + 24);
    }
    return bytes;
}

// A document the editor refuses (a part that would unpack past the caps)
// does not stay among the recent files; one that opened keeps its place.
TEST(EditorScreen, ARefusedDocumentLeavesTheRecentList) {
    Editor e;
    const fs::path good = e.copy_in(office_docx(), "letter.docx");
    e.open(good);
    ASSERT_TRUE(e.s.body.rich);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The main part declares 3 GiB, or 1 GiB: either is past the caps on one part.
    const Case cases[] = {{"declares_3gb.docx", docx_declaring(3221229716u)},
                          {"declares_1gb.docx", docx_declaring(1u << 30)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = e.dir / c.name;
        std::ofstream(file, std::ios::binary) << c.bytes;
        e.ctx->toasts.clear();
        e.open(file);
        EXPECT_FALSE(e.s.body.rich);
        EXPECT_EQ(e.ctx->ui.recent, std::vector<fs::path>{good});
        ASSERT_FALSE(e.ctx->toasts.empty()) << "the refusal is told";
        EXPECT_EQ(e.ctx->toasts.back().kind, Toast::Kind::Error);
    }
    const std::string stored = test::read_bytes(e.ctx->paths.config / "ui_state.toml");
    EXPECT_EQ(stored.find("declares_3gb"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("declares_1gb"), std::string::npos) << stored;
    // The refusal of the unpacking caps is worded for the user.
    EXPECT_EQ(e.ctx->toasts.back().text, e.ctx->i18n.t("files.too_large"));
}

TEST(EditorScreen, WorkbooksAndDecksOpenInTheirEditorsAndOnlyTheFirstFileOpens) {
    Editor e;
    const fs::path book = e.copy_in(corpus_file("xlsx", "1900_Calendar.xlsx"), "calendar.xlsx");
    e.s.open_files({book, e.dir / "ignored.xlsx"}, *e.ctx);
    EXPECT_FALSE(e.ctx->pending) << "a workbook stays on the editor screen";
    EXPECT_EQ(e.s.path, book);
    settle_office(e);
    ASSERT_TRUE(e.s.body.sheet);
    EXPECT_EQ(e.s.body.kind, Body::Kind::Sheet);
    ASSERT_TRUE(e.s.body.sheet->book);
    EXPECT_FALSE(e.s.has_unsaved_changes());
    EXPECT_EQ(e.ctx->ui.recent.front(), book);

    const fs::path deck = e.copy_in(corpus_file("pptx", "feat-sld-slides.pptx"), "slides.pptx");
    e.s.request(Request::open(deck), *e.ctx);
    settle_office(e);
    ASSERT_TRUE(e.s.body.slides);
    EXPECT_FALSE(e.s.body.sheet) << "the workbook is gone";
    ASSERT_TRUE(e.s.body.slides->deck);
    EXPECT_EQ(e.s.body.slides->path, deck);
    e.frames_of(3);

    // OpenDocument decks and sheets are offered for translation; a PDF goes to the viewer and
    // leaves the deck where it was.
    const fs::path pdf = e.dir / "a.pdf";
    test::write_bytes(pdf, "%PDF-1.4\n%%EOF\n");
    e.s.open(pdf, *e.ctx);
    ASSERT_TRUE(e.ctx->pending);
    EXPECT_EQ(e.ctx->pending->route, Route::Viewer);
    EXPECT_TRUE(e.s.body.slides);
}

TEST(EditorScreen, TheStartPageMakesWorkbooksFromTemplatesAndBlankDecks) {
    Editor e;
    e.s.start(StartChoice{StartChoice::Kind::New, 1, sheet_editor::kBudgetTemplate, {}}, *e.ctx);
    ASSERT_TRUE(e.s.body.sheet);
    ASSERT_TRUE(e.s.body.sheet->book);
    const workbook::Sheet* budget = e.s.body.sheet->active_sheet();
    ASSERT_TRUE(budget);
    const workbook::Cell* heading = budget->cell(0, 0);
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->input(), "Category");
    EXPECT_FALSE(e.s.path);
    e.frames_of(3);

    e.s.start(StartChoice{StartChoice::Kind::New, 2, 0, {}}, *e.ctx);
    EXPECT_FALSE(e.s.body.sheet);
    ASSERT_TRUE(e.s.body.slides);
    ASSERT_TRUE(e.s.body.slides->deck);
    EXPECT_FALSE(e.s.body.slides->path);
    EXPECT_FALSE(e.s.has_unsaved_changes()) << "a blank deck is clean";
    e.frames_of(3);
}

// A changed workbook: the close request asks first; Save writes the file through the sheet
// editor and the close goes ahead once it is clean; a cancelled Save As keeps the workbook
// open and changed.
TEST(EditorScreen, AChangedWorkbookIsGuardedSavedAndKeptInARecoveryCopy) {
    Editor e;
    const fs::path book = e.copy_in(corpus_file("xlsx", "1900_Calendar.xlsx"), "guarded.xlsx");
    e.open(book);
    settle_office(e);
    ASSERT_TRUE(e.s.body.sheet && e.s.body.sheet->book);
    SheetEditor& sheet = *e.s.body.sheet;
    sheet.active = workbook::CellRef{20, 3};
    sheet.begin_edit("4242");
    EXPECT_TRUE(e.s.has_unsaved_changes()) << "an open cell edit that changes the cell counts";
    ASSERT_TRUE(sheet.commit(*e.ctx));
    EXPECT_TRUE(e.s.has_unsaved_changes());

    // The recovery copy: made in a job once due, as an XLSX beside the original's name.
    e.frame();
    ASSERT_TRUE(e.s.autosave);
    e.s.recovery_due = {};
    e.frame();
    ASSERT_TRUE(e.s.recovery_job);
    e.host.run_until([&] { e.s.show(*e.ctx); }, [&] { return !e.s.recovery_job; });
    auto entries = recovery::pending_at(e.ctx->paths, recovery::WallClock::now());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].extension, "xlsx");
    EXPECT_EQ(entries[0].original, book);
    auto copy = workbook::Workbook::open(entries[0].data);
    ASSERT_TRUE(copy) << copy.error().display();

    e.s.request(Request::close(), *e.ctx);
    ASSERT_TRUE(e.s.prompt);
    EXPECT_EQ(e.s.prompt->kind, Prompt::Kind::Unsaved);
    EXPECT_TRUE(e.s.body.sheet) << "nothing happens before the answer";
    save_and_settle(e);
    EXPECT_FALSE(e.s.body.sheet) << "the close went ahead after the save";
    EXPECT_FALSE(e.s.path);
    EXPECT_TRUE(recovery::pending_at(e.ctx->paths, recovery::WallClock::now()).empty());
    auto saved = workbook::Workbook::open(book);
    ASSERT_TRUE(saved) << saved.error().display();
    const workbook::Cell* cell = saved->sheets.front().cell(20, 3);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->input(), "4242");

    // A new workbook has nowhere to save: Save asks, and a cancelled chooser keeps it.
    e.s.start(StartChoice{StartChoice::Kind::New, 1, 0, {}}, *e.ctx);
    ASSERT_TRUE(e.s.body.sheet);
    e.s.body.sheet->begin_edit("kept");
    ASSERT_TRUE(e.s.body.sheet->commit(*e.ctx));
    e.s.request(Request::close(), *e.ctx);
    ASSERT_TRUE(e.s.prompt);
    e.answer.reset();
    save_and_settle(e);
    ASSERT_TRUE(e.s.body.sheet) << "a cancelled save keeps the workbook";
    EXPECT_TRUE(e.s.has_unsaved_changes());
    EXPECT_FALSE(e.s.pending) << "the close is not carried out by a later save";
}

// A CSV imported over an edited workbook is a document of its own: its recovery copy and the
// unsaved-changes prompt carry the CSV's name, and restoring it writes nothing beside the
// workbook it replaced.
TEST(EditorScreen, AnImportedCsvIsKeptAndAskedAboutUnderItsOwnName) {
    Editor e;
    const fs::path book = e.copy_in(corpus_file("xlsx", "1900_Calendar.xlsx"), "earlier.xlsx");
    e.open(book);
    settle_office(e);
    ASSERT_TRUE(e.s.body.sheet && e.s.body.sheet->book);
    e.s.body.sheet->active = workbook::CellRef{20, 3};
    e.s.body.sheet->begin_edit("4242");
    ASSERT_TRUE(e.s.body.sheet->commit(*e.ctx));
    e.frame();
    ASSERT_TRUE(e.s.autosave);

    const fs::path csv = test::shared_corpus("faults") / "csv" / "made-ru_1251.csv";
    ASSERT_TRUE(fs::exists(csv)) << csv;
    SheetEditor& sheet = *e.s.body.sheet;
    sheet.importing.emplace(e.ctx->jobs->spawn([csv](JobContext&) { return workbook::Workbook::from_csv_file(csv); }));
    sheet.import_path = csv;
    e.host.run_until([&] { e.s.show(*e.ctx); }, [&] { return e.s.body.sheet && !e.s.body.sheet->importing; });
    ASSERT_TRUE(e.s.body.sheet && e.s.body.sheet->book);
    ASSERT_TRUE(e.s.has_unsaved_changes());
    EXPECT_EQ(e.s.header_title(), std::optional<std::string>("made-ru_1251.csv"));

    e.frame();
    ASSERT_TRUE(e.s.autosave);
    e.s.recovery_due = {};
    e.frame();
    ASSERT_TRUE(e.s.recovery_job);
    e.host.run_until([&] { e.s.show(*e.ctx); }, [&] { return !e.s.recovery_job; });
    auto entries = recovery::pending_at(e.ctx->paths, recovery::WallClock::now());
    ASSERT_EQ(entries.size(), 1u) << "the replaced workbook's copy is gone";
    EXPECT_EQ(entries[0].name, "made-ru_1251.csv");
    EXPECT_FALSE(entries[0].original);
    auto copy = workbook::Workbook::open(entries[0].data);
    ASSERT_TRUE(copy) << copy.error().display();
    EXPECT_EQ(copy->sheets.size(), 1u);
    const fs::path fallback = e.dir / "restored";
    auto restored = entries[0].restore(fallback, "restored");
    ASSERT_TRUE(restored) << restored.error().display();
    EXPECT_EQ(restored->parent_path(), fallback);
    EXPECT_TRUE(restored->filename().string().starts_with("made-ru_1251")) << *restored;
    for (const auto& entry : fs::directory_iterator(book.parent_path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("earlier ")) << entry.path();
    }

    e.s.request(Request::close(), *e.ctx);
    ASSERT_TRUE(e.s.prompt);
    EXPECT_EQ(e.s.prompt->kind, Prompt::Kind::Unsaved);
    EXPECT_EQ(unsaved_title(e.ctx->i18n, e.s.header_title().value_or("")),
              e.ctx->i18n.tf("office_editor.unsaved_title", {{"name", "made-ru_1251.csv"}}));
}

// An older deck is converted by the office suite, then edited as an untitled PPTX; a changed
// deck closes only after Save As wrote it.
TEST(EditorScreen, AnOlderDeckIsConvertedAndAChangedDeckSavesBeforeClosing) {
    Editor e;
    const fs::path source = e.copy_in(corpus_file("pptx", "feat-sld-slides.pptx"), "old.pptx");
    const fs::path ppt = test::soffice_convert(source, "ppt", "ppt", e.dir / "ppt", e.dir / "lo");
    ASSERT_FALSE(ppt.empty()) << "LibreOffice made no .ppt";
    e.s.open(ppt, *e.ctx);
    EXPECT_EQ(e.s.body.kind, Body::Kind::Converting);
    e.frame();  // the conversion's progress
    settle_office(e);
    ASSERT_TRUE(e.s.body.slides);
    ASSERT_TRUE(e.s.body.slides->deck);
    EXPECT_FALSE(e.s.body.slides->path) << "a converted deck is untitled until saved";
    EXPECT_TRUE(e.s.has_unsaved_changes());
    EXPECT_EQ(e.s.path, ppt);

    const fs::path target = e.dir / "saved.pptx";
    e.answer = target;
    e.s.request(Request::close(), *e.ctx);
    ASSERT_TRUE(e.s.prompt);
    save_and_settle(e);
    EXPECT_FALSE(e.s.body.slides) << "the close went ahead after the save";
    ASSERT_TRUE(fs::exists(target));
    auto reread = presentation::Presentation::open(target);
    ASSERT_TRUE(reread) << reread.error().display();
    EXPECT_GE(reread->views.size(), 1u);
}

// Translate opens the side panel for a word document read from a file the translator takes,
// and closes it again; a new document or a text goes to the text translation screen.
TEST(EditorScreen, TranslateOpensTheSidePanelOrSendsTheText) {
    Editor e;
    e.open(e.copy_in(office_docx(), "translated.docx"));
    ASSERT_TRUE(e.s.body.rich);
    e.s.toggle_translate(*e.ctx);
    ASSERT_TRUE(e.s.translate);
    EXPECT_FALSE(e.ctx->pending);
    e.frames_of(3);  // the document and the panel beside it
    e.s.toggle_translate(*e.ctx);
    EXPECT_FALSE(e.s.translate);

    e.s.toggle_translate(*e.ctx);
    const fs::path txt = e.dir / "note.txt";
    test::write_bytes(txt, "Salom dunyo\n");
    e.open(txt);
    EXPECT_FALSE(e.s.translate) << "the panel goes with the document";
    e.s.toggle_translate(*e.ctx);
    EXPECT_FALSE(e.s.translate);
    ASSERT_TRUE(e.ctx->pending);
    EXPECT_EQ(e.ctx->pending->route, Route::TextTranslate);
    ASSERT_TRUE(e.ctx->pending->intent);
    EXPECT_EQ(e.ctx->pending->intent->text, "Salom dunyo\n");

    e.ctx->pending.reset();
    e.s.start(StartChoice{StartChoice::Kind::New, 0, 0, {}}, *e.ctx);
    e.s.toggle_translate(*e.ctx);
    EXPECT_FALSE(e.s.translate) << "a new document has no file to translate";
    ASSERT_TRUE(e.ctx->pending);
    EXPECT_EQ(e.ctx->pending->route, Route::TextTranslate);
}

TEST(EditorScreen, TheLetterTemplateSavesWithRightAlignedSenderLines) {
    Editor e;
    const Document letter = word_document(e.ctx->i18n, 1);
    ASSERT_EQ(letter.blocks.size(), 8u);
    const Document report = word_document(e.ctx->i18n, 2);
    EXPECT_TRUE(std::get<document::Paragraph>(report.blocks[0]).style.role.is(document::Role::Tag::Title));
    EXPECT_EQ(std::get<document::Paragraph>(report.blocks[1]).style.role, document::Role::heading(1));
    EXPECT_TRUE(std::get<document::Paragraph>(report.blocks[4]).style.list.has_value());
    EXPECT_EQ(word_document(e.ctx->i18n, 3).blocks.size(), 1u);

    e.s.start(StartChoice{StartChoice::Kind::New, 0, 1, {}}, *e.ctx);
    ASSERT_TRUE(e.s.body.rich);
    EXPECT_FALSE(e.s.target);
    const fs::path out = e.dir / "letter.docx";
    e.answer = out;
    e.s.save(*e.ctx);  // no target yet: Save asks where
    ASSERT_EQ(e.dialogs.size(), 1u);
    EXPECT_EQ(e.dialogs[0].suggested, "Untitled.docx");
    e.settle();
    const std::string dump = python(kDocxDump, out);
    EXPECT_NE(dump.find("P|Organization name, address, phone|RIGHT"), std::string::npos) << dump;
    EXPECT_NE(dump.find("P|Date: ____|RIGHT"), std::string::npos) << dump;
    EXPECT_NE(dump.find("P|Dear ____,|None"), std::string::npos) << dump;
}

TEST(EditorScreen, FramesDrawEveryBodyWithoutAJobWaiting) {
    Editor e;
    e.frame();  // the start page
    const fs::path docx = e.copy_in(office_docx(), "frames.docx");
    e.s.open(docx, *e.ctx);
    e.frame();  // the empty state while loading
    e.settle();
    ASSERT_TRUE(e.s.body.rich);
    e.frames_of(5);
    const fs::path txt = e.dir / "frames.txt";
    test::write_bytes(txt, "plain text\n");
    e.open(txt);
    e.frames_of(5);
    EXPECT_TRUE(e.s.body.plain);
}

}  // namespace
}  // namespace ovisto::desktop::screens::editor
