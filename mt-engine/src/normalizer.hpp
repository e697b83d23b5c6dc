// Rewrites source text into the conventions the model was trained on: NFC, character
// maps, context-dependent replacements and look-alike letters of another script.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mt {

class NormalizerRule {
public:
    virtual ~NormalizerRule() = default;
    virtual std::u32string apply(const std::u32string& text) const = 0;
};

class NfcRule final : public NormalizerRule {
public:
    std::u32string apply(const std::u32string& text) const override;
};

class MapRule final : public NormalizerRule {
public:
    std::unordered_map<char32_t, std::u32string> table;
    std::u32string apply(const std::u32string& text) const override;
};

class ContextRule final : public NormalizerRule {
public:
    std::u32string chars;
    std::optional<std::u32string> prev;
    std::optional<std::u32string> next;
    std::u32string to;
    std::u32string apply(const std::u32string& text) const override;
};

class HomoglyphRule final : public NormalizerRule {
public:
    std::unordered_map<char32_t, char32_t> table;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> script_ranges;
    std::u32string apply(const std::u32string& text) const override;
};

class Normalizer {
public:
    // Builds the rules of a "lang.normalize" document; throws mt::Error with its message.
    static std::unique_ptr<Normalizer> from_json(std::string_view text);
    // Text that is not valid UTF-8 passes through unchanged.
    std::string apply(std::string_view text) const;
    std::size_t rule_count() const { return rules_.size(); }

private:
    std::vector<std::unique_ptr<NormalizerRule>> rules_;
};

// UTF-8 to code points; false when utf8proc rejects a sequence.
bool decode_utf8(std::string_view text, std::u32string& out);
std::string encode_utf8(const std::u32string& text);

}  // namespace mt
