// The shared corpora of files made by other programs, which sit beside the project (a worktree
// is one level deeper than the main tree).
#pragma once

#include <filesystem>
#include <string_view>

namespace ovisto::test {

// The folder of one kind of corpus ("xlsx", "pptx"): the nearest one above the source tree,
// else where it would be beside the main tree (a test then finds it missing and says so).
inline std::filesystem::path shared_corpus(std::string_view kind) {
    namespace fs = std::filesystem;
    for (fs::path p = fs::path(OVISTO_SOURCE_DIR); !p.empty() && p != p.parent_path(); p = p.parent_path())
        if (fs::exists(p / "shared" / "corpora" / kind)) return p / "shared" / "corpora" / kind;
    return fs::path(OVISTO_SOURCE_DIR) / ".." / "shared" / "corpora" / kind;
}

}  // namespace ovisto::test
