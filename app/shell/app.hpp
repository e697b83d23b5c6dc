// app/shell: start-up, the frame, the application object and the dialogs it shows; the top of the app: it may include every other folder.
// The application object the window drives: one update per frame draws the rail,
// the header, the current screen and the shell's dialogs, and carries out navigation.
#pragma once

#include "app/widgets/notifications.hpp"
#include <map>
#include <memory>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/context/context.hpp"
#include "app/state/route.hpp"
#include "app/screens/screen.hpp"
#include "app/ui/atlas_glyphs.hpp"
#include "app/ui/image.hpp"
#include "app/ui/textures.hpp"
#include "app/widgets/recovery_prompt.hpp"
#include "app/widgets/tab_bar.hpp"

struct ImFont;

namespace ovisto::desktop::app {

// A rail label laid out: at most two lines, centred by the caller.
struct RailLabel {
    std::vector<std::string> lines;
    float height = 0;  // lines × line height
    ImFont* font = nullptr;
    float size = 12.0f;
};

// "42%" of a download's progress; empty before the first report or without a total.
std::string download_percent(const std::optional<Progress>& progress);
// The header's spinner and percentage while an offline-model download runs; true when clicked.
bool download_indicator(AppCtx& ctx);

class OvistoApp {
public:
    // Installs the fonts (from the resources directory of the context's paths) and
    // takes the context.
    explicit OvistoApp(std::unique_ptr<AppCtx> ctx);

    void update();

    AppCtx& ctx() { return *ctx_; }
    const AppCtx& ctx() const { return *ctx_; }

    // --- navigation state
    Route current_route = Route::Home;
    std::map<Section, Route> last_route;
    std::map<Route, std::unique_ptr<screens::Screen>> screens;
    std::optional<bool> applied_theme;
    bool quit_dialog = false;
    bool quitting = false;
    widgets::RecoveryPrompt recovery_prompt;

    // Makes a route current and remembers it for its section.
    void show_route(Route route);
    // The route a section click leads to: the last one shown there, else the default.
    void select_section(Section section);

    // --- rail pieces
    float rail_height() const;
    // The height the rail's items take in a rail `window_height` tall: their natural one while
    // everything fits, less (down to what the icon and the label's lines need) when not.
    float rail_item_height(float window_height) const;
    // Draws one rail item at the cursor, 96 wide; true when clicked.
    bool rail_item(Section section, float height);
    RailLabel rail_label(Section section, bool strong) const;
    std::vector<widgets::Tab> section_tabs(std::span<const Route> routes) const;

    // --- pieces of the frame
    void rail();
    void header();
    void central();
    // The side panel's content, open or folded, and what the user asked of it.
    void side_panel(bool collapsed);
    // The interstitial ad's modal, the critical notice's modal and the bell's window.
    void interstitial_dialog();
    void critical_dialog();
    void notification_panel();
    void apply_notification(const std::optional<widgets::notifications::NotificationAction>& action);
    void update_required(const std::string& version, bool& download, bool& quit);
    void guard_quit();
    // Offers what the last update check found, until answered.
    void update_dialog();
    void model_dialog();
    // The fair-use and missing-tool dialogs, while the context holds their state.
    void notice_dialogs();
    // The e-mail login window while the dialog is open: a 420-point modal that Escape or the
    // backdrop close only while no attempt runs.
    void login_window();
    void carry_out_navigation();
    void handle_drops();
    void show_toasts();

    // --- the PDF component banner (kept for the run, never saved)
    std::optional<JobHandle<std::filesystem::path>> pdfium_job;
    bool pdfium_dismissed = false;
    // Not dismissed, and the library is missing or its download job is still held.
    bool pdfium_banner_visible() const;
    void pdfium_banner();
    void start_pdfium_download();

    // The font atlas of this start is still being drawn or written to the cache folder.
    bool font_atlas_pending() const { return atlas_glyphs_ || atlas_job_ || atlas_keep_; }

private:
    screens::Screen* screen_of(Route route);
    std::unique_ptr<AppCtx> ctx_;
    // The rail's logo, drawn the way the text is; its colour texture only for the login
    // dialog, made when that first opens.
    ui::Picture logo_;
    ui::Texture logo_colour_;
    ImTextureID logo_texture();
    // Work of the start that waits until the first frames are drawn.
    static constexpr int kFramesBeforeStartChecks = 2;
    int frames_ = 0;
    bool update_check_pending_ = false;
    bool offline_prepare_pending_ = false;
    std::optional<JobHandle<void>> device_id_sync_;
    // A start without the atlas' cache: the glyphs the frames have not drawn yet, drawn by a job
    // once the first frames are on the screen; then the cache file is written by another.
    void draw_font_atlas();
    void keep_font_atlas(std::string bake);
    std::filesystem::path atlas_file_;
    std::shared_ptr<ui::AtlasGlyphs> atlas_glyphs_;
    std::optional<JobHandle<std::vector<unsigned char>>> atlas_job_;
    std::optional<JobHandle<void>> atlas_keep_;
};

inline constexpr float kRailWidth = 96.0f;
inline constexpr float kHeaderHeight = 48.0f;

}  // namespace ovisto::desktop::app
