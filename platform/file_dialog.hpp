// The desktop's file chooser (zenity): one modal dialog, the chosen path or none.
#pragma once

#include <cstdint>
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
    bool multiple = false;              // open: several files, one per line in the answer
    bool directory = false;             // choose a folder instead of a file
    std::filesystem::path start_dir;    // where the chooser opens; empty: its own default
};

// What the chooser answered. A chooser that cannot start or ends with an error is a
// failure, never a cancel, so the user hears why nothing opened.
struct ChooserResult {
    enum class Outcome : std::uint8_t { Chosen, Cancelled, Failed };
    Outcome outcome = Outcome::Cancelled;
    std::filesystem::path path;  // Chosen: the (first) chosen path
    std::vector<std::filesystem::path> paths;  // Chosen: every chosen path, in the chooser's order
    std::string detail;          // Failed: what went wrong, for the log and the message

    explicit operator bool() const { return outcome == Outcome::Chosen; }
    const std::filesystem::path* operator->() const { return &path; }
};

// The argument vector of the chooser; no shell ever sees it.
std::vector<std::string> file_dialog_argv(const FileDialog& dialog);
// The chooser's environment: ours, with LC_ALL=C.UTF-8 when the locale we run under does not
// exist on this system or is not UTF-8 (the chooser cannot show non-ASCII names then).
std::vector<std::string> chooser_environment(char** env);
// Shows the chooser and waits for it (call it off the UI thread).
ChooserResult choose_file(const FileDialog& dialog);

}  // namespace ovisto::platform
