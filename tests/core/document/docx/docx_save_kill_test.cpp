// A DOCX save killed at any moment: the file on disk is always one whole document, the old
// or the new one, and the next start's sweep leaves no temporary of ours beside it.
//
// OVISTO_SAVE_KILLS sets the number of kills (100 by default; the long run uses 1000).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "core/base/atomic_write.hpp"
#include "core/document/io.hpp"
#include "support/temp_dir.hpp"
#include "tests/core/document/document_text.hpp"
#include "tests/core/document/model_builders.hpp"

namespace ovisto {
namespace {

namespace fs = std::filesystem;
using document::DocFormat;
using document::Document;

// A document of `paragraphs` paragraphs, each naming its version, so that a torn mix of two
// saves cannot pass for either.
Document version(const std::string& name, int paragraphs) {
    std::vector<document::Block> blocks;
    for (int i = 0; i < paragraphs; ++i)
        blocks.emplace_back(test::paragraph({test::text_run(name + " paragraph " + std::to_string(i) +
                                                            ": the quick brown fox, oʻzbekcha matn, русский текст")}));
    return test::of(std::move(blocks));
}

std::string text_of(const Document& d) {
    std::string out;
    for (const document::Block& b : d.blocks)
        if (const auto* p = std::get_if<document::Paragraph>(&b)) test::paragraph_text(*p, out);
    return out;
}

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

int kill_count() {
    const char* v = std::getenv("OVISTO_SAVE_KILLS");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 100;
}

TEST(DocxSaveKill, EveryKillLeavesAWholeDocumentAndTheSweepLeavesNoTemporary) {
    test::TempDir dir;
    const fs::path docs = dir / "docs";
    const fs::path ledger = dir / "ledger";
    fs::create_directories(docs);
    const fs::path file = docs / "report.docx";
    const Document a = version("first", 400), b = version("second", 600);
    const std::string text_a = text_of(a), text_b = text_of(b);
    set_temporary_ledger(ledger);
    ASSERT_TRUE(document::save(a, file, DocFormat::Docx));

    // Kills land anywhere in the first saves of a writer: the delay runs up to three saves' length.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(document::save(b, file, DocFormat::Docx));
    ASSERT_TRUE(document::save(a, file, DocFormat::Docx));
    const auto one_save = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0) / 2;
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<long> delay_us(0, static_cast<long>(one_save.count() * 3) + 1);

    const int kills = kill_count();
    int saw_b = 0;
    for (int kill_no = 0; kill_no < kills; ++kill_no) {
        int started[2];
        ASSERT_EQ(::pipe(started), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(started[0]);
            const char go = 1;
            (void)!::write(started[1], &go, 1);
            for (int i = 0;; ++i) {
                (void)document::save(i % 2 == 0 ? b : a, file, DocFormat::Docx);
                if (i == 0) (void)!::write(started[1], &go, 1);
            }
        }
        ::close(started[1]);
        char go = 0;
        ASSERT_EQ(::read(started[0], &go, 1), 1);
        // Every fourth kill comes right after the child's first save ended, during its second:
        // the timing of a loaded machine cannot keep every kill before the first save's end.
        if (kill_no % 4 == 3)
            ASSERT_EQ(::read(started[0], &go, 1), 1);
        else
            ::usleep(static_cast<useconds_t>(delay_us(rng)));
        ::kill(pid, SIGKILL);
        ::close(started[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);

        auto back = document::read_path(file, DocFormat::Docx);
        ASSERT_TRUE(back) << "kill " << kill_no << ": " << back.error().display();
        const std::string text = text_of(*back);
        ASSERT_TRUE(text == text_a || text == text_b) << "kill " << kill_no << ": a mixed or cut document";
        saw_b += text == text_b;
    }
    EXPECT_GT(saw_b, 0) << "no kill came after a finished save";

    // The next start: every temporary a killed save left is removed, the document stays.
    remove_stale_temporaries(ledger);
    EXPECT_EQ(entries(docs), std::vector<std::string>{"report.docx"});
    EXPECT_TRUE(entries(ledger).empty());
    set_temporary_ledger(std::nullopt);
}

}  // namespace
}  // namespace ovisto
