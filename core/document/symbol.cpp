#include "core/document/symbol.hpp"

#include <deque>
#include <limits>
#include <mutex>
#include <ostream>
#include <random>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace ovisto::document::symbol {

namespace {

// Seeded per process so that names from a hostile file cannot be chosen to collide.
struct SeededHash {
    std::size_t seed;
    std::size_t operator()(std::string_view s) const noexcept {
        std::size_t h = std::hash<std::string_view>{}(s) ^ seed;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        return h;
    }
};

struct Interner {
    // A deque keeps every string where it is while more are appended, so the index
    // can key on views of them and `name` can hand out views.
    std::deque<std::string> names;
    std::unordered_map<std::string_view, std::uint32_t, SeededHash> index;
    std::shared_mutex lock;

    Interner() : index(64, SeededHash{std::random_device{}() * 0x9E3779B97F4A7C15ULL + 1}) {}
};

Interner& interner() {
    // Never destroyed: other statics may still look names up during exit.
    static Interner* instance = new Interner();
    return *instance;
}

}  // namespace

Symbol Symbol::intern(std::string_view name) {
    Interner& in = interner();
    {
        std::shared_lock read(in.lock);
        if (auto it = in.index.find(name); it != in.index.end()) return Symbol(it->second);
    }
    std::unique_lock write(in.lock);
    // Another thread may have added it between the two locks.
    if (auto it = in.index.find(name); it != in.index.end()) return Symbol(it->second);
    constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
    auto id = static_cast<std::uint32_t>(in.names.size() < kMax ? in.names.size() : kMax);
    const std::string& stored = in.names.emplace_back(name);
    in.index.emplace(std::string_view(stored), id);
    return Symbol(id);
}

std::string_view Symbol::name() const {
    Interner& in = interner();
    std::shared_lock read(in.lock);
    if (id_ < in.names.size()) return in.names[id_];
    return {};
}

std::ostream& operator<<(std::ostream& out, Symbol symbol) { return out << symbol.name(); }

std::size_t interned_count() {
    Interner& in = interner();
    std::shared_lock read(in.lock);
    return in.names.size();
}

}  // namespace ovisto::document::symbol
