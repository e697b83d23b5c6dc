// The program's start-up and shutdown.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/i18n.hpp"
#include "core/settings/config.hpp"

namespace ovisto::desktop {

// Runs the program; the value is the process exit status.
int run(int argc, char** argv);

// The command-line files: every argument after the program's own path that names an
// existing path, in canonical form, in order; anything else (options, missing files) is left out.
std::vector<std::filesystem::path> launch_files(int argc, char** argv);

// The interface language of a first run from the system locale's language:
// "kaa" and "ru" are taken; any other language, English included, and none give "uz".
std::string first_run_language(const std::optional<std::string>& os_language);

// The start's one notice about the settings file, in the interface language: that it did not
// read and was renamed aside, that it could not be read (why, and what to do) and is left as it
// is, that it is no ordinary file, or which values were set back to their defaults; none when
// everything the user wrote stands. The system's words of a failure are for the log.
std::optional<std::string> settings_notice(const I18n& i18n, const config::LoadReport& loaded);

// The start's notice about a folder of the program's own it could not make.
std::string folder_notice(const I18n& i18n, const CoreError& error);

}  // namespace ovisto::desktop
