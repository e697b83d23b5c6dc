/*
 * Turns language packs into list rows. rows() builds each one through RowRules::row and sorts them
 * by a key of state, recency from usage_rank and lower-cased name; search() filters a finished
 * list and keeps its order.
 */
#include "app/widgets/lang_picker_rows.hpp"

#include <algorithm>
#include <tuple>

#include "app/widgets/lang_picker.hpp"
#include "core/translate/languages.hpp"

namespace ovisto::desktop::language_rows {
LanguageRow RowRules::row(const PackEntry& pack) const {
    LanguageRow r{pack.code, pack.name, pack.size, LanguageRow::State::Available, std::nullopt};
    // The running job is tested before the installed flag, so a pack being worked on shows Working
    // even if it is installed. Its fraction stays empty when the job reports none.
    if (busy && busy->first == pack.code) {
        r.state = LanguageRow::State::Working;
        r.fraction = busy->second;
    } else if (pack.installed) {
        r.state = LanguageRow::State::Installed;
    }
    return r;
}

std::size_t usage_rank(const std::vector<std::string>& recent, std::string_view code) {
    const std::string base = translate::base_key(code);
    for (std::size_t i = 0; i < recent.size(); ++i)
        if (translate::base_key(recent[i]) == base) return i;
    // The largest std::size_t, so languages never used sort after every real index.
    return kNeverUsed;
}

std::vector<LanguageRow> rows(const std::vector<PackEntry>& packs, const RowRules& rules) {
    struct Keyed {
        std::tuple<bool, std::size_t, std::string> key;
        LanguageRow row;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(packs.size());
    for (const PackEntry& p : packs) {
        LanguageRow r = rules.row(p);
        // false sorts before true, so Installed rows lead and Working ones mix with Available.
        // Braces evaluate left to right: the key reads r before it is moved.
        keyed.push_back({{r.state != LanguageRow::State::Installed, usage_rank(rules.recent, r.code),
                          widgets::lower(r.name)},
                         std::move(r)});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    std::vector<LanguageRow> out;
    out.reserve(keyed.size());
    for (auto& k : keyed) out.push_back(std::move(k.row));
    return out;
}

std::vector<LanguageRow> search(const std::vector<LanguageRow>& rows, std::string_view q) {
    if (q.empty()) return rows;
    std::vector<LanguageRow> out;
    for (const auto& r : rows)
        if (widgets::lower(r.name).find(q) != std::string::npos ||
            widgets::lower(r.code).find(q) != std::string::npos)
            out.push_back(r);
    return out;
}

}  // namespace ovisto::desktop::language_rows
