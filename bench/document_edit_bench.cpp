// Typing into a long document: 100,000 keystrokes, one character each, into a
// 300-page body, as the rich-text editor does it (the undo record of a run of typing
// coalesces, so it builds no snapshot). Reports the mean cost per keystroke; the target
// is under 50 us. Also times a pathological pattern over a megabyte of text.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench/machine_context.hpp"
#include "core/document/edit.hpp"
#include "core/document/edit_find.hpp"
#include "core/document/edit_history.hpp"
#include "core/document/edit_style.hpp"

namespace {

using namespace ovisto::document;

constexpr int kPages = 300;
constexpr int kParagraphsPerPage = 8;
constexpr int kKeystrokes = 100'000;
constexpr int kEnterEvery = 300;  // a paragraph break every so many characters typed

// About 3,000 characters a page, in paragraphs of a few runs (a bold phrase, a link).
edit::Flow long_body() {
    const std::string sentence =
        "Ovisto keeps every paragraph as runs of styled text, and positions count characters. ";
    RunStyle bold;
    bold.bold = true;
    RunStyle link;
    link.link = Symbol::intern("https://example.org/bench");
    link.underline = true;
    edit::Flow flow;
    flow.reserve(kPages * kParagraphsPerPage + kKeystrokes / kEnterEvery + 16);
    for (int i = 0; i < kPages * kParagraphsPerPage; ++i) {
        Paragraph p;
        p.push_text(sentence + sentence, RunStyle{});
        p.push_text("important words", bold);
        p.push_text(" " + sentence + sentence, RunStyle{});
        p.push_text("a link", link);
        p.push_text(" " + sentence, RunStyle{});
        if (i % 40 == 0) p.style.role = Role::heading(2);
        flow.push_back(std::move(p));
    }
    return flow;
}

struct Snapshot {
    edit::Flow flow;
    std::size_t caret = 0;
};

void type_into(benchmark::State& state, bool at_end, bool with_style_lookup) {
    edit::Flow flow = long_body();
    std::size_t caret = at_end ? edit::flow_len(flow) : edit::flow_len(flow) / 2;
    edit::History<Snapshot> history(edit::kEditorUndoLimit);
    const std::string typed = "the quick brown fox jumps over the lazy dog ";
    RunStyle style;
    int n = 0;
    for (auto _ : state) {
        bool enter = n > 0 && n % kEnterEvery == 0;
        // Typing coalesces into one undo step; the producer runs only for the first key.
        history.record_with(0, [&] { return Snapshot{flow, caret}; });
        if (with_style_lookup) style = edit::style_at(flow, caret);
        char c = enter ? '\n' : typed[static_cast<std::size_t>(n) % typed.size()];
        caret = edit::insert(flow, caret, std::string_view(&c, 1), style);
        ++n;
    }
    state.counters["paragraphs"] = static_cast<double>(flow.size());
    state.counters["chars"] = static_cast<double>(edit::flow_len(flow));
    benchmark::DoNotOptimize(flow.data());
}

void BM_KeystrokeMiddle(benchmark::State& state) { type_into(state, false, false); }
void BM_KeystrokeEnd(benchmark::State& state) { type_into(state, true, false); }
void BM_KeystrokeMiddleWithStyle(benchmark::State& state) { type_into(state, false, true); }
BENCHMARK(BM_KeystrokeMiddle)->Iterations(kKeystrokes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokeEnd)->Iterations(kKeystrokes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokeMiddleWithStyle)->Iterations(kKeystrokes)->Unit(benchmark::kMicrosecond);

// The peer: the same keystrokes into one flat string of the same text, the least any
// editor can do without an index.
void BM_KeystrokeFlatStringPeer(benchmark::State& state) {
    std::string text = edit::flow_text(long_body());
    std::size_t caret = text.size() / 2;
    const std::string typed = "the quick brown fox jumps over the lazy dog ";
    int n = 0;
    for (auto _ : state) {
        text.insert(caret, 1, typed[static_cast<std::size_t>(n) % typed.size()]);
        ++caret;
        ++n;
    }
    benchmark::DoNotOptimize(text.data());
}
BENCHMARK(BM_KeystrokeFlatStringPeer)->Iterations(kKeystrokes)->Unit(benchmark::kMicrosecond);

// One undo snapshot of a command (not coalesced): a whole copy of the document. The
// 40 images of 2 MB each are shared, not copied.
void BM_UndoSnapshotCopy(benchmark::State& state) {
    Document doc;
    for (auto& p : long_body()) doc.blocks.emplace_back(std::move(p));
    for (int i = 0; i < 40; ++i)
        doc.images.push_back(Image{SharedBytes(std::string(2 << 20, 'i')), "png", {}, 100, 100});
    doc.source = SharedBytes(std::string(16 << 20, 's'));
    edit::History<Document> history(edit::kEditorUndoLimit);
    for (auto _ : state) history.record_with(edit::kChangeNeverCoalesces, [&] { return doc; });
    state.counters["kept"] = static_cast<double>(history.undo.size());
}
BENCHMARK(BM_UndoSnapshotCopy)->Iterations(400)->Unit(benchmark::kMillisecond);

// Replace all over the whole body: about 12,000 matches.
void BM_ReplaceAllLongBody(benchmark::State& state) {
    edit::Flow original = long_body();
    std::size_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        edit::Flow flow = original;
        state.ResumeTiming();
        n = edit::replace_all_with(flow, "runs", "RUNS", edit::SearchOptions{});
    }
    state.counters["matches"] = static_cast<double>(n);
}
BENCHMARK(BM_ReplaceAllLongBody)->Unit(benchmark::kMillisecond);

// Patterns that take exponential time in a backtracking engine, over 1 MiB.
void BM_FindPathological(benchmark::State& state) {
    std::string text(1 << 20, 'a');
    text += "!";
    edit::SearchOptions regex{false, false, true};
    const char* patterns[] = {"(a+)+$", "(a|aa)*b", "(?:a*)*!", "(x+x+)+y"};
    const char* pattern = patterns[state.range(0)];
    for (auto _ : state) benchmark::DoNotOptimize(edit::find_with(text, pattern, regex));
    state.SetLabel(pattern);
}
BENCHMARK(BM_FindPathological)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ovisto::bench::add_machine_context();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
