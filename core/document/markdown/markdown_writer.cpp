// The document model to Markdown that our reader reads back into the same structure where
// Markdown can say it; fonts, colours, alignment, page setup and the like have no form here.
// Characters Markdown would read as syntax are escaped.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "core/base/limits.hpp"
#include "core/document/chars.hpp"
#include "core/document/html/html.hpp"
#include "core/document/markdown/markdown.hpp"

namespace ovisto::document::markdown {

namespace {

// Turns a document into Markdown text in two layers. write() walks the blocks, turns them into
// chunks of finished text and joins these with one or two newlines, then adds the notes at the
// end. Inline content goes through write_inline() to an InlineWriter, which flattens the runs into
// one string of code points so that escaping can look across run borders. Table cells take the
// same path, but are first cut at line breaks. List numbers depend on the blocks being visited in
// document order, because the counters are carried from one item to the next.
constexpr char32_t kLineBreakChar = 0x2028;

// What ends a line in a text that other readers brought in; inside a table cell each one
// would end the table row.
bool is_line_end(char32_t c) {
    return c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x85 || c == kLineBreakChar || c == 0x2029;
}

// The style markers in the order they are opened.
enum class Flag : std::uint8_t { Strike = 0, Bold = 1, Italic = 2, Underline = 3, Super = 4, Sub = 5 };
// Both arrays are indexed by the numeric value of Flag, so their order must match the enum.
// text_run() also loops over the values 0 to 5, so a new flag needs an entry here, a case in has()
// and a higher loop bound.
constexpr std::string_view kOpen[] = {"~~", "**", "*", "<u>", "<sup>", "<sub>"};
constexpr std::string_view kClose[] = {"~~", "**", "*", "</u>", "</sup>", "</sub>"};

bool has(const RunStyle& s, Flag f) {
    switch (f) {
        case Flag::Strike: return s.strike;
        case Flag::Bold: return s.bold;
        case Flag::Italic: return s.italic;
        case Flag::Underline: return s.underline;
        case Flag::Super: return s.vertical == VerticalAlign::Superscript;
        case Flag::Sub: return s.vertical == VerticalAlign::Subscript;
    }
    return false;
}

// A link address as Markdown reads it back: one that holds white space, parentheses or angle
// brackets goes between angle brackets (with the brackets themselves percent-encoded).
std::string link_target(std::string_view url) {
    const bool plain = std::none_of(url.begin(), url.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '(' || c == ')' || c == '<' || c == '>';
    });
    // An empty address also takes the bracketed form and comes out as "<>". Line breaks are
    // percent-encoded below because a bracketed destination cannot span lines, while spaces and
    // parentheses may stay as they are.
    if (plain && !url.empty()) return std::string(url);
    std::string out = "<";
    for (char c : url) {
        if (c == '<')
            out += "%3C";
        else if (c == '>')
            out += "%3E";
        else if (c == '\n')
            out += "%0A";
        else if (c == '\r')
            out += "%0D";
        else
            out += c;
    }
    out += '>';
    return out;
}

// Writes the runs of one paragraph in order. Two pieces of state carry over between runs, the open
// style markers and the open link. A link is the outer layer: markers are closed before a link
// starts or ends, so they never straddle its brackets.
class InlineWriter {
public:
    InlineWriter(const Paragraph& p, const std::vector<Image>& images, std::string_view prefix, bool table)
        : paragraph_(p), images_(images), prefix_(prefix), table_(table) {
        for (const Run& r : p.runs) {
            // Run i covers chars_[starts_[i]] up to but not including chars_[starts_[i + 1]]. The
            // extra entry after the loop gives the last run an end too: runs "ab" and "c" give 0,
            // 2, 3.
            starts_.push_back(chars_.size());
            chars_ += chars::to_u32(r.text.str());
        }
        starts_.push_back(chars_.size());
    }

