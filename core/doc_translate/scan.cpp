#include "core/doc_translate/scan.hpp"

#include <sched.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

namespace ovisto::doc_translate::scan {

using markup::Item;
using markup::Piece;
using markup::PieceOrigin;
using markup::Range;
using markup::SpanKey;
using xml::Event;
using xml::Name;
using xml::Ns;

// --- the four vocabularies

namespace {

constexpr Name kWordParagraphs[] = {{Ns::Word, "p"}};
constexpr Name kWordRuns[] = {{Ns::Word, "r"}};
constexpr Name kWordRunProperties[] = {{Ns::Word, "rPr"}};
constexpr Name kWordTexts[] = {{Ns::Word, "t"}};
constexpr Name kWordContainers[] = {
    {Ns::Word, "hyperlink"}, {Ns::Word, "ins"},        {Ns::Word, "del"},       {Ns::Word, "moveTo"},
    {Ns::Word, "moveFrom"},  {Ns::Word, "smartTag"},   {Ns::Word, "sdt"},       {Ns::Word, "sdtContent"},
    {Ns::Word, "fldSimple"}, {Ns::Word, "customXml"},  {Ns::Word, "dir"},       {Ns::Word, "bdo"},
};
constexpr Name kWordSkipped[] = {
    {Ns::Word, "pPr"},           {Ns::Word, "sdtPr"},
    {Ns::Word, "sdtEndPr"},      {Ns::Word, "instrText"},
    {Ns::Word, "delText"},       {Ns::Word, "delInstrText"},
    {Ns::Word, "fldChar"},       {Ns::Word, "lastRenderedPageBreak"},
    {Ns::Word, "proofErr"},      {Ns::Word, "permStart"},
    {Ns::Word, "permEnd"},       {Ns::Word, "annotationRef"},
    {Ns::Markup, "Fallback"},
};
constexpr Name kWordMarks[] = {
    {Ns::Word, "bookmarkStart"},
    {Ns::Word, "bookmarkEnd"},
    {Ns::Word, "commentRangeStart"},
    {Ns::Word, "commentRangeEnd"},
};
constexpr CharacterElement kWordCharacters[] = {{{Ns::Word, "softHyphen"}, "\u00AD"}};
constexpr Name kWordIgnoredProperties[] = {
    {Ns::Word, "lang"},      {Ns::Word, "noProof"},  {Ns::Word, "webHidden"}, {Ns::Word, "proofErr"},
    {Ns::Word, "spellStart"}, {Ns::Word, "spellEnd"}, {Ns::Word, "rPrChange"},
};
constexpr Name kWordIgnoredAttributes[] = {{Ns::Word, "hint"}};

constexpr Name kDrawingParagraphs[] = {{Ns::Drawing, "p"}};
constexpr Name kDrawingRuns[] = {{Ns::Drawing, "r"}};
constexpr Name kDrawingRunProperties[] = {{Ns::Drawing, "rPr"}};
constexpr Name kDrawingTexts[] = {{Ns::Drawing, "t"}};
constexpr Name kDrawingSkipped[] = {{Ns::Drawing, "pPr"}, {Ns::Drawing, "endParaRPr"}, {Ns::Markup, "Fallback"}};
constexpr Name kDrawingIgnoredAttributes[] = {
    {Ns::None, "lang"}, {Ns::None, "altLang"}, {Ns::None, "dirty"}, {Ns::None, "err"}};

constexpr Name kSheetParagraphs[] = {{Ns::Sheet, "si"}, {Ns::Sheet, "is"}};
constexpr Name kSheetRuns[] = {{Ns::Sheet, "r"}};
constexpr Name kSheetRunProperties[] = {{Ns::Sheet, "rPr"}};
constexpr Name kSheetTexts[] = {{Ns::Sheet, "t"}};
constexpr Name kSheetSkipped[] = {{Ns::Sheet, "rPh"}, {Ns::Sheet, "phoneticPr"}};

constexpr Name kOdfParagraphs[] = {{Ns::Text, "p"}, {Ns::Text, "h"}};
constexpr Name kOdfContainers[] = {{Ns::Text, "span"}, {Ns::Text, "a"}, {Ns::Text, "meta"}};
constexpr Name kOdfMarks[] = {
    {Ns::Text, "bookmark"},
    {Ns::Text, "bookmark-start"},
    {Ns::Text, "bookmark-end"},
    {Ns::Text, "reference-mark"},
    {Ns::Text, "reference-mark-start"},
    {Ns::Text, "reference-mark-end"},
    {Ns::Office, "annotation-end"},
};
constexpr Name kOdfSkipped[] = {
    {Ns::Text, "soft-page-break"},
    {Ns::Text, "change"},
    {Ns::Text, "change-start"},
    {Ns::Text, "change-end"},
    {Ns::Text, "toc-mark"},
    {Ns::Text, "toc-mark-start"},
    {Ns::Text, "toc-mark-end"},
    {Ns::Text, "alphabetical-index-mark"},
    {Ns::Text, "alphabetical-index-mark-start"},
    {Ns::Text, "alphabetical-index-mark-end"},
};

}  // namespace

const Vocabulary& wordprocessing() {
    static const Vocabulary v{kWordParagraphs,
                              kWordRuns,
                              kWordRunProperties,
                              kWordTexts,
                              kWordContainers,
                              kWordSkipped,
                              std::nullopt,
                              std::nullopt,
                              Name{Ns::Word, "rsid"},
                              kWordIgnoredProperties,
                              kWordIgnoredAttributes,
                              false,
                              true,
                              kWordMarks,
                              Name{Ns::Word, "fldChar"},
                              Name{Ns::Word, "fldCharType"},
                              Name{Ns::Word, "instrText"},
                              kWordCharacters};
    return v;
}

const Vocabulary& drawing() {
    static const Vocabulary v{kDrawingParagraphs, kDrawingRuns, kDrawingRunProperties, kDrawingTexts, {},
                              kDrawingSkipped,    std::nullopt, std::nullopt,          std::nullopt,  {},
                              kDrawingIgnoredAttributes, false, false, {}, std::nullopt, std::nullopt, std::nullopt, {}};
    return v;
}

const Vocabulary& spreadsheet() {
    static const Vocabulary v{kSheetParagraphs, kSheetRuns,   kSheetRunProperties, kSheetTexts, {},
                              kSheetSkipped,    std::nullopt, std::nullopt,        std::nullopt, {},
                              {},               false,        true,         {},          std::nullopt,
                              std::nullopt,     std::nullopt, {}};
    return v;
}

const Vocabulary& opendocument_text() {
    static const Vocabulary v{kOdfParagraphs,
                              {},
                              {},
                              {},
                              kOdfContainers,
                              kOdfSkipped,
                              Name{Ns::Text, "s"},
                              Name{Ns::Text, "c"},
                              std::nullopt,
                              {},
                              {},
                              true,
                              false,
                              kOdfMarks,
                              std::nullopt,
                              std::nullopt,
                              std::nullopt,
                              {}};
    return v;
}

// --- the scanner

namespace {

bool in(std::span<const Name> names, const xml::Element& tag) { return tag.any(names); }

struct Frame {
    enum class Kind : std::uint8_t { Other, Skip, Paragraph, Container, Run, RunProperties, Property, Text, Object };
    Kind kind = Kind::Other;
    std::uint64_t start = 0;  // Container
    std::string bytes;        // Run: its properties; RunProperties: collected form
    Range tag;                // Text: its start tag
    bool operator==(const Frame&) const = default;
};

struct Draft {
    PieceOrigin origin;
    SpanKey key;
    std::string text;
    Range range;
};

struct OpenParagraph {
    std::optional<locate::Location> location;
    markup::ItemsBuilder items;
    std::uint64_t start = 0;
    std::uint64_t serial = 0;          // tells the paragraphs of one scan apart
    std::optional<std::string> prefix;  // OpenDocument: its element's prefix, with the colon
};

// A field begun and not yet ended: the paragraph it began in and its placeholder there.
struct OpenField {
    std::uint64_t paragraph = 0;  // 0: begun outside every paragraph
    std::size_t at = 0;
    std::uint64_t start = 0;  // offset of its begin
    std::string code;         // its first characters
    bool link = false;        // a link: its result is a span, not folded
    bool operator==(const OpenField&) const = default;
};

// The most characters of a field's code kept to tell what field it is.
constexpr std::size_t kFieldCodeKept = 32;

bool is_link_code(std::string_view code) {
    const std::size_t from = code.find_first_not_of(" \t\r\n");
    if (from == std::string_view::npos) return false;
    const std::string_view word = code.substr(from, std::min(code.find_first_of(" \t\r\n", from), code.size()) - from);
    constexpr std::string_view kLink = "HYPERLINK";
    if (word.size() != kLink.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(word[i])) != kLink[i]) return false;
    return true;
}

// The prefix (with its colon) a tag's name is written with.
std::string prefix_of(std::string_view raw) {
    const std::string_view qname = raw.substr(std::min<std::size_t>(1, raw.size()));
    const std::size_t end = std::min(qname.find_first_of(" \t\r\n/>"), qname.size());
    const std::size_t colon = qname.substr(0, end).find(':');
    return colon == std::string_view::npos ? std::string() : std::string(qname.substr(0, colon + 1));
}

class Scanner {
public:
    Scanner(const Vocabulary& v, locate::Locator& locator, xml::Reader reader)
        : vocabulary_(v), locator_(locator), reader_(std::move(reader)) {
        filter_ = [this](Ns ns, std::string_view local) {
            for (const auto& a : vocabulary_.ignored_attributes)
                if (a.ns == ns && a.local == local) return true;
            const auto& p = vocabulary_.ignored_prefix;
            return p && p->ns == ns && local.starts_with(p->local);
        };
    }
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // Reads one event; false at the end of the part.
    Result<bool> step(const Visitor* also = nullptr) {
        auto ev = reader_.next();
        if (!ev) return Unexpected(ev.error());
        if (!*ev) return false;
        const Event& e = **ev;
        if (also) {
            if (e.kind == Event::Kind::Start || e.kind == Event::Kind::Empty) {
                if (also->element) also->element(reader_.element());
            } else if (e.kind == Event::Kind::Text) {
                if (also->text) also->text(e.content);
            }
        }
        switch (e.kind) {
            case Event::Kind::Start:
                close_draft();
                start_tag(reader_.element(), e);
                break;
            case Event::Kind::End:
                close_draft();
                end_tag(reader_.element());
                break;
            case Event::Kind::Empty:
                close_draft();
                empty_tag(reader_.element(), e);
                break;
            case Event::Kind::Text:
            case Event::Kind::CData: characters(e.content, {e.start, e.end}); break;
            case Event::Kind::Reference: characters(xml::resolve_reference(e.content), {e.start, e.end}); break;
            default: close_draft(); break;
        }
        return true;
    }

