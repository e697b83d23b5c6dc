// A Restore killed in the middle of its copy leaves no torn copy beside the user's files: at
// most a temporary the next start sweeps, and the entry is still offered.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/centres/recovery.hpp"
#include "core/base/atomic_write.hpp"
#include "support/temp_dir.hpp"

namespace ovisto::desktop::recovery {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(RecoveryRestore, AKillMidCopyLeavesNoTornCopy) {
    // Bytes that differ along the copy, so a torn or shifted copy cannot pass for a whole one.
    std::string snapshot(24u << 20, '\0');
    for (std::size_t i = 0; i < snapshot.size(); ++i) snapshot[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (const bool named : {false, true}) {
        for (const int percent : {10, 50, 90}) {
            SCOPED_TRACE(std::string(named ? "named" : "unnamed") + " temporary, kill at " +
                         std::to_string(percent) + " %");
            test::TempDir dir;
            const AppPaths paths = AppPaths::rooted(dir / "data", dir / "config", dir / "cache");
            const fs::path docs = dir / "docs";
            fs::create_directories(docs);
            std::ofstream(docs / "a.docx") << "the original";
            Autosave autosave(paths, RecoveryDoc::for_path(docs / "a.docx", "docx"));
            ASSERT_TRUE(autosave.write(snapshot));
            const std::vector<RecoveryEntry> entries = pending_at(paths, WallClock::now());
            ASSERT_EQ(entries.size(), 1u);

            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                set_temporary_ledger(paths.pending_saves());
                if (named) set_atomic_write_fault_for_testing(AtomicWriteFault::NamedTemporaries);
                kill_copy_after_for_testing(snapshot.size() * static_cast<std::size_t>(percent) / 100);
                (void)entries[0].restore(dir / "fallback", "tiklangan");
                ::_exit(0);  // not killed: the hook did not fire
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

            // Beside the original: nothing, or a hidden temporary of ours.
            for (const std::string& name : names_in(docs)) {
                if (name == "a.docx") continue;
                EXPECT_TRUE(named && name.starts_with(".a (tiklangan).docx.") && name.ends_with(".ovisto.tmp")) << name;
            }
            EXPECT_FALSE(fs::exists(dir / "fallback"));

            // The next start sweeps the temporary; the entry is still there and restores whole.
            (void)remove_stale_temporaries(paths.pending_saves());
            EXPECT_EQ(names_in(docs), std::vector<std::string>{"a.docx"});
            const std::vector<RecoveryEntry> again = pending_at(paths, WallClock::now());
            ASSERT_EQ(again.size(), 1u);
            EXPECT_EQ(again[0].id, entries[0].id);
            auto restored = again[0].restore(dir / "fallback", "tiklangan");
            ASSERT_TRUE(restored) << restored.error().display();
            EXPECT_EQ(*restored, docs / "a (tiklangan).docx");
            EXPECT_TRUE(slurp(*restored) == snapshot);
            EXPECT_EQ(slurp(docs / "a.docx"), "the original");
        }
    }
}

// A restored copy never replaces a file already under the free name's candidates.
TEST(RecoveryRestore, TheCopyTakesTheFirstFreeNameOnly) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        test::TempDir dir;
        set_atomic_write_fault_for_testing(named ? AtomicWriteFault::NamedTemporaries : AtomicWriteFault::None);
        std::ofstream(dir / "a (tiklangan).docx") << "first";
        auto written = write_unique(dir.path(), "a", "tiklangan", "docx", "second");
        set_atomic_write_fault_for_testing(AtomicWriteFault::None);
        ASSERT_TRUE(written) << written.error().display();
        EXPECT_EQ(*written, dir / "a (tiklangan 2).docx");
        EXPECT_EQ(slurp(dir / "a (tiklangan).docx"), "first");
        EXPECT_EQ(slurp(*written), "second");
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a (tiklangan 2).docx", "a (tiklangan).docx"}));
    }
}

}  // namespace
}  // namespace ovisto::desktop::recovery
