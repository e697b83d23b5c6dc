// The built-in prompt templates as compiled into the core (generated from the files in the
// resources' "prompts" folder at build time).
#pragma once

#include <span>

#include "core/ai/templates.hpp"

namespace ovisto::ai::detail {

// In seeding order.
std::span<const BuiltinTemplate> builtin_prompt_files();

}  // namespace ovisto::ai::detail