    // Reads the events that start before `limit`, or to the end of the part; a set `abandon`
    // ends it early as cancelled.
    Status run_to(std::size_t limit, const Visitor* also = nullptr, const std::atomic<bool>* abandon = nullptr) {
        while (reader_.position() < limit) {
            if (abandon && abandon->load(std::memory_order_relaxed)) return Unexpected(CoreError::cancelled());
            auto more = step(also);
            if (!more) return Unexpected(more.error());
            if (!*more) break;
        }
        return {};
    }

    // The paragraphs found so far, in the order of their start tags.
    std::vector<Scanned> take() {
        auto by_start = [](const Scanned& a, const Scanned& b) { return a.start < b.start; };
        // Only nested paragraphs (text boxes) finish out of order.
        if (!std::is_sorted(done_.begin(), done_.end(), by_start)) std::stable_sort(done_.begin(), done_.end(), by_start);
        return std::move(done_);
    }

    // --- scanning in pieces

    const xml::Reader& reader() const { return reader_; }
    locate::Locator& locator() { return locator_; }
    std::vector<Scanned>& found() { return done_; }

    // Whether this scanner stands between two elements of the level it started pieces at:
    // nothing of a paragraph is open and the locator can begin a piece.
    bool between_elements() const { return open_.empty() && !draft_ && locator_.at_piece_start(); }
    // A scanner for the bytes from `position` on, as this one would read them if it stood
    // there in the state it is in now.
    std::unique_ptr<Scanner> resumed_at(std::size_t position, locate::Locator& locator) const {
        auto out = std::make_unique<Scanner>(vocabulary_, locator, reader_.resumed_at(position));
        out->frames_ = frames_;
        out->fields_ = fields_;
        out->serial_ = serial_;
        return out;
    }
    // Whether this scanner stands at `position` in the state `start` stood in when a scanner
    // was resumed from it.
    bool stands_as(const Scanner& start, std::size_t position) const {
        // Between paragraphs an open field only counts: it began in a paragraph already done.
        return reader_.position() == position && between_elements() && frames_ == start.frames_ &&
               fields_.size() == start.fields_.size() && reader_.same_state(start.reader_);
    }

private:
    Frame::Kind innermost() const { return frames_.empty() ? Frame::Kind::Other : frames_.back().kind; }

