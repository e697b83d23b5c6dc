// The rich editor on documents LibreOffice made: random runs of commands and story edits undo
// and redo to the exact documents they started and ended with, and a document edited only the
// way the screen edits it is written out and read back by LibreOffice and python-docx. On the
// shared corpora's word documents opening changes nothing a save writes, and undoing every
// edit gives that save back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "app/editor/rich.hpp"
#include "app/editor/story.hpp"
#include "core/document/chars.hpp"
#include "core/document/io.hpp"
#include "core/document/model_dump.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/support/corpora.hpp"

namespace ovisto::desktop::editor {
namespace {

namespace fs = std::filesystem;
using document::Paragraph;
using rich::Command;
using rich::RichEditor;
using rich::TableOp;
using story::StoryId;
using Tag = Command::Tag;

// LibreOffice's DOCX of the reader's flat ODT (headings, lists, a table, a note, comments,
// header and footer), and its PDF.
fs::path fixtures() {
    // A function-local static is initialised on the first call only, so the two LibreOffice
    // conversions are requested once per test process and later calls just return the directory.
    static const fs::path dir = [] {
        const fs::path source = fs::path(OVISTO_SOURCE_DIR) / "tests/core/document/docx/reader_source.fodt";
        const std::string fodt = test::read_bytes(source);
        return test::shared_fixtures("rich-editor", fodt, [&](const fs::path& out) {
            const fs::path profile = out / "profile";
            test::write_bytes(out / "source.fodt", fodt);
            // The steps depend on each other: the PDF is made from the DOCX written here, so a
            // failed first conversion returns false before the second is tried. Making the PDF
            // from source.docx rather than from the flat ODT keeps its page count comparable with
            // documents edited from that same DOCX.
            if (test::soffice_convert(out / "source.fodt", "docx:MS Word 2007 XML", ".docx", out, profile).empty())
                return false;
            // An empty path means the conversion failed, hence the negation. The output goes to
            // the `pdf` subfolder, where the page count test looks for source.pdf.
            return !test::soffice_convert(out / "source.docx", "pdf", ".pdf", out / "pdf", profile).empty();
        });
    }();
    return dir;
}

// Reads the DOCX afresh on each call. The checks are EXPECT because ASSERT can only be used in a
// function returning void; after a failure the caller gets an empty document and has to stop by
// itself, as the tests do by asserting that blocks or stories exist.
document::Document office_document() {
    const fs::path path = fixtures() / "source.docx";
    EXPECT_TRUE(fs::exists(path)) << "LibreOffice did not make " << path;
    auto doc = document::read(document::SharedBytes(test::read_bytes(path)), document::DocFormat::Docx);
    EXPECT_TRUE(doc) << (doc ? "" : doc.error().display());
    return doc ? std::move(*doc) : document::Document{};
}

// One frame of a story's text area: the edit runs on a copy of the story's paragraphs through
// its buffer, then the editor reads the frame back and the paragraphs are stored.
template <class F>
void story_frame(RichEditor& e, const StoryId& id, F&& edit) {
    // The buffer and this function share the model, so what `edit` does through the buffer can be
    // read from `model` afterwards. The document itself is untouched until put_body at the end.
    auto model = std::make_shared<story::StoryModel>();
    if (id.is(StoryId::Tag::Body)) {
        document::edit::Flow flow;
        // A body story is named by the block index where its flow starts. Only the flow segment
        // beginning exactly there is copied; an index inside a flow, or at a table, matches
        // nothing and leaves the paragraphs empty.
        for (const auto& s : document::edit::segments(e.document.blocks)) {
            if (s.kind != document::edit::FlowSegment::Kind::Flow || s.first != id.index) continue;
            for (std::size_t b = s.first; b < s.last; ++b) flow.push_back(std::get<Paragraph>(e.document.blocks[b]));
        }
        model->paragraphs = std::move(flow);
    } else if (const auto* p = e.story_paragraphs(id)) {
        // Stories other than body flows have their paragraphs in one place, reached by pointer. A
        // null pointer means the id names nothing in this document, and the frame is then skipped
        // without touching the editor.
        model->paragraphs = *p;
    } else {
        return;
    }
    story::StoryBuffer buffer(model, e.editable);
    // `edit` returns where the caret ends up, counted in characters of the story. It becomes the
    // collapsed selection that the editor reads back.
    const std::size_t caret = edit(buffer);
    auto out = story::StoryOutput::from_model(std::move(*model), document::edit::Range{caret, caret}, true);
    // finish_story has to come first, because commit_story takes `out` by move. commit_story in
    // turn runs before put_body, being its argument, and hands it the paragraphs to store.
    e.finish_story(id, out);
    e.put_body(id, e.commit_story(id, std::move(out)));
}

// Counts characters, not bytes, because selections and buffer positions are in characters: "Ё" is
// one position but two bytes of story_text.
std::size_t story_len(const RichEditor& e, const StoryId& id) { return document::chars::count(e.story_text(id)); }

TEST(RichEditorOffice, RandomEditsUndoAndRedoExactly) {
    const document::Document start = office_document();
    ASSERT_FALSE(start.blocks.empty());
    // Each seed starts from its own copy of `start`, so a failure depends on one seed alone and
    // the seed in the message is enough to find the run.
    for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        RichEditor e(start, 1);
        const std::string first = document::dump(e.document);
        std::mt19937 rng(seed);
        // Draws from 0 to n - 1. With n == 0 the expression n - 1 would wrap to the largest
        // size_t, so that case gives 0 without drawing. The generator's numbers are fixed by the
        // standard but the distribution's are not, so another standard library may run other edits
        // for the same seed.
        auto pick = [&](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
        for (int step = 0; step < 60; ++step) {
            // Listed anew in each round, since the previous command may have added or removed
            // tables, notes or paragraphs and so changed which ids exist.
            auto listed = e.stories();
            listed.push_back(StoryId::header(false));
            // Half the time this is the first-page footer, which the document may lack because
            // case 14 switches that pair on and off. Commands aimed at a story that is not there
            // are part of what is tried.
            listed.push_back(StoryId::footer(pick(2) == 1));
            const StoryId id = listed[pick(listed.size())];
            const std::size_t len = story_len(e, id);
            // len + 1 choices, so the position after the last character can be drawn too. Equal
            // draws give a collapsed caret; the swap is needed because a range whose end lies
            // before its start selects nothing.
            std::size_t a = pick(len + 1), b = pick(len + 1);
            if (a > b) std::swap(a, b);
            e.caret_story = id;
            e.selection = {a, b};
            // Values 0 to 18 have a case of their own, so the default is reached only by 19. Cases
            // 17 to 19 go through a text frame as typing does, the others through commands as the
            // ribbon does.
            switch (pick(20)) {
                case 0: e.apply(Command::of(Tag::ToggleBold)); break;
                case 1: e.apply(Command::grow(pick(2) == 0)); break;
                // The cast relies on the enum having values 0 to 3; likewise the table case below
                // relies on nine table operations. Shrinking either enum means lowering the number
                // passed to pick.
                case 2: e.apply(Command::set_align(static_cast<document::Align>(pick(4)))); break;
                case 3: e.apply(Command::set_list(static_cast<std::uint8_t>(pick(3)))); break;
                case 4: e.apply(Command::shift_level(pick(2) == 0 ? 1 : -1)); break;
                case 5: e.apply(Command::indent_step(pick(2) == 0 ? 1 : -1)); break;
                case 6: e.apply(Command::insert_text("words\nmore")); break;
                case 7: e.apply(Command::insert_below("below")); break;
                case 8: e.apply(Command::insert_table(2, 2)); break;
                case 9: e.apply(Command::insert_link("", "https://example.org/")); break;
                case 10: e.apply(Command::of(Tag::PageBreak)); break;
                case 11: e.apply(Command::insert_field(document::Field::Page)); break;
                case 12: e.apply(Command::of(Tag::InsertFootnote)); break;
                case 13: e.apply(Command::table(static_cast<TableOp>(pick(9)))); break;
                case 14: e.apply(Command::first_page_header(pick(2) == 0)); break;
                // The braces are required: without them a jump to a later label would skip the
                // initialisation of `page`, which does not compile. The margin drawn lies between
                // 36 and 107.
                case 15: {
                    document::PageSetup page;
                    page.margin_left = static_cast<float>(36 + pick(72));
                    e.apply(Command::page_setup(page));
                    break;
                }
                case 16:
                    // replace_all takes only the replacement and works on the hits of the current
                    // search, so the search has to be made just before it.
                    e.search("e", {});
                    e.replace_all("E");
                    break;
                case 17: story_frame(e, id, [&](story::StoryBuffer& buf) { return a + buf.insert_text("x", a); }); break;
                case 18:
                    // When a equals b the range is empty and the frame changes nothing, one of the
                    // reasons why there are fewer undo steps than rounds.
                    story_frame(e, id, [&](story::StoryBuffer& buf) {
                        buf.delete_char_range(a, b);
                        return a;
                    });
                    break;
                default:
                    story_frame(e, id, [&](story::StoryBuffer& buf) { return a + buf.insert_text("a b\nc", a); });
                    break;
            }
        }
        const std::string last = document::dump(e.document);
        // Undo reaches `first` only if no step has dropped out of the history, which holds 200.
        // Raising the 60 rounds far enough would push the oldest state out and make the comparison
        // below impossible.
        ASSERT_LE(e.history.undo.size(), 200u);
        // The count is taken before undoing, because each undo takes a step off the list being
        // counted. The same number then drives the redo loop.
        const std::size_t steps = e.history.undo.size();
        EXPECT_GT(steps, 20u) << "most edits record a step";
        EXPECT_NE(first, last);
        for (std::size_t i = 0; i < steps; ++i) e.apply(Command::of(Tag::Undo));
        EXPECT_EQ(document::dump(e.document), first) << "seed " << seed;
        for (std::size_t i = 0; i < steps; ++i) e.apply(Command::of(Tag::Redo));
        EXPECT_EQ(document::dump(e.document), last) << "seed " << seed;
    }
}

// Returns -1 when pdfinfo prints no page count. Where two counts are compared with + 1, two
// failures still fail the test: -1 is then compared with 0.
int pdf_pages(const fs::path& pdf) {
    // Kept in a named string because the match results point into it; std::regex_search refuses a
    // temporary for that reason.
    const std::string info = test::capture_tool({"pdfinfo", pdf.string()}, 60);
    std::smatch m;
    return std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))")) ? std::stoi(m[1]) : -1;
}

