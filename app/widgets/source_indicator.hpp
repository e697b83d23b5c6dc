// The small chip that says where a translation came from: online, offline, or a named
// offline model.
#pragma once

#include <string>

#include "app/state/i18n.hpp"
#include "core/translate/hybrid.hpp"

namespace ovisto::desktop::widgets {

std::string source_label(const I18n& i18n, const hybrid::Source& source);
// Compact: the icon alone, the label as hover text.
void source_chip(const I18n& i18n, const hybrid::Source& source, bool compact, bool dark);

}  // namespace ovisto::desktop::widgets