    // Which of the vocabulary's name lists a tag's name is in; worked out once per distinct
    // name (a part uses a few dozen) and then found in a small table.
    enum Member : std::uint8_t {
        kSkipped = 1,
        kParagraph = 2,
        kRun = 4,
        kRunProperties = 8,
        kText = 16,
        kContainer = 32,
        kIgnoredProperty = 64,
        kMark = 128,
    };
    std::uint8_t members(const xml::Element& tag) {
        std::size_t h = static_cast<std::size_t>(tag.ns);
        for (char c : tag.local) h = h * 131 + static_cast<unsigned char>(c);
        Known& known = known_[h % known_.size()];
        if (known.filled && known.ns == tag.ns && known.local == tag.local) return known.mask;
        const auto& v = vocabulary_;
        std::uint8_t mask = 0;
        if (in(v.skipped, tag)) mask |= kSkipped;
        if (in(v.paragraphs, tag)) mask |= kParagraph;
        if (in(v.runs, tag)) mask |= kRun;
        if (in(v.run_properties, tag)) mask |= kRunProperties;
        if (in(v.texts, tag)) mask |= kText;
        if (in(v.containers, tag)) mask |= kContainer;
        if (in(v.ignored_properties, tag)) mask |= kIgnoredProperty;
        if (in(v.marks, tag)) mask |= kMark;
        known = {true, tag.ns, std::string(tag.local), mask};
        return mask;
    }

