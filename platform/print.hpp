// Printing a PDF file: the desktop's GTK 3 print dialog when the session has one, else
// CUPS's `lp`, else a clear "printing is not available on this system".
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace ovisto::platform {

// Called once at start on the main thread; printing refuses every other thread.
void record_main_thread();
bool on_main_thread();

// What print_pdf may use; tests narrow it.
struct PrintRoutes {
    bool dialog = true;                      // the GTK 3 print dialog (needs a display)
    std::optional<std::filesystem::path> lp;  // none: "lp" from PATH, else /usr/bin/lp
    bool use_lp = true;
    // Preselected in the dialog: a printer by name and, for "Print to File", the output file.
    std::optional<std::string> printer;
    std::optional<std::string> output_uri;
};

// Hands the PDF unchanged to the printing system, fitted to the page, with the file's stem
// as the job title. Returns once the dialog is closed; cancelling it is not an error.
// Must run on the main (UI) thread, since the dialog runs its own modal loop.
std::expected<void, std::string> print_pdf(const std::filesystem::path& path);
std::expected<void, std::string> print_pdf(const std::filesystem::path& path, const PrintRoutes& routes);

}  // namespace ovisto::platform
