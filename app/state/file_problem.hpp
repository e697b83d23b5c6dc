// What went wrong with a file or folder of the program's own, worded for the user.
#pragma once

#include <string>

#include "core/base/error.hpp"

namespace ovisto::desktop::i18n {
class I18n;
}

namespace ovisto::desktop::files {

// One sentence in the interface language naming the cause and what to do about it. The
// system's own words are for the log.
std::string file_problem(const i18n::I18n& catalogues, const CoreError& error);

}  // namespace ovisto::desktop::files
