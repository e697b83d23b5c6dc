// The two buttons that pick a language pack to import: a zip archive or a folder.
#pragma once

#include <filesystem>
#include <optional>

namespace ovisto::desktop {
class AppCtx;
}

namespace ovisto::platform {
struct FileDialog;
}

namespace ovisto::desktop::widgets::pack_panel {

// The chooser of "Import pack (.zip)": one file, the pack archive filter only.
platform::FileDialog archive_dialog(const AppCtx& ctx);
// The chooser of "Import pack folder".
platform::FileDialog folder_dialog();

// Draws the buttons in a wrapping row; the archive or folder chosen in this frame. A cancelled
// chooser gives none, a chooser that could not run says why in a toast.
std::optional<std::filesystem::path> import_buttons(AppCtx& ctx);

}  // namespace ovisto::desktop::widgets::pack_panel