// What a python-docx script prints about `docx`, run from `dir`; `status` is its exit code.
std::string python_docx(const fs::path& dir, const std::string& script, const fs::path& docx, int& status) {
    // The script is written to a file and run with the document as its first argument, which is
    // why the scripts open sys.argv[1]. A second call with the same directory overwrites check.py.
    test::write_bytes(dir / "check.py", script);
    return test::capture_tool({"/usr/bin/python3", (dir / "check.py").string(), docx.string()}, 120, &status);
}

TEST(RichEditorOffice, EditedDocumentReadsBackInLibreOfficeAndPythonDocx) {
    RichEditor e(office_document(), 1);
    const auto listed = e.stories();
    ASSERT_FALSE(listed.empty());
    ASSERT_TRUE(listed[0].is(StoryId::Tag::Body));
    // The id holds the block index of the flow's first paragraph. The edits below happen after
    // that point, so the same id goes on naming the start of the document.
    const StoryId body = listed[0];

    // A word typed at the start, then made bold.
    story_frame(e, body, [](story::StoryBuffer& b) { return b.insert_text("Quokkaword ", 0); });
    e.caret_story = body;
    // "Quokkaword" has 10 letters and the typed text ends in a space, so [0, 10) makes the word
    // bold without the space, and a caret at 10 puts the note right behind the word.
    e.selection = {0, 10};
    e.apply(Command::of(Tag::ToggleBold));
    // A footnote after it, with its text typed into the note.
    e.selection = {10, 10};
    e.apply(Command::of(Tag::InsertFootnote));
    ASSERT_TRUE(e.caret_story && e.caret_story->is(StoryId::Tag::Note));
    // Copied out of the editor, because caret_story is set to other stories further down.
    const StoryId note = *e.caret_story;
    story_frame(e, note, [](story::StoryBuffer& b) { return b.insert_text("Wombatnote", 0); });
    // A row below the table's first cell.
    std::optional<StoryId> cell;
    // Looked up after the earlier inserts, so the block index inside the id matches the document
    // as it is now. The first cell found belongs to the first table.
    for (const auto& s : e.stories())
        if (s.is(StoryId::Tag::Cell)) {
            cell = s;
            break;
        }
    ASSERT_TRUE(cell) << "the fixture has a table";
    const std::size_t rows = std::get<document::Table>(e.document.blocks[cell->index]).rows.size();
    e.caret_story = *cell;
    e.apply(Command::table(TableOp::RowBelow));
    EXPECT_EQ(std::get<document::Table>(e.document.blocks[cell->index]).rows.size(), rows + 1);
    // A link and a page break in the body.
    e.caret_story = body;
    // The footnote mark takes one character, at position 10, so 11 is directly behind the mark and
    // before the typed space.
    e.selection = {11, 11};
    e.apply(Command::insert_link("Platypuslink ", "https://example.org/platypus"));
    e.apply(Command::of(Tag::PageBreak));
    EXPECT_TRUE(e.is_dirty());

    auto bytes = document::write(e.document, document::DocFormat::Docx);
    ASSERT_TRUE(bytes) << bytes.error().display();
    test::ScratchDir dir;
    test::write_bytes(dir / "edited.docx", *bytes);

    // python-docx gives None for a run that inherits its boldness, so only runs made bold directly
    // are listed. Hyperlink addresses are kept as relationships of the document part rather than
    // in the text, so they are read from there.
    const std::string script =
        "import sys, docx\n"
        "d = docx.Document(sys.argv[1])\n"
        "bold = [r.text for p in d.paragraphs for r in p.runs if r.bold]\n"
        "links = [r.target_ref for r in d.part.rels.values() if r.reltype.endswith('/hyperlink')]\n"
        "print('BOLD', '|'.join(bold))\n"
        "print('LINKS', '|'.join(links))\n";
    int status = 0;
    const std::string py = python_docx(dir.path(), script, dir / "edited.docx", status);
    ASSERT_EQ(status, 0) << py;
    // The script prints only bold runs and link targets, so finding the word here shows that it is
    // bold, not merely present.
    EXPECT_NE(py.find("Quokkaword"), std::string::npos) << py;
    EXPECT_NE(py.find("https://example.org/platypus"), std::string::npos) << py;

    const fs::path pdf = test::soffice_convert(dir / "edited.docx", "pdf", ".pdf", dir / "pdf", dir / "profile");
    ASSERT_FALSE(pdf.empty()) << "LibreOffice did not convert the edited document";
    const std::string text = test::capture_tool({"pdftotext", pdf.string(), "-"}, 60);
    EXPECT_NE(text.find("Quokkaword"), std::string::npos);
    // The note's text is checked in the PDF because python-docx's list of body paragraphs does not
    // include footnotes. The same goes for the link's words, as a paragraph's runs leave out those
    // inside a hyperlink.
    EXPECT_NE(text.find("Wombatnote"), std::string::npos);
    EXPECT_NE(text.find("Platypuslink"), std::string::npos);
    // The extra page comes from the page break alone. The new row, the note and the typed words
    // have to fit on the pages already there, so a fixture with a nearly full page would upset
    // this count.
    EXPECT_EQ(pdf_pages(pdf), pdf_pages(fixtures() / "pdf" / "source.pdf") + 1);
}