    std::string write();

private:
    void close_markers(std::size_t from = 0) {
        // Pops from the back, so the marker opened last is closed first and the nesting stays
        // correct. With the default of 0 everything is closed.
        while (open_.size() > from) {
            out_ += kClose[static_cast<int>(open_.back())];
            open_.pop_back();
        }
    }
    void close_link() {
        if (!link_) return;
        out_ += "](";
        // The address is written only here, after the link text, which is why link_ has to keep
        // the link until it ends.
        out_ += link_target(link_->name());
        out_ += ')';
        link_.reset();
    }
    void text_run(std::size_t index);
    // Closes the open markers from the first that `s` does not have.
    void close_unlike(const RunStyle& s);
    // How many characters the run and those after it keep `flag` (and the run's link).
    std::size_t extent(std::size_t index, Flag flag) const;
    void character(std::size_t j, std::size_t run_start, std::size_t run_end);
    // True at the start of the paragraph and after a line break character, the two places where
    // block syntax such as "#" or "- " could be recognised.
    bool line_start(std::size_t j) const { return j == 0 || chars_[j - 1] == kLineBreakChar; }

    // The paragraph, images and prefix are held by reference or view, not copied, so they must
    // outlive the writer. The callers here use the writer within a single expression, which also
    // keeps temporaries alive long enough.
    const Paragraph& paragraph_;
    const std::vector<Image>& images_;
    std::string_view prefix_;
    bool table_;
    std::u32string chars_;
    std::vector<std::size_t> starts_;
    std::string out_;
    // A stack with the outermost marker first; text_run() does not open a flag that is already in
    // it.
    std::vector<Flag> open_;
    // Set while a "[" has been written whose "](...)" is still to come.
    std::optional<Symbol> link_;
};

void InlineWriter::character(std::size_t j, std::size_t run_start, std::size_t run_end) {
    const char32_t c = chars_[j];
    if (c == chars::kObjectChar) return;
    if (table_ && is_line_end(c)) {
        // CR LF is one break
        if (!(c == '\r' && j + 1 < chars_.size() && chars_[j + 1] == '\n')) out_ += "<br>";
        return;
    }
    if (c == kLineBreakChar) {
        {
            // A backslash before the newline is a hard break. The prefix then keeps the new line
            // inside its quote, list item or note, for example "> " in a quote.
            out_ += "\\\n";
            out_ += prefix_;
        }
        return;
    }
    if (chars::is_white_space(c)) {
        const bool last = j + 1 == chars_.size();
        const bool before_break = !last && (chars_[j + 1] == kLineBreakChar || (table_ && is_line_end(chars_[j + 1])));
        // White space at the edge of the given range while a marker is open could sit right beside
        // a delimiter and stop it from working.
        const bool edge = !open_.empty() && (j == run_start || j + 1 == run_end);
        if (last || before_break || edge || (!table_ && line_start(j))) {
            // Markdown drops or reinterprets plain white space in these places, so it is written
            // as a numeric reference: a space becomes "&#32;". Elsewhere it stays readable as
            // itself.
            out_ += fmt::format("&#{};", static_cast<std::uint32_t>(c));
        } else {
            chars::append_utf8(out_, c);
        }
        return;
    }
    if (c < 0x80) {
        const char a = static_cast<char>(c);
        // These characters can start inline syntax anywhere in a text, so they are escaped at any
        // position. The two tests below add those that matter only in a table or at the start of a
        // line.
        bool escape = std::string_view("\\*_~`[]<>&").find(a) != std::string_view::npos;
        if (table_ && a == '|') escape = true;
        if (!table_ && line_start(j) && std::string_view("#-+=>|").find(a) != std::string_view::npos) escape = true;
        // Digits followed by "." or ")" at the start of a line would begin a numbered list. The
        // loop walks back over the digits: in "12. x" it goes from 2 to 0, which is a line start,
        // so "12\. x" is written. In "v12." it stops after the "v" and nothing is escaped.
        if (!table_ && (a == '.' || a == ')') && j > 0 && chars_[j - 1] >= '0' && chars_[j - 1] <= '9') {
            std::size_t k = j;
            while (k > 0 && chars_[k - 1] >= '0' && chars_[k - 1] <= '9') --k;
            if (line_start(k)) escape = true;
        }
        if (escape) out_ += '\\';
        out_ += a;
        return;
    }
    chars::append_utf8(out_, c);
}

void InlineWriter::text_run(std::size_t index) {
    const Run& run = paragraph_.runs[index];
    const RunStyle& s = run.style;
    // On any change of link the markers go first and the link second, since the markers were
    // opened inside its brackets. The styles that still apply are opened again further down,
    // inside the new link or after the old one.
    if (s.link != link_) {
        if (s.link || link_) {
            close_markers();
            close_link();
        }
        if (s.link) {
            out_ += '[';
            link_ = s.link;
        }
    }
    // Must come before the new markers are chosen: closing an outer marker also closes inner ones
    // that this run still needs, and these have to be missing from open_ to be opened again.
    close_unlike(s);
    // White space at either end goes outside the markers: a delimiter beside a space opens or
    // closes nothing in CommonMark.
    std::size_t begin = starts_[index], end = starts_[index + 1];
    // The full range is kept, since begin and end shrink to the part without outer white space.
    // Line break characters are not trimmed off and stay in the middle part.
    const std::size_t first = begin, last = end;
    while (begin < end && chars::is_white_space(chars_[begin]) && chars_[begin] != kLineBreakChar) ++begin;
    while (end > begin && chars::is_white_space(chars_[end - 1]) && chars_[end - 1] != kLineBreakChar) --end;
    if (begin == end) {
        // Only white space: no marker of its own.
        for (std::size_t j = first; j < last; ++j) character(j, first, last);
        return;
    }
    for (std::size_t j = first; j < begin; ++j) character(j, first, last);
    // What lasts longer opens first, so that it closes last and no closing marker meets an
    // opening one (as "***" then "*" would).
    std::vector<std::pair<std::size_t, int>> opening;
    for (int f = 0; f < 6; ++f) {
        const Flag flag = static_cast<Flag>(f);
        if (has(s, flag) && std::find(open_.begin(), open_.end(), flag) == open_.end())
            opening.emplace_back(extent(index, flag), f);
    }
    // Flags of equal length keep the enum order thanks to the stable sort. For "ab" in bold italic
    // followed by "cde" in bold, bold lasts 5 and italic 2, giving "***ab*cde**".
    std::stable_sort(opening.begin(), opening.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [length, f] : opening) {
        out_ += kOpen[f];
        open_.push_back(static_cast<Flag>(f));
    }
    for (std::size_t j = begin; j < end; ++j) character(j, begin, end);
    if (end < last) {
        // The markers the next run ends close before the trailing space.
        const Run* next = index + 1 < paragraph_.runs.size() ? &paragraph_.runs[index + 1] : nullptr;
        // Bold "a " before plain "b" closes bold first and gives "**a** b". If "b" is bold too,
        // the marker stays open and the space is written as a reference: "**a&#32;b**".
        if (next && next->is_text_run() && next->style.link == link_)
            close_unlike(next->style);
        else
            close_markers();
        for (std::size_t j = end; j < last; ++j) character(j, end, last);
    }
}

void InlineWriter::close_unlike(const RunStyle& s) {
    for (std::size_t k = 0; k < open_.size(); ++k) {
        if (!has(s, open_[k])) {
            // Closes from the first unwanted marker inwards, including inner ones that `s` does
            // have, because nesting does not allow an outer one to close alone. With bold and then
            // italic open and only italic wanted, both close and text_run() opens italic again.
            close_markers(k);
            break;
        }
    }
}

// The length is counted in code points and used only to compare flags in text_run(). It stops
// where write() or text_run() would close the markers anyway: at an image, a native run, another
// link or a run without the flag. Other non-text runs are stepped over, as write() leaves markers
// open across them.
std::size_t InlineWriter::extent(std::size_t index, Flag flag) const {
    std::size_t n = 0;
    for (std::size_t i = index; i < paragraph_.runs.size(); ++i) {
        const Run& r = paragraph_.runs[i];
        if (r.image || r.native) break;
        if (!r.is_text_run()) continue;
        if (!has(r.style, flag) || r.style.link != paragraph_.runs[index].style.link) break;
        n += starts_[i + 1] - starts_[i];
    }
    return n;
}

std::string InlineWriter::write() {
    for (std::size_t i = 0; i < paragraph_.runs.size(); ++i) {
        const Run& run = paragraph_.runs[i];
        if (run.image) {
            close_markers();
            close_link();
            // An index beyond the image list writes nothing, but the markers and link have been
            // closed by then.
            if (*run.image < images_.size()) out_ += fmt::format("![]({})", html::data_uri(images_[*run.image]));
        } else if (run.note) {
            // Note indexes count from 0 and labels from 1. write() labels the note texts the same
            // way, so both places must change together.
            out_ += fmt::format("[^{}]", *run.note + 1);
        } else if (run.native) {
            close_markers();
            close_link();
            if (run.native->format == DocFormat::Markdown) {
                out_ += run.native->markup;
            } else {
                static const std::vector<Image> kNoImages;
                // Native content of another format falls back to its plain text, escaped by a
                // nested writer. It gets the same table setting, so line breaks in it cannot end a
                // table row.
                out_ += InlineWriter(Paragraph::plain(run.native->text), kNoImages, {}, table_).write();
            }
        } else if (run.field || run.comment) {
            // no Markdown form
        } else {
            text_run(i);
        }
    }
    close_markers();
    close_link();
    // The text is moved out of the member, so write() can be used only once per writer.
    return std::move(out_);
}

struct Chunk {
    std::string text;
    // Tells write() that this chunk may follow another list chunk without a blank line.
    bool list = false;
};

struct Numbering {
    ListKind kind;
    // The number last given out at this level; 0 means none yet, so the first item gets 1.
    std::uint32_t counter;
};

// A cell paragraph cut at its line breaks. Each piece is written on its own and "<br>" goes
// between them, so no emphasis spans a break: the reader cuts a cell at every "<br>".
std::vector<Paragraph> cut_at_breaks(const Paragraph& p) {
    // Starts with one piece, so back() is valid and an empty paragraph still yields a piece.
    std::vector<Paragraph> pieces(1);
    pieces[0].style = p.style;
    for (const Run& run : p.runs) {
        if (!run.is_text_run()) {
            pieces.back().runs.push_back(run);
            continue;
        }
        const std::string& t = run.text.str();
        std::size_t from = 0;
        auto flush = [&](std::size_t to) {
            // Empty parts add no run, but the piece itself remains. "a\n\nb" gives three pieces
            // with an empty one in the middle, which the table writes as "a<br><br>b".
            if (to == from) return;
            Run part = run;
            part.text = t.substr(from, to - from);
            pieces.back().runs.push_back(std::move(part));
        };
        for (std::size_t at = 0; at < t.size();) {
            std::size_t len = 1;
            const char32_t c = chars::decode(t, at, &len);
            if (!is_line_end(c)) {
                at += len;
                continue;
            }
            flush(at);
            // CR LF is taken as one break by skipping both bytes; otherwise it would yield an
            // extra empty piece.
            if (c == '\r' && at + 1 < t.size() && t[at + 1] == '\n') ++len;
            at += len;
            from = at;
            pieces.emplace_back().style = p.style;
        }
        flush(t.size());
    }
    return pieces;
}

// The alignment every paragraph of the column's cells shares; the start when they differ.
Align column_align(const Table& t, std::size_t column) {
    std::optional<Align> shared;
    for (const Row& r : t.rows) {
        // Rows may be shorter than the table is wide; a row without this cell has no say in the
        // alignment.
        if (column >= r.cells.size()) continue;
        for (const Paragraph& p : r.cells[column].paragraphs) {
            if (shared && *shared != p.style.align) return Align::Start;
            shared = p.style.align;
        }
    }
    return shared.value_or(Align::Start);
}

std::string table_chunk(const Table& t, const std::vector<Image>& images) {
    std::size_t columns = 0;
    for (const Row& r : t.rows) {
        std::size_t sum = 0;
        // A span read from a file may claim any number of columns: the grid stops at the cap.
        for (const Cell& c : r.cells)
            sum = std::min<std::size_t>(sum + std::min<std::size_t>(c.effective_span(), limits::kOdtMaxTableColumns),
                                        limits::kOdtMaxTableColumns);
        // The width is that of the widest row with spans counted. Shorter rows are filled with
        // empty cells, so a lone cell "a" spanning three columns becomes "| a |  |  |".
        columns = std::max(columns, sum);
    }
    std::string out;
    for (std::size_t ri = 0; ri < t.rows.size(); ++ri) {
        const Row& row = t.rows[ri];
        out += '|';
        for (std::size_t ci = 0; ci < columns; ++ci) {
            std::string text;
            if (ci < row.cells.size()) {
                const auto& ps = row.cells[ci].paragraphs;
                bool first = true;
                for (const Paragraph& p : ps) {
                    for (const Paragraph& piece : cut_at_breaks(p)) {
                        // Paragraphs and the pieces within them are separated in the same way,
                        // since a cell has to stay on one line.
                        if (!first) text += "<br>";
                        first = false;
                        text += write_inline(piece, images, {}, true);
                    }
                }
            }
            out += fmt::format(" {} |", text);
        }
        out += '\n';
        // A Markdown table needs a delimiter row after its header, so the first row always serves
        // as the header. The delimiter row also carries the column alignment.
        if (ri == 0) {
            out += '|';
            for (std::size_t ci = 0; ci < columns; ++ci) {
                const Align a = column_align(t, ci);
                out += a == Align::Center ? " :---: |" : a == Align::End ? " ---: |" : " --- |";
            }
            out += '\n';
        }
    }
    // The last newline is dropped because write() puts the separators between chunks itself.
    if (!out.empty()) out.pop_back();
    return out;
}

}  // namespace

