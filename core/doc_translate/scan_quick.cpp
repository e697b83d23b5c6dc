// Both readers follow the general scan step by step over the quick walk's tags: the same
// namespace scopes, the same attribute families, the same character data between tags, so
// that what they answer is what the general scan answers. What the quick walk accepts the
// general reader accepts too, with one rule of its own checked here first: a character
// reference is at most twelve bytes from its '#' to its ';'.
#include "core/doc_translate/scan_quick.hpp"

#include "core/base/utf8.hpp"
#include "core/doc_translate/locate.hpp"
#include "core/doc_translate/markup.hpp"
#include "core/doc_translate/xml.hpp"
#include "core/workbook/scan.hpp"

namespace ovisto::doc_translate::scan_quick {

namespace {

using xml::Ns;
using Event = workbook::scan::TagEvent;

constexpr std::size_t kNone = std::string_view::npos;

// Names are short: plain loops beat library calls.
bool same_bytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}
std::size_t colon_of(std::string_view qname) {
    for (std::size_t i = 0; i < qname.size(); ++i)
        if (qname[i] == ':') return i;
    return kNone;
}
std::string_view prefix_of(std::string_view qname) {
    const auto colon = colon_of(qname);
    return colon == kNone ? std::string_view() : qname.substr(0, colon);
}
std::string_view local_of(std::string_view qname) {
    const auto colon = colon_of(qname);
    return colon == kNone ? qname : qname.substr(colon + 1);
}

bool character_references_fit(std::string_view part) {
    for (std::size_t at = part.find("&#"); at != kNone; at = part.find("&#", at + 2)) {
        const std::size_t semi = part.find(';', at + 1);
        if (semi == kNone || semi - (at + 1) > 12) return false;
    }
    return true;
}

// The namespace scopes and element names of the walk, as the general reader keeps them: the
// same bindings in the same scopes, looked up the same way, without the reader's own state.
class Names {
public:
    // A start or empty tag: its scope opened with its declarations bound.
    void open(const Event& e) {
        marks_.push_back(bindings_.size());
        for (const auto& a : e.tag.attrs) {
            if (a.name.size() < 5 || a.name[0] != 'x' || (a.name != "xmlns" && !a.name.starts_with("xmlns:"))) continue;
            // Values the quick walk passes hold nothing to unescape.
            const std::string_view prefix = a.name == "xmlns" ? std::string_view() : a.name.substr(6);
            bindings_.push_back({prefix, a.value.empty() ? Ns::None : xml::ns_of_uri(a.value)});
            has_last_ = false;
        }
        const std::string_view qname = e.tag.name;
        const std::size_t colon = colon_of(qname);
        ns_ = lookup(colon == kNone ? std::string_view() : qname.substr(0, colon)).value_or(Ns::None);
        local_ = colon == kNone ? qname : qname.substr(colon + 1);
    }
    void close() {
        if (marks_.empty()) return;
        if (bindings_.size() != marks_.back()) {
            bindings_.resize(marks_.back());
            has_last_ = false;
        }
        marks_.pop_back();
    }

    bool is(Ns ns, std::string_view local) const { return ns_ == ns && local_ == local; }
    std::string_view local() const { return local_; }
    Ns ns() const { return ns_; }

    // The first attribute of that local name whose family is none (unprefixed, or a prefix
    // bound to no namespace), as Element::attr finds it.
    std::optional<std::string_view> plain_attr(const Event& e, std::string_view local) const {
        for (const auto& a : e.tag.attrs) {
            if (same_bytes(a.name, local)) return a.value;  // unprefixed: the common case
            // A prefixed name of that local name has its first ':' just before it.
            if (a.name.size() <= local.size() || a.name[a.name.size() - local.size() - 1] != ':' ||
                local_of(a.name) != local)
                continue;
            if (family(a.name) == Ns::None) return a.value;
        }
        return std::nullopt;
    }

private:
    struct Binding {
        std::string_view prefix;
        Ns ns;
    };

    // The innermost binding of the prefix; none when it is not declared.
    std::optional<Ns> lookup(std::string_view prefix) const {
        // A part names most of its elements with one prefix: the last answer holds while the
        // bindings stay as they were.
        if (has_last_ && last_prefix_ == prefix) return last_ns_;
        std::optional<Ns> found;
        for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
            if (it->prefix == prefix) {
                found = it->ns;
                break;
            }
        }
        has_last_ = true;
        last_prefix_ = prefix;
        last_ns_ = found;
        return found;
    }

    Ns family(std::string_view qname) const {
        if (qname == "xmlns") return Ns::Other;
        const std::string_view prefix = prefix_of(qname);
        if (prefix.empty()) return Ns::None;
        if (prefix == "xml" || prefix == "xmlns") return Ns::Other;
        return lookup(prefix).value_or(Ns::None);
    }

    std::vector<Binding> bindings_;
    std::vector<std::size_t> marks_;
    mutable bool has_last_ = false;
    mutable std::string_view last_prefix_;
    mutable std::optional<Ns> last_ns_;
    Ns ns_ = Ns::None;
    std::string_view local_;
};

// Calls `text` with each run of character data of `gap` between its references, as the
// general reader hands them out as text events.
template <class F>
void text_runs(std::string_view gap, F&& text) {
    while (!gap.empty()) {
        const std::size_t amp = gap.find('&');
        if (amp != 0) text(gap.substr(0, amp));
        if (amp == kNone) return;
        const std::size_t semi = gap.find(';', amp);
        if (semi == kNone) return;  // the quick walk passes complete references only
        gap.remove_prefix(semi + 1);
    }
}