    Frame classify(const xml::Element& tag, const Event& e) {
        Frame f;
        const std::uint8_t m = members(tag);
        if (m & kSkipped) {
            f.kind = Frame::Kind::Skip;
            return f;
        }
        switch (innermost()) {
            case Frame::Kind::Other:
            case Frame::Kind::Object:
                f.kind = (m & kParagraph) ? Frame::Kind::Paragraph : Frame::Kind::Other;
                break;
            case Frame::Kind::Paragraph:
            case Frame::Kind::Container:
                if (m & kParagraph) {
                    f.kind = Frame::Kind::Paragraph;
                } else if (m & kRun) {
                    f.kind = Frame::Kind::Run;
                } else if (m & kText) {
                    f.kind = Frame::Kind::Text;
                    f.tag = {e.start, e.end};
                } else if (m & kContainer) {
                    f.kind = Frame::Kind::Container;
                    f.start = e.start;
                } else {
                    f.kind = Frame::Kind::Object;
                }
                break;
            case Frame::Kind::Run:
                if (m & kRunProperties) {
                    f.kind = Frame::Kind::RunProperties;
                    tag.canonical_attributes_into(f.bytes, filter_);
                } else if (m & kText) {
                    f.kind = Frame::Kind::Text;
                    f.tag = {e.start, e.end};
                } else {
                    f.kind = Frame::Kind::Object;
                }
                break;
            case Frame::Kind::RunProperties:
            case Frame::Kind::Property:
                f.kind = (m & kIgnoredProperty) ? Frame::Kind::Skip : Frame::Kind::Property;
                break;
            case Frame::Kind::Text: f.kind = Frame::Kind::Other; break;
            case Frame::Kind::Skip: f.kind = Frame::Kind::Skip; break;
        }
        return f;
    }

    Frame* nearest_run_properties() {
        for (auto it = frames_.rbegin(); it != frames_.rend(); ++it)
            if (it->kind == Frame::Kind::RunProperties) return &*it;
        return nullptr;
    }

    void object(const xml::Element& tag) {
        if (open_.empty()) return;
        auto& items = open_.back().items.items;
        if (members(tag) & kMark) {
            // Marks side by side stand at one place: one placeholder holds them all.
            if (!items.empty() && items.back().object && items.back().shown.empty()) return;
            open_.back().items.object(std::string());
            return;
        }
        open_.back().items.object();
    }

    // A field's begin puts its placeholder into the paragraph; its end, in the same
    // paragraph, folds everything since into it, so the code and the result stay as they are
    // and where they are. A field that ends in another paragraph leaves the text translated.
    void field_char(const xml::Element& tag, const Event& e) {
        const auto type = tag.attr(vocabulary_.field_char_type->ns, vocabulary_.field_char_type->local);
        if (!type) return;
        if (*type == "begin") {
            if (open_.empty()) {
                fields_.push_back({0, 0, e.start, {}, false});
                return;
            }
            auto& items = open_.back().items;
            items.object();
            fields_.push_back({open_.back().serial, items.items.size() - 1, e.start, {}, false});
        } else if (*type == "separate" && !fields_.empty()) {
            OpenField& f = fields_.back();
            if (open_.empty() || f.paragraph != open_.back().serial || !is_link_code(f.code)) return;
            // Its placeholder goes when nothing came after it.
            auto& items = open_.back().items.items;
            if (f.at + 1 != items.size() || !items.back().object) return;
            items.pop_back();
            f.link = true;
        } else if (*type == "end" && !fields_.empty()) {
            const OpenField f = fields_.back();
            fields_.pop_back();
            if (f.link) return;
            if (!open_.empty() && f.paragraph != 0 && open_.back().serial == f.paragraph) open_.back().items.fold_into(f.at);
        }
    }

    bool is_field_char(const xml::Element& tag) const {
        return vocabulary_.field_char && vocabulary_.field_char_type && tag.is(*vocabulary_.field_char);
    }

    const CharacterElement* character_element(const xml::Element& tag) const {
        for (const auto& c : vocabulary_.characters)
            if (tag.is(c.name)) return &c;
        return nullptr;
    }