std::string write_inline(const Paragraph& paragraph, const std::vector<Image>& images, std::string_view prefix,
                         bool table) {
    return InlineWriter(paragraph, images, prefix, table).write();
}

// Nothing is escaped here, as text inside a fence is taken literally. The bytes are copied
// unchanged, except that line break characters become newlines and object characters are dropped.
std::string code_line(const std::vector<Run>& runs) {
    std::string out;
    for (const Run& r : runs) {
        const std::string& t = r.text.str();
        for (std::size_t at = 0; at < t.size();) {
            std::size_t len = 1;
            const char32_t c = chars::decode(t, at, &len);
            if (c == kLineBreakChar)
                out += '\n';
            else if (c != chars::kObjectChar)
                out.append(t, at, len);
            at += len;
        }
    }
    return out;
}

std::vector<std::string> write_note(const Note& note, const std::vector<Image>& images) {
    std::vector<std::string> out;
    // Four spaces keep a line that follows a hard break inside the footnote.
    for (const Paragraph& p : note.paragraphs) out.push_back(write_inline(p, images, "    ", false));
    return out;
}

std::string write(const Document& document) {
    std::vector<Chunk> chunks;
    std::vector<Numbering> numbering;
    const auto& blocks = document.blocks;
    for (std::size_t bi = 0; bi < blocks.size(); ++bi) {
        const Block& block = blocks[bi];
        const Paragraph* p = as_paragraph(block);
        // Any block that is not a list paragraph ends the list, so the next numbered item starts
        // at 1 again.
        if (!p || !p->style.list) numbering.clear();
        if (p && p->style.role.is(Role::Tag::Code)) {
            std::vector<std::string> lines;
            const bool list = p->style.list.has_value();
            // Neighbouring code paragraphs are gathered into one fence, one paragraph after
            // another. The loop stops on the first block that does not belong, and the step back
            // below lets the outer loop's increment land on that block.
            for (; bi < blocks.size(); ++bi) {
                const Paragraph* q = as_paragraph(blocks[bi]);
                if (!q || !q->style.role.is(Role::Tag::Code)) break;
                lines.push_back(code_line(q->runs));
            }
            --bi;
            // A line that would close a backtick fence early is kept by fencing with tildes.
            bool ticks = false, tildes = false;
            for (const std::string& l : lines) {
                std::size_t at = 0;
                while (at < l.size() && (l[at] == ' ' || l[at] == '\t')) ++at;
                // compare() cuts the length to what is left of the line, and `at` never exceeds
                // the size, so short or blank lines do not match and do not throw.
                ticks = ticks || l.compare(at, 3, "```") == 0;
                tildes = tildes || l.compare(at, 3, "~~~") == 0;
            }
            const std::string_view fence = ticks && !tildes ? "~~~" : "```";
            std::string text(fence);
            text += '\n';
            for (std::size_t k = 0; k < lines.size(); ++k) {
                if (k) text += '\n';
                text += lines[k];
            }
            text += '\n';
            text += fence;
            chunks.push_back({std::move(text), list});
            continue;
        }
        if (p) {
            // An empty paragraph writes nothing. In a list it is skipped before the counter is
            // raised, so it uses up no number.
            if (p->runs.empty()) continue;
            const std::string quote = p->style.role.is(Role::Tag::Quote) ? "> " : "";
            if (!p->style.list) {
                std::string marker;
                if (p->style.role.is(Role::Tag::Heading))
                    marker = std::string(p->style.role.level, '#') + " ";
                else if (p->style.role.is(Role::Tag::Title))
                    marker = "# ";
                chunks.push_back({quote + marker + write_inline(*p, document.images, quote, false), false});
                continue;
            }
            const ListItem item = *p->style.list;
            const std::size_t level = item.level;
            // Deeper levels are forgotten on return to a shallower one, and missing levels are
            // added with a counter of 0. Numbered items at levels 0, 1, 1, 0, 1 therefore get 1,
            // 1, 2, 2, 1. Afterwards the size is exactly level + 1, which makes the indexing below
            // valid.
            numbering.resize(std::min(numbering.size(), level + 1));
            while (numbering.size() < level + 1) numbering.push_back({item.kind, 0});
            // A switch between bullets and numbers at the same level starts a new count.
            if (numbering[level].kind != item.kind) numbering[level] = {item.kind, 0};
            const std::uint32_t n = ++numbering[level].counter;
            const std::string indent(4 * level, ' ');
            const std::string marker = item.kind == ListKind::Bullet ? "- " : fmt::format("{}. ", n);
            // Lines after a hard break are indented four spaces more than the marker, so they stay
            // in the item: eight spaces at level 1, after any quote mark.
            const std::string prefix = quote + indent + "    ";
            chunks.push_back({quote + indent + marker + write_inline(*p, document.images, prefix, false), true});
            continue;
        }
        if (const Table* t = as_table(block)) {
            if (!t->rows.empty()) chunks.push_back({table_chunk(*t, document.images), false});
        } else if (std::holds_alternative<PageBreak>(block)) {
            chunks.push_back({"<div style=\"page-break-after: always\"></div>", false});
        } else if (std::holds_alternative<Rule>(block)) {
            chunks.push_back({"---", false});
        } else if (const auto* n = std::get_if<Native>(&block)) {
            if (n->format == DocFormat::Markdown)
                chunks.push_back({n->markup, false});
            else
                chunks.push_back({write_inline(Paragraph::plain(n->text), document.images, {}, false), false});
        }
    }
    for (std::size_t i = 0; i < document.notes.size(); ++i) {
        std::string joined;
        const auto parts = write_note(document.notes[i], document.images);
        for (std::size_t k = 0; k < parts.size(); ++k) {
            // Later paragraphs of a note need a blank line and an indent of four spaces to remain
            // part of it.
            if (k) joined += "\n\n    ";
            joined += parts[k];
        }
        std::string text = fmt::format("[^{}]: {}", i + 1, joined);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.pop_back();
        chunks.push_back({std::move(text), false});
    }
    std::string out;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // List items follow each other without a blank line, which keeps the list tight. All other
        // neighbours need the blank line, or a paragraph would run into the one before it.
        if (i) out += chunks[i - 1].list && chunks[i].list ? "\n" : "\n\n";
        out += chunks[i].text;
    }
    if (!out.empty()) out += '\n';
    return out;
}

}  // namespace ovisto::document::markdown
