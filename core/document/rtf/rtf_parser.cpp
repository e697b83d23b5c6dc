// RTF to the document model, the syntax half: entry points, the group stack (no recursion,
// so nesting depth costs memory only), the token dispatch, destinations, the control words of
// the text flow, code pages and "\u" escapes, and the font, colour, style and revision
// tables. What becomes of paragraphs, tables, stories and pictures is rtf_flow.cpp.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <unordered_map>

#include "core/base/atomic_write.hpp"
#include "core/base/utf8.hpp"
#include "core/document/chars.hpp"
#include "core/document/text/encoding.hpp"
#include "core/document/html/html.hpp"
#include "core/document/rtf/rtf_parser.hpp"

namespace ovisto::document::rtf {

namespace {

// What a control word means in flowing text. Spellings with the same effect share one value, so
// body_word needs one case for them; Skip stands for destinations whose content is dropped.
enum class W : std::uint8_t {
    Bold, Italic, Strike, Hidden, AllCaps, SmallCaps, Underline, UnderlineNone, Revised, Deleted, RevAuth, RevAuthDel, Super, Sub, NoSuperSub,
    Fs, Cf, Cb, F, Plain, Uc, U, Pard, S, Ql, Qc, Qr, Qj, Li, Ri, Fi, Sb, Sa, Sl, SlMult, OutlineLevel, Ilvl, Ls,
    Intbl, Brdrb, Par, Sect, Page, Line, Tab, Emdash, Endash, Bullet, Lquote, Rquote, Ldblquote, Rdblquote, Space,
    Chpgn, Trowd, Cellx, Clmrg, Cell, NestCell, Row, PaperW, PaperH, MargL, MargR, MargT, MargB, HeaderY, FooterY,
    Landscape, TitlePg, Deff, Ansicpg, Mac, FontTable, ColorTable, StyleSheet, FldInst, RevTbl, AtnAuthor, AtnDate,
    AtnRef, ListText, ListTable, ListOverrideTable, Pn, Field, FldRslt, Pict, Object, NeXTGraphic, Header, Footer, HeaderF, FooterF, Footnote,
    Annotation, Skip,
};

// The table is built on the first call and shared afterwards. Lookup is case-sensitive. A word
// that is missing here is not an error: body_word tries it as an underline variant and then hands
// it to text_word.
const std::unordered_map<std::string_view, W>& words() {
    static const std::unordered_map<std::string_view, W> table = {
        {"b", W::Bold}, {"i", W::Italic}, {"strike", W::Strike}, {"striked", W::Strike}, {"v", W::Hidden},
        {"caps", W::AllCaps}, {"scaps", W::SmallCaps},
        {"ulnone", W::UnderlineNone}, {"revised", W::Revised}, {"deleted", W::Deleted},
        {"revauth", W::RevAuth}, {"revauthdel", W::RevAuthDel}, {"super", W::Super}, {"sub", W::Sub},
        {"nosupersub", W::NoSuperSub}, {"fs", W::Fs}, {"cf", W::Cf}, {"cb", W::Cb}, {"highlight", W::Cb},
        {"f", W::F}, {"plain", W::Plain}, {"uc", W::Uc}, {"u", W::U}, {"pard", W::Pard}, {"s", W::S},
        {"ql", W::Ql}, {"qc", W::Qc}, {"qr", W::Qr}, {"qj", W::Qj}, {"li", W::Li}, {"ri", W::Ri}, {"fi", W::Fi},
        {"sb", W::Sb}, {"sa", W::Sa}, {"sl", W::Sl}, {"slmult", W::SlMult}, {"outlinelevel", W::OutlineLevel},
        {"ilvl", W::Ilvl}, {"ls", W::Ls}, {"intbl", W::Intbl}, {"brdrb", W::Brdrb}, {"par", W::Par},
        {"sect", W::Sect}, {"page", W::Page}, {"line", W::Line}, {"tab", W::Tab}, {"emdash", W::Emdash},
        {"endash", W::Endash}, {"bullet", W::Bullet}, {"lquote", W::Lquote}, {"rquote", W::Rquote},
        {"ldblquote", W::Ldblquote}, {"rdblquote", W::Rdblquote}, {"emspace", W::Space}, {"enspace", W::Space},
        {"qmspace", W::Space}, {"chpgn", W::Chpgn}, {"trowd", W::Trowd}, {"cellx", W::Cellx}, {"clmrg", W::Clmrg},
        {"cell", W::Cell}, {"nestcell", W::NestCell}, {"row", W::Row}, {"paperw", W::PaperW}, {"pgwsxn", W::PaperW},
        {"paperh", W::PaperH}, {"pghsxn", W::PaperH}, {"margl", W::MargL}, {"marglsxn", W::MargL},
        {"margr", W::MargR}, {"margrsxn", W::MargR}, {"margt", W::MargT}, {"margtsxn", W::MargT},
        {"margb", W::MargB}, {"margbsxn", W::MargB}, {"headery", W::HeaderY}, {"footery", W::FooterY},
        {"landscape", W::Landscape}, {"lndscpsxn", W::Landscape}, {"titlepg", W::TitlePg}, {"deff", W::Deff},
        {"ansicpg", W::Ansicpg}, {"mac", W::Mac}, {"fonttbl", W::FontTable}, {"colortbl", W::ColorTable},
        {"stylesheet", W::StyleSheet}, {"fldinst", W::FldInst}, {"revtbl", W::RevTbl}, {"atnauthor", W::AtnAuthor},
        {"atndate", W::AtnDate}, {"atnref", W::AtnRef}, {"listtext", W::ListText}, {"pntext", W::ListText},
        {"pn", W::Pn}, {"field", W::Field}, {"fldrslt", W::FldRslt}, {"pict", W::Pict}, {"object", W::Object},
        {"NeXTGraphic", W::NeXTGraphic}, {"header", W::Header}, {"headerr", W::Header}, {"footer", W::Footer},
        {"footerr", W::Footer}, {"headerf", W::HeaderF}, {"footerf", W::FooterF}, {"footnote", W::Footnote},
        {"annotation", W::Annotation},
        {"xmlnstbl", W::Skip}, {"themedata", W::Skip}, {"colorschememapping", W::Skip}, {"latentstyles", W::Skip},
        {"datastore", W::Skip}, {"filetbl", W::Skip}, {"pgdsctbl", W::Skip}, {"bkmkstart", W::Skip},
        {"bkmkend", W::Skip}, {"xe", W::Skip}, {"tc", W::Skip}, {"txe", W::Skip}, {"template", W::Skip},
        {"userprops", W::Skip}, {"docvar", W::Skip}, {"pntxta", W::Skip}, {"pntxtb", W::Skip}, {"info", W::Skip},
        {"listtable", W::ListTable}, {"listoverridetable", W::ListOverrideTable}, {"rsidtbl", W::Skip}, {"generator", W::Skip},
        {"nonshppict", W::Skip}, {"headerl", W::Skip}, {"footerl", W::Skip},
        // The flat copy of a nested table that Word writes for readers without nested tables.
        {"nonesttables", W::Skip},
    };
    return table;
}

bool is_skip_word(std::string_view name) {
    auto it = words().find(name);
    return it != words().end() && it->second == W::Skip;
}

// The rule for toggles: "\b" and "\b1" switch on, "\b0" switches off.
bool on(std::optional<std::int32_t> p) { return !p || *p != 0; }

// The result is a view into the same characters, so it lives no longer than the string it was cut
// from.
std::string_view trim_ws(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The whole string must be a number: "12a" gives nullopt instead of 12. The plus sign is removed
// by hand because std::from_chars does not accept one.
std::optional<std::int64_t> parse_i64(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

void append_char(std::string& out, char32_t c) { append_utf8(out, c); }

}  // namespace

// --- entry

Result<Document> parse(std::string_view bytes, const std::optional<std::filesystem::path>& bundle) {
    // A UTF-8 byte order mark is cut off, whereas leading white space is only stepped over through
    // start, so token offsets count from the first byte after the mark.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    std::size_t start = 0;
    while (start < bytes.size() &&
           (bytes[start] == '\t' || bytes[start] == '\n' || bytes[start] == '\f' || bytes[start] == '\r' || bytes[start] == ' '))
        ++start;
    if (bytes.size() - start < 5 || bytes.compare(start, 5, "{\\rtf") != 0)
        return std::unexpected(CoreError::convert("not an RTF document"));
    return Parser(bytes, bundle).run(start);
}

// An RTFD bundle is a directory with the text in one fixed file; its path is passed on so that the
// parser knows the bundle the text came from.
Result<Document> read_rtfd(const std::filesystem::path& bundle) {
    const auto path = bundle / "TXT.rtf";
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(bytes.error());  // Io, naming the path
    return parse(*bytes, bundle);
}

// Feeds tokens to token() until the outermost group closes or the input ends. Bytes after the
// closing brace are not read, and groups left open at the end are no error: the steps after the
// loop save what was gathered.
Document Parser::run(std::size_t start) {
    Lexer lexer(input_, start);
    while (!done_) {
        auto t = lexer.next();
        if (!t) break;
        token(*t);
    }
    // The last text may still be waiting in pending_, because only a later token would have
    // flushed it.
    flush();
    // Input that stops inside a story leaves flow_ pointing at that story. The outermost saved
    // flow is put back so that the steps below finish the main text; the content of the unfinished
    // story is dropped.
    if (!stories_.empty()) {
        flow_ = std::move(stories_.front());
        stories_.clear();
    }
    // The last paragraph needs no "\par" to be kept. A table still being built is pushed after it.
    if (!flow_.runs.empty()) end_paragraph();
    if (auto t = flow_.table.take()) flow_.blocks.push_back(std::move(*t));
    return assemble();
}

// --- tokens

bool Parser::flows() const {
    return group_.dest == Destination::Body || group_.dest == Destination::Field || group_.dest == Destination::Story;
}

// Turns the current group into a destination and marks it as the one that opened it. Nested groups
// inherit dest and kind but not owns, so the finishing step in token() runs once, when this very
// group closes. The kind tells apart variants within one destination.
void Parser::own(Destination d, std::uint8_t kind) {
    group_.dest = d;
    group_.kind = kind;
    group_.owns = true;
}

namespace {
// Destinations whose bytes are collected in pending_ and decoded by flush(). A picture is absent
// because its hex digits need no decoding and go straight to picture_ in token(); for the others
// text is dropped.
bool accepts_text(Destination d) {
    switch (d) {
        case Destination::Body:
        case Destination::Field:
        case Destination::Story:
        case Destination::FontTable:
        case Destination::ColorTable:
        case Destination::StyleSheet:
        case Destination::Collect:
        case Destination::ListText:
        case Destination::Attachment:
        case Destination::LevelText:
            return true;
        default:
            return false;
    }
}
}  // namespace

void Parser::token(const RtfToken& t) {
    // Text and Hex tokens gather undecoded, because one character may be spread over several:
    // "\'82\'a0" is two tokens but a single Shift_JIS character. Whatever else comes may change
    // the font, the group or the destination, so the gathered bytes are decoded first, under the
    // state they were read in.
    if (t.kind != TokenKind::Text && t.kind != TokenKind::Hex) flush();
    switch (t.kind) {
        case TokenKind::Open:
            pending_skip_ = 0;
            // Groups beyond the limit are counted but not stacked; their content acts on the group
            // at the limit. The counter lets their closing braces be matched, so the stack is in
            // step again once they are closed.
            if (stack_.size() >= kMaxGroupDepth) {
                ++overflow_;
                return;
            }
            // The whole state is saved and the new group goes on with a copy of it, which is how
            // formatting, destination and link are inherited and how changes end with the group.
            stack_.push_back(group_);
            group_.owns = false;
            group_.start = t.offset;
            return;
        case TokenKind::Close:
            pending_skip_ = 0;
            // A "\*" with no control word after it must not affect what follows the group.
            ignorable_ = false;
            if (overflow_ > 0) {
                --overflow_;
                return;
            }
            if (stack_.empty()) {
                done_ = true;
                return;
            }
            {
                // The closed group is kept aside and its parent restored before any finishing step
                // runs. The steps below therefore see the parent's state: flows() asks whether the
                // parent takes text, and a link set in finish_collect lands on the group around
                // the instruction.
                const Group closed = group_;
                group_ = std::move(stack_.back());
                stack_.pop_back();
                if (stack_.empty()) done_ = true;
                if (!closed.owns) return;
                switch (closed.dest) {
                    // Stores a last font whose name was not ended by a semicolon; after a
                    // semicolon the name is empty and push_font does nothing.
                    case Destination::FontTable: push_font(); break;
                    case Destination::Collect: finish_collect(static_cast<Collector>(closed.kind)); break;
                    case Destination::ListText: {
                        bool numbered = false;
                        // One letter or digit in the marker makes it a number: "3." followed by a
                        // tab gives Numbered with the label "3.", while a lone bullet character
                        // gives Bullet and sets no label.
                        for (char32_t c : code_points(marker_)) {
                            // isalnum is asked about ASCII only, as it is undefined for values
                            // that do not fit an unsigned char.
                            if ((c < 0x80 && (std::isalnum(static_cast<int>(c)) != 0)) || (c >= 0x80 && chars::is_alphanumeric(c))) {
                                numbered = true;
                                break;
                            }
                        }
                        flow_.state.marker = numbered ? ListKind::Numbered : ListKind::Bullet;
                        const std::string_view shown = trim_ws(marker_);
                        if (numbered && !shown.empty()) flow_.state.label = std::string(shown);
                        marker_.clear();
                        break;
                    }
                    case Destination::Field: {
                        // The kind was found by finish_collect when the instruction group closed.
                        // A page field becomes one field run here, placed in the parent's text and
                        // style.
                        const FieldKind kind = fields_.empty() ? FieldKind::Other : fields_.back();
                        if (!fields_.empty()) fields_.pop_back();
                        if (kind != FieldKind::Other && flows())
                            push_atomic(Run::field_run(kind == FieldKind::PageNumber ? document::Field::Page
                                                                                     : document::Field::Pages));
                        break;
                    }
                    case Destination::Story: finish_story(static_cast<StoryKind>(closed.kind)); break;
                    case Destination::Picture: finish_picture(); break;
                    // The start of the group and the offset just after its closing brace give the
                    // extent of the object in the input.
                    case Destination::Object: finish_object(closed.start, t.offset); break;
                    case Destination::Attachment: finish_attachment(); break;
                    case Destination::LevelText: finish_level_text(); break;
                    case Destination::ListTable:
                        // A list is stored when its group closes, because its id may come after
                        // its levels. Without an id it is dropped. At kMaxLists no new ids are
                        // taken, but a known id can still be replaced, so the last definition
                        // wins.
                        if (closed.kind == 1 && list_id_ && (lists_.size() < kMaxLists || lists_.contains(*list_id_))) {
                            lists_.insert_or_assign(*list_id_, std::move(list_read_));
                        } else if (closed.kind == 2 && list_read_.count < list_read_.levels.size()) {
                            list_read_.levels[list_read_.count] = std::move(level_read_);
                            ++list_read_.count;
                        }
                        break;
                    case Destination::ListOverrideTable:
                        if (closed.kind == 1 && override_ls_ &&
                            (overrides_.size() < kMaxLists || overrides_.contains(*override_ls_))) {
                            overrides_.insert_or_assign(*override_ls_, std::move(override_read_));
                        } else if (closed.kind == 2) {
                            // The position counts even when the level overrides nothing, so that
                            // later ones keep their index. The start and the format are copied
                            // only if this override gave them; entries left empty fall through to
                            // no override.
                            if (override_read_.count < 9) {
                                const auto at = static_cast<std::uint8_t>(override_read_.count);
                                if (lfo_start_) override_read_.starts[at] = level_read_.start;
                                if (lfo_format_) override_read_.levels[at] = level_read_;
                            }
                            ++override_read_.count;
                        }
                        break;
                    default: break;
                }
            }
            return;
        case TokenKind::Text: {
            std::string_view data = t.data;
            const std::size_t drop = std::min<std::size_t>(pending_skip_, data.size());
            data.remove_prefix(drop);
            pending_skip_ -= static_cast<std::uint32_t>(drop);
            if (data.empty()) return;
            if (accepts_text(group_.dest))
                pending_ += data;
            else if (group_.dest == Destination::Picture)
                picture_.hex += data;
            return;
        }
        case TokenKind::Hex:
            // For the skip count an escaped byte, a binary block, a control symbol and a control
            // word are one character apiece, and a skipped word has no effect.
            if (pending_skip_ > 0) {
                --pending_skip_;
                return;
            }
            if (accepts_text(group_.dest)) pending_ += t.byte;
            return;
        case TokenKind::Binary:
            if (pending_skip_ > 0) {
                --pending_skip_;
                return;
            }
            if (group_.dest == Destination::Picture) picture_.binary += t.data;
            return;
        case TokenKind::ControlSymbol:
            if (pending_skip_ > 0) {
                --pending_skip_;
                return;
            }
            symbol(t.byte);
            return;
        case TokenKind::Word:
            if (pending_skip_ > 0) {
                --pending_skip_;
                return;
            }
            word(t.name, t.param);
            return;
    }
}

void Parser::symbol(char c) {
    switch (c) {
        case '\\':
        case '{':
        case '}':
            route(std::string_view(&c, 1));
            return;
        case '~':
            // A no-break space (U+00A0) in UTF-8; the symbol below it is the non-breaking hyphen,
            // U+2011. Text passed to route() is already UTF-8 and bypasses the code page.
            route("\xC2\xA0");
            return;
        case '_':
            route("\xE2\x80\x91");
            return;
        // A backslash before a line break means the same as "\par".
        case '\n':
        case '\r':
            if (flows()) end_paragraph();
            return;
        case '*':
            // Remembered until the next control word, which reads and clears it in word().
            ignorable_ = true;
            return;
        default:
            return;
    }
}

// Applies the "\*" rule and then dispatches by destination. The mark means that a reader may drop
// a destination it does not know, so in flowing text only the names in kKept go on. Inside tables
// and other collected destinations a marked group is skipped outright, which keeps, for example,
// an alternative font name out of the font's own name.
void Parser::word(std::string_view name, std::optional<std::int32_t> param) {
    const bool ignorable = ignorable_;
    ignorable_ = false;
    if (ignorable) {
        if (!flows()) {
            own(Destination::Skip);
            return;
        }
        // "footnote" as well: LibreOffice writes its notes as "{\*\footnote ...}".
        static constexpr std::string_view kKept[] = {"pn",      "atnref",  "revtbl",    "shppict",   "fldinst",
                                                     "atndate", "atnauthor", "annotation", "footnote",
                                                     "listtable", "listoverridetable"};
        if (std::find(std::begin(kKept), std::end(kKept), name) == std::end(kKept)) {
            own(Destination::Skip);
            return;
        }
    }
    // The same word can mean different things by place: "\f" selects a font in flowing text but
    // starts an entry in the font table.
    if (flows())
        body_word(name, param);
    else
        other_word(name, param);
}

void Parser::text_word(std::string_view name, std::optional<std::int32_t> param) {
    if (name == "uc") {
        // The count belongs to the group and is restored when the group closes. A missing or
        // negative number means no fallback to skip.
        group_.skip = param && *param >= 0 ? static_cast<std::uint32_t>(*param) : 0;
    } else if (name == "u") {
        if (param) unicode(*param);
    } else if (name == "f") {
        group_.font = param;
    }
}

void Parser::unicode(std::int32_t value) {
    // Set before the value is examined, so the fallback is skipped even when the escape yields no
    // character.
    pending_skip_ = group_.skip;
    std::int64_t v = value;
    // The parameter is a signed 16-bit number, so units from 0x8000 up are written as negatives:
    // -10179 stands for 55357, which is 0xD83D. What is still outside 16 bits afterwards is
    // ignored.
    if (v < 0) v += 65536;
    if (v < 0 || v > 65535) return;
    const auto unit = static_cast<std::uint16_t>(v);
    const auto high = high_surrogate_;
    high_surrogate_.reset();
    std::string s;
    if (high && unit >= 0xDC00 && unit <= 0xDFFF) {
        append_char(s, 0x10000 + ((static_cast<char32_t>(*high) - 0xD800) << 10) + (unit - 0xDC00));
        route(s);
        return;
    }
    // The first half of a pair is no character by itself; it waits for the next escape. A second
    // half with nothing waiting is dropped, since neither can be written as valid UTF-8.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        high_surrogate_ = unit;
        return;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) return;
    append_char(s, unit);
    route(s);
}

// Handles a control word in flowing text. Character formatting goes to group_ and ends with the
// group; paragraph formatting goes to flow_.state, which braces do not restore; page settings go
// to the parser itself. Destination words call own() and leave the rest to the closing brace.
void Parser::body_word(std::string_view name, std::optional<std::int32_t> param) {
    auto it = words().find(name);
    if (it == words().end()) {
        if (name.starts_with("ul") && name != "ulc") {
            group_.underline = on(param);
            return;
        }
        text_word(name, param);
        return;
    }
    ParagraphState& ps = flow_.state;
    const std::int32_t n = param.value_or(0);
    // Page measures come in twips, twenty to a point: 12240 gives 612 points. A missing or
    // negative number leaves the value as it was.
    auto page_value = [&](float& value) {
        if (param && *param >= 0) value = static_cast<float>(*param) / 20.0f;
    };
    switch (it->second) {
        case W::Bold: group_.bold = on(param); break;
        case W::Italic: group_.italic = on(param); break;
        case W::Strike: group_.strike = on(param); break;
        case W::Hidden: group_.hidden = on(param); break;
        // Capitals win over small capitals wherever both are on.
        case W::AllCaps:
            if (on(param))
                group_.caps = Caps::All;
            else if (group_.caps == Caps::All)
                group_.caps = Caps::None;
            break;
        case W::SmallCaps:
            // Small capitals are taken only when no capitals are on, and switching them off must
            // not touch Caps::All: after "\caps", neither "\scaps" nor "\scaps0" changes anything.
            if (on(param) && group_.caps == Caps::None)
                group_.caps = Caps::Small;
            else if (!on(param) && group_.caps == Caps::Small)
                group_.caps = Caps::None;
            break;
        case W::Underline: group_.underline = on(param); break;
        case W::UnderlineNone: group_.underline = false; break;
        case W::Revised: group_.inserted = on(param); break;
        case W::Deleted: group_.deleted = on(param); break;
        // An index into authors_. It is checked against the size of the table in revision(), when
        // it is used, not here.
        case W::RevAuth:
            group_.insert_author = param && *param >= 0 ? std::optional<std::size_t>(*param) : std::nullopt;
            break;
        case W::RevAuthDel:
            group_.delete_author = param && *param >= 0 ? std::optional<std::size_t>(*param) : std::nullopt;
            break;
        case W::Super: group_.vertical = VerticalAlign::Superscript; break;
        case W::Sub: group_.vertical = VerticalAlign::Subscript; break;
        case W::NoSuperSub: group_.vertical = VerticalAlign::Baseline; break;
        // Measured in half-points; run_style() halves it. Zero, a negative or a missing number
        // returns to no explicit size.
        case W::Fs: group_.size = param && *param > 0 ? param : std::nullopt; break;
        case W::Cf: group_.colour = param && *param >= 0 ? std::optional<std::size_t>(*param) : std::nullopt; break;
        // Entry 0 means no highlight here, whereas for the text colour above 0 is a usable index.
        case W::Cb: group_.highlight = param && *param > 0 ? std::optional<std::size_t>(*param) : std::nullopt; break;
        case W::F: group_.font = param; break;
        // The character formatting is reset field by field because group_ also holds the
        // destination, the link, the skip count and the ownership mark, which have to survive
        // "\plain".
        case W::Plain:
            group_.colour.reset();
            group_.highlight.reset();
            group_.insert_author.reset();
            group_.delete_author.reset();
            group_.size.reset();
            group_.font.reset();
            group_.bold = group_.italic = group_.underline = group_.strike = group_.hidden = false;
            group_.caps = Caps::None;
            group_.inserted = group_.deleted = false;
            group_.vertical = VerticalAlign::Baseline;
            break;
        case W::Uc:
        case W::U: text_word(name, param); break;
        // Replaces the whole paragraph state, so the list marker, label and table flag go as well
        // as indents and alignment.
        case W::Pard: ps = ParagraphState{}; break;
        case W::S: ps.style = param; break;
        case W::Ql: ps.align = Align::Start; break;
        case W::Qc: ps.align = Align::Center; break;
        case W::Qr: ps.align = Align::End; break;
        case W::Qj: ps.align = Align::Justify; break;
        case W::Li: ps.left = n; break;
        case W::Ri: ps.right = n; break;
        case W::Fi: ps.first = n; break;
        // The optional is stored as it is, so that "not given" stays different from 0; the indents
        // above treat a missing number as 0.
        case W::Sb: ps.space_before = param; break;
        case W::Sa: ps.space_after = param; break;
        case W::Sl: ps.line = param; break;
        case W::SlMult: ps.multiple = on(param); break;
        case W::OutlineLevel: ps.outline = param; break;
        case W::Ilvl:
            // Levels run from 0 to 8. A number up to 255 is clamped, so 12 becomes 8, and one
            // outside 0 to 255 leaves the level unset.
            ps.level = param && *param >= 0 && *param < 256 ? std::optional<std::uint8_t>(std::min(*param, 8))
                                                            : std::nullopt;
            break;
        case W::Ls:
            ps.list_item = true;
            ps.list_override = param;
            break;
        case W::Intbl: ps.in_table = true; break;
        case W::Brdrb: ps.border = true; break;
        case W::Par: end_paragraph(); break;
        case W::Sect:
            // Without text there is no paragraph to end; calling end_paragraph() regardless, as
            // "\par" does, would put an empty one before the section end.
            if (!flow_.runs.empty()) end_paragraph();
            break;
        case W::Page:
            // The open paragraph is closed first, so that the break comes after the text that
            // precedes it.
            if (!flow_.runs.empty()) end_paragraph();
            push_block(PageBreak{});
            break;
        // A line break within the paragraph is kept as the character U+2028 in the text, so it
        // does not end the paragraph.
        case W::Line: route("\xE2\x80\xA8"); break;
        case W::Tab: route("\t"); break;
        case W::Emdash: route("\xE2\x80\x94"); break;
        case W::Endash: route("\xE2\x80\x93"); break;
        case W::Bullet: route("\xE2\x80\xA2"); break;
        case W::Lquote: route("\xE2\x80\x98"); break;
        case W::Rquote: route("\xE2\x80\x99"); break;
        case W::Ldblquote: route("\xE2\x80\x9C"); break;
        case W::Rdblquote: route("\xE2\x80\x9D"); break;
        case W::Space: route(" "); break;
        case W::Chpgn: push_atomic(Run::field_run(document::Field::Page)); break;
        case W::Trowd: flow_.table.row_definition(); break;
        case W::Cellx: flow_.table.define_cell(n); break;
        case W::Clmrg: flow_.table.merge_next(); break;
        case W::Cell: end_cell(); break;
        case W::NestCell: nest_cell(); break;
        case W::Row: flow_.table.end_row(); break;
        case W::PaperW:
            page_value(page_width_);
            paper_given_ = true;
            break;
        case W::PaperH:
            page_value(page_height_);
            paper_given_ = true;
            break;
        case W::MargL: page_value(margin_left_); break;
        case W::MargR: page_value(margin_right_); break;
        case W::MargT: page_value(margin_top_); break;
        case W::MargB: page_value(margin_bottom_); break;
        case W::HeaderY: page_value(header_distance_); break;
        case W::FooterY: page_value(footer_distance_); break;
        case W::Landscape: landscape_ = true; break;
        case W::TitlePg: title_page_ = true; break;
        case W::Deff: default_font_ = param; break;
        case W::Ansicpg:
            // An unknown code page leaves the previous encoding in force.
            if (param)
                if (auto e = codepage_encoding(*param)) encoding_ = *e;
            break;
        case W::Mac:
            if (auto e = encoding::canonical("macintosh")) encoding_ = *e;
            break;
        case W::FontTable: own(Destination::FontTable); break;
        case W::ColorTable: own(Destination::ColorTable); break;
        case W::StyleSheet: own(Destination::StyleSheet); break;
        // These five destinations share one buffer, emptied here. The collector kind travels in
        // the group's kind byte and is cast back in token() when the group closes, where
        // finish_collect interprets the text.
        case W::FldInst:
        case W::RevTbl:
        case W::AtnAuthor:
        case W::AtnDate:
        case W::AtnRef: {
            const auto kind = it->second == W::FldInst     ? Collector::FieldInstruction
                              : it->second == W::RevTbl    ? Collector::RevisionTable
                              : it->second == W::AtnAuthor ? Collector::Author
                              : it->second == W::AtnDate   ? Collector::Date
                                                           : Collector::Reference;
            collected_.clear();
            own(Destination::Collect, static_cast<std::uint8_t>(kind));
            break;
        }
        case W::ListText:
            marker_.clear();
            own(Destination::ListText);
            break;
        case W::ListTable: own(Destination::ListTable); break;
        case W::ListOverrideTable: own(Destination::ListOverrideTable); break;
        case W::Pn: own(Destination::ParagraphNumbering); break;
        case W::Field:
            // fields_ has one entry for each open field, so that nested fields keep their own
            // kinds. The entry starts as Other, is changed when the instruction has been read, and
            // is popped when the field group closes.
            own(Destination::Field);
            fields_.push_back(FieldKind::Other);
            break;
        case W::FldRslt:
            // A page number or page count is inserted as a live field when the field closes, so
            // its stored result is skipped; otherwise the number would appear twice. The result of
            // other fields, links included, flows as ordinary text.
            if (!fields_.empty() && fields_.back() != FieldKind::Other) own(Destination::Skip);
            break;
        case W::Pict:
            // Cleared on entry, so that sizes and data of the previous picture do not show up in
            // this one.
            picture_ = Picture{};
            own(Destination::Picture);
            break;
        case W::Object: own(Destination::Object); break;
        case W::NeXTGraphic:
            attachment_name_.clear();
            attachment_width_.reset();
            attachment_height_.reset();
            own(Destination::Attachment);
            break;
        case W::Header: enter_story(StoryKind::Header); break;
        case W::Footer: enter_story(StoryKind::Footer); break;
        case W::HeaderF: enter_story(StoryKind::FirstHeader); break;
        case W::FooterF: enter_story(StoryKind::FirstFooter); break;
        case W::Footnote: enter_story(StoryKind::Footnote); break;
        case W::Annotation: enter_story(StoryKind::Annotation); break;
        case W::Skip: own(Destination::Skip); break;
    }
}

// Handles a control word inside a destination that is not flowing text. Destinations without a
// case, such as a skipped group, ignore the word.
void Parser::other_word(std::string_view name, std::optional<std::int32_t> param) {
    switch (group_.dest) {
        case Destination::FontTable:
            // Starts a new entry of the font table. The words and the name that follow belong to
            // this number until the next "\f".
            if (name == "f" && param) {
                font_name_.clear();
                current_font_ = *param;
            } else if (name == "fcharset" || name == "cpg") {
                if (param) {
                    // "\cpg" names the code page directly, while "\fcharset" goes through the
                    // charset list. The last of them to give a known encoding wins; an unknown one
                    // leaves what was there.
                    auto cp = name == "cpg" ? std::optional<std::int32_t>(*param) : charset_codepage(*param);
                    if (cp)
                        if (auto e = codepage_encoding(*cp)) font_encodings_[current_font_] = std::string(*e);
                }
            } else if (name == "u" || name == "uc") {
                text_word(name, param);
            }
            return;
        case Destination::ColorTable: {
            // A value outside 0 to 255 counts as missing, which route() reads as 0 if another
            // component was given.
            auto component = param && *param >= 0 && *param < 256 ? std::optional<std::uint8_t>(*param) : std::nullopt;
            if (name == "red")
                red_ = component;
            else if (name == "green")
                green_ = component;
            else if (name == "blue")
                blue_ = component;
            return;
        }
        case Destination::StyleSheet:
            if (name == "s")
                current_style_ = param.value_or(0);
            else if (name == "outlinelevel")
                style_outline_ = param;
            else
                text_word(name, param);
            return;
        case Destination::Attachment:
            if (name == "width")
                attachment_width_ = param;
            else if (name == "height")
                attachment_height_ = param;
            else
                text_word(name, param);
            return;
        case Destination::Collect:
        case Destination::ListText:
        case Destination::LevelText:
            text_word(name, param);
            return;
        case Destination::ListTable:
        case Destination::ListOverrideTable: list_word(name, param); return;
        case Destination::Picture:
            // The words describe the data that token() gathers in picture_; finish_picture() uses
            // both once the group has closed.
            if (name == "pngblip")
                picture_.format = Picture::Format::Png;
            else if (name == "jpegblip")
                picture_.format = Picture::Format::Jpeg;
            else if (name == "emfblip")
                picture_.format = Picture::Format::Emf;
            else if (name == "wmetafile")
                picture_.format = Picture::Format::Wmf;
            else if (name == "macpict" || name == "pmmetafile" || name == "dibitmap" || name == "wbitmap")
                picture_.format = Picture::Format::Other;
            else if (name == "picw")
                picture_.width = param;
            else if (name == "pich")
                picture_.height = param;
            else if (name == "picwgoal")
                picture_.goal_width = param;
            else if (name == "pichgoal")
                picture_.goal_height = param;
            else if (name == "picscalex")
                picture_.scale_x = param;
            else if (name == "picscaley")
                picture_.scale_y = param;
            return;
        // Older numbering, where the list properties are written out in the paragraph. They go
        // straight into the paragraph state, so nothing is left to do when the group closes.
        case Destination::ParagraphNumbering: {
            ParagraphState& ps = flow_.state;
            if (name == "pnlvlblt") {
                ps.list_item = true;
                ps.numbering = ListKind::Bullet;
            } else if (name == "pnlvlbody") {
                ps.list_item = true;
                ps.numbering = ListKind::Numbered;
            } else if (name == "pnlvl") {
                ps.list_item = true;
                // This word says that there is a list but not of which kind, so an earlier choice
                // of bullet or number stands.
                if (!ps.numbering) ps.numbering = ListKind::Numbered;
                if (!ps.level && param) {
                    // These levels count from 1 and ours from 0: "\pnlvl3" gives 2, and "\pnlvl12"
                    // is clamped from 11 to 8. A level already set by "\ilvl" is kept. The
                    // subtraction is done in 64 bits because the smallest 32-bit number less 1
                    // would overflow.
                    const std::int64_t l = std::int64_t{*param} - 1;
                    if (l >= 0 && l <= 255) ps.level = static_cast<std::uint8_t>(std::min<std::int64_t>(l, 8));
                }
            } else if (name == "pndec" || name == "pnucltr" || name == "pnlcltr" || name == "pnucrm" ||
                       name == "pnlcrm") {
                // A number format makes the paragraph numbered unless it was declared a bullet
                // before.
                if (ps.numbering != ListKind::Bullet) ps.numbering = ListKind::Numbered;
            } else if (is_skip_word(name)) {
                own(Destination::Skip);
            }
            return;
        }
        default:
            return;
    }
}

// --- text

std::string Parser::decode(std::string_view bytes, std::string_view name) {
    // Sign matters here: the bytes are compared as unsigned char because plain char may be signed,
    // which would make 0xE9 negative and let it pass for ASCII.
    bool ascii = true;
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    // Every code page we read agrees with ASCII below 0x80.
    if (ascii) return std::string(bytes);
    if (!encoding::is_single_byte(name)) return encoding::decode(bytes, name);
    auto it = byte_tables_.find(name);
    if (it == byte_tables_.end()) {
        std::array<std::string, 256> table;
        std::string all;
        // Decoding the 256 bytes one at a time is right only because in a single-byte encoding a
        // byte does not depend on its neighbours.
        for (int b = 0; b < 256; ++b) table[b] = encoding::decode(std::string(1, static_cast<char>(b)), name);
        it = byte_tables_.emplace(std::string(name), std::move(table)).first;
    }
    std::string out;
    // A guess at the size; longer results merely make the string grow.
    out.reserve(bytes.size() * 2);
    for (char c : bytes) out += it->second[static_cast<unsigned char>(c)];
    return out;
}

// Decodes the bytes gathered in pending_ and hands them to route(). token() calls it before acting
// on anything but text, so the font and destination in group_ are still those the bytes were read
// under.
void Parser::flush() {
    if (pending_.empty()) return;
    std::string bytes = std::move(pending_);
    pending_.clear();
    std::string_view name = encoding_;
    // The group's font decides the encoding, or the default font if none was chosen. If that font
    // has no known encoding of its own, the document's code page applies.
    const auto font = group_.font ? group_.font : default_font_;
    if (font) {
        auto it = font_encodings_.find(*font);
        if (it != font_encodings_.end()) name = it->second;
    }
    route(decode(bytes, name));
}

// Translates the numbers in group_ into a style, looking them up in the font and colour tables
// when text arrives. An index with no entry leaves that property unset instead of failing.
RunStyle Parser::run_style() const {
    RunStyle s;
    if (group_.size) s.size = static_cast<float>(*group_.size) / 2.0f;
    if (group_.font) {
        auto it = fonts_.find(*group_.font);
        if (it != fonts_.end()) s.font = it->second;
    }
    s.link = group_.link;
    // The entry itself may be empty, which is how route() stores a colour with no components; the
    // text then has no colour of its own.
    if (group_.colour && *group_.colour < colours_.size()) s.color = colours_[*group_.colour];
    if (group_.highlight && *group_.highlight < colours_.size()) s.highlight = colours_[*group_.highlight];
    s.bold = group_.bold;
    s.italic = group_.italic;
    s.underline = group_.underline;
    s.strike = group_.strike;
    s.hidden = group_.hidden;
    s.caps = group_.caps;
    s.vertical = group_.vertical;
    return s;
}

std::optional<Revision> Parser::revision() const {
    auto author = [&](std::optional<std::size_t> index) -> std::optional<Symbol> {
        if (index && *index < authors_.size()) return authors_[*index];
        return std::nullopt;
    };
    // Deletion wins when text is marked both inserted and deleted. If the deletion names no
    // author, the author of the insertion is used.
    if (group_.deleted)
        return Revision{RevisionKind::Delete, author(group_.delete_author ? group_.delete_author : group_.insert_author)};
    if (group_.inserted) return Revision{RevisionKind::Insert, author(group_.insert_author)};
    return std::nullopt;
}

void Parser::route(std::string_view text) {
    switch (group_.dest) {
        case Destination::Body:
        case Destination::Field:
        case Destination::Story: {
            std::string kept;
            kept.reserve(text.size());
            for (std::size_t at = 0; at < text.size();) {
                std::size_t len = 1;
                const char32_t c = chars::decode(text, at, &len);
                // Control characters are dropped except the tab: those below 0x20 and the range
                // 0x7F to 0x9F. Going by code point rather than by byte keeps the second bytes of
                // longer UTF-8 sequences intact.
                if (c == '\t' || (c >= 0x20 && !(c >= 0x7F && c <= 0x9F))) kept.append(text, at, len);
                at += len;
            }
            if (kept.empty()) return;
            std::string_view rest = kept;
            if (drop_placeholder_) {
                // The flag is spent on the first text that arrives, whether or not it begins with
                // a placeholder, so the same character further on stays as text.
                drop_placeholder_ = false;
                if (rest.starts_with(chars::kObject))
                    rest.remove_prefix(chars::kObject.size());
                else if (rest.starts_with("\xC2\xAC"))
                    rest.remove_prefix(2);
                if (rest.empty()) return;
            }
            html::push_revised(flow_.runs, rest, run_style(), revision());
            return;
        }
        case Destination::FontTable:
            // A semicolon ends a font's name. The name may arrive in several pieces, so it is
            // built up in font_name_.
            for (char c : text) {
                if (c == ';')
                    push_font();
                else
                    font_name_ += c;
            }
            return;
        case Destination::ColorTable:
            for (char c : text) {
                // Each semicolon adds exactly one entry, even an empty one, because colours are
                // referred to by position. For ";\red255;" entry 0 is empty and entry 1 is (255,
                // 0, 0); dropping the first would shift the rest.
                if (c != ';') continue;
                if (!red_ && !green_ && !blue_)
                    colours_.push_back(std::nullopt);
                else
                    colours_.push_back(Rgb{red_.value_or(0), green_.value_or(0), blue_.value_or(0)});
                // Reset for the next entry, so that components do not carry over.
                red_.reset();
                green_.reset();
                blue_.reset();
            }
            return;
        case Destination::StyleSheet:
            for (char c : text) {
                if (c == ';') {
                    // The style is stored at the semicolon, with its number and outline level read
                    // before the name. The fields are then cleared, so an entry that gives no
                    // number counts as style 0.
                    styles_[current_style_] = StyleDef{style_name_, style_outline_};
                    style_name_.clear();
                    current_style_ = 0;
                    style_outline_.reset();
                } else {
                    style_name_ += c;
                }
            }
            return;
        case Destination::Collect: collected_ += text; return;
        case Destination::ListText: marker_ += text; return;
        case Destination::LevelText:
            // Control characters are kept here, unlike in flowing text, since finish_level_text
            // reads the leading one as a count. The text is capped at 256 characters.
            for (std::size_t at = 0; at < text.size() && level_text_.size() < 256;) {
                std::size_t len = 1;
                level_text_ += chars::decode(text, at, &len);
                at += len;
            }
            return;
        case Destination::Attachment: attachment_name_ += text; return;
        default: return;
    }
}

// --- the list table

void Parser::list_word(std::string_view name, std::optional<std::int32_t> param) {
    // The list table and the override table share most of their words, so the table decides where
    // a value goes. Groups reset their scratch record on entry, and token() stores it when they
    // close.
    const bool table = group_.dest == Destination::ListTable;
    // Kinds of group: 1 a list (or an override), 2 a level of it (an override's "\lfolevel"),
    // 3 a level an override formats its own way.
    if (name == "leveltext") {
        level_text_.clear();
        own(Destination::LevelText);
    } else if (name == "levelnumbers" || name == "listname" || name == "liststylename") {
        own(Destination::Skip);
    } else if (table && name == "list") {
        list_read_ = ListDef{};
        list_id_.reset();
        own(Destination::ListTable, 1);
    } else if (table && name == "listlevel") {
        level_read_ = ListLevelDef{};
        own(Destination::ListTable, 2);
    } else if (!table && name == "listoverride") {
        override_read_ = ListOverride{};
        override_ls_.reset();
        own(Destination::ListOverrideTable, 1);
    } else if (!table && name == "lfolevel") {
        // level_read_ is also the scratch for levels of the list table, so it is cleared before an
        // override uses it.
        level_read_ = ListLevelDef{};
        lfo_format_ = lfo_start_ = false;
        own(Destination::ListOverrideTable, 2);
    } else if (!table && name == "listlevel") {
        // Kind 3 has no step of its own on closing: the values stay in level_read_ until the
        // surrounding "\lfolevel" closes and copies them.
        lfo_format_ = true;
        own(Destination::ListOverrideTable, 3);
    } else if (name == "listid") {
        if (param) {
            if (table)
                list_id_ = *param;
            else
                override_read_.list = *param;
        }
    } else if (!table && name == "ls") {
        override_ls_ = param;
    } else if (name == "levelnfc" || name == "levelnfcn") {
        if (param) level_read_.nfc = *param;
    } else if (name == "levelstartat") {
        if (param) level_read_.start = *param;
        // A start number directly in "\lfolevel" overrides the start. Inside the nested level it
        // is part of the format and does not set the flag.
        if (!table && group_.kind == 2) lfo_start_ = true;
    } else if (name == "listoverridestartat") {
        // This word only announces a new start; the number itself comes from "\levelstartat".
        lfo_start_ = true;
    } else if (name == "levellegal") {
        level_read_.legal = on(param);
    }
}

// Reduces the collected text to the level's template. For the characters 2, 0, "." and ";" the
// count is 2, so 0 and "." are kept and the semicolon goes.
void Parser::finish_level_text() {
    std::u32string text = std::move(level_text_);
    level_text_.clear();
    // The count of characters first, then the text; some writers leave the count out.
    if (!text.empty() && text.front() < 0x20) {
        const std::size_t count = text.front();
        // Starting at 1 is valid because the text is not empty, and substr cuts a count that is
        // too large.
        text = text.substr(1, count);
    } else if (const std::size_t semi = text.find(U';'); semi != std::u32string::npos) {
        text.resize(semi);
    }
    level_read_.text = std::move(text);
}

void Parser::push_font() {
    const std::string_view name = trim_ws(font_name_);
    // An empty name does not overwrite an earlier one, which makes the extra call at the end of
    // the font table harmless.
    if (!name.empty()) fonts_.insert_or_assign(current_font_, Symbol::intern(name));
    font_name_.clear();
}

// Interprets the text of a collecting group. It runs after the parent group has been restored, so
// group_ is the group that contains the collected one.
void Parser::finish_collect(Collector kind) {
    std::string text = std::move(collected_);
    collected_.clear();
    switch (kind) {
        case Collector::FieldInstruction: {
            std::string_view rest = trim_ws(text);
            std::size_t n = 0;
            while (n < rest.size() && rest[n] != ' ' && rest[n] != '\t' && rest[n] != '\n' && rest[n] != '\r') ++n;
            std::string word(rest.substr(0, n));
            // Field names are compared in upper case, so "page" works like "PAGE".
            for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            rest = rest.substr(n);
            if (word == "PAGE") {
                // Recorded for the innermost open field; the result group that follows is then
                // skipped, and the closing brace inserts the field run.
                if (!fields_.empty()) fields_.back() = FieldKind::PageNumber;
            } else if (word == "NUMPAGES") {
                if (!fields_.empty()) fields_.back() = FieldKind::PageCount;
            } else if (word == "HYPERLINK") {
                rest = trim_ws(rest);
                bool local = false;
                // With this switch the target is a place in the document: HYPERLINK \l "top" gives
                // the link "#top".
                if (rest.starts_with("\\l")) {
                    local = true;
                    rest = trim_ws(rest.substr(2));
                }
                std::string_view target;
                if (rest.starts_with('"')) {
                    while (rest.starts_with('"')) rest.remove_prefix(1);
                    // If the closing quote is missing, find gives npos and the rest of the text
                    // becomes the target.
                    target = rest.substr(0, rest.find('"'));
                } else {
                    std::size_t m = 0;
                    while (m < rest.size() && rest[m] != ' ' && rest[m] != '\t' && rest[m] != '\n' && rest[m] != '\r') ++m;
                    target = rest.substr(0, m);
                }
                // The link is set on the field group itself. The result group opened next inherits
                // it and so do its runs, and it ends with the field.
                if (!target.empty() && group_.dest == Destination::Field)
                    group_.link = Symbol::intern(local ? "#" + std::string(target) : std::string(target));
            }
            return;
        }
        case Collector::RevisionTable: {
            std::vector<std::string_view> pieces;
            std::string_view all = text;
            while (true) {
                const std::size_t semi = all.find(';');
                pieces.push_back(trim_ws(all.substr(0, semi)));
                if (semi == std::string_view::npos) break;
                all = all.substr(semi + 1);
            }
            // Revision words refer to authors by position, so "Unknown" takes a slot without a
            // name instead of being left out. A leading empty piece is the exception and takes
            // none.
            authors_.clear();
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                if (i == 0 && pieces[i].empty()) continue;
                if (pieces[i] == "Unknown")
                    authors_.push_back(std::nullopt);
                else
                    authors_.push_back(Symbol::intern(pieces[i]));
            }
            return;
        }
        case Collector::Author: comment_author_ = std::string(trim_ws(text)); return;
        case Collector::Reference: comment_reference_ = std::string(trim_ws(text)); return;
        case Collector::Date: {
            const std::string_view t = trim_ws(text);
            // A number is unpacked as a packed date. Zero for day or month means that it holds no
            // full date, so 670, which decodes to a time alone, is kept as the text "670", as is
            // anything that is not a number.
            if (auto v = parse_i64(t)) {
                const DateTime d = decode_dttm(*v);
                if (d.day > 0 && d.month > 0) {
                    comment_date_ = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:00Z", d.year, d.month, d.day, d.hour, d.minute);
                    return;
                }
            }
            comment_date_ = std::string(t);
            return;
        }
    }
}

}  // namespace ovisto::document::rtf