    void start_tag(const xml::Element& tag, const Event& e) {
        if (innermost() == Frame::Kind::Skip && !frames_.empty()) {
            frames_.push_back({Frame::Kind::Skip, 0, {}, {}});
            return;
        }
        if (is_field_char(tag)) field_char(tag, e);
        if (vocabulary_.field_code && !fields_.empty() && tag.is(*vocabulary_.field_code)) code_frame_ = frames_.size();
        if (!vocabulary_.characters.empty() && character_element(tag)) {
            // Only its empty form stands for the character.
            frames_.push_back({Frame::Kind::Skip, 0, {}, {}});
            return;
        }
        Frame f = classify(tag, e);
        if (f.kind != Frame::Kind::Skip) {
            locator_.enter(tag);
            if (f.kind == Frame::Kind::Paragraph) {
                std::optional<std::string> prefix;
                if (vocabulary_.spaces) prefix = prefix_of(tag.raw);
                open_.push_back({locator_.locate(), {}, e.start, ++serial_, std::move(prefix)});
            } else if (f.kind == Frame::Kind::Property) {
                if (auto* rp = nearest_run_properties()) tag.canonical_into(rp->bytes, filter_);
            } else if (f.kind == Frame::Kind::Object) {
                object(tag);
            }
        }
        frames_.push_back(std::move(f));
    }

    void end_tag(const xml::Element& tag) {
        if (frames_.empty()) return;
        if (code_frame_ && *code_frame_ + 1 == frames_.size()) code_frame_.reset();
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        switch (f.kind) {
            case Frame::Kind::Skip: return;
            case Frame::Kind::Paragraph: {
                if (open_.empty()) break;
                OpenParagraph p = std::move(open_.back());
                open_.pop_back();
                if (!p.location) break;
                if (auto built = markup::Paragraph::build(std::move(*p.location), std::move(p.items.items))) {
                    built->whitespace_prefix = std::move(p.prefix);
                    done_.push_back({std::move(*built), p.start});
                }
                break;
            }
            case Frame::Kind::RunProperties:
                if (!frames_.empty() && frames_.back().kind == Frame::Kind::Run) frames_.back().bytes = std::move(f.bytes);
                break;
            case Frame::Kind::Property:
                if (auto* rp = nearest_run_properties()) rp->bytes += '/';
                break;
            default: break;
        }
        locator_.leave(tag.local, tag.ns);
    }

    void empty_tag(const xml::Element& tag, const Event& e) {
        if (innermost() == Frame::Kind::Skip && !frames_.empty()) return;
        const auto& v = vocabulary_;
        auto inner = innermost();
        if (v.spaces && tag.is(*v.spaces) && !frames_.empty() &&
            (inner == Frame::Kind::Paragraph || inner == Frame::Kind::Container)) {
            std::uint64_t n = 1;
            if (v.space_count) {
                if (auto value = tag.attr(v.space_count->ns, v.space_count->local))
                    n = locate::read_count(*value).value_or(1);
            }
            // A count is outside input: a few pages of spaces is the most any document means.
            n = std::min(n, kMaxSpaces);
            if (!open_.empty()) {
                Piece piece{{PieceOrigin::Kind::Spaces, {}}, std::string(static_cast<std::size_t>(n), ' '),
                            {e.start, e.end}};
                open_.back().items.piece(key(), std::move(piece));
            }
            return;
        }
        if (is_field_char(tag)) field_char(tag, e);
        if (inner == Frame::Kind::Run && !vocabulary_.characters.empty() && !open_.empty()) {
            if (const auto* c = character_element(tag)) {
                Piece piece{{PieceOrigin::Kind::Character, {}}, std::string(c->text), {e.start, e.end}};
                open_.back().items.piece(key(), std::move(piece));
                return;
            }
        }
        Frame f = classify(tag, e);
        if (f.kind == Frame::Kind::Skip) return;
        locator_.enter(tag);
        if (f.kind == Frame::Kind::RunProperties) {
            if (!frames_.empty() && frames_.back().kind == Frame::Kind::Run) frames_.back().bytes = std::move(f.bytes);
        } else if (f.kind == Frame::Kind::Property) {
            if (auto* rp = nearest_run_properties()) tag.canonical_into(rp->bytes, filter_);
        } else if (f.kind == Frame::Kind::Object) {
            object(tag);
        }
        locator_.leave(tag.local, tag.ns);
    }

    SpanKey key() const {
        SpanKey k;
        for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
            if (it->kind == Frame::Kind::Paragraph) break;
            if (it->kind == Frame::Kind::Container) k.container_offsets.push_back(it->start);
            if (it->kind == Frame::Kind::Run) k.properties = it->bytes;
        }
        // A link field's result is a span of its own, as a link element's text is.
        if (!open_.empty()) {
            for (auto it = fields_.rbegin(); it != fields_.rend(); ++it)
                if (it->link && it->paragraph == open_.back().serial) k.container_offsets.push_back(it->start);
        }
        return k;
    }

