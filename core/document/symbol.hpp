// Interned names: font families, link targets and revision authors are stored as
// four-byte ids, so style comparisons never compare strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string_view>

namespace ovisto::document::symbol {

class Symbol {
public:
    // The id of `name`, interning it on first use. Safe from any thread.
    static Symbol intern(std::string_view name);
    // A symbol for a raw id (the id need not have been given out).
    static constexpr Symbol from_id(std::uint32_t id) { return Symbol(id); }

    constexpr std::uint32_t id() const { return id_; }
    // The interned name; empty for an id never given out. Names are never freed, so
    // the view stays valid for the life of the process.
    std::string_view name() const;

    friend constexpr bool operator==(Symbol a, Symbol b) { return a.id_ == b.id_; }
    friend constexpr auto operator<=>(Symbol a, Symbol b) { return a.id_ <=> b.id_; }

private:
    constexpr explicit Symbol(std::uint32_t id) : id_(id) {}
    std::uint32_t id_ = 0;
};

// Writes the name.
std::ostream& operator<<(std::ostream& out, Symbol symbol);

// Number of names interned so far in this process.
std::size_t interned_count();

}  // namespace ovisto::document::symbol

namespace ovisto::document {
using symbol::Symbol;
}

template <>
struct std::hash<ovisto::document::symbol::Symbol> {
    std::size_t operator()(ovisto::document::symbol::Symbol s) const noexcept {
        return std::hash<std::uint32_t>{}(s.id());
    }
};
