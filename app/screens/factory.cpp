/*
 * Turns a route into a newly built screen and hands its ownership to the caller. Screens that need
 * jobs or an environment get them from ctx at construction, while the others are built without it.
 */
#include "app/screens/screen_jobs.hpp"
#include "app/screens/ai/ai_screen.hpp"
#include "app/screens/ask/ask_screen.hpp"
#include "app/screens/editor/make_editor.hpp"
#include "app/screens/home.hpp"
#include "app/screens/models/models.hpp"
#include "app/screens/ocr/ocr_screen.hpp"
#include "app/screens/offline_languages.hpp"
#include "app/screens/papers.hpp"
#include "app/screens/profile/profile.hpp"
#include "app/screens/screen.hpp"
#include "app/screens/settings/settings.hpp"
#include "app/screens/tasks/task.hpp"
#include "app/screens/tasks/task_convert.hpp"
#include "app/screens/tasks/task_tools.hpp"
#include "app/screens/text_translate.hpp"
#include "app/screens/viewer.hpp"

namespace ovisto::desktop::screens {

// One case per screen as it is delivered.
std::unique_ptr<Screen> create(Route route, AppCtx& ctx) {
    // Nothing is cached, so asking for the same route twice gives two separate objects.
    switch (route) {
        case Route::Home:
            return std::make_unique<home::HomeScreen>();
        case Route::TextTranslate:
            return std::make_unique<text_translate::TextTranslateScreen>(screen_jobs::translate_jobs(ctx));
        case Route::Transliterate: {
            // Its own screen object: text typed here never shows up on the translation screen.
            auto screen =
                std::make_unique<text_translate::TextTranslateScreen>(screen_jobs::translate_jobs(ctx));
            // Construction is the same as for TextTranslate; this assignment is all that sets the
            // two routes apart here, and it happens before the caller sees the screen.
            screen->mode = text_translate::Mode::Transliterate;
            return screen;
        }
        case Route::Viewer:
            return std::make_unique<viewer::ViewerScreen>();
        case Route::Editor:
            // The concrete type is not visible here, so the object comes from a function instead
            // of make_unique.
            return editor::make_editor_screen();
        case Route::Languages:
            return std::make_unique<languages::LanguagesScreen>(screen_jobs::languages_env(ctx));
        case Route::Tools:
            // Tools and Convert share the TaskScreen template and differ in the flow type and the
            // name passed in.
            return std::make_unique<task::TaskScreen<tools::ToolsFlow>>("tools", tools::ToolsFlow{});
        case Route::Convert:
            return std::make_unique<task::TaskScreen<convert::ConvertFlow>>("convert", convert::ConvertFlow{});
        case Route::Ocr:
            return std::make_unique<ocr::OcrScreen>();
        case Route::Models:
            return std::make_unique<models::ModelsScreen>();
        case Route::Papers:
            return std::make_unique<papers::PapersScreen>();
        case Route::Ai:
            return std::make_unique<ai::AiScreen>();
        case Route::Ask:
            return std::make_unique<ask::AskScreen>();
        case Route::Profile:
            return std::make_unique<profile::ProfileScreen>();
        case Route::Settings:
            return std::make_unique<settings::SettingsScreen>(settings::environment(ctx));
        // A route without a case gives null, so callers must check the result before using it.
        // Because of this default, a newly added route still compiles without a case and ends up
        // here.
        default:
            return nullptr;
    }
}

}  // namespace ovisto::desktop::screens
