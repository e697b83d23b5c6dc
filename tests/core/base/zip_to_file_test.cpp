// Rewriting an archive into a file a piece at a time: a source opened from a file gives the very
// bytes the same source held in memory gives, a large untouched entry is copied without being
// held, and what is written is checked by unzip and Python's zipfile.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/base/zip.hpp"
#include "tests/core/base/zip_check.hpp"

namespace ovisto::zip {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

std::shared_ptr<const std::string> shared(std::string bytes) { return std::make_shared<const std::string>(std::move(bytes)); }

bool unzip_accepts(const fs::path& zip) { return test::run_tool({"unzip", "-tq", zip.string()}, 120) == 0; }

TEST(ZipRewriteToFile, FileSourceGivesTheBytesOfTheSameSourceInMemory) {
    ASSERT_TRUE(test::have_tool("zip") && test::have_tool("unzip")) << "zip and unzip are missing";
    for (const test::MadeArchive& m : test::kMadeArchives) {
        SCOPED_TRACE(m.what);
        ScratchDir dir;
        test::write_bytes(dir / "a.xml", std::string(4000, 'a'));
        std::string varied;
        for (int i = 0; i < 3000; ++i) varied += std::to_string(i * 7919 % 1013) + ",";
        test::write_bytes(dir / "b.xml", varied);
        test::write_bytes(dir / "c.bin", std::string(100, '\x01'));
        ASSERT_EQ(test::run_tool({"sh", "-c", std::string("cd \"$0\" && ") + m.command, dir.path().string()}, 60), 0);
        const fs::path src = dir / "src.zip";
        auto in_memory = Archive::open(shared(test::read_bytes(src)));
        ASSERT_TRUE(in_memory) << in_memory.error().text;

        Changes changes;
        changes.replaced = {{"a.xml", "<replaced/>"}};
        changes.removed = {"c.bin"};
        changes.added = {{"new.xml", "<new/>"}};
        WritePolicy keep;
        keep.keep_comment = true;
        auto expected = rewrite(&*in_memory, changes, keep);
        ASSERT_TRUE(expected) << expected.error().text;

        // From the file, to a file and in pieces; from memory, in pieces.
        auto from_file = Archive::open_file(src);
        ASSERT_TRUE(from_file) << from_file.error().text;
        ASSERT_TRUE(rewrite_to_file(&*from_file, changes, keep, dir / "out.zip"));
        EXPECT_EQ(test::read_bytes(dir / "out.zip"), *expected);
        std::string pieces;
        ASSERT_TRUE(rewrite_into(&*in_memory, changes, keep, [&](std::string_view b) {
            pieces += b;
            return true;
        }));
        EXPECT_EQ(pieces, *expected);
        EXPECT_TRUE(unzip_accepts(dir / "out.zip"));
        EXPECT_TRUE(test::others_accept(*expected));
    }
}

// Each run in a child of its own, whose peak memory is its own to read.
int peak_growth_in_child(const std::function<bool()>& work, long& grown_kb) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        const bool ok = work();
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        const long grown = after.ru_maxrss - before.ru_maxrss;
        [[maybe_unused]] const auto n = ::write(pipe_fds[1], &grown, sizeof grown);
        ::_exit(ok ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    if (pid < 0) {
        ::close(pipe_fds[0]);
        return -1;
    }
    grown_kb = -1;
    [[maybe_unused]] const auto n = ::read(pipe_fds[0], &grown_kb, sizeof grown_kb);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A stored entry of 192 MiB, as a package's pictures or media may hold, copied from the file a
// megabyte at a time: the save grows the process by a small part of it.
TEST(ZipRewriteToFile, LargeUntouchedEntryIsNeverHeld) {
    ASSERT_TRUE(test::have_tool("zip") && test::have_tool("unzip")) << "zip and unzip are missing";
    ScratchDir dir;
    constexpr std::uintmax_t kBig = std::uintmax_t{192} << 20;
    {
        std::ofstream(dir / "media.bin");
    }
    fs::resize_file(dir / "media.bin", kBig);
    test::write_bytes(dir / "part.xml", "<part/>");
    ASSERT_EQ(test::run_tool({"sh", "-c", "cd \"$0\" && zip -q -0 src.zip media.bin part.xml", dir.path().string()}, 120),
              0);
    fs::remove(dir / "media.bin");
    const fs::path src = dir / "src.zip", out = dir / "out.zip";

    long grown_kb = -1;
    const int status = peak_growth_in_child(
        [&] {
            auto source = Archive::open_file(src);
            if (!source) return false;
            Changes changes;
            changes.replaced = {{"part.xml", "<part>saved</part>"}};
            return rewrite_to_file(&*source, changes, {}, out).has_value();
        },
        grown_kb);
    ASSERT_EQ(status, 0);
    EXPECT_GE(grown_kb, 0);
    EXPECT_LT(grown_kb, 48 * 1024) << "KiB the save grew by, for an entry of " << (kBig >> 10) << " KiB";

    EXPECT_TRUE(unzip_accepts(out));
    auto written = Archive::open_file(out);
    ASSERT_TRUE(written) << written.error().text;
    auto source = Archive::open_file(src);
    ASSERT_TRUE(source);
    const auto at = written->find("media.bin");
    ASSERT_TRUE(at);
    const EntryInfo& e = written->entries()[*at];
    const EntryInfo& s = source->entries()[*source->find("media.bin")];
    EXPECT_EQ(e.method, kStored);
    EXPECT_EQ(e.size, kBig);
    EXPECT_EQ(e.crc, s.crc);
    EXPECT_EQ(*written->read(*written->find("part.xml")), "<part>saved</part>");
}

TEST(ZipRewriteToFile, FailuresLeaveTheSourceAndNoHalfFile) {
    ScratchDir dir;
    auto made = build({{"a.xml", std::string(100000, 'a')}, {"b.xml", "<b/>"}});
    ASSERT_TRUE(made);
    const fs::path src = dir / "src.zip";
    test::write_bytes(src, *made);
    auto source = Archive::open_file(src);
    ASSERT_TRUE(source);
    Changes changes;
    changes.replaced = {{"b.xml", "<b>new</b>"}};

    // Over its own source: refused, the source as it was.
    auto over = rewrite_to_file(&*source, changes, {}, src);
    ASSERT_FALSE(over);
    EXPECT_EQ(test::read_bytes(src), *made);

    // A writer that takes the first piece and no more: the rewrite fails.
    int calls = 0;
    auto stopped = rewrite_into(&*source, changes, {}, [&](std::string_view) { return ++calls < 2; });
    EXPECT_FALSE(stopped);
    EXPECT_EQ(calls, 2);

    // A folder that is not there: nothing is written.
    auto nowhere = rewrite_to_file(&*source, changes, {}, dir / "missing" / "out.zip");
    EXPECT_FALSE(nowhere);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace ovisto::zip