// Every word document of the shared corpora with its format.
std::vector<std::pair<fs::path, document::DocFormat>> corpus_documents() {
    std::vector<std::pair<fs::path, document::DocFormat>> out;
    // The parent of the faults corpus is walked, so corpora lying beside it are included.
    const fs::path root = test::shared_corpus("faults").parent_path();
    std::error_code ec;
    // The error_code overloads do not throw: a missing root yields an empty list, which the test
    // reports itself, and an error on the way ends the walk with what was found so far.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::string ext = it->path().extension().string();
        // The extension is lowered so that ".DOCX" matches as well. The cast to unsigned char
        // matters because tolower is undefined for negative values, which a plain char can hold
        // for non-ASCII bytes.
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".docx") out.emplace_back(it->path(), document::DocFormat::Docx);
        if (ext == ".odt") out.emplace_back(it->path(), document::DocFormat::Odt);
    }
    // Directory order is unspecified; sorting makes runs visit the files in the same order.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(RichEditorOffice, OpeningChangesNothingASaveWritesAndUndoingEveryEditGivesItBack) {
    const auto files = corpus_documents();
    ASSERT_FALSE(files.empty()) << "no word documents in " << test::shared_corpus("faults").parent_path();
    std::size_t compared = 0;
    for (const auto& [path, format] : files) {
        SCOPED_TRACE(path.string());
        auto read = document::read(document::SharedBytes(test::read_bytes(path)), format);
        if (!read) continue;  // the readers' own tests judge what does not open
        // The baseline is the unedited document written by the same writer, not the bytes of the
        // file, since another program's file need not come out byte for byte the same.
        const auto unedited = document::write(*read, format);
        ASSERT_TRUE(unedited) << unedited.error().display();
        RichEditor e(*read, 1);
        const auto opened = document::write(e.saved_document(), format);
        ASSERT_TRUE(opened) << opened.error().display();
        // Compared inside EXPECT_TRUE so that a failure prints the short message instead of two
        // whole binary files.
        EXPECT_TRUE(*opened == *unedited) << "opening changed the document";
        // Edits of the body, a table's rows and the last paragraph, each undone again.
        const auto listed = e.stories();
        ASSERT_FALSE(listed.empty());
        e.caret_story = listed.front();
        e.selection = {0, 0};
        // Four characters, the last a line break, so the first paragraph is split and "Zed" stands
        // alone in front of it; [0, 3) then covers exactly that word.
        e.apply(Command::insert_text("Zed\n"));
        e.selection = {0, 3};
        e.apply(Command::of(Tag::ToggleBold));
        for (const auto& s : listed)
            if (s.is(StoryId::Tag::Cell)) {
                e.caret_story = s;
                e.selection = {0, 0};
                e.apply(Command::table(TableOp::RowBelow));
                break;
            }
        // The stories are asked for again after the edits. The last one is used when it is a body
        // flow; otherwise the text goes into the first story of the document.
        e.caret_story = e.stories().back().is(StoryId::Tag::Body) ? e.stories().back() : listed.front();
        e.selection = {0, 0};
        e.apply(Command::insert_text("tail"));
        while (!e.history.undo.empty()) e.apply(Command::of(Tag::Undo));
        // The loop before this runs until the history is empty instead of a fixed number of times,
        // because an edit that does nothing in a particular document records no step.
        const auto undone = document::write(e.saved_document(), format);
        ASSERT_TRUE(undone) << undone.error().display();
        EXPECT_TRUE(*undone == *unedited) << "undoing every edit did not give the unedited save back";
        ++compared;
    }
    // Files that do not open are skipped above, so without this bound the test could pass having
    // compared nothing. With 9 files, 9 / 2 is 4 and at least 5 have to open.
    EXPECT_GT(compared, files.size() / 2) << "most of the corpora's documents open";
}

