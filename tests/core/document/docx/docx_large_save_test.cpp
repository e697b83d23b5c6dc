// A DOCX of about a gigabyte, two stored parts of the largest size an entry may have beside a
// small body, edited and saved: the save grows the process by a small part of one entry (its
// untouched parts go from the source's bytes into the file), and the saved file is a whole
// package that unzip checks and this reader opens with the edit and both parts in it.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base/limits.hpp"
#include "core/base/zip.hpp"
#include "core/document/io.hpp"
#include "core/presentation/presentation.hpp"
#include "tests/core/document/bounded_child.hpp"
#include "tests/core/document/docx/docx_package.hpp"
#include "tests/core/document/odt/odt_fixture.hpp"
#include "tests/core/document/office_fixtures.hpp"
#include "tests/core/presentation/deck_fixture.hpp"
#include "tests/support/memory_bound.hpp"

namespace ovisto::document {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kPart = limits::kZipMaxEntryBytes;
const char* const kParts[] = {"word/media/recording1.bin", "word/media/recording2.bin"};

std::uint32_t le32(std::string_view b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + std::size_t(i)]);
    return v;
}
void put16(std::string& out, std::uint32_t v) {
    out.push_back(char(v & 0xff));
    out.push_back(char((v >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// The CRC-32 of `n` zero bytes.
std::uint32_t zeros_crc(std::uint64_t n) {
    const std::vector<unsigned char> zeros(1 << 20, 0);
    uLong crc = crc32(0L, Z_NULL, 0);
    for (std::uint64_t left = n; left > 0;) {
        const std::uint64_t step = std::min<std::uint64_t>(left, zeros.size());
        crc = crc32(crc, zeros.data(), uInt(step));
        left -= step;
    }
    return std::uint32_t(crc);
}

// `small`'s entries, then each of `parts` stored as `size` zero bytes left as holes in the file
// (a sparse file: it takes a few kilobytes of disk), then the directory of them all.
void write_with_large_parts(const fs::path& path, const std::string& small, std::uint64_t size) {
    const std::size_t end = small.rfind(std::string_view("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    const std::uint32_t count = le32(small, end + 8) & 0xffff;
    const std::uint32_t dir_size = le32(small, end + 12), dir_at = le32(small, end + 16);
    const std::uint32_t crc = zeros_crc(size);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(small.data(), std::streamsize(dir_at));
    std::string directory = small.substr(dir_at, dir_size);
    std::uint64_t at = dir_at;
    for (const char* name : kParts) {
        const std::string_view n(name);
        std::string local;
        put32(local, 0x04034b50);
        put16(local, 10);
        put16(local, 0);  // flags
        put16(local, 0);  // stored
        put16(local, 0);
        put16(local, 0x21);  // 1980-01-01
        put32(local, crc);
        put32(local, std::uint32_t(size));
        put32(local, std::uint32_t(size));
        put16(local, std::uint32_t(n.size()));
        put16(local, 0);
        local += n;
        std::string record;
        put32(record, 0x02014b50);
        put16(record, 20);
        put16(record, 10);
        put16(record, 0);
        put16(record, 0);
        put16(record, 0);
        put16(record, 0x21);
        put32(record, crc);
        put32(record, std::uint32_t(size));
        put32(record, std::uint32_t(size));
        put16(record, std::uint32_t(n.size()));
        put16(record, 0);
        put16(record, 0);
        put16(record, 0);
        put16(record, 0);
        put32(record, 0);
        put32(record, std::uint32_t(at));
        record += n;
        directory += record;
        out.write(local.data(), std::streamsize(local.size()));
        out.seekp(std::streamoff(size), std::ios::cur);
        at += local.size() + size;
    }
    std::string tail;
    put32(tail, 0x06054b50);
    put16(tail, 0);
    put16(tail, 0);
    put16(tail, count + 2);
    put16(tail, count + 2);
    put32(tail, std::uint32_t(directory.size()));
    put32(tail, std::uint32_t(at));
    put16(tail, 0);
    out.write(directory.data(), std::streamsize(directory.size()));
    out.write(tail.data(), std::streamsize(tail.size()));
    ASSERT_TRUE(out.good());
}

// Why the disk holding `dir` cannot take a saved file of `bytes` beside its source, if it cannot.
std::optional<std::string> no_room_for(const fs::path& dir, std::uint64_t bytes) {
    struct statvfs disk {};
    const std::uint64_t free =
        ::statvfs(dir.c_str(), &disk) == 0 ? std::uint64_t(disk.f_bavail) * disk.f_frsize : 0;
    if (free >= bytes + (bytes / 2)) return std::nullopt;
    return fmt::format("the scratch disk has {} MiB free; the saved file takes {} MiB", free >> 20, bytes >> 20);
}

// The saved file holds the large parts as they were written: stored, whole, their checksums.
void expect_large_parts(const fs::path& saved) {
    auto archive = zip::Archive::open_file(saved);
    ASSERT_TRUE(archive) << archive.error().text;
    for (const char* name : kParts) {
        SCOPED_TRACE(name);
        const auto at = archive->find(name);
        ASSERT_TRUE(at);
        const zip::EntryInfo& e = archive->entries()[*at];
        EXPECT_EQ(e.method, zip::kStored);
        EXPECT_EQ(e.size, kPart);
        EXPECT_EQ(e.crc, zeros_crc(kPart));
    }
}

long peak_bytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss * 1024L;
}

TEST(DocxLargeSave, UntouchedPartsGoFromTheSourceIntoTheFile) {
    test::ScratchDir dir;
    const std::uint64_t whole = kPart * std::size(kParts);
    if (const auto why = no_room_for(dir.path(), whole)) GTEST_SKIP() << *why;
    const fs::path source = dir / "large.docx", saved = dir / "saved.docx";
    write_with_large_parts(source, test::make_docx("<w:p><w:r><w:t>kept beside large parts</w:t></w:r></w:p>"), kPart);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(zip::has_end_record(source).value_or(false));

    const test::ChildOutcome got = test::in_child(dir / "outcome.txt", [&]() -> std::string {
        auto doc = read_path(source, DocFormat::Docx);
        if (!doc) return "refused: " + doc.error().display();
        doc->blocks.emplace_back(Paragraph::plain("added by the save"));
        const long before = peak_bytes();
        const Status s = save(*doc, saved, DocFormat::Docx);
        if (!s) return "save failed: " + s.error().display();
        return fmt::format("grew {}", peak_bytes() - before);
    });
    ASSERT_TRUE(got.ended) << got.text;
    ASSERT_TRUE(got.text.starts_with("grew ")) << got.text;
    const long grew = std::stol(got.text.substr(5));
    // Held whole, the saved package alone would be a gigabyte.
    EXPECT_LE(grew, test::memory_bound(64L << 20)) << (grew >> 20) << " MB the save grew by";

    // The saved file: the large parts as they were, the edit in the body.
    if (test::have_tool("unzip")) {
        EXPECT_EQ(test::run_tool({"unzip", "-tq", saved.string()}, 240), 0);
    }
    expect_large_parts(saved);
    const test::ChildOutcome reread = test::in_child(dir / "reread.txt", [&]() -> std::string {
        auto doc = read_path(saved, DocFormat::Docx);
        return doc ? doc->plain_text() : "refused: " + doc.error().display();
    });
    EXPECT_TRUE(reread.ended);
    EXPECT_EQ(reread.text, "kept beside large parts\nadded by the save");
}

// A deck of one slide holding `text`.
std::string one_slide_deck(const std::string& text) {
    test::DeckFixture f;
    f.add_slide(test::sp(2, "", test::xfrm(1, 2, 3, 4), "<a:p><a:r><a:t>" + text + "</a:t></a:r></a:p>"));
    return f.bytes();
}

// What a deck's first shape reads as, or its refusal.
std::string deck_text(const fs::path& path) {
    auto deck = presentation::Presentation::open(path);
    if (!deck) return "refused: " + deck.error().display();
    if (deck->views.empty() || deck->views[0].shapes.empty()) return "no shape";
    return deck->views[0].shapes[0].text();
}

// A deck of a gigabyte, mapped when opened, edited and saved over its own file: the save reads
// the untouched parts from the file it replaces, and the file it leaves is a whole package with
// the edit and both parts in it.
TEST(DeckLargeSave, SavedOverItsOwnMappedFileKeepsTheLargeParts) {
    test::ScratchDir dir;
    const std::uint64_t whole = kPart * std::size(kParts);
    if (const auto why = no_room_for(dir.path(), whole)) GTEST_SKIP() << *why;
    const fs::path deck = dir / "large.pptx";
    write_with_large_parts(deck, one_slide_deck("before the edit"), kPart);
    ASSERT_FALSE(HasFatalFailure());

    const test::ChildOutcome got = test::in_child(dir / "outcome.txt", [&]() -> std::string {
        auto opened = presentation::Presentation::open(deck);
        if (!opened) return "refused: " + opened.error().display();
        if (!opened->set_text(0, presentation::edit::TextTarget::shape(0), "after the edit")) return "no edit";
        const Status s = opened->save(deck);
        return s ? "saved" : "save failed: " + s.error().display();
    });
    ASSERT_TRUE(got.ended) << got.text;
    ASSERT_EQ(got.text, "saved");
    if (test::have_tool("unzip")) {
        EXPECT_EQ(test::run_tool({"unzip", "-tq", deck.string()}, 240), 0);
    }
    expect_large_parts(deck);
    const test::ChildOutcome reread = test::in_child(dir / "reread.txt", [&] { return deck_text(deck); });
    EXPECT_TRUE(reread.ended);
    EXPECT_EQ(reread.text, "after the edit");
}

// What a document's text reads as, or its refusal.
std::string document_text(const fs::path& path, DocFormat format) {
    auto doc = read_path(path, format);
    return doc ? doc->plain_text() : "refused: " + doc.error().display();
}

// Packages of a gigabyte, the same two large parts beside a small body that refers to neither
// (sparse files): opening one costs about the parts read, not the file, and what it holds reads
// as it was written.
TEST(DocxLargeOpen, OpeningCostsThePartsReadNotTheFile) {
    test::ScratchDir dir;
    struct Case {
        const char* name;
        std::string small;
        std::function<std::string(const fs::path&)> text_of;
        const char* text;
    };
    const Case cases[] = {
        {"large.docx", test::make_docx("<w:p><w:r><w:t>a body of a few words</w:t></w:r></w:p>"),
         [](const fs::path& p) { return document_text(p, DocFormat::Docx); }, "a body of a few words"},
        {"large.odt", test::odt::package({.body = "<text:p>a body of a few words</text:p>"}),
         [](const fs::path& p) { return document_text(p, DocFormat::Odt); }, "a body of a few words"},
        {"large.pptx", one_slide_deck("a slide of a few words"), deck_text, "a slide of a few words"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = dir / c.name;
        write_with_large_parts(source, c.small, kPart);
        ASSERT_FALSE(HasFatalFailure());
        // A file system without holes stores the whole file: too costly to make here.
        struct stat st {};
        ASSERT_EQ(::stat(source.c_str(), &st), 0);
        if (std::uint64_t(st.st_blocks) * 512 > kPart) GTEST_SKIP() << "the scratch disk stores no sparse files";
        const test::ChildOutcome got = test::in_child(dir / "opened.txt", [&]() -> std::string {
            const long before = peak_bytes();
            const std::string text = c.text_of(source);
            return fmt::format("grew {} {}", peak_bytes() - before, text);
        });
        ASSERT_TRUE(got.ended) << got.text;
        ASSERT_TRUE(got.text.starts_with("grew ")) << got.text;
        const std::size_t space = got.text.find(' ', 5);
        const long grew = std::stol(got.text.substr(5, space - 5));
        // Read whole, the file alone would be a gigabyte.
        EXPECT_LE(grew, test::memory_bound(64L << 20)) << (grew >> 20) << " MB the open grew by";
        EXPECT_EQ(got.text.substr(space + 1), c.text);
    }
}

}  // namespace
}  // namespace ovisto::document
