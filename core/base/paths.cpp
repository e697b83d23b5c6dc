/*
 * Works out where the program keeps its per-user data, configuration, cache and resources, from
 * the environment, the user database and the executable's location. discover needs a home
 * directory and reports a config error without one, while temporary_fallback needs none and builds
 * the same layout under a private root. Both fill the three user directories through rooted, then
 * replace its default resources path. Finding these paths does not create the user directories;
 * ensure does that and must run before they are used.
 */
#include "core/base/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace ovisto {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolder = "ovisto-desktop";

// An unset variable and one set to nothing both give an empty path, so callers test only for
// emptiness.
fs::path env_path(const char* name) {
    const char* v = std::getenv(name);
    return v ? fs::path(v) : fs::path();
}

// XDG base directory: the variable when it names an absolute path, else home / fallback.
fs::path xdg_dir(const char* var, const fs::path& home, const char* fallback) {
    fs::path p = env_path(var);
    // A relative value is ignored, since it would point somewhere else whenever the working
    // directory changed.
    if (!p.empty() && p.is_absolute()) return p;
    return home / fallback;
}

fs::path executable_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

// A directory of our own: made with mode 0700 if missing, accepted only when it is a
// real directory owned by this user that nobody else can enter.
bool private_dir(const fs::path& dir) {
    // An existing entry is not accepted yet: EEXIST only lets it go on to the checks below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat does not follow a symbolic link, so a link under this name fails the directory test
    // even when its target is a directory.
    if (::lstat(dir.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // Mode 0755 & 077 leaves 055, so group and others still have access and the mode is narrowed
    // to 0700. The owner test comes first because only our own directory may be changed.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
    return true;
}

// OVISTO_RESOURCES as given, else the folder that belongs to the running executable.
fs::path resolve_resources() {
    if (const char* r = std::getenv("OVISTO_RESOURCES")) return fs::path(r);
    if (fs::path exe = executable_path(); !exe.empty()) return resources_beside(exe);
    // With no variable and no readable executable link, the path is relative to the working
    // directory.
    return "resources";
}

}  // namespace

fs::path home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system states no limit, hence the fixed size. pw_dir points into
    // this buffer, so the result is copied into a path before the buffer goes.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir &&
        *result->pw_dir)
        return fs::path(result->pw_dir);
    return {};
}

fs::path resources_beside(const fs::path& exe) {
    const fs::path dir = exe.parent_path();
    // For example, App/Contents/MacOS/prog gives App/Contents/Resources, whether or not that
    // directory exists.
    if (dir.filename() == "MacOS" && dir.has_parent_path() && dir.parent_path().filename() == "Contents")
        return dir.parent_path() / "Resources";
    // An installed binary <prefix>/bin/prog keeps its resources in <prefix>/share.
    std::error_code ec;
    // A resources folder right beside the binary wins over the shared one. Otherwise /usr/bin/prog
    // gives /usr/share/ovisto-desktop if that is a directory, and /usr/bin/resources if not.
    if (dir.filename() == "bin" && !fs::is_directory(dir / "resources", ec) && dir.has_parent_path()) {
        const fs::path shared = dir.parent_path() / "share" / kFolder;
        if (fs::is_directory(shared, ec)) return shared;
    }
    return dir / "resources";
}

AppPaths AppPaths::rooted(fs::path data, fs::path config, fs::path cache) {
    AppPaths p;
    // Must come before data is moved from on the next line.
    p.resources = data / "resources";
    p.data = std::move(data);
    p.config = std::move(config);
    p.cache = std::move(cache);
    return p;
}

Result<AppPaths> AppPaths::discover() {
    const fs::path home = home_dir();
    if (home.empty()) return Unexpected(CoreError::config("cannot resolve user directories"));
    AppPaths p = rooted(xdg_dir("XDG_DATA_HOME", home, ".local/share") / kFolder,
                        xdg_dir("XDG_CONFIG_HOME", home, ".config") / kFolder,
                        xdg_dir("XDG_CACHE_HOME", home, ".cache") / kFolder);
    p.resources = resolve_resources();
    return p;
}

AppPaths AppPaths::temporary_fallback() {
    fs::path root;
    if (fs::path run = env_path("XDG_RUNTIME_DIR"); !run.empty() && run.is_absolute()) {
        root = run / kFolder;
        // A refused runtime directory clears root, which sends control on to the temporary
        // directory below.
        if (!private_dir(root)) root.clear();
    }
    if (root.empty()) {
        std::error_code ec;
        fs::path tmp = fs::temp_directory_path(ec);
        if (ec) tmp = "/tmp";
        // User 1000 gets ovisto-desktop-1000 here, a fixed name, so later runs find the same
        // directory again.
        root = tmp / (std::string(kFolder) + "-" + std::to_string(::geteuid()));
        if (!private_dir(root)) {
            // Somebody else holds that name: take a fresh directory instead.
            std::string templ = (tmp / (std::string(kFolder) + "-XXXXXX")).string();
            // mkdtemp writes the chosen name over the X characters, so templ holds the real path
            // afterwards.
            root = ::mkdtemp(templ.data()) ? fs::path(templ) : fs::path();
        }
    }
    AppPaths p = rooted(root / "data", root / "config", root / "cache");
    p.resources = resolve_resources();
    return p;
}

Status AppPaths::ensure(const AppPaths& paths) {
    const fs::path dirs[] = {paths.data,
                             paths.config,
                             paths.cache,
                             paths.data / "tessdata",
                             paths.data / "pdfium",
                             paths.config / "prompts"};
    for (const fs::path& dir : dirs) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        // A path that exists but is no directory is turned into an error of its own.
        if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
        if (ec) return Unexpected(CoreError::io(dir, ec));
    }
    // Native code is loaded from there: nobody else may place or swap a file in it.
    std::error_code ec;
    // The loop has already created this directory. Replacing the mode also narrows one left wider
    // by an earlier run.
    fs::permissions(paths.data / "pdfium", fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return Unexpected(CoreError::io(paths.data / "pdfium", ec));
    return {};
}

}  // namespace ovisto