    void characters(std::string_view text, Range range) {
        if (code_frame_ && !fields_.empty()) {
            std::string& code = fields_.back().code;
            code.append(text.substr(0, kFieldCodeKept - std::min(code.size(), kFieldCodeKept)));
        }
        if (frames_.empty()) {
            close_draft();
            return;
        }
        PieceOrigin origin;
        auto inner = innermost();
        if (inner == Frame::Kind::Text) {
            origin = {PieceOrigin::Kind::Element, frames_.back().tag};
        } else if ((inner == Frame::Kind::Paragraph || inner == Frame::Kind::Container) && vocabulary_.bare_text) {
            origin = {PieceOrigin::Kind::Bare, {}};
        } else {
            close_draft();
            return;
        }
        if (!draft_) {
            draft_ = Draft{origin, key(), {}, range};
        } else {
            draft_->range.end = range.end;
        }
        if (origin.kind == PieceOrigin::Kind::Bare && vocabulary_.spaces) {
            collapse_into(text, draft_->text);
        } else {
            draft_->text += text;
        }
    }

    // OpenDocument character content shows each run of white space as one space; runs of
    // spaces that count are spaces elements.
    static void collapse_into(std::string_view text, std::string& out) {
        for (char c : text) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                if (out.empty() || out.back() != ' ') out += ' ';
            } else {
                out += c;
            }
        }
    }

    void close_draft() {
        if (!draft_) return;
        Draft d = std::move(*draft_);
        draft_.reset();
        if (open_.empty()) return;
        open_.back().items.piece(std::move(d.key), Piece{d.origin, std::move(d.text), d.range});
    }

    struct Known {
        bool filled = false;
        Ns ns = Ns::None;
        std::string local;
        std::uint8_t mask = 0;
    };

    const Vocabulary& vocabulary_;
    locate::Locator& locator_;
    xml::Reader reader_;
    xml::AttributeFilter filter_;
    std::array<Known, 64> known_;
    std::optional<Draft> draft_;
    std::vector<Frame> frames_;
    std::vector<OpenParagraph> open_;
    std::vector<OpenField> fields_;
    std::optional<std::size_t> code_frame_;  // the frame of the field code being read
    std::uint64_t serial_ = 0;
    std::vector<Scanned> done_;
};

}  // namespace

// --- scanning in pieces
//
// A large part is read in pieces side by side. The first scanner reads up to the first
// paragraph of a child of the root (a document's body), where it stands between two of that
// child's elements; each further piece begins at a paragraph start tag found near an even
// share of the bytes, read by a scanner resumed from that state. Found that way, a start tag may lie deeper, inside a
// comment or inside a quoted value: a piece is kept only when the scanner that read the bytes
// before it ends exactly at its first byte, between two elements, in the state the piece began
// from; then the piece read its bytes as that scanner would have. Otherwise that scanner reads
// the piece's bytes itself. Each piece's locations are then carried on from the tables
// counted before it. Errors are those of reading in one piece: a piece that fails is not
// kept, and the bytes are read again by the scanner before it.

