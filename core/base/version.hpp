// The running application version and the user agent built from it.
#pragma once

#include <string_view>

namespace ovisto {

inline constexpr std::string_view kAppVersion = "0.2.14";
inline constexpr std::string_view kUserAgent = "Ovisto-Desktop/0.2.14";

}  // namespace ovisto
