// The strip under the heading of the AI screens that names the provider chosen in the [ai]
// settings, notes that the local one keeps documents on this computer, and links to the
// settings. It shows only what the setting names: no keys, no reachability.
#pragma once

#include <string_view>

namespace ovisto::desktop {
class AppCtx;
}

namespace ovisto::desktop::widgets::ai_status {

// The catalogue key naming the provider setting (exact and case-sensitive).
std::string_view provider_key(std::string_view provider);
// U+E562 for "local", else U+E6A2.
char32_t provider_icon(std::string_view provider);

void banner(AppCtx& ctx);

}  // namespace ovisto::desktop::widgets::ai_status