// `gap` with its references replaced.
void append_resolved(std::string_view gap, std::string& out) {
    while (!gap.empty()) {
        const std::size_t amp = gap.find('&');
        out.append(gap.substr(0, amp));
        if (amp == kNone) return;
        const std::size_t semi = gap.find(';', amp);
        if (semi == kNone) return;
        out += xml::resolve_reference(gap.substr(amp + 1, semi - amp - 1));
        gap.remove_prefix(semi + 1);
    }
}

// The count a value holds, as read_count reads it trimmed. Most values are a few digits alone,
// which trimming leaves as they are and which cannot overflow.
std::optional<std::uint64_t> value_count(std::string_view text) {
    if (text.empty() || text.size() > 19) return locate::read_count(trim(text));
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return locate::read_count(trim(text));
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

constexpr std::uint64_t kMax = ~std::uint64_t{0};
std::uint64_t add_one(std::uint64_t a) { return a == kMax ? kMax : a + 1; }

// The worksheet's walk: the cell cursor and the shared-string cell finder of the general pass.
struct CellFinder {
    std::string_view part;
    std::vector<std::pair<std::uint64_t, std::string>> found;
    Names names;
    std::uint64_t row = 0, column = 0;
    std::string current;  // the reference of the last cell met, when it was of type "s"
    bool has_current = false;
    bool in_value = false;
    bool failed = false;
    std::size_t last_end = 0;

    void operator()(const Event& e) {
        if (failed) return;
        if (in_value && e.start > last_end) {
            text_runs(part.substr(last_end, e.start - last_end), [&](std::string_view text) {
                if (auto n = value_count(text)) found.emplace_back(*n, current);
            });
        }
        last_end = e.end;
        if (e.is_end) {
            names.close();
            return;
        }
        names.open(e);
        element(e);
        if (e.is_empty) names.close();
    }

    void element(const Event& e) {
        if (names.ns() == Ns::Sheet && (names.local() == "si" || names.local() == "is")) {
            failed = true;  // an inline string: a paragraph of the sheet's own
            return;
        }
        if (names.is(Ns::Sheet, "row")) {
            auto r = names.plain_attr(e, "r");
            std::optional<std::uint64_t> n = r ? locate::read_count(*r) : std::nullopt;
            row = n ? *n : add_one(row);
            column = 0;
        } else if (names.is(Ns::Sheet, "c")) {
            auto r = names.plain_attr(e, "r");
            const std::optional<std::uint64_t> letters = r ? locate::read_column(*r) : std::nullopt;
            column = letters ? *letters : add_one(column);
            auto t = names.plain_attr(e, "t");
            has_current = t && *t == "s";
            if (has_current) {
                if (r) {
                    current.assign(r->data(), r->size());
                } else {
                    current = locate::cell_reference(column, row);
                }
            }
        }
        in_value = names.is(Ns::Sheet, "v") && has_current;
    }
};

// The shared-strings table's walk: its items' text elements, as the general scan reads them.
struct SharedTexts {
    enum class Frame : std::uint8_t { Other, Skip, Item, Text };

    std::string_view part;
    std::vector<SharedText> out;
    Names names;
    std::vector<Frame> frames;
    std::string text;    // of the open item
    bool piece = false;  // the open item has text
    std::uint64_t count = 0;
    bool failed = false;
    std::size_t last_end = 0;

    Frame inner() const { return frames.empty() ? Frame::Other : frames.back(); }

    void operator()(const Event& e) {
        if (failed) return;
        if (inner() == Frame::Text && e.start > last_end) {
            append_resolved(part.substr(last_end, e.start - last_end), text);
            piece = true;
        }
        last_end = e.end;
        if (e.is_end) {
            names.close();
            end();
            return;
        }
        names.open(e);
        start(e.is_empty);
        if (e.is_empty) names.close();
    }

    void start(bool empty) {
        const Frame in = inner();
        if (in == Frame::Skip) {
            if (!empty) frames.push_back(Frame::Skip);
            return;
        }
        const bool sheet = names.ns() == Ns::Sheet;
        const std::string_view local = names.local();
        if (sheet && (local == "rPh" || local == "phoneticPr")) {
            if (!empty) frames.push_back(Frame::Skip);
            return;
        }
        switch (in) {
            case Frame::Other:
                if (sheet && local == "si") {
                    ++count;
                    if (!empty) {
                        frames.push_back(Frame::Item);
                        text.clear();
                        piece = false;
                    }
                } else if (sheet && local == "is") {
                    failed = true;
                } else if (!empty) {
                    frames.push_back(Frame::Other);
                }
                break;
            case Frame::Item:
                if (sheet && local == "t") {
                    if (!empty) frames.push_back(Frame::Text);
                } else {
                    failed = true;  // a run, an object or a nested item
                }
                break;
            default: failed = true; break;
        }
    }

    void end() {
        if (frames.empty()) return;
        const Frame f = frames.back();
        frames.pop_back();
        if (f == Frame::Item && piece && markup::has_alphabetic(text)) out.push_back({count - 1, std::move(text)});
    }
};

}  // namespace

std::optional<std::vector<std::pair<std::uint64_t, std::string>>> shared_string_cells(std::string_view worksheet) {
    if (!character_references_fit(worksheet)) return std::nullopt;
    CellFinder finder{worksheet, {}, {}, 0, 0, {}, false, false, false, 0};
    if (!workbook::scan::quick_walk_with(worksheet, finder) || finder.failed) return std::nullopt;
    return std::move(finder.found);
}

std::optional<std::vector<SharedText>> plain_shared_strings(std::string_view part) {
    if (!character_references_fit(part)) return std::nullopt;
    SharedTexts texts{part, {}, {}, {}, {}, false, 0, false, 0};
    if (!workbook::scan::quick_walk_with(part, texts) || texts.failed) return std::nullopt;
    return std::move(texts.out);
}

}  // namespace ovisto::doc_translate::scan_quick