namespace {

// A part smaller than two of these is read in one piece.
constexpr std::size_t kPieceBytes = 512 * 1024;
constexpr std::size_t kMostPieces = 8;
// The first paragraph starts within this many bytes, or the part is read in one piece.
constexpr std::size_t kLevelWithin = 64 * 1024;

std::size_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

bool is_tag_end(char c) { return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct PartPiece {
    std::size_t begin = 0;
    std::size_t end = std::string_view::npos;
    std::unique_ptr<locate::Locator> locator;
    std::unique_ptr<Scanner> scanner;
    std::atomic<bool> abandon{false};
    bool read = false;  // read to its end without a fault
};

Result<std::vector<Scanned>> scan_pieces(std::string_view part, const Vocabulary& vocabulary, locate::Locator& locator,
                                         std::size_t wanted, std::size_t* kept) {
    if (kept) *kept = 0;
    Scanner first(vocabulary, locator, xml::Reader(part));
    auto rest = [&]() -> Result<std::vector<Scanned>> {
        if (auto ok = first.run_to(std::string_view::npos); !ok) return Unexpected(ok.error());
        return first.take();
    };
    if (wanted < 2) return rest();

    // Up to the first paragraph start tag among the children of one of the root's children (a
    // document's body). Pieces begin at such tags, so it is named with the prefix that child's
    // own name has.
    if (vocabulary.paragraphs.size() != 1) return rest();
    const Name paragraph = vocabulary.paragraphs.front();
    std::string pattern;
    auto at_paragraph = [&] {
        const std::size_t at = first.reader().position();
        return !pattern.empty() && first.reader().depth() == 2 && part.size() - at > pattern.size() &&
               part.compare(at, pattern.size(), pattern) == 0 && is_tag_end(part[at + pattern.size()]);
    };
    while (!at_paragraph()) {
        if (first.reader().position() >= kLevelWithin) return rest();
        const std::size_t depth = first.reader().depth();
        auto more = first.step();
        if (!more) return Unexpected(more.error());
        if (!*more) return first.take();
        if (depth != 1 || first.reader().depth() != 2) continue;
        // A child of the root opened: the tag its paragraphs would have.
        const xml::Element& child = first.reader().element();
        pattern.clear();
        if (child.ns != paragraph.ns) continue;
        std::string_view qname = child.raw.substr(1);
        qname = qname.substr(0, std::min(qname.find_first_of(" \t\r\n/>"), qname.size()));
        const auto colon = qname.find(':');
        pattern.assign(1, '<');
        if (colon != std::string_view::npos) pattern.append(qname.data(), colon + 1);
        pattern.append(paragraph.local.data(), paragraph.local.size());
    }
    if (!first.between_elements()) return rest();

    const std::size_t from = first.reader().position();
    const auto starts = piece_starts(part, from, pattern, wanted);
    if (starts.empty()) return rest();

    // The state every piece begins from, kept to hold the scanners before them to.
    auto start_locator = first.locator().piece();
    if (!start_locator) return rest();
    const auto start = first.resumed_at(from, *start_locator);

    std::vector<std::unique_ptr<PartPiece>> pieces;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        auto p = std::make_unique<PartPiece>();
        p->begin = starts[i];
        if (i + 1 < starts.size()) p->end = starts[i + 1];
        p->locator = first.locator().piece();
        if (!p->locator) return rest();
        p->scanner = first.resumed_at(p->begin, *p->locator);
        pieces.push_back(std::move(p));
    }
    std::vector<std::jthread> helpers;
    // Whatever way this call ends, no piece goes on reading for nothing.
    struct Abandon {
        std::vector<std::unique_ptr<PartPiece>>& pieces;
        ~Abandon() {
            for (auto& p : pieces) p->abandon = true;
        }
    };
    helpers.reserve(pieces.size());
    try {
        for (auto& p : pieces) {
            helpers.emplace_back([piece = p.get()] {
                try {
                    piece->read = piece->scanner->run_to(piece->end, nullptr, &piece->abandon).has_value();
                } catch (...) {
                    piece->read = false;  // read again by the scanner before it
                }
            });
        }
    } catch (const std::system_error&) {
        // The pieces without a thread of their own are read by the scanners before them.
    }
    const Abandon abandon{pieces};

    std::vector<Scanned> out;
    Scanner* current = &first;
    if (auto ok = first.run_to(pieces.front()->begin); !ok) return Unexpected(ok.error());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        PartPiece& p = *pieces[i];
        bool keep = i < helpers.size() && current->stands_as(*start, p.begin);
        if (keep) {
            helpers[i].join();
            keep = p.read;
        } else if (i < helpers.size()) {
            p.abandon = true;
        }
        if (!keep) {
            if (auto ok = current->run_to(p.end); !ok) return Unexpected(ok.error());
            continue;
        }
        std::vector<locate::Location*> locations;
        locations.reserve(p.scanner->found().size());
        for (auto& s : p.scanner->found()) locations.push_back(&s.paragraph.location);
        p.locator->join(current->locator(), locations);
        auto earlier = current->take();
        if (out.empty()) {
            out = std::move(earlier);
        } else {
            out.insert(out.end(), std::make_move_iterator(earlier.begin()), std::make_move_iterator(earlier.end()));
        }
        current = p.scanner.get();
        if (kept) ++*kept;
    }
    auto last = current->take();
    if (out.empty()) return last;
    out.insert(out.end(), std::make_move_iterator(last.begin()), std::make_move_iterator(last.end()));
    return out;
}

}  // namespace

std::size_t pieces_for(std::size_t bytes) {
    return bytes < 2 * kPieceBytes ? 1 : std::min({usable_cores(), kMostPieces, bytes / kPieceBytes});
}

std::size_t start_tag_from(std::string_view part, std::string_view pattern, std::size_t at) {
    for (;;) {
        at = part.find(pattern, at);
        if (at == std::string_view::npos || at + pattern.size() >= part.size()) return std::string_view::npos;
        if (is_tag_end(part[at + pattern.size()])) return at;
        ++at;
    }
}

