// core/ai: the outside AI providers. For now the provider kinds, whose names are also the
// names of their API-key entries in the secret store.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/error.hpp"

namespace ovisto::ai {

enum class ProviderKind : std::uint8_t { Anthropic, OpenAiCompatible, Local };

// Exact and case-sensitive: "anthropic", "openai_compatible", "local"; anything else is the
// configuration error "unknown ai provider: {}" with the text given.
Result<ProviderKind> parse(std::string_view text);
// The kind's own name, the one `parse` reads.
std::string_view name(ProviderKind kind);
// Whether the kind talks to a service that needs an API key ("local" needs none).
bool needs_key(ProviderKind kind);

}  // namespace ovisto::ai
