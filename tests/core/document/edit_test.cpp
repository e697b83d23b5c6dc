/*
 * Checks the editing operations on a flow, a list of paragraphs addressed by character positions
 * with one separator between neighbours. Fixed examples pin down the edge cases of insert, delete,
 * split, paste and slice, and of the division of blocks into flows. Random flows then compare the
 * fast insert and slice with plain reference versions, and long chains of edits with a string
 * model. The random tests share one flow generator, and each draws from its own fixed seed.
 */
#include "core/document/edit.hpp"

#include <gtest/gtest.h>

#include <random>

namespace ovisto::document::edit {
namespace {

RunStyle bold() {
    RunStyle s;
    s.bold = true;
    return s;
}

Native link_wrapper() {
    // Each call builds an equal value, so tests can compare a run's wrapper with a fresh call to
    // see that it was inherited.
    return Native{DocFormat::Docx, "<w:hyperlink r:id=\"rId5\"><w:r/></w:hyperlink>", ""};
}

Flow flow_of(std::initializer_list<const char*> texts) {
    Flow flow;
    for (const char* t : texts) flow.push_back(Paragraph::plain(t));
    return flow;
}

// A stable dump of a flow's structure for readable failures.
std::string dump(const Flow& flow) {
    std::string out;
    for (const auto& p : flow) {
        // The number is the role's tag, and "n" marks a paragraph with native markup. After each
        // run's text, b is bold, i image, f note, w wrapper and r revision. Other properties are
        // left out, so equal dumps do not prove equal flows.
        out += "[" + std::to_string(static_cast<int>(p.style.role.tag)) + (p.native ? "n" : "") + ":";
        for (const auto& r : p.runs) {
            out += " '" + r.text.str() + "'";
            if (r.style.bold) out += "b";
            if (r.image) out += "i";
            if (r.note) out += "f";
            if (r.wrapper) out += "w";
            if (r.revision) out += "r";
        }
        out += "]";
    }
    return out;
}

std::vector<std::string> texts(const Flow& flow) {
    std::vector<std::string> out;
    for (const auto& p : flow) out.push_back(p.text());
    return out;
}

TEST(EditLocate, PositionsCountSeparators) {
    Flow flow = flow_of({"ab", "cd"});
    struct Case {
        std::size_t position;
        Location expected;
    } cases[] = {{0, {0, 0}}, {2, {0, 2}}, {3, {1, 0}}, {5, {1, 2}}, {99, {1, 2}}};
    for (const auto& c : cases) EXPECT_EQ(locate(flow, c.position), c.expected) << c.position;
    EXPECT_EQ(locate(Flow{}, 7), (Location{0, 0}));
    EXPECT_EQ(flow_text(flow), "ab\ncd");
    EXPECT_EQ(flow_len(flow), 5u);
}

TEST(EditLocate, CountsCharactersNotBytes) {
    Flow flow = flow_of({"оʻzbek", "é"});
    EXPECT_EQ(flow[0].char_len(), 6u);
    // The first paragraph has 6 characters, so 6 is its end and 7 the start of the next. Counting
    // bytes would put 7 inside the first paragraph.
    EXPECT_EQ(locate(flow, 7), (Location{1, 0}));
    Paragraph p = Paragraph::plain("aéb");
    // The call cuts the run at the offset if it falls inside one and returns the index of the run
    // that starts there: "aé" becomes run 0 and "b" run 1.
    EXPECT_EQ(boundary(p, 2), 1u);
    ASSERT_EQ(p.runs.size(), 2u);
    EXPECT_EQ(p.runs[0].text, "aé");
    EXPECT_EQ(p.runs[1].text, "b");
}

TEST(EditInsert, CarriageReturnDroppedAndLineFeedSplits) {
    Flow flow = flow_of({"ab"});
    // The carriage return is not counted: three characters go in at 1, so the caret ends at 4.
    EXPECT_EQ(insert(flow, 1, "x\r\ny", RunStyle{}), 4u);
    EXPECT_EQ(texts(flow), (std::vector<std::string>{"ax", "yb"}));
    EXPECT_EQ(flow[0].runs.size(), 1u);
    EXPECT_EQ(flow[1].runs.size(), 1u);
}

TEST(EditInsert, EmptyFlowGetsAParagraph) {
    Flow flow;
    // The text lands at 0, yet the result is the given position plus the inserted length, 5 + 2 =
    // 7, although the flow is just 2 long.
    EXPECT_EQ(insert(flow, 5, "hi", bold()), 7u);  // the result is not clamped
    ASSERT_EQ(flow.size(), 1u);
    EXPECT_EQ(flow[0].text(), "hi");
    EXPECT_TRUE(flow[0].runs[0].style.bold);
}

TEST(EditInsert, TextNextToHyperlinkStaysInIt) {
    Paragraph p;
    document::Run link = document::Run::from_text("site", RunStyle{});
    link.wrapper = link_wrapper();
    p.runs.push_back(link);
    p.runs.push_back(document::Run::from_text(" tail", RunStyle{}));
    Flow flow{p};
    // "site" ends at 4, so the link is the run before the caret and its wrapper is taken over.
    // Bold keeps the new text from merging, which makes the inherited wrapper visible on a run of
    // its own.
    insert(flow, 4, "s", bold());  // after the link, in another style
    ASSERT_EQ(flow[0].runs.size(), 3u);
    EXPECT_EQ(flow[0].runs[1].text, "s");
    EXPECT_EQ(flow[0].runs[1].wrapper, link_wrapper());

    // Offset 0 takes the first run as neighbour.
    insert(flow, 0, ">", bold());
    EXPECT_EQ(flow[0].runs[0].text, ">");
    EXPECT_EQ(flow[0].runs[0].wrapper, link_wrapper());
}

TEST(EditInsert, NoWrapperNextToAnImage) {
    Paragraph p;
    document::Run image = document::Run::image_run(0);
    image.wrapper = link_wrapper();
    p.runs.push_back(image);
    Flow flow{p};
    // The image is the neighbour here, but a wrapper is inherited from text runs alone, so the new
    // text stays outside the link.
    insert(flow, 0, "a", RunStyle{});
    ASSERT_EQ(flow[0].runs.size(), 2u);
    EXPECT_EQ(flow[0].runs[0].text, "a");
    EXPECT_FALSE(flow[0].runs[0].wrapper);
}

TEST(EditInsert, MergesOnlyWithoutRevision) {
    Flow flow = flow_of({"ab"});
    insert(flow, 1, "x", RunStyle{});
    EXPECT_EQ(flow[0].runs.size(), 1u);

    Flow tracked = flow_of({"ab"});
    // The new text carries no revision, so although its style equals that of "ab" it must stay a
    // separate run; merging would mark it as part of the tracked insertion.
    tracked[0].runs[0].revision = Revision{RevisionKind::Insert, Symbol::intern("Ann")};
    insert(tracked, 2, "x", RunStyle{});
    ASSERT_EQ(tracked[0].runs.size(), 2u);
    EXPECT_FALSE(tracked[0].runs[1].revision);
    // In the middle of a tracked run the new text cuts it in three.
    insert(tracked, 1, "y", RunStyle{});
    ASSERT_EQ(tracked[0].runs.size(), 4u);
    EXPECT_EQ(tracked[0].runs[1].text, "y");
}

// The literal algorithm: cut, insert a run, normalise. `insert` takes a shortcut when
// the text would merge anyway; both must give the same paragraphs.
std::size_t reference_insert(Flow& flow, std::size_t position, std::string_view text, const RunStyle& style) {
    // An empty flow has no paragraph for the location 0, 0 to point at, so one is made before
    // anything is indexed.
    if (flow.empty()) flow.emplace_back();
    std::string cleaned = clean(text);
    Location at = locate(flow, position);
    std::size_t p = at.paragraph, o = at.offset;
    std::string_view rest = cleaned;
    while (true) {
        std::size_t lf = rest.find('\n');
        // Without a line feed the length is npos and substr takes all that is left. For "a\nb" the
        // loop inserts "a", splits, then inserts "b" at offset 0 of the new paragraph.
        std::string_view line = rest.substr(0, lf);
        if (!line.empty()) {
            Paragraph& para = flow[p];
            std::size_t r = boundary(para, o);
            // The run before the cut is preferred and the one after it is used at the paragraph's
            // start. The pointer must be read before the insertion below, which can move the runs
            // and leave it dangling.
            const document::Run* nb =
                r > 0 ? &para.runs[r - 1] : (r < para.runs.size() ? &para.runs[r] : nullptr);
            document::Run run = document::Run::from_text(std::string(line), style);
            if (nb && nb->is_text_run()) run.wrapper = nb->wrapper;
            para.runs.insert(para.runs.begin() + static_cast<std::ptrdiff_t>(r), std::move(run));
            normalize(para);
            // Merging runs does not change the character count, so the offset stays valid after
            // normalising, whereas a run index would not.
            o += chars::count(line);
        }
        if (lf == std::string_view::npos) break;
        // The paragraph is split even when the line was empty, so "\n" alone still makes a new
        // one. The insertion into the flow may move its paragraphs, which is why the loop looks up
        // its paragraph again on each pass.
        Paragraph tail = split_paragraph(flow[p], o);
        flow.insert(flow.begin() + static_cast<std::ptrdiff_t>(p + 1), std::move(tail));
        ++p;
        o = 0;
        rest.remove_prefix(lf + 1);
    }
    // The length is that of the cleaned text, so dropped carriage returns do not advance the
    // caret, and the position is deliberately the unclamped one, as insert returns it.
    return position + chars::count(cleaned);
}

// A flow of random runs: styles, wrappers, revisions, objects and empty runs.
Flow random_flow(std::mt19937& rng) {
    std::uniform_int_distribution<int> pick(0, 9);
    const char* words[] = {"", "a", "bc", "déf", "ghij", "ʻk"};
    Flow flow;
    // Gives 1 to 3 paragraphs, so the flow is never empty and callers may use its first paragraph
    // without a check. A paragraph may still have no runs.
    int paragraphs = 1 + pick(rng) % 3;
    for (int i = 0; i < paragraphs; ++i) {
        Paragraph p;
        p.style.role = pick(rng) < 3 ? Role::heading(2) : Role::body();
        int runs = pick(rng) % 5;
        for (int k = 0; k < runs; ++k) {
            int kind = pick(rng);
            document::Run r;
            if (kind == 0) {
                r = document::Run::image_run(0);
            } else if (kind == 1) {
                r = document::Run::note_run(0);
            } else {
                // One of the six words is empty and two hold characters of several bytes, so the
                // flows contain runs that normalising would drop and offsets where bytes and
                // characters differ.
                r = document::Run::from_text(words[pick(rng) % 6], pick(rng) < 4 ? bold() : RunStyle{});
                if (pick(rng) == 0) r.wrapper = link_wrapper();
                if (pick(rng) == 0) r.revision = Revision{RevisionKind::Insert, std::nullopt};
            }
            p.runs.push_back(r);
        }
        flow.push_back(p);
    }
    return flow;
}

TEST(EditInsert, ShortcutAgreesWithTheLiteralAlgorithm) {
    std::mt19937 rng(7);
    const char* inserts[] = {"x", "yz", "a\nb", "\n", "q\r\n", "é"};
    for (int round = 0; round < 3000; ++round) {
        Flow a = random_flow(rng);
        Flow b = a;
        // The range reaches two past the end, so clamped positions are tried as well.
        std::size_t pos = rng() % (flow_len(a) + 3);
        const char* text = inserts[rng() % 6];
        RunStyle style = rng() % 2 ? bold() : RunStyle{};
        ASSERT_EQ(insert(a, pos, text, style), reference_insert(b, pos, text, style));
        // The dump is compared first because its message is readable; the full comparison after it
        // catches what the dump omits, such as the wrapper's markup.
        ASSERT_EQ(dump(a), dump(b)) << "round " << round;
        ASSERT_EQ(a, b) << "round " << round;
    }
}

TEST(EditDelete, JoinsParagraphsKeepingTheFirstStyle) {
    Flow flow = flow_of({"abc", "def", "ghi"});
    flow[0].style.role = Role::heading(1);
    flow[0].style.align = Align::Center;
    flow[2].style.role = Role::quote();
    // The range takes both separators with it, so three paragraphs collapse into one. The quote
    // role of the last is lost although its "i" survives, and "a" and "i" merge into one run.
    delete_range(flow, 1, 10);  // "a|bc\ndef\ngh|i"
    ASSERT_EQ(flow.size(), 1u);
    EXPECT_EQ(flow[0].text(), "ai");
    EXPECT_EQ(flow[0].style.role, Role::heading(1));
    EXPECT_EQ(flow[0].style.align, Align::Center);
    EXPECT_EQ(flow[0].runs.size(), 1u);
}

TEST(EditDelete, EmptyAndInvertedRangesChangeNothing) {
    Flow flow = flow_of({"abc"});
    Flow before = flow;
    delete_range(flow, 2, 2);
    delete_range(flow, 3, 1);
    EXPECT_EQ(flow, before);
    delete_range(flow, 10, 20);  // clamped to the end: nothing to remove
    EXPECT_EQ(flow, before);
}

TEST(EditReplace, DeletesThenInserts) {
    Flow flow = flow_of({"hello world"});
    // Removing "world" leaves the caret at 6, and the five new characters move it to 11.
    EXPECT_EQ(replace(flow, 6, 11, "there", RunStyle{}), 11u);
    EXPECT_EQ(flow[0].text(), "hello there");
}

TEST(EditSplit, HeadingsListsAndBody) {
    Paragraph heading = Paragraph::plain("Title");
    heading.style.role = Role::heading(2);
    Paragraph h1 = heading;
    // At the end of a heading the tail is a body paragraph, so typing goes on as plain text. A cut
    // inside the heading, as at 2 below, keeps the role on both halves.
    Paragraph tail = split_paragraph(h1, 5);
    EXPECT_EQ(tail.style.role, Role::body());
    Paragraph h2 = heading;
    tail = split_paragraph(h2, 2);
    EXPECT_EQ(tail.style.role, Role::heading(2));
    EXPECT_EQ(h2.text(), "Ti");
    EXPECT_EQ(tail.text(), "tle");

    Paragraph item = Paragraph::plain("item");
    item.style.list = ListItem{ListKind::Numbered, 3};
    item.native = Native{DocFormat::Docx, "<w:p/>", ""};
    // Unlike a heading, a list item keeps its list and level for the tail even when split at its
    // end, and the native markup is copied too.
    tail = split_paragraph(item, 4);
    EXPECT_EQ(tail.style.list, (ListItem{ListKind::Numbered, 3}));
    EXPECT_EQ(tail.native, item.native);

    Flow flow;
    // The empty flow first gets a paragraph, which is then split, hence two.
    EXPECT_EQ(split_at(flow, 3), 1u);
    EXPECT_EQ(flow.size(), 2u);
}

// A section ends with its last paragraph: Enter there leaves one break, on the tail, and
// nothing else of the paragraph's properties moves.
TEST(EditSplit, TheSectionBreakGoesWithTheTailOnly) {
    const std::string sect = "<w:sectPr><w:pgSz w:w=\"12240\"/></w:sectPr>";
    const std::string changed =
        "<w:sectPr w:rsidR=\"1\"><w:pgSz/><w:sectPrChange w:id=\"3\"><w:sectPr><w:pgSz/></w:sectPr></w:sectPrChange></w:sectPr>";
    struct Case {
        const char* name;
        // The head is what the first half must keep; the tail must carry the markup unchanged. The
        // tracked change nests one section element in another, so cutting at the first closing tag
        // would leave broken markup behind. The lone change mark shares the name's beginning but
        // is a different element and must stay.
        std::string markup, head;
    } cases[] = {
        {"a section's properties", "<w:p><w:pPr><w:jc w:val=\"center\"/>" + sect + "</w:pPr></w:p>",
         "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr></w:p>"},
        {"with a tracked change of the section", "<w:p><w:pPr>" + changed + "<w:rPr/></w:pPr></w:p>",
         "<w:p><w:pPr><w:rPr/></w:pPr></w:p>"},
        {"an empty section element", "<w:p><w:pPr><w:sectPr/></w:pPr></w:p>", "<w:p><w:pPr></w:pPr></w:p>"},
        {"no section", "<w:p><w:pPr><w:jc w:val=\"end\"/></w:pPr></w:p>", "<w:p><w:pPr><w:jc w:val=\"end\"/></w:pPr></w:p>"},
        {"only a change mark", "<w:p><w:pPr><w:sectPrChange/></w:pPr></w:p>", "<w:p><w:pPr><w:sectPrChange/></w:pPr></w:p>"},
    };
    for (const Case& c : cases) {
        // Start, middle and end of "Alpha": where the cut falls must not affect which half gets
        // the section break.
        for (std::size_t at : {0u, 3u, 5u}) {
            Paragraph p = Paragraph::plain("Alpha");
            p.native = Native{DocFormat::Docx, c.markup, ""};
            Paragraph tail = split_paragraph(p, at);
            ASSERT_TRUE(p.native && tail.native) << c.name;
            EXPECT_EQ(p.native->markup, c.head) << c.name << " at " << at;
            EXPECT_EQ(tail.native->markup, c.markup) << c.name << " at " << at;
        }
    }
    // Through typing: a line feed at the end of the section's last paragraph.
    Flow flow{Paragraph::plain("Alpha first section"), Paragraph::plain("Beta")};
    flow[0].native = Native{DocFormat::Docx, "<w:p><w:pPr>" + sect + "</w:pPr></w:p>", ""};
    // Position 19 is the end of the first paragraph, so the tail is an empty paragraph between the
    // two, and the section break must move there.
    insert(flow, 19, "\n", {});
    ASSERT_EQ(flow.size(), 3u);
    std::size_t breaks = 0;
    // Paragraphs without native markup are skipped before the pointer is used; each other one adds
    // at most 1, so a copied break would give 2.
    for (const Paragraph& p : flow) breaks += p.native && p.native->markup.find("<w:sectPr") != std::string::npos;
    EXPECT_EQ(breaks, 1u);
    EXPECT_NE(flow[1].native->markup.find("<w:sectPr"), std::string::npos);
    // Another format's markup is not Word's and stays as it is.
    Paragraph odt = Paragraph::plain("x");
    odt.native = Native{DocFormat::Odt, "<w:sectPr/>", ""};
    split_paragraph(odt, 1);
    EXPECT_EQ(odt.native->markup, "<w:sectPr/>");
}

TEST(EditFragment, ThreeParagraphPaste) {
    Flow flow = flow_of({"abcd"});
    Flow fragment = flow_of({"X", "Y", "Z"});
    fragment[1].style.role = Role::quote();
    fragment[0].style.role = Role::title();  // only its runs are taken
    // The first fragment paragraph joins the text before the caret, the last joins the text after
    // it, and the middle one goes in whole with its own style. "X\nY\nZ" is five characters, so
    // the end is 2 + 5 = 7.
    std::size_t end = insert_fragment(flow, 2, fragment);
    EXPECT_EQ(texts(flow), (std::vector<std::string>{"abX", "Y", "Zcd"}));
    EXPECT_EQ(flow[0].style.role, Role::body());
    EXPECT_EQ(flow[1].style.role, Role::quote());
    EXPECT_EQ(end, 7u);
    EXPECT_EQ(flow_text(flow).substr(end), "cd");
    EXPECT_EQ(flow[0].runs.size(), 1u);  // merged with "ab"

    Flow unchanged = flow;
    // An empty fragment has no first or last paragraph to join, so the call returns the position
    // and must not even cut a run.
    EXPECT_EQ(insert_fragment(flow, 1, Flow{}), 1u);
    EXPECT_EQ(flow, unchanged);
}

TEST(EditSlice, WholeAndPartial) {
    Flow flow = flow_of({"abc", "def"});
    flow[1].runs[0].style = bold();
    EXPECT_EQ(slice(flow, 0, 7), flow);
    // Positions 1 to 5 of "abc\ndef" hold "bc", the separator and "d", so the slice has two
    // paragraphs and the second keeps its bold.
    Flow part = slice(flow, 1, 5);
    EXPECT_EQ(texts(part), (std::vector<std::string>{"bc", "d"}));
    EXPECT_TRUE(part[1].runs[0].style.bold);
    // An inverted range yields one empty paragraph, not an empty flow; an empty flow is the result
    // just for an empty source.
    Flow none = slice(flow, 5, 2);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_TRUE(none[0].runs.empty());
    EXPECT_TRUE(slice(Flow{}, 0, 3).empty());
}

// slice copies only the paragraphs it needs; the result must be that of copying the
// whole flow and deleting around the range.
Flow reference_slice(const Flow& flow, std::size_t start, std::size_t end) {
    Flow copy = flow;
    std::size_t total = flow_len(copy);
    // The end is removed first, because deleting the front would shift the positions behind it.
    // For 5 to 2 in a flow of 7 this removes 2 to 7, then 0 to 2, leaving one empty paragraph.
    delete_range(copy, std::min(end, total), total);
    delete_range(copy, 0, std::min(start, end));
    return copy;
}

TEST(EditSlice, AgreesWithCopyAndDelete) {
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; ++round) {
        Flow flow = random_flow(rng);
        // Deleting the front joins the remaining text to the first paragraph and keeps that one's
        // style. A slice starting in a later paragraph must therefore still carry this alignment,
        // and the distinctive value shows if it does not.
        flow[0].style.align = Align::Justify;
        flow[0].native = Native{DocFormat::Odt, "<text:p/>", ""};
        std::size_t n = flow_len(flow) + 3;
        std::size_t a = rng() % n, b = rng() % n;
        Flow got = slice(flow, a, b), want = reference_slice(flow, a, b);
        ASSERT_EQ(dump(got), dump(want)) << dump(flow) << " " << a << ".." << b;
        ASSERT_EQ(got, want) << "round " << round;
    }
}

TEST(EditSegments, FlowsAndBlocks) {
    Paragraph with_image;
    with_image.runs.push_back(document::Run::image_run(0));
    std::vector<Block> blocks{Paragraph::plain("a"), Paragraph::plain("b"), Table::grid(1, 1), with_image,
                              Paragraph::plain("c")};
    // Flow ranges are half-open: {0, 2} covers blocks 0 and 1. A paragraph holding an image is a
    // segment of its own, like the table, and so separates the flows around it.
    EXPECT_EQ(segments(blocks), (std::vector<FlowSegment>{FlowSegment::flow(0, 2), FlowSegment::block(2),
                                                          FlowSegment::block(3), FlowSegment::flow(4, 5)}));
    EXPECT_TRUE(segments(std::vector<Block>{}).empty());
    // The flow that starts at a block, found from there, is the one the whole division gives;
    // a block inside a flow, a table, a picture and the end start none.
    for (std::size_t first = 0; first <= blocks.size(); ++first) {
        std::optional<FlowSegment> whole;
        for (const FlowSegment& s : segments(blocks))
            if (s.kind == FlowSegment::Kind::Flow && s.first == first) whole = s;
        EXPECT_EQ(flow_segment(blocks, first), whole) << first;
    }
}

TEST(EditEnsureEditable, AppendsOnlyWhenNeeded) {
    std::vector<Block> blocks{Paragraph::plain("a"), Table::grid(1, 1)};
    // What counts is the last block: "a" is editable, but a paragraph is still added after the
    // table. The second call finds it there and adds nothing, so repeated calls are harmless.
    ensure_editable(blocks);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(*as_paragraph(blocks[2]), Paragraph{});
    ensure_editable(blocks);
    EXPECT_EQ(blocks.size(), 3u);
    std::vector<Block> empty;
    ensure_editable(empty);
    EXPECT_EQ(empty.size(), 1u);
    Paragraph with_image;
    with_image.runs.push_back(document::Run::image_run(0));
    std::vector<Block> pictured{with_image};
    // A paragraph with a picture does not count as an editable end, so one is appended after it.
    ensure_editable(pictured);
    EXPECT_EQ(pictured.size(), 2u);
}

TEST(EditNormalize, DropsEmptyTextKeepsObjects) {
    Paragraph p;
    document::Run field = document::Run::field_run(Field::Page);
    // With its text cleared the field looks like an empty run, but it is an object and must
    // survive where the empty text run is dropped.
    field.text.clear();
    p.runs = {document::Run::from_text("", RunStyle{}), field, document::Run::from_text("a"),
              document::Run::from_text("b"), document::Run::from_text("c", bold())};
    normalize(p);
    ASSERT_EQ(p.runs.size(), 3u);
    EXPECT_TRUE(p.runs[0].field);
    EXPECT_EQ(p.runs[1].text, "ab");
    EXPECT_EQ(p.runs[2].text, "c");

    Paragraph nan;
    RunStyle odd;
    // NaN differs even from itself, so the two styles compare unequal and the runs stay apart,
    // although both were built from the same value.
    odd.size = std::numeric_limits<float>::quiet_NaN();
    nan.runs = {document::Run::from_text("a", odd), document::Run::from_text("b", odd)};
    normalize(nan);
    EXPECT_EQ(nan.runs.size(), 2u);  // a size that is not a number never matches
}

TEST(EditInsertAtom, InsertsTheRunAsItIs) {
    Flow flow = flow_of({"ab"});
    // The note cuts "ab" in two and counts as one character, so the caret moves from 1 to 2 and
    // the length becomes 3.
    EXPECT_EQ(insert_atom(flow, 1, document::Run::note_run(0)), 2u);
    ASSERT_EQ(flow[0].runs.size(), 3u);
    EXPECT_TRUE(flow[0].runs[1].note);
    EXPECT_EQ(flow[0].char_len(), 3u);
}

TEST(EditWithFlow, EditsInPlaceAndRefillsEmptyFlows) {
    std::vector<Block> blocks{Table::grid(1, 1), Paragraph::plain("a"), Paragraph::plain("b"), Rule{}};
    // The callback sees blocks 1 and 2 as one flow and its result is passed back. The insertion
    // turns two paragraphs into three, so the rule after them must move from index 3 to 4.
    auto r = with_flow(blocks, 1, [](Flow& flow) { return insert(flow, 1, "x\ny", RunStyle{}); });
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 4u);
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(as_paragraph(blocks[1])->text(), "ax");
    EXPECT_EQ(as_paragraph(blocks[2])->text(), "y");
    EXPECT_EQ(as_paragraph(blocks[3])->text(), "b");
    EXPECT_TRUE(std::holds_alternative<Rule>(blocks[4]));

