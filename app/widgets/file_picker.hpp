// The one place that prepares the desktop's file choosers and draws the task screens' lists of
// chosen files: open choosers with catalogue-named filters by file kind, the filter of every
// document the program opens, save choosers that start at a suggested path, folder choice, the
// filtering of dropped or opened paths by kind, and the framed file list with its choose
// button and per-row remove and reorder buttons. UI thread only: a chooser blocks the frame
// until it closes.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/files.hpp"
#include "platform/file_dialog.hpp"

namespace ovisto::desktop::i18n {
class I18n;
}

namespace ovisto::desktop::widgets {

using files::FileKind;

// The catalogue key of a kind's filter name and its extensions.
struct KindFilter {
    FileKind kind;
    std::string_view key;
    std::span<const std::string_view> extensions;
};
const KindFilter& kind_filter(FileKind kind);

// A chooser with one filter per kind, in the given order.
platform::FileDialog dialog(const i18n::I18n& tr, std::span<const FileKind> kinds);
// Adds the filter of every document the program opens ("files.documents").
platform::FileDialog documents_dialog(platform::FileDialog dialog, const i18n::I18n& tr);
// Starts in the suggested path's folder (when it has one), proposing its file name.
std::optional<std::filesystem::path> save_dialog(platform::FileDialog dialog, const std::filesystem::path& suggested);

// The paths whose kind is one of `kinds`, in their order.
std::vector<std::filesystem::path> accepted(std::vector<std::filesystem::path> paths, std::span<const FileKind> kinds);
bool accepted(const std::filesystem::path& path, std::span<const FileKind> kinds);

// The framed list of a task screen with its choose button; true when the list changed.
bool file_list(const i18n::I18n& tr, std::vector<std::filesystem::path>& list, std::span<const FileKind> kinds,
               bool several);
// The rows in a frame with an "add files" (or "choose another file") button below them.
bool compact_list(const i18n::I18n& tr, std::vector<std::filesystem::path>& list, std::span<const FileKind> kinds,
                  bool several);
// One row per file with remove and, with several files, reorder buttons; true when changed.
bool list_rows(std::vector<std::filesystem::path>& list, bool several);
// The label, the current folder and a "Change" button; the newly chosen folder.
std::optional<std::filesystem::path> output_row(const i18n::I18n& tr, std::string_view label_key,
                                                const std::filesystem::path& current);

// What answers the choosers; the desktop's by default. Tests put a stand-in here.
using Chooser = std::function<platform::ChooserResult(const platform::FileDialog&)>;
void set_chooser(Chooser chooser);
platform::ChooserResult choose(const platform::FileDialog& dialog);

// The edits `list_rows` applies after drawing: a swap first, then a removal.
struct RowEdits {
    std::optional<std::size_t> swap_with_next;  // index i: swap i and i + 1
    std::optional<std::size_t> remove;
};
bool apply_row_edits(std::vector<std::filesystem::path>& list, const RowEdits& edits);
// The choose button's action: several files are appended, one file replaces the list.
bool apply_choice(std::vector<std::filesystem::path>& list, const platform::ChooserResult& chosen, bool several);

}  // namespace ovisto::desktop::widgets
