// Small pieces for writing TOML text by hand, so files keep their keys in a fixed order.
#pragma once

#include <string>
#include <string_view>

namespace ovisto {

// A TOML basic string with every character TOML requires escaped.
std::string toml_string(std::string_view text);
// A key: bare when it is only ASCII letters, digits, "_" and "-", else quoted.
std::string toml_key(std::string_view key);

}  // namespace ovisto
