// The two pieces of a step-by-step wizard: `stepper`, the row of numbered step markers with
// their labels at the top of a wizard page, and `footer`, the separator and the Back / Next
// row at its bottom. The wizard itself (the current step, what Next does) is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "app/state/i18n.hpp"
#include "app/ui/color.hpp"

namespace ovisto::desktop::widgets::stepper {

enum class FooterAction : std::uint8_t { None, Back, Next };

inline constexpr float kMarkerSize = 18.0f;
inline constexpr float kConnectorWidth = 22.0f;

// How one step's marker and label look with `current` the current step's index.
struct StepLook {
    std::optional<ui::Rgba> fill;  // none: a hollow marker
    ui::Rgba outline;
    ui::Rgba number;
    bool strong_label = false;  // the current step's label only
    bool operator==(const StepLook&) const = default;
};
// Done and current steps are filled with the accent; later ones are hollow and weak.
StepLook step_look(std::size_t step, std::size_t current, bool dark);
// The connector before step `step` (> 0): the separator colour after the current step, else the accent.
ui::Rgba connector_colour(std::size_t step, std::size_t current, bool dark);

// The markers of `steps` (catalogue keys, looked up on every draw), 12 points of space below.
void stepper(const I18n& i18n, std::span<const std::string_view> steps, std::size_t current);
void stepper(const I18n& i18n, std::initializer_list<std::string_view> steps, std::size_t current);

// 24 points of space, a separator, 12 points; then Back ("wizard.back") at the left when
// `show_back`, and the primary button with the text of `next_key` at the right end.
FooterAction footer(const I18n& i18n, bool show_back, std::string_view next_key, bool next_enabled);

}  // namespace ovisto::desktop::widgets::stepper
