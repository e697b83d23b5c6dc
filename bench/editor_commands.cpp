// The rich editor on a 300-page document: a keystroke through a story's buffer (target at most
// 50 us), a command with its undo snapshot (at most 1 ms), replace-all of a common word (at
// most 100 ms), and the resident memory after 200 recorded commands (at most 3x what the
// document itself takes). Prints one line per figure beside the machine's facts.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/editor/rich.hpp"
#include "app/editor/story.hpp"
#include "core/document/edit.hpp"

namespace {

using namespace ovisto;
using namespace ovisto::desktop::editor;
using Clock = std::chrono::steady_clock;

constexpr int kPages = 300;
constexpr int kParagraphsPerPage = 8;

double rss_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::string simd_flags() {
    std::ifstream cpu("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpu, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        std::string out;
        for (const char* f : {" sse4_2", " avx", " avx2", " avx512f", " fma"})
            if (line.find(std::string(f) + " ") != std::string::npos) out += f;
        return out;
    }
    return " unknown";
}

// About 3,000 characters a page in paragraphs of a few runs, a table every 20 pages.
document::Document long_document(bool tables = true) {
    const std::string sentence = "Ovisto keeps every paragraph as runs of styled text, and the editor counts characters. ";
    document::RunStyle bold;
    bold.bold = true;
    document::Document d;
    for (int i = 0; i < kPages * kParagraphsPerPage; ++i) {
        document::Paragraph p;
        p.push_text(sentence + sentence, {});
        p.push_text("important words", bold);
        p.push_text(" " + sentence + sentence + sentence, {});
        d.blocks.emplace_back(std::move(p));
        if (tables && i % (20 * kParagraphsPerPage) == 159) d.blocks.emplace_back(document::Table::grid(3, 3));
    }
    return d;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main() {
    std::printf("nproc %u, simd%s, threads 1\n", std::thread::hardware_concurrency(), simd_flags().c_str());
    const double base = rss_mb();
    document::Document source = long_document();
    const double with_document = rss_mb();
    rich::RichEditor e(std::move(source), 1);
    const auto body = e.stories().front();
    std::size_t segment_len = e.story_text(body).size();
    std::printf("document: %zu blocks, first story %zu bytes, %.1f MB resident\n", e.document.blocks.size(),
                segment_len, with_document - base);

    // Keystrokes into the first (longest) story: the buffer of one frame, steady state.
    {
        auto model = std::make_shared<story::StoryModel>();
        for (const auto& s : document::edit::segments(e.document.blocks)) {
            if (s.first != body.index) continue;
            for (std::size_t b = s.first; b < s.last; ++b) model->paragraphs.push_back(std::get<document::Paragraph>(e.document.blocks[b]));
        }
        story::StoryBuffer buffer(model, true);
        std::size_t at = buffer.as_str().size() / 2;
        const int n = 20000;
        const auto t0 = Clock::now();
        for (int i = 0; i < n; ++i) at += buffer.insert_text(i % 50 == 49 ? " " : "k", at);
        const double per = micros(Clock::now() - t0) / n;
        std::printf("keystroke through the story buffer: %.2f us (target <= 50)\n", per);
    }
    // The same in a body that is one flow of all 300 pages.
    {
        rich::RichEditor flat(long_document(false), 2);
        auto model = std::make_shared<story::StoryModel>();
        for (const auto& b : flat.document.blocks) model->paragraphs.push_back(std::get<document::Paragraph>(b));
        story::StoryBuffer buffer(model, true);
        std::size_t at = document::edit::flow_len(model->paragraphs) / 2;
        const int n = 5000;
        const auto t0 = Clock::now();
        for (int i = 0; i < n; ++i) at += buffer.insert_text(i % 50 == 49 ? " " : "k", at);
        std::printf("keystroke into a one-flow body of %zu bytes: %.2f us (target <= 50)\n", buffer.as_str().size(),
                    micros(Clock::now() - t0) / n);
    }
    // A whole frame around one keystroke: the copy the text area edits, the before copy and
    // the commit, as the page view runs it (reported, no target of its own).
    {
        const int n = 50;
        const auto t0 = Clock::now();
        for (int i = 0; i < n; ++i) {
            auto model = std::make_shared<story::StoryModel>();
            for (const auto& s : document::edit::segments(e.document.blocks)) {
                if (s.first != body.index) continue;
                for (std::size_t b = s.first; b < s.last; ++b) model->paragraphs.push_back(std::get<document::Paragraph>(e.document.blocks[b]));
            }
            story::StoryBuffer buffer(model, true);
            buffer.insert_text("k", 10);
            auto out = story::StoryOutput::from_model(std::move(*model), document::edit::Range{11, 11}, true);
            e.finish_story(body, out);
            e.put_body(body, e.commit_story(body, std::move(out)));
        }
        std::printf("one typing frame of the first story: %.1f us\n", micros(Clock::now() - t0) / n);
    }
    // Commands with their snapshots, each on its own paragraph.
    {
        const int n = 200;
        e.caret_story = body;
        Clock::duration total{};
        for (int i = 0; i < n; ++i) {
            const std::size_t p = static_cast<std::size_t>(i) * 9 % 1000;
            const std::size_t start = p * 300;
            e.selection = {start, start + 40};
            const auto t0 = Clock::now();
            e.apply(rich::Command::of(rich::Command::Tag::ToggleBold));
            total += Clock::now() - t0;
        }
        std::printf("a command with its snapshot: %.1f us (target <= 1000); %zu steps kept\n", micros(total) / n,
                    e.history.undo.size());
        const double after = rss_mb();
        std::printf("resident after 200 recorded commands: %.1f MB over the start, %.2fx the document (target <= 3)\n",
                    after - base, (after - base) / std::max(0.1, with_document - base));
    }
    // Replace-all of a word every paragraph holds, then its undo.
    {
        e.search("editor", {});
        const auto t0 = Clock::now();
        const std::size_t n = e.replace_all("program");
        const double ms = micros(Clock::now() - t0) / 1000;
        std::printf("replace-all of a common word: %zu replacements in %.1f ms (target <= 100)\n", n, ms);
        const auto t1 = Clock::now();
        e.apply(rich::Command::of(rich::Command::Tag::Undo));
        std::printf("its undo: %.1f ms\n", micros(Clock::now() - t1) / 1000);
    }
    return 0;
}
