// Saving is never half done: a child process saves a DOCX and a text file over and over, two
// documents in turn, and is killed at random moments; each time, both files read as one of
// the two documents.
#include "app/screens/editor/editor_screen.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "core/base/atomic_write.hpp"
#include "core/document/io.hpp"
#include "tests/core/document/office_fixtures.hpp"

namespace ovisto::desktop::screens::editor {
namespace {

namespace fs = std::filesystem;

Document numbered(const std::string& word, int paragraphs) {
    Document d;
    for (int i = 0; i < paragraphs; ++i) d.blocks.emplace_back(document::Paragraph::plain(word + " " + std::to_string(i)));
    return d;
}

TEST(EditorSaveKill, EveryKilledSaveLeavesTheOldOrTheNewFile) {
    test::ScratchDir dir;
    const fs::path docx = dir / "doc.docx", txt = dir / "doc.txt";
    const Document docs[2] = {numbered("old", 400), numbered("new", 400)};
    const std::string texts[2] = {std::string(200'000, 'o'), std::string(300'000, 'n')};
    ASSERT_TRUE(document::save(docs[0], docx, DocFormat::Docx));
    ASSERT_TRUE(write_atomic(txt, texts[0]));
    const std::string old_text = docs[0].plain_text(), new_text = docs[1].plain_text();

    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0;; ++i) {
                (void)document::save(docs[i % 2], docx, DocFormat::Docx);
                (void)write_atomic(txt, texts[i % 2]);
            }
        }
        ::usleep(std::uniform_int_distribution<int>(500, 30'000)(rng));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        auto read = document::read_path(docx, DocFormat::Docx);
        ASSERT_TRUE(read) << "round " << round << ": " << read.error().display();
        const std::string got = read->plain_text();
        ASSERT_TRUE(got == old_text || got == new_text) << "round " << round;
        const std::string bytes = test::read_bytes(txt);
        ASSERT_TRUE(bytes == texts[0] || bytes == texts[1]) << "round " << round << ": " << bytes.size() << " bytes";
    }
}

}  // namespace
}  // namespace ovisto::desktop::screens::editor
