// The caret over Word fields, through the model of real and small files: a field is one stop
// (its hidden start, code, separator and end never hold the caret), so Backspace and Delete at
// a stop take a field whole or leave it whole, and the saved file keeps every field balanced.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/document/chars.hpp"
#include "core/document/edit.hpp"
#include "core/document/io.hpp"
#include "tests/core/document/docx/docx_package.hpp"

namespace ovisto::document::docx {
namespace {

namespace fs = std::filesystem;

// What a reader sees of the characters [a, b) of a flow: its text without the object marks.
std::string visible(const edit::Flow& flow, std::size_t a, std::size_t b) {
    const std::string text = edit::flow_text(flow);
    const std::size_t from = chars::byte_offset(text, a), to = chars::byte_offset(text, b);
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (text.compare(i, 3, "\xEF\xBF\xBC") == 0) {
            i += 2;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

// The body flows of a document, each as its own paragraphs.
std::vector<edit::Flow> body_flows(const Document& doc) {
    std::vector<edit::Flow> out;
    for (const edit::FlowSegment& s : edit::segments(doc.blocks)) {
        if (s.kind != edit::FlowSegment::Kind::Flow) continue;
        edit::Flow flow;
        for (std::size_t b = s.first; b < s.last; ++b) flow.push_back(*as_paragraph(doc.blocks[b]));
        out.push_back(std::move(flow));
    }
    return out;
}

// What each of `count` Right steps from `from` crosses, and where they end.
std::pair<std::vector<std::string>, std::size_t> walk_right(const edit::Flow& flow, std::size_t from, std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t next = edit::caret_step(flow, from, true);
        out.push_back(visible(flow, from, next));
        from = next;
    }
    return {out, from};
}

// What each Left step from `from` crosses until it reaches `to`.
std::vector<std::string> walk_left(const edit::Flow& flow, std::size_t from, std::size_t to) {
    std::vector<std::string> out;
    while (from > to) {
        const std::size_t next = edit::caret_step(flow, from, false);
        if (next >= from) break;
        out.push_back(visible(flow, next, from));
        from = next;
    }
    return out;
}

std::vector<std::string> letters(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = chars::byte_offset(text.substr(i), 1);
        out.emplace_back(text.substr(i, n));
        i += n;
    }
    return out;
}

// Letters one by one, a field's result (between braces) as one step.
std::vector<std::string> steps_of(std::string_view spec) {
    std::vector<std::string> out;
    while (!spec.empty()) {
        if (spec.front() == '{') {
            const std::size_t close = spec.find('}');
            out.emplace_back(spec.substr(1, close - 1));
            spec.remove_prefix(close + 1);
            continue;
        }
        const std::size_t next = std::min(spec.find('{'), spec.size());
        for (std::string& l : letters(spec.substr(0, next))) out.push_back(std::move(l));
        spec.remove_prefix(next);
    }
    return out;
}

std::string fld(const char* type) { return std::string("<w:r><w:fldChar w:fldCharType=\"") + type + "\"/></w:r>"; }
std::string code(const char* c) { return std::string("<w:r><w:instrText xml:space=\"preserve\">") + c + "</w:instrText></w:r>"; }
std::string text_run(const char* t) { return std::string("<w:r><w:t xml:space=\"preserve\">") + t + "</w:t></w:r>"; }

TEST(DocxFieldCaret, AFieldIsOneStopBothWays) {
    struct Case {
        const char* what;
        std::string file;  // a fault file, or empty for `body`
        std::string body;
        const char* needle;  // the flow holding it is walked
        // The flow's steps: letters one by one, a field's result in braces as one step, a
        // line feed between paragraphs.
        const char* steps;
    };
    const std::string nested = "<w:p>" + text_run("Is ") + fld("begin") + code(" IF ") + fld("begin") + code(" PAGE ") +
                               fld("separate") + text_run("1") + fld("end") + code(" = 1 \"one\" \"more\" ") +
                               fld("separate") + text_run("one") + fld("end") + text_run(".") + "</w:p>";
    // A table of contents: the field starts in the first entry and ends in the last.
    const std::string across = "<w:p>" + fld("begin") + code(" TOC \\o ") + fld("separate") + text_run("Ab") + "</w:p>" +
                               "<w:p>" + text_run("Cd") + fld("end") + "</w:p>";
    const Case cases[] = {
        {"a cross-reference", "pandoc-cross_reference.docx", "", "Cross-reference", "Cross-reference: {TITLE}"},
        {"a page reference between words", "made-fields_body.docx", "", "Batafsil", "Batafsil {1}-betda qarang."},
        {"a simple field at the start", "made-simple_field.docx", "", "is the name",
         "{simple_field.docx} is the name of this file.\nSecond paragraph."},
        {"a simple field inside", "made-fields_body.docx", "", "Oddiy", "Oddiy maydon: {2024} yil holati.\nKirish boʻlimi"},
        {"a field in a field's code", "", nested, "Is", "Is {one}."},
        {"a field over two paragraphs", "", across, "Ab", "{}Ab\nCd{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = c.file.empty() ? read(SharedBytes(test::make_docx(c.body)), DocFormat::Docx)
                                  : read_path(test::shared_corpus("faults") / "docx" / c.file, DocFormat::Docx);
        ASSERT_TRUE(doc) << doc.error().display();
        std::optional<edit::Flow> flow;
        std::size_t start = 0;
        for (edit::Flow& f : body_flows(*doc)) {
            const std::string text = edit::flow_text(f);
            const std::size_t at = text.find(c.needle);
            if (at == std::string::npos) continue;
            // From the start of the paragraph holding the needle.
            const std::size_t line = text.rfind('\n', at);
            start = line == std::string::npos ? 0 : chars::count(std::string_view(text).substr(0, line + 1));
            flow = std::move(f);
            break;
        }
        ASSERT_TRUE(flow);
        std::vector<std::string> want = steps_of(c.steps);
        const auto [right, end] = walk_right(*flow, start, want.size());
        EXPECT_EQ(right, want);
        std::reverse(want.begin(), want.end());
        EXPECT_EQ(walk_left(*flow, end, start), want);
    }
}

// Backspace and Delete at each edge of every field in the body of every fault file: the step
// takes the field whole or a character beside it, and the saved file keeps as many field
// starts as ends.
TEST(DocxFieldCaret, BackspaceAndDeleteAtAFieldsEdgesKeepFieldsWhole) {
    std::size_t edges = 0;
    for (const auto& entry : fs::directory_iterator(test::shared_corpus("faults") / "docx")) {
        SCOPED_TRACE(entry.path().filename().string());
        const auto source = read_path(entry.path(), DocFormat::Docx);
        if (!source) continue;  // the reader's own tests judge what does not open
        const auto segs = edit::segments(source->blocks);
        for (const edit::FlowSegment& seg : segs) {
            if (seg.kind != edit::FlowSegment::Kind::Flow) continue;
            edit::Flow flow;
            for (std::size_t b = seg.first; b < seg.last; ++b) flow.push_back(*as_paragraph(source->blocks[b]));
            std::size_t base = 0;
            for (std::size_t i = 0; i < flow.size(); base += flow[i].char_len() + 1, ++i) {
                for (const edit::Range& unit : edit::caret_units(flow[i])) {
                    for (const auto& [at, backspace] : {std::pair{unit.start, true}, std::pair{unit.start, false},
                                                        std::pair{unit.end, true}, std::pair{unit.end, false}}) {
                        const std::size_t pos = base + at;
                        const std::size_t other = edit::caret_step(flow, pos, !backspace);
                        const std::size_t a = std::min(pos, other), b = std::max(pos, other);
                        if (a == b) continue;
                        SCOPED_TRACE(std::to_string(pos) + (backspace ? " Backspace" : " Delete"));
                        ++edges;
                        Document doc = *source;
                        const std::string crossed = visible(flow, a, b);
                        std::string after_text;
                        edit::with_flow(doc.blocks, seg.first, [&](edit::Flow& f) {
                            EXPECT_EQ(edit::delete_range(f, a, b), 0u) << "nothing of the step stays";
                            after_text = visible(f, 0, edit::flow_len(f));
                        });
                        std::string want = visible(flow, 0, edit::flow_len(flow));
                        want.replace(visible(flow, 0, a).size(), crossed.size(), "");
                        EXPECT_EQ(after_text, want);
                        const auto written = write(doc, DocFormat::Docx);
                        ASSERT_TRUE(written) << written.error().display();
                        const std::string main = test::main_part_of(*written);
                        EXPECT_EQ(test::count_of(main, "w:fldCharType=\"begin\""), test::count_of(main, "w:fldCharType=\"end\""));
                    }
                }
            }
        }
    }
    EXPECT_GE(edges, 30u);
}

}  // namespace
}  // namespace ovisto::document::docx
