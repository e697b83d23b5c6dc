// The few drawing helpers of the shared widget layer the editor screen's chrome uses, behind
// plain functions: that layer's text helpers cannot share a file with the text layout headers
// the editors bring along.
#pragma once

#include <string_view>

#include "app/ui/color.hpp"

namespace ovisto::desktop::screens::editor::bits {

void label(std::string_view text);
void weak(std::string_view text);
void colored(std::string_view text, ui::Rgba colour);
void wrapped(std::string_view text);
// The hover text of the last item.
void hover(std::string_view text);
bool primary(std::string_view text, std::string_view id);
void spinner();

}  // namespace ovisto::desktop::screens::editor::bits