std::vector<std::size_t> piece_starts(std::string_view part, std::size_t from, std::string_view pattern,
                                      std::size_t pieces) {
    std::vector<std::size_t> out;
    const std::size_t share = (part.size() - from) / pieces;
    std::size_t after = from;
    for (std::size_t i = 1; i < pieces; ++i) {
        const std::size_t at = start_tag_from(part, pattern, std::max(from + i * share, after + 1));
        if (at == std::string_view::npos) break;
        out.push_back(at);
        after = at;
    }
    return out;
}

Result<std::vector<Scanned>> scan(std::string_view part, const Vocabulary& vocabulary, locate::Locator& locator,
                                  const Visitor* also) {
    const std::size_t pieces = also ? 1 : pieces_for(part.size());
    if (pieces < 2) {
        Scanner s(vocabulary, locator, xml::Reader(part));
        if (auto ok = s.run_to(std::string_view::npos, also); !ok) return Unexpected(ok.error());
        return s.take();
    }
    return scan_pieces(part, vocabulary, locator, pieces, nullptr);
}

Result<std::vector<Scanned>> scan_in_pieces(std::string_view part, const Vocabulary& vocabulary,
                                            locate::Locator& locator, std::size_t pieces, std::size_t* kept) {
    return scan_pieces(part, vocabulary, locator, pieces, kept);
}

namespace {

bool is_drop_cap(std::string_view part, const Scanned& s) {
    const std::uint64_t first = s.paragraph.items.front().pieces.front().range.start;
    if (first <= s.start || first > part.size()) return false;
    const std::string_view head = part.substr(s.start, first - s.start);
    const std::size_t at = head.find(":dropCap=");
    if (at == std::string_view::npos || at + 10 > head.size()) return false;
    const char quote = head[at + 9];
    const std::string_view value = head.substr(at + 10);
    const std::size_t end = value.find(quote);
    return end != std::string_view::npos && (value.substr(0, end) == "drop" || value.substr(0, end) == "margin");
}

// Whether `next` is the paragraph right after `cap` ends, not one inside it or further on.
bool follows(std::string_view part, const Scanned& cap, const Scanned& next) {
    const std::uint64_t last = cap.paragraph.items.back().pieces.back().range.end;
    if (next.start <= last || next.start > part.size()) return false;
    const std::string_view between = part.substr(last, next.start - last);
    if (between.find("</w:p>") == std::string_view::npos) return false;
    return start_tag_from(part, "<w:p", last) == next.start;
}

}  // namespace

void join_drop_caps(std::string_view part, std::vector<Scanned>& paragraphs) {
    std::vector<Scanned> out;
    out.reserve(paragraphs.size());
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        if (i + 1 < paragraphs.size() && is_drop_cap(part, paragraphs[i]) && follows(part, paragraphs[i], paragraphs[i + 1])) {
            if (auto joined = markup::Paragraph::with_lead(paragraphs[i].paragraph, std::move(paragraphs[i + 1].paragraph))) {
                out.push_back({std::move(*joined), paragraphs[i].start});
                ++i;
                continue;
            }
        }
        out.push_back(std::move(paragraphs[i]));
    }
    paragraphs = std::move(out);
}

Result<std::vector<Row>> attribute_rows(std::string_view part, Name element, std::span<const Name> attributes) {
    std::vector<Row> rows;
    xml::Reader reader(part);
    for (;;) {
        auto ev = reader.next();
        if (!ev) return Unexpected(ev.error());
        if (!*ev) break;
        const Event& e = **ev;
        if (e.kind != Event::Kind::Start && e.kind != Event::Kind::Empty) continue;
        const auto& tag = reader.element();
        if (!tag.is(element)) continue;
        // One walk over the tag's attributes: each requested one takes the first of its name,
        // as Element::attr does.
        Row row(attributes.size());
        std::vector<bool> found(attributes.size());
        for (const auto& a : tag.attributes()) {
            for (std::size_t i = 0; i < attributes.size(); ++i) {
                if (found[i] || a.local != attributes[i].local || a.ns != attributes[i].ns) continue;
                found[i] = true;
                row[i] = xml::unescape_attribute(a.raw_value);
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

Status visit(std::string_view part, const Visitor& visitor) {
    xml::Reader reader(part);
    for (;;) {
        auto ev = reader.next();
        if (!ev) return Unexpected(ev.error());
        if (!*ev) break;
        const Event& e = **ev;
        if (e.kind == Event::Kind::Start || e.kind == Event::Kind::Empty) {
            if (visitor.element) visitor.element(reader.element());
        } else if (e.kind == Event::Kind::Text) {
            if (visitor.text) visitor.text(e.content);
        }
    }
    return {};
}

}  // namespace ovisto::doc_translate::scan