// A DOCX of the shared corpora's faults, read.
document::Document fault_docx(const std::string& name) {
    const fs::path source = test::shared_corpus("faults") / "docx" / name;
    EXPECT_TRUE(fs::exists(source)) << source;
    auto read = document::read(document::SharedBytes(test::read_bytes(source)), document::DocFormat::Docx);
    EXPECT_TRUE(read) << (read ? "" : read.error().display());
    return read ? std::move(*read) : document::Document{};
}

// A selection kept over Replace All goes on covering its own words, so the command after it
// acts on them; python-docx reads the bold word from the saved file.
TEST(RichEditorOffice, ReplaceAllKeepsTheSelectionOnItsText) {
    const document::Document read = fault_docx("made-replace_all_then_bold.docx");
    ASSERT_FALSE(read.blocks.empty());
    // The replacements change the length by +3, -2 and +10 characters. The last one contains its
    // own query twice, so replace_all must not search the text it has just put in: the count below
    // stays 1.
    struct Case {
        const char* query;
        const char* replacement;
    } cases[] = {{"xy", "Three"}, {"one", "1"}, {"here", "there and here"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        RichEditor e(read, 1);
        e.caret_story = e.stories().front();
        const std::string text = e.story_text(*e.caret_story);
        // find gives a byte offset while selections count characters. The two agree only as long
        // as the text before "Target" is ASCII, which a changed fixture has to respect.
        const std::size_t at = text.find("Target");
        ASSERT_NE(at, std::string::npos) << text;
        e.selection = {at, at + 6};
        e.search(c.query, {});
        ASSERT_EQ(e.replace_all(c.replacement), 1u);
        // If the replaced word stands before the selection, [at, at + 6) has to move with the
        // text: for "xy" to "Three" it becomes [at + 3, at + 9). A hit behind the selection leaves
        // it where it was.
        EXPECT_EQ(e.caret().selected, "Target");
        e.apply(Command::of(Tag::ToggleBold));
        auto bytes = document::write(e.saved_document(), document::DocFormat::Docx);
        ASSERT_TRUE(bytes) << bytes.error().display();
        test::ScratchDir dir;
        test::write_bytes(dir / "bold.docx", *bytes);
        int status = 0;
        // The runs are joined with "|", so the text expected below also needs the new bold word
        // and the bold text after it to be one run; two runs would print "Target| word".
        const std::string py = python_docx(dir.path(),
                                           "import sys, docx\n"
                                           "d = docx.Document(sys.argv[1])\n"
                                           "print('BOLD', '|'.join(r.text for p in d.paragraphs for r in p.runs if r.bold))\n",
                                           dir / "bold.docx", status);
        ASSERT_EQ(status, 0) << py;
        // The file's own bold " word" follows the word made bold.
        EXPECT_NE(py.find("BOLD Target word"), std::string::npos) << py;
    }
}

// Enter at the end of a section's last paragraph leaves the document its two sections and
// two pages, as python-docx and LibreOffice count them.
TEST(RichEditorOffice, EnterAtTheEndOfASectionKeepsItsOneBreak) {
    const document::Document read = fault_docx("made-sections2.docx");
    ASSERT_FALSE(read.blocks.empty());
    RichEditor e(read, 1);
    const StoryId body = e.stories().front();
    const std::string first = "Alpha first section";
    ASSERT_EQ(e.story_text(body).substr(0, first.size()), first);
    // The first paragraph has 19 characters. The line break goes in at 19 and counts as one, so
    // the caret ends at 20, the start of the new empty paragraph.
    story_frame(e, body, [&](story::StoryBuffer& b) { return b.insert_text("\n", first.size()) + first.size(); });
    // A second frame, which copies the paragraphs again and so sees the split stored by the first.
    // "Gamma" goes in at 20 and leaves the caret at 25.
    story_frame(e, body, [&](story::StoryBuffer& b) { return b.insert_text("Gamma", first.size() + 1) + first.size() + 1; });
    auto bytes = document::write(e.saved_document(), document::DocFormat::Docx);
    ASSERT_TRUE(bytes) << bytes.error().display();
    test::ScratchDir dir;
    test::write_bytes(dir / "entered.docx", *bytes);
    const std::string script =
        "import sys, docx\n"
        "d = docx.Document(sys.argv[1])\n"
        "print('SECTIONS', len(d.sections))\n"
        "print('TEXT', '|'.join(p.text for p in d.paragraphs))\n";
    int status = 0;
    const std::string py = python_docx(dir.path(), script, dir / "entered.docx", status);
    ASSERT_EQ(status, 0) << py;
    // In a DOCX a section break is kept in the properties of the section's last paragraph.
    // Splitting that paragraph must move the break to the second half: copied to both halves it
    // would make three sections, lost it would leave one.
    EXPECT_NE(py.find("SECTIONS 2"), std::string::npos) << py;
    EXPECT_NE(py.find("TEXT Alpha first section|Gamma|Beta second section"), std::string::npos) << py;
    const fs::path pdf = test::soffice_convert(dir / "entered.docx", "pdf", ".pdf", dir / "pdf", dir / "profile");
    ASSERT_FALSE(pdf.empty()) << "LibreOffice did not convert the document";
    EXPECT_EQ(pdf_pages(pdf), 2);
    const std::string text = test::capture_tool({"pdftotext", pdf.string(), "-"}, 60);
    EXPECT_NE(text.find("Gamma"), std::string::npos) << text;
}

}  // namespace
}  // namespace ovisto::desktop::editor
