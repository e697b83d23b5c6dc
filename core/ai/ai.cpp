/*
 * Translates provider kinds to their text names and back by searching one shared table, so the two
 * directions cannot disagree.
 */
#include "core/ai/ai.hpp"

#include <array>
#include <utility>

namespace ovisto::ai {
namespace {

constexpr std::array<std::pair<std::string_view, ProviderKind>, 3> kKinds = {{
    {"anthropic", ProviderKind::Anthropic},
    {"openai_compatible", ProviderKind::OpenAiCompatible},
    {"local", ProviderKind::Local},
}};

}  // namespace

Result<ProviderKind> parse(std::string_view text) {
    for (const auto& [n, kind] : kKinds)
        if (n == text) return kind;
    return Unexpected(CoreError::config("unknown ai provider: " + std::string(text)));
}

std::string_view name(ProviderKind kind) {
    for (const auto& [n, k] : kKinds)
        if (k == kind) return n;
    // Reached only by a value outside the enumerators, as the table has a row for each.
    return "local";
}

bool needs_key(ProviderKind kind) { return kind != ProviderKind::Local; }

}  // namespace ovisto::ai
