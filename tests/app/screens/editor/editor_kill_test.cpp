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

namespace ovisto::desktop::screens::editor {
namespace {

// A PNG's signature and IHDR chunk claiming `w` × `h` pixels (the CRC is not checked by a
// header probe).
std::string png_header(std::uint32_t w, std::uint32_t h) {
    std::string s = "\x89PNG\r\n\x1a\n";
    s += std::string("\0\0\0\x0dIHDR", 8);
    for (std::uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
    s += std::string("\x08\x06\0\0\0", 5);
    s += std::string(4, '\0');
    return s;
}

TEST(EditorPicture, ThePictureHeaderIsCheckedBeforeItIsInserted) {
    test::ScratchDir dir;
    const struct {
        const char* name;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"small.PNG", png_header(640, 480), true},
        {"huge.png", png_header(70'000, 70'000), false},
        {"text.png", "not a picture at all", false},
    };
    for (const auto& c : cases) {
        const fs::path p = dir / c.name;
        test::write_bytes(p, c.bytes);
        auto picture = read_picture(p);
        EXPECT_EQ(picture.has_value(), c.ok) << c.name << ": " << (picture ? "" : picture.error().display());
        if (picture) {
            EXPECT_EQ(picture->extension, "png");
        }
    }
    auto missing = read_picture(dir / "gone.png");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().display().find("gone.png"), std::string::npos) << missing.error().display();
}

}  // namespace
}  // namespace ovisto::desktop::screens::editor
