// The TOML-level pieces of the settings module, apart from config.hpp so that only the few
// users of generic TOML tables pull in toml++.
#pragma once

#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "core/settings/config.hpp"
#include "core/base/error.hpp"

namespace ovisto::config {

// Merges `overlay` into `base` key by key: two tables under one key merge at any depth, any
// other value of the overlay replaces the base's (arrays whole, never element by element).
void merge(toml::table& base, toml::table overlay);

// A Config error whose text is the parse error's display text: the position, the offending
// line with a caret under it, then the reader's description.
CoreError config_error(const toml::parse_error& error, std::string_view text);

// Reads the record from an already merged tree, with the tree reader's messages.
Result<Settings> settings_from_table(const toml::table& table);

}  // namespace ovisto::config
