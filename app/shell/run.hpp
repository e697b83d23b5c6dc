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

// The start's notice about the settings file: that it did not read and was renamed aside, or
// which values were set back to their defaults; none when everything the user wrote stands.
std::optional<std::string> settings_notice(const I18n& i18n, const config::LoadReport& loaded);

}  // namespace ovisto::desktop
