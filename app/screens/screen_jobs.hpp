// What the screens need from the application context, made from it: the jobs of the text
// translation screen, the environment of the languages screen, and what a language picker
// asks for after the frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/screens/offline_languages.hpp"
#include "app/screens/text_translate.hpp"
#include "app/state/kit.hpp"
#include "app/widgets/lang_picker.hpp"
#include "core/base/error.hpp"

namespace ovisto::desktop::screen_jobs {

// The functions read the context when called, so every job gets the settings of that moment.
// The context must outlive what is returned.
screens::text_translate::TranslateJobs translate_jobs(AppCtx& ctx);
screens::languages::LanguagesEnv languages_env(AppCtx& ctx);
// Select: the recent languages; AddLanguage: the pack download; ManageLanguages: the screen.
void apply_combo_action(AppCtx& ctx, const widgets::ComboAction& action);

// The text of a plain-text document (text, Markdown, CSV): size-capped, a stray invalid
// byte replaced rather than refusing the file.
Result<std::string> document_text(const std::filesystem::path& path);
// Any document the text screen opens: plain text as above, PDFs, office files and images
// through the kit's text extraction (recognition with `choice` where a page needs it).
Result<std::string> read_document(const Kit& kit, const std::filesystem::path& path, const OcrChoice& choice,
                                  const JobContext& job);

}  // namespace ovisto::desktop::screen_jobs
