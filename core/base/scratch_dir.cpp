/*
 * Creates uniquely named directories that are deleted with their owning object. ScratchDir::create
 * asks private_temp_root for a parent and lets mkdtemp make a new directory in it. Ownership moves
 * with the object, and an empty path marks one that owns nothing.
 */
#include "core/base/scratch_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace ovisto {

namespace fs = std::filesystem;

namespace {

// Ours alone: made 0700 when missing, accepted only as a real directory of this user.
bool own_private_dir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
    return true;
}

fs::path system_temp() {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : tmp;
}

}  // namespace

fs::path private_temp_root() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/') {
        const fs::path app = fs::path(run) / "ovisto-desktop";
        // The parent goes first, because mkdir makes a single level; each level passes the same
        // checks.
        if (own_private_dir(app) && own_private_dir(app / "tmp")) return app / "tmp";
    }
    const fs::path root = system_temp() / ("ovisto-desktop-" + std::to_string(::geteuid()));
    if (own_private_dir(root)) return root;
    return {};
}

Result<ScratchDir> ScratchDir::create(std::string_view prefix) {
    fs::path root = private_temp_root();
    // Even directly in the shared temporary directory, mkdtemp still creates a directory of mode
    // 0700.
    if (root.empty()) root = system_temp();
    // mkdtemp needs the six trailing X characters and replaces them in place, so templ then names
    // the new directory.
    std::string templ = (root / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(templ.data())) return Unexpected(CoreError::io_errno(root));
    return ScratchDir(fs::path(templ));
}

// The directory held so far is removed before the other one is taken over. Assigning an object to
// itself must do nothing, or it would delete its own directory.
ScratchDir& ScratchDir::operator=(ScratchDir&& other) noexcept {
    if (this != &other) {
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove_all(path_, ec);
        }
        path_ = std::move(other.path_);
        // A moved-from path has no guaranteed value; left filled, the other destructor would
        // delete the directory now held here.
        other.path_.clear();
    }
    return *this;
}

ScratchDir::~ScratchDir() {
    if (path_.empty()) return;
    // Removal errors are dropped, as a destructor has no way to report them.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace ovisto
