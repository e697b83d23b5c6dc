/*
 * Keeps the recent conversions as a list in memory and as a TOML file. The entry readers throw
 * Refused, and read_history turns that into an error or a skipped entry. Loading is lenient while
 * from_toml is strict; save relies on the strict reading to notice that the file holds something
 * load had to drop, and sets that file aside before replacing it. record puts the new entry first
 * and removes the ones it supersedes.
 */
#include "app/state/history.hpp"

#include <toml++/toml.h>

#include <sstream>

#include "core/base/atomic_write.hpp"
#include "core/base/toml_file.hpp"
#include "core/translate/transliterate_toml.hpp"
#include "core/base/utf8.hpp"

namespace ovisto::desktop::history {

namespace fs = std::filesystem;

namespace {

struct Refused {
    std::string message;
};

// Counts code points, not bytes, by leaving out continuation bytes: "né" is three bytes but counts
// 2, so kMaxChars treats Cyrillic and Latin text alike.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Cuts blanks at the end only; the pointer difference adds back the leading ones that trim
// removed, which needs trim to return a view into `s`.
std::string_view trim_end(std::string_view s) {
    const std::string_view t = trim(s);
    return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

const std::string& string_of(const toml::node& n, const char* what) {
    if (!n.is_string()) throw Refused{std::string(what) + " must be a string"};
    return n.as_string()->get();
}

// Translate may be a table with named fields, the form to_toml writes, or an array in the order
// source, target. Each failure throws Refused, so the caller never sees a half-filled direction.
Direction read_direction(const toml::node& n) {
    const toml::table* t = n.as_table();
    if (!t || t->size() != 1) throw Refused{"a direction is a table with one key"};
    const auto first = *t->begin();
    const toml::key& kind = first.first;
    const toml::node& value = first.second;
    if (kind.str() == "Translate") {
        Translate d;
        if (const toml::table* tt = value.as_table()) {
            bool has_source = false, has_target = false;
            for (const auto& [k, v] : *tt) {
                if (k.str() == "source") {
                    d.source = string_of(v, "source");
                    has_source = true;
                } else if (k.str() == "target") {
                    d.target = string_of(v, "target");
                    has_target = true;
                } else {
                    // Dropping an unknown field silently would make the entry look readable, and
                    // the next save would write it back without that field and keep no copy.
                    throw Refused{"unknown field in Translate"};
                }
            }
            if (!has_source || !has_target) throw Refused{"Translate needs source and target"};
        } else if (const toml::array* a = value.as_array()) {
            if (a->size() < 2) throw Refused{"Translate needs source and target"};
            d.source = string_of(*a->get(0), "source");
            d.target = string_of(*a->get(1), "target");
        } else {
            throw Refused{"Translate must be a table"};
        }
        return d;
    }
    if (kind.str() == "Transliterate") {
        auto choice = translate::read_transliteration(value);
        if (!choice) throw Refused{choice.error().display()};
        return *choice;
    }
    throw Refused{"unknown direction"};
}

// The sign is checked before the cast, which would turn -1 into 18446744073709551615.
std::uint64_t read_at(const toml::node& n) {
    if (!n.is_integer() || n.as_integer()->get() < 0) throw Refused{"at must be a non-negative integer"};
    return static_cast<std::uint64_t>(n.as_integer()->get());
}

HistoryEntry read_entry(const toml::node& n) {
    HistoryEntry e;
    if (const toml::table* t = n.as_table()) {
        const toml::node *direction = t->get("direction"), *input = t->get("input"),
                         *output = t->get("output"), *at = t->get("at");
        if (!direction || !input || !output || !at)
            throw Refused{"an entry needs direction, input, output and at"};
        e.direction = read_direction(*direction);
        e.input = string_of(*input, "input");
        e.output = string_of(*output, "output");
        e.at = read_at(*at);
        return e;
    }
    // The array form has no names, so position decides: direction, input, output, at.
    if (const toml::array* a = n.as_array()) {
        if (a->size() < 4) throw Refused{"an entry needs four values"};
        e.direction = read_direction(*a->get(0));
        e.input = string_of(*a->get(1), "input");
        e.output = string_of(*a->get(2), "output");
        e.at = read_at(*a->get(3));
        return e;
    }
    throw Refused{"an entry must be a table"};
}

bool same_direction(const Direction& a, const Direction& b) { return a == b; }

}  // namespace

fs::path history_file(const fs::path& data_dir) { return data_dir / "translate_history.toml"; }

namespace {

// The entries of a history text. With `skip`, an entry that does not read (a direction of a
// newer version, a negative time) is left out and counted; without it, it refuses the text.
Result<History> read_history(std::string_view text, bool skip, std::size_t* skipped) {
    auto doc = parse_toml(text);
    if (!doc) return Unexpected(std::move(doc).error());
    History h;
    const toml::node* entries = doc->get("entries");
    // A text without the key is an empty history, while a key of another type refuses the whole
    // text even when `skip` is set.
    if (!entries) return h;
    const toml::array* a = entries->as_array();
    if (!a) return Unexpected(CoreError::config("entries must be an array"));
    for (const toml::node& n : *a) {
        // The try sits inside the loop so that, with `skip`, a bad entry costs only itself;
        // push_back runs after read_entry has returned, so nothing half-read gets in.
        try {
            h.entries.push_back(read_entry(n));
        } catch (const Refused& r) {
            if (!skip) return Unexpected(CoreError::config(r.message));
            if (skipped) ++*skipped;
        }
    }
    return h;
}

// The file on disk when it is there but does not read whole: a save must keep it aside first.
bool unreadable_on_disk(const fs::path& file) {
    auto text = read_file(file, limits::kHistoryMaxFileBytes);
    // A missing file leaves nothing to keep; any other read error counts as unreadable, so the
    // file is set aside before a new one is written.
    if (!text) return !is_missing_file(text.error());
    // Uses the strict reading on purpose: one entry that load would skip is enough to make the
    // file worth keeping.
    return !is_valid_utf8(*text) || !History::from_toml(*text);
}

}  // namespace

Result<History> History::from_toml(std::string_view text) { return read_history(text, false, nullptr); }

std::string History::to_toml() const {
    toml::array list;
    for (const HistoryEntry& e : entries) {
        toml::table direction;
        if (const auto* t = std::get_if<Translate>(&e.direction)) {
            direction.insert("Translate", toml::table{{"source", t->source}, {"target", t->target}});
        } else {
            direction.insert("Transliterate", translate::transliteration_table(
                                                  std::get<translate::Transliteration>(e.direction)));
        }
        toml::table entry{{"input", e.input}, {"output", e.output}, {"at", static_cast<std::int64_t>(e.at)}};
        entry.insert("direction", std::move(direction));
        list.push_back(std::move(entry));
    }
    if (list.empty()) return "entries = []\n";
    std::ostringstream out;
    out << toml::table{{"entries", std::move(list)}} << "\n";
    return out.str();
}

History History::load(const fs::path& data_dir) {
    auto text = read_file(history_file(data_dir), limits::kHistoryMaxFileBytes);
    if (!text || !is_valid_utf8(*text)) return {};
    std::size_t skipped = 0;
    auto h = read_history(*text, true, &skipped);
    return h ? std::move(*h) : History{};
}

Status History::save(const fs::path& data_dir) const {
    const fs::path file = history_file(data_dir);
    // A FIFO, socket or device in the file's place (or a link to one) is never written: the
    // history of this run lives in memory.
    if (is_special_file(file)) {
        note_special_file(file);
        return {};
    }
    // Entries this version could not read (or a file it could not read at all) are kept once
    // as "translate_history.toml.invalid" before the readable ones are written back.
    if (unreadable_on_disk(file)) {
        // If the old file cannot be set aside, the save ends here with the error and does not
        // write over it.
        if (auto aside = set_aside_unreadable(file); !aside) return Unexpected(std::move(aside).error());
    }
    return write_atomic(file, to_toml());
}

// The refusals come before any change, so a rejected entry leaves the list as it was.
bool History::record(HistoryEntry entry) {
    if (char_count(entry.input) > kMaxChars || char_count(entry.output) > kMaxChars) return false;
    // A blank input would also trim to an empty prefix, which every text starts with, and would
    // push out the newest entry below.
    if (trim(entry.input).empty() || trim(entry.output).empty()) return false;
    // When one input continues the other, as "Hel" and then "Hello", the new entry replaces the
    // newest instead of adding a step; blanks at the end of the shorter text do not count. Older
    // entries are not compared by prefix.
    if (!entries.empty() && same_direction(entries.front().direction, entry.direction)) {
        const std::string_view newest = entries.front().input;
        if (std::string_view(entry.input).starts_with(trim_end(newest)) ||
            newest.starts_with(trim_end(entry.input)))
            entries.erase(entries.begin());
    }
    // Older entries go only when direction and input are identical. This must run before `entry`
    // is moved into the list, since the lambda reads it by reference.
    std::erase_if(entries, [&](const HistoryEntry& e) {
        return same_direction(e.direction, entry.direction) && e.input == entry.input;
    });
    entries.insert(entries.begin(), std::move(entry));
    // Reading a file sets no limit on the number of entries, so more than one may have to go; the
    // oldest are at the end.
    if (entries.size() > kMaxEntries) entries.resize(kMaxEntries);
    return true;
}

}  // namespace ovisto::desktop::history
