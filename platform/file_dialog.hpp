// The desktop's file chooser (zenity): one modal dialog, the chosen path or none.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ovisto::platform {

struct FileFilter {
    std::string name;                   // shown to the user
    std::vector<std::string> patterns;  // "*.txt"
};

struct FileDialog {
    std::string title;
    bool save = false;
    std::string suggested;  // save: the proposed file name
    std::vector<FileFilter> filters;
};

// The argument vector of the chooser; no shell ever sees it.
std::vector<std::string> file_dialog_argv(const FileDialog& dialog);
// Shows the chooser and waits for it. None when cancelled or when no chooser is installed.
std::optional<std::filesystem::path> choose_file(const FileDialog& dialog);

}  // namespace ovisto::platform