    EXPECT_FALSE(with_flow(blocks, 2, [](Flow&) {}));  // no flow starts at block 2
    // A flow emptied by the callback gets one empty paragraph back, so there is still a place to
    // type between the table and the rule: 5 - 3 + 1 = 3 blocks.
    auto cleared = with_flow(blocks, 1, [](Flow& flow) { flow.clear(); });
    ASSERT_TRUE(cleared);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(*as_paragraph(blocks[1]), Paragraph{});
}

// Random edits against a plain string model of the flow text: every operation must
// put its text exactly where the positions say, and every run must keep its count.
TEST(EditRandom, OperationsMatchAStringModel) {
    std::mt19937 rng(17);
    const std::u32string pieces[] = {U"a", U"bc", U"\u00E9", U"\n", U"x\ny", U"\u0401\u2019"};
    for (int round = 0; round < 200; ++round) {
        Flow flow = random_flow(rng);
        // The model stores one element per character, so its indexes are the flow's positions,
        // with line feeds as separators.
        std::u32string model = chars::to_u32(flow_text(flow));
        for (int step = 0; step < 30; ++step) {
            std::size_t len = model.size();
            // Either position may lie one past the end, where the flow clamps by itself but the
            // string would throw; lo and hi are the clamped, ordered range for the model.
            std::size_t a = rng() % (len + 2), b = rng() % (len + 2);
            std::size_t lo = std::min({a, b, len}), hi = std::min(std::max(a, b), len);
            std::u32string piece = pieces[rng() % 6];
            std::string utf8;
            for (char32_t c : piece) chars::append_utf8(utf8, c);
            switch (rng() % 6) {
                case 0:
                    // The returned caret is not clamped, so it is checked against a itself, while
                    // the model inserts at the clamped place.
                    ASSERT_EQ(insert(flow, a, utf8, bold()), a + piece.size());
                    model.insert(std::min(a, len), piece);
                    break;
                case 1:
                    delete_range(flow, std::min(a, b), std::max(a, b));
                    model.erase(lo, hi - lo);
                    break;
                case 2:
                    replace(flow, std::min(a, b), std::max(a, b), utf8, RunStyle{});
                    model.erase(lo, hi - lo);
                    model.insert(lo, piece);
                    break;
                case 3:
                    split_at(flow, a);
                    model.insert(std::min(a, len), U"\n");
                    break;
                case 4: {
                    // An empty range gives a fragment of one empty paragraph, which must insert
                    // nothing, just as the empty copied string does.
                    Flow fragment = slice(flow, std::min(a, b), std::max(a, b));
                    std::u32string copied = model.substr(lo, hi - lo);
                    std::size_t at = rng() % (len + 1);
                    ASSERT_EQ(insert_fragment(flow, at, fragment), at + copied.size());
                    model.insert(at, copied);
                    break;
                }
                default:
                    insert_atom(flow, a, document::Run::image_run(0));
                    // An image shows up in the flow's text as a single object character, so the
                    // model gains exactly one element.
                    model.insert(std::min(a, len), 1, chars::kObjectChar);
                    break;
            }
            // Checking after each step shows the first operation that goes wrong, since later
            // steps build on the same flow.
            ASSERT_EQ(chars::to_u32(flow_text(flow)), model) << "round " << round << " step " << step;
            ASSERT_EQ(flow_len(flow), model.size());
            // Each run's own character count is compared with a fresh count of its text, because a
            // stale count could shift later positions while the text still looked right.
            for (const auto& p : flow)
                for (const auto& r : p.runs) ASSERT_EQ(r.text.char_len(), chars::count_scalar(r.text.str()));
        }
    }
}

}  // namespace
}  // namespace ovisto::document::edit
