// Private scratch directories for one run of an outside program.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/error.hpp"

namespace ovisto {

// The program's private temporary root: "$XDG_RUNTIME_DIR/ovisto-desktop/tmp" when that is
// ours, else "<tmp>/ovisto-desktop-<uid>" made 0700 and refused when another user owns it.
// Empty when neither can be had.
std::filesystem::path private_temp_root();

// A fresh directory (mkdtemp, mode 0700) under the private temporary root (else the system's
// temporary directory), removed with everything in it when the value goes.
class ScratchDir {
public:
    static Result<ScratchDir> create(std::string_view prefix);

    ScratchDir(ScratchDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    ScratchDir& operator=(ScratchDir&& other) noexcept;
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit ScratchDir(std::filesystem::path p) : path_(std::move(p)) {}
    std::filesystem::path path_;
};

}  // namespace ovisto
