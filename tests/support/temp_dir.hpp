// A fresh temporary directory for one test, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace ovisto::test {

// Ties a directory's life to an object: paths taken from it are good only until the destructor
// runs.
class TempDir {
public:
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "ovisto-test-XXXXXX").string();
        // mkdtemp writes the real name over the X's in `templ`; on failure the path is empty.
        path_ = ::mkdtemp(templ.data()) ? std::filesystem::path(templ) : std::filesystem::path();
    }
    ~TempDir() {
        std::error_code ec;
        // Passing `ec` keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    // A copy's destructor would delete the directory the other still uses.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

}  // namespace ovisto::test
