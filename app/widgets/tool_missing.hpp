// The notice shown in place of a document whose format needs an outside program that is
// not installed: what is missing and why, how to install it, its download page, and a
// button to look again.
#pragma once

#include <filesystem>
#include <string_view>

namespace ovisto::desktop {
class AppCtx;
}

namespace ovisto::desktop::widgets {

enum class MissingTool { LibreOffice, DjVuLibre };

// The install command offered for the DjVu tools.
inline constexpr std::string_view kDjvuInstallCommand = "sudo apt install djvulibre-bin";

// Draws the notice over the available space; true on the frame the user pressed
// "check again" (the caller then opens the file again).
bool tool_missing(AppCtx& ctx, MissingTool tool, const std::filesystem::path& file);

}  // namespace ovisto::desktop::widgets
