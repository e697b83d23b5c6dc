// Small pieces of the account's screens that other screens share: the usage bar, the text of
// one usage counter, a card title and the day.month.year form of a date.
#pragma once

#include <string>
#include <string_view>

#include "app/state/i18n.hpp"
#include "app/ui/color.hpp"
#include "core/net/records.hpp"

namespace ovisto::desktop::widgets {

inline constexpr float kUsageBarHeight = 8.0f;

// The filled part of a bar `width` wide at share f: none at 0 or less, else at least 8 points.
float usage_fill(float width, float share);
// A bar `width` × 8 in the inactive fill with the used share in `colour`.
void usage_bar(ui::Rgba colour, float width, float share);

// "{used} · unlimited" for a negative limit, else "{used} of {limit}".
std::string usage_text(const I18n& i18n, const UsageInfo& usage);

// The icon, two spaces and the title at 17 points in the strong family, then 6 points.
void card_title(std::string_view icon, std::string_view title);

// "2025-03-07T10:30:00Z" → "07.03.2025": the first 10 bytes (when that cuts no character),
// split at '-'; anything but three pieces comes back unchanged.
std::string format_date(std::string_view text);

}  // namespace ovisto::desktop::widgets
