// The worksheet part reader: rows, cells, formulas, column widths and default sizes with the
// byte positions worksheet patching splices into.
#include "core/workbook/scan.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <exception>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/base/huge_pages.hpp"
#include "core/base/utf8.hpp"
#include "core/workbook/cell.hpp"
#include "core/workbook/cores.hpp"
#include "core/workbook/xmltext.hpp"

namespace ovisto::workbook::scan {

namespace {

static_assert(std::is_trivially_copyable_v<ScannedCell> && std::is_trivially_destructible_v<ScannedCell>);
static_assert(std::is_trivially_copyable_v<ScannedFormula> && std::is_trivially_destructible_v<ScannedFormula>);

// One block of a store. Past 1 MB a block is whole huge pages where the system offers them:
// a large sheet's scan is tens of megabytes written once, and taking them 4 KB at a time costs
// more than the scan itself on many machines (virtual ones most).
class Slab {
public:
    static constexpr std::size_t kHuge = std::size_t{2} << 20;

    // Past half a huge page a block is mapped on its own, huge-page aligned: a block from the
    // heap is never larger (release_cells relies on it).
    explicit Slab(std::size_t size) {
        if (size > kHuge / 2) {
            size = (size + kHuge - 1) / kHuge * kHuge;
            // Over-map by one huge page, then cut to an aligned range.
            void* raw = ::mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (raw != MAP_FAILED) {
                auto* base = static_cast<char*>(raw);
                const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(base);
                char* aligned = base + ((kHuge - at % kHuge) % kHuge);
                if (aligned != base) ::munmap(base, static_cast<std::size_t>(aligned - base));
                const std::size_t tail = static_cast<std::size_t>(base + size + kHuge - (aligned + size));
                if (tail != 0) ::munmap(aligned + size, tail);
                ::madvise(aligned, size, MADV_HUGEPAGE);
                data_ = aligned;
                size_ = size;
                mapped_ = true;
                return;
            }
        }
        data_ = static_cast<char*>(::operator new(size));
        size_ = size;
    }
    Slab(Slab&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(o.size_), mapped_(o.mapped_) {}
    Slab& operator=(Slab&&) = delete;
    ~Slab() {
        if (!data_) return;
        if (mapped_) {
            ::munmap(data_, size_);
        } else {
            ::operator delete(data_);
        }
    }

    char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
};

// Blocks that double from a few kilobytes, so a small sheet stays small, up to huge pages.
class Slabs {
public:
    // A fresh block of at least `need` bytes.
    Slab& next(std::size_t need) {
        const std::size_t size = std::max(need, next_);
        next_ = std::min(next_ * 2, Slab::kHuge);
        slabs_.emplace_back(size);
        return slabs_.back();
    }

private:
    std::size_t next_ = 16 * 1024;
    std::vector<Slab> slabs_;
};

}  // namespace

void release_cells(const ScannedCell* first, const ScannedCell* last, bool block_done) {
    if (!first || last <= first) return;
    // Only whole huge pages: the cells blocks of that size are mapped on their own, and the
    // smaller blocks, from the heap, hold no whole one.
    constexpr std::uintptr_t kPage = Slab::kHuge;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(first), end = reinterpret_cast<std::uintptr_t>(last);
    const std::uintptr_t from = (begin + kPage - 1) / kPage * kPage;
    std::uintptr_t to = end / kPage * kPage;
    // A finished block's records from the start of a page past its middle: only a block mapped
    // on its own is that large (the heap's are at most half a page), and its tail is unused.
    if (block_done && begin % kPage == 0 && end - begin > kPage / 2) to = (end + kPage - 1) / kPage * kPage;
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

// Texts and formulas go into one run of blocks and cells into another, so a sheet of many
// cells costs a few allocations rather than several per cell, and nothing written moves.
class SheetStore {
public:
    std::string_view keep(std::string_view s) {
        if (s.empty()) return {};
        char* at = room(s.size(), 1);
        std::memcpy(at, s.data(), s.size());
        return {at, s.size()};
    }

    std::string_view join(std::string_view a, std::string_view b) {
        if (a.empty()) return keep(b);
        if (b.empty()) return a;
        char* at = room(a.size() + b.size(), 1);
        std::memcpy(at, a.data(), a.size());
        std::memcpy(at + a.size(), b.data(), b.size());
        return {at, a.size() + b.size()};
    }

    // Plain ASCII whose only references are the five predefined entities, decoded straight into
    // the store (formulas with quotes and comparisons); none for anything else.
    std::optional<std::string_view> keep_decoded(std::string_view raw) {
        const std::size_t before = used_;
        char* const block_before = block_;
        char* const out = room(raw.size(), 1);
        std::size_t n = 0;
        for (std::size_t i = 0; i < raw.size();) {
            const char c = raw[i];
            if (c != '&') {
                out[n++] = c;
                ++i;
                continue;
            }
            const std::string_view rest = raw.substr(i);
            char decoded = 0;
            std::size_t length = 0;
            if (rest.starts_with("&gt;")) {
                decoded = '>', length = 4;
            } else if (rest.starts_with("&lt;")) {
                decoded = '<', length = 4;
            } else if (rest.starts_with("&amp;")) {
                decoded = '&', length = 5;
            } else if (rest.starts_with("&quot;")) {
                decoded = '"', length = 6;
            } else if (rest.starts_with("&apos;")) {
                decoded = '\'', length = 6;
            } else {
                // Give the room back; a block taken for it stays empty.
                used_ = block_ == block_before ? before : 0;
                return std::nullopt;
            }
            out[n++] = decoded;
            i += length;
        }
        used_ = static_cast<std::size_t>(out - block_) + n;
        return std::string_view(out, n);
    }

    const ScannedFormula* add(const ScannedFormula& f) {
        void* at = room(sizeof(ScannedFormula), alignof(ScannedFormula));
        return ::new (at) ScannedFormula(f);
    }

    // The cells of one row at a time: a row's cells stay together in one block, so the row is
    // a span of it.
    void begin_row() { row_first_ = cells_used_; }

    void add_cell(const ScannedCell& c) {
        if (cells_used_ == cells_room_) next_cell_block();
        ::new (cells_ + cells_used_) ScannedCell(c);
        ++cells_used_;
    }

    // The cells added since the row began.
    std::span<const ScannedCell> row_cells() const {
        if (!cells_) return {};
        return {cells_ + row_first_, cells_used_ - row_first_};
    }

    // Keeps the store of a later piece of the part, whose rows join this one's.
    void join(std::shared_ptr<const SheetStore> later) { joined_.push_back(std::move(later)); }

private:
    // A fresh block, taking along the cells of the row being read.
    void next_cell_block() {
        const std::size_t open = cells_used_ - row_first_;
        Slab& slab = cell_slabs_.next(std::max<std::size_t>(2 * open, 64) * sizeof(ScannedCell));
        auto* fresh = reinterpret_cast<ScannedCell*>(slab.data());
        if (open != 0) std::memcpy(static_cast<void*>(fresh), cells_ + row_first_, open * sizeof(ScannedCell));
        cells_ = fresh;
        cells_room_ = slab.size() / sizeof(ScannedCell);
        cells_used_ = open;
        row_first_ = 0;
    }

    char* room(std::size_t n, std::size_t align) {
        std::size_t at = (used_ + align - 1) / align * align;
        if (!block_ || at + n > block_size_) {
            Slab& slab = slabs_.next(n + align);
            block_ = slab.data();
            block_size_ = slab.size();
            used_ = 0;
            at = 0;
        }
        used_ = at + n;
        return block_ + at;
    }

    Slabs slabs_;
    char* block_ = nullptr;
    std::size_t block_size_ = 0;
    std::size_t used_ = 0;
    Slabs cell_slabs_;
    ScannedCell* cells_ = nullptr;
    std::size_t cells_room_ = 0;
    std::size_t cells_used_ = 0;
    std::size_t row_first_ = 0;
    std::vector<std::shared_ptr<const SheetStore>> joined_;
};

namespace {

constexpr std::string_view kCellTypes[] = {"s", "str", "b", "e", "n", "inlineStr", "d"};
constexpr std::uint32_t kFirstOther = std::size(kCellTypes) + 1;
// The unusual type values the program keeps, and the bytes they may take in all.
constexpr std::size_t kMaxOtherTypes = 1'024;
constexpr std::size_t kMaxOtherTypeBytes = 64u << 10;

struct OtherTypes {
    std::mutex lock;
    std::deque<std::string> texts;
    std::size_t bytes = 0;
};
OtherTypes& other_types() {
    static OtherTypes others;
    return others;
}

}  // namespace

CellType::CellType(std::string_view text) {
    for (std::size_t i = 0; i < std::size(kCellTypes); ++i) {
        if (text == kCellTypes[i]) {
            code_ = static_cast<std::uint32_t>(i + 1);
            return;
        }
    }
    OtherTypes& others = other_types();
    std::lock_guard hold(others.lock);
    for (std::size_t i = 0; i < others.texts.size(); ++i) {
        if (others.texts[i] == text) {
            code_ = kFirstOther + 1 + static_cast<std::uint32_t>(i);
            return;
        }
    }
    if (others.texts.size() >= kMaxOtherTypes || others.bytes + text.size() > kMaxOtherTypeBytes) {
        code_ = kFirstOther;
        return;
    }
    others.texts.emplace_back(text);
    others.bytes += text.size();
    code_ = kFirstOther + static_cast<std::uint32_t>(others.texts.size());
}

std::string_view CellType::operator*() const {
    if (code_ == 0 || code_ == kFirstOther) return {};
    if (code_ < kFirstOther) return kCellTypes[code_ - 1];
    OtherTypes& others = other_types();
    std::lock_guard hold(others.lock);
    // A deque's elements stay where they are while it grows at the end.
    return others.texts[code_ - kFirstOther - 1];
}

namespace {

// The usual attribute values are shared constants; others are kept in the store.
std::optional<std::string_view> interned(std::optional<std::string_view> v, std::span<const std::string_view> common,
                                         SheetStore& store) {
    if (!v) return std::nullopt;
    for (std::string_view c : common) {
        if (v->size() == c.size() && !c.empty() && (*v)[0] == c[0] && *v == c) return c;
    }
    return store.keep(*v);
}

constexpr std::string_view kFormulaTypes[] = {"shared", "array", "normal", "dataTable"};

// What a byte of content asks for: nothing (plain ASCII), a reference's decoding, or the
// general reading (bytes past ASCII, markup, carriage returns).
enum : std::uint8_t { kPlain = 0, kReference = 1, kOther = 2 };
constexpr std::array<std::uint8_t, 256> make_content_classes() {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0x80; c < 0x100; ++c) t[c] = kOther;
    t['<'] = kOther;
    t['\r'] = kOther;
    t['&'] = kReference;
    return t;
}
constexpr std::array<std::uint8_t, 256> kContent = make_content_classes();

// The highest class of any byte of `s`.
std::uint8_t content_class(std::string_view s) {
    std::uint8_t seen = kPlain;
    for (char c : s) seen |= kContent[static_cast<unsigned char>(c)];
    return seen;
}

ElementSpan element_span(const TagEvent& e) { return {e.start, e.end, e.end, e.is_empty}; }

struct CellState {
    std::optional<ScannedCell> cell;
    std::optional<std::size_t> value_start;
    std::optional<std::size_t> text_start;
    std::optional<ScannedFormula> formula;  // being read; its start tag's end below
    std::size_t formula_open_end = 0;
    std::size_t phonetic = 0;
};

class SheetReader {
public:
    SheetReader(std::string_view bytes, std::uint64_t max_cells)
        : bytes_(bytes), store_(std::make_shared<SheetStore>()), room_(max_cells) {}

    // A reader of a later piece of the part: it begins at a row of sheetData, which its first
    // row must number, and anything but rows and merged areas is for the reading in one piece.
    struct Continuing {};
    SheetReader(std::string_view bytes, std::uint64_t max_cells, Continuing) : SheetReader(bytes, max_cells) {
        continuing_ = true;
        in_sheet_data_ = true;
        out_.sheet_data = ElementSpan{};
    }

    // Hands the part's text behind the reading back to the system, a stretch at a time, for a
    // caller that drops the text once it is read and reads it anew should the reading start
    // over. `from`: where this reader begins; the first stretch after it is kept for the reader
    // of the piece before, which may look a little past its end.
    void spend_from(std::size_t from) {
        spending_ = true;
        spent_ = from + kSpendMargin;
    }

    // Whether this piece read as the reading in one piece would have from where it began.
    bool stands_alone() const { return !unusual_ && !over_limit_; }
    std::uint64_t kept_cells() const { return kept_cells_; }

    // The rows and merged areas of the next piece, read by a continuing reader, after this one's.
    void adopt(SheetXml later) {
        out_.rows.insert(out_.rows.end(), later.rows.begin(), later.rows.end());
        out_.merges.insert(out_.merges.end(), later.merges.begin(), later.merges.end());
        if (out_.sheet_data && later.sheet_data && later.sheet_data->close_start != 0) {
            out_.sheet_data->close_start = later.sheet_data->close_start;
        }
        store_->join(std::move(later.store));
    }

    void on(const TagEvent& e) {
        if (spending_ && e.start >= spent_ + kSpendStep) spend_behind(e.start);
        if (e.is_end) {
            end_tag(e);
        } else {
            start_tag(e);
        }
    }

    SheetXml take() {
        out_.over_limit = over_limit_;
        out_.store = std::move(store_);
        return std::move(out_);
    }

private:
    static constexpr std::size_t kSpendStep = 8u << 20;
    static constexpr std::size_t kSpendMargin = 1u << 20;
    static constexpr std::uintptr_t kPage = 4096;

    // Everything before the open cell's start, and before `at`, is read and kept already; a
    // margin stays, for the walk may still look back within the tag it is in.
    void spend_behind(std::size_t at) {
        std::size_t safe = at;
        if (state_.cell) safe = std::min<std::size_t>(safe, state_.cell->start);
        if (safe < spent_ + kSpendMargin) return;
        const std::size_t upto = safe - kSpendMargin;
        const auto base = reinterpret_cast<std::uintptr_t>(bytes_.data());
        const std::uintptr_t from = (base + spent_ + kPage - 1) / kPage * kPage;
        const std::uintptr_t to = (base + upto) / kPage * kPage;
        if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
        spent_ = upto;
    }

    std::string_view text(std::size_t from, std::size_t to) {
        if (from > to) return {};
        std::string_view raw = bytes_.substr(from, to - from);
        // Most content (numbers, formulas, plain words) is kept as written, or with its entities
        // decoded on the way: ASCII is seen in one pass.
        const std::uint8_t kind = content_class(raw);
        if (kind == kPlain) return store_->keep(raw);
        if (kind == kReference) {
            if (auto decoded = store_->keep_decoded(raw)) return *decoded;
        }
        if (raw.find_first_of("&<\r") == std::string_view::npos && is_valid_utf8(raw)) return store_->keep(raw);
        return store_->keep(xmltext::raw_text(raw));
    }

    void start_tag(const TagEvent& e) {
        if (e.depth == 0) {
            unusual_ |= continuing_;
            out_.prefix = prefix_of(e.tag);
            return;
        }
        std::string_view local = e.tag.local();
        // Rows and cells are those of sheetData alone, at their own depths: an object's anchor
        // holds elements of the same local names in another namespace.
        if (local == "c") {
            if (e.depth == 3) cell(e);
        } else if (local == "v") {
            if (state_.cell && !e.is_empty && e.depth == 4) state_.value_start = e.end;
        } else if (local == "f") {
            if (e.depth == 4) formula(e);
        } else if (local == "t") {
            if (!state_.cell || state_.phonetic != 0) return;
            if (e.is_empty) {
                if (!state_.cell->inline_text) state_.cell->inline_text.emplace();
            } else {
                state_.text_start = e.end;
            }
        } else if (local == "rPh") {
            if (state_.cell && !e.is_empty) ++state_.phonetic;
        } else if (local == "row") {
            if (e.depth == 2 && in_sheet_data_) row(e);
        } else if (local == "col") {
            col(e);
        } else if (local == "sheetFormatPr") {
            unusual_ |= continuing_;
            out_.default_col_width = number_f32(attr(e.tag, "defaultColWidth"));
            out_.base_col_width = number_f32(attr(e.tag, "baseColWidth"));
            out_.default_row_height = number_f32(attr(e.tag, "defaultRowHeight"));
        } else if (local == "dimension") {
            unusual_ |= continuing_;
            out_.dimension = Span{e.start, e.end};
            reserve_rows(e);
        } else if (local == "mergeCell" && e.depth == 2) {
            if (auto area = CellRange::parse(attr(e.tag, "ref").value_or(""))) {
                if (area->start != area->end) out_.merges.emplace_back(area->start, area->end);
            }
        } else if (local == "sheetData") {
            unusual_ |= continuing_;
            out_.sheet_data = element_span(e);
            in_sheet_data_ = e.depth == 1 && !e.is_empty;
        } else if (local == "cols" && e.depth == 1) {
            unusual_ |= continuing_;
            out_.cols = ColsXml{{}, element_span(e)};
            in_cols_ = !e.is_empty;
        }
    }

    // The used range names the last row: room for that many rows at once spares copying
    // the rows as they grow. A range the part cannot hold is not trusted.
    void reserve_rows(const TagEvent& e) {
        auto ref = attr(e.tag, "ref");
        if (!ref || !out_.rows.empty()) return;
        std::string_view last = *ref;
        if (auto colon = last.find(':'); colon != std::string_view::npos) last.remove_prefix(colon + 1);
        auto col = parse_column(last, 0);
        auto rw = col ? parse_row(last, col->end) : std::nullopt;
        if (!rw) return;
        const std::size_t rows = std::min<std::size_t>(std::size_t{rw->index} + 1, bytes_.size() / 64);
        out_.rows.reserve(rows);
        prefer_huge_pages(out_.rows.data(), out_.rows.capacity() * sizeof(ScannedRow));
    }

    void row(const TagEvent& e) {
        auto r = number_u32(attr(e.tag, "r"));
        if (continuing_ && !numbered_) {
            if (!r || *r == 0) unusual_ = true;
            numbered_ = true;
        }
        std::uint32_t index = r && *r != 0 ? *r - 1 : row_counter_;
        row_counter_ = index + 1;  // wraps only past u32, like the index itself
        column_counter_ = 0;
        ScannedRow row;
        row.index = index;
        row.height = number_f32(attr(e.tag, "ht"));
        row.open_start = e.start;
        row.open_end = e.end;
        row.close_start = e.start;
        row.empty = e.is_empty;
        if (e.is_empty) {
            out_.rows.push_back(row);
        } else {
            store_->begin_row();
            open_row_ = row;
        }
    }

    void cell(const TagEvent& e) {
        if (!open_row_) return;
        ScannedCell c;
        std::optional<std::uint32_t> column, row;
        if (auto r = attr(e.tag, "r")) {
            if (auto col = parse_column(*r, 0)) {
                if (auto rw = parse_row(*r, col->end)) column = col->index, row = rw->index;
            }
        }
        if (!column) {
            column = column_counter_;
            row = row_counter_ - 1;
        }
        column_counter_ = *column + 1;
        c.row = *row;
        c.column = *column;
        c.style = number_u32(attr(e.tag, "s"));
        if (auto t = attr(e.tag, "t")) c.cell_type = CellType(*t);
        c.start = static_cast<std::uint32_t>(e.start);
        c.end = c.open_end = static_cast<std::uint32_t>(e.end);
        if (e.is_empty) {
            keep_cell(c);
            return;
        }
        // A fresh state for the cell, without building one to copy over the old.
        state_.cell = c;
        state_.value_start.reset();
        state_.text_start.reset();
        state_.formula.reset();
        state_.formula_open_end = 0;
        state_.phonetic = 0;
    }

    // Counted as read: a small part of empty cells may name more than memory holds.
    void keep_cell(const ScannedCell& c) {
        if (room_ == 0) {
            over_limit_ = true;
            return;
        }
        --room_;
        ++kept_cells_;
        store_->add_cell(c);
    }

    void formula(const TagEvent& e) {
        if (!state_.cell) return;
        ScannedFormula f;
        f.formula_type = interned(attr(e.tag, "t"), kFormulaTypes, *store_);
        if (auto ref = attr(e.tag, "ref")) f.reference = store_->keep(*ref);
        f.shared_index = number_u32(attr(e.tag, "si"));
        f.start = e.start;
        f.end = e.end;
        if (e.is_empty) {
            state_.cell->formula = store_->add(f);
        } else {
            state_.formula = std::move(f);
            state_.formula_open_end = e.end;
        }
    }

    // Only the sheet's own cols element counts: a col inside an extension says nothing of
    // this sheet's widths, and patching must not edit it.
    void col(const TagEvent& e) {
        if (!in_cols_) return;
        auto min = number_u32(attr(e.tag, "min"));
        auto max = number_u32(attr(e.tag, "max"));
        if (!min || !max || *min == 0) return;
        std::uint32_t first = *min - 1;
        std::uint32_t last = std::max(*min, *max) - 1;
        if (auto width = number_f32(attr(e.tag, "width"))) out_.columns.push_back({first, last, *width});
        if (out_.cols) out_.cols->spans.push_back({e.start, e.end, first, last});
    }

    void end_tag(const TagEvent& e) {
        std::string_view name = e.name;
        if (name == "c") {
            if (!state_.cell || e.depth != 3) return;
            if (open_row_) {
                state_.cell->end = static_cast<std::uint32_t>(e.end);
                keep_cell(*state_.cell);
            }
            state_.cell.reset();
        } else if (name == "f") {
            if (e.depth != 4) return;
            if (state_.cell && state_.formula) {
                state_.formula->text = text(state_.formula_open_end, e.start);
                state_.formula->end = e.end;
                state_.cell->formula = store_->add(*state_.formula);
            }
            state_.formula.reset();
        } else if (name == "v") {
            if (e.depth != 4) return;
            auto at = state_.value_start;
            state_.value_start.reset();
            if (state_.cell && at) state_.cell->value = text(*at, e.start);
        } else if (name == "t") {
            auto at = state_.text_start;
            state_.text_start.reset();
            if (state_.cell && at) {
                if (!state_.cell->inline_text) state_.cell->inline_text.emplace();
                state_.cell->inline_text = store_->join(*state_.cell->inline_text, text(*at, e.start));
            }
        } else if (name == "rPh") {
            if (state_.phonetic > 0) --state_.phonetic;
        } else if (name == "row") {
            if (!open_row_ || e.depth != 2) return;
            open_row_->close_start = e.start;
            open_row_->cells = store_->row_cells();
            out_.rows.push_back(*open_row_);
            open_row_.reset();
        } else if (name == "cols") {
            if (out_.cols && e.depth == 1) {
                out_.cols->location.close_start = e.start;
                in_cols_ = false;
            }
        } else if (name == "sheetData") {
            if (out_.sheet_data) out_.sheet_data->close_start = e.start;
            in_sheet_data_ = false;
        }
    }

    std::string_view bytes_;
    std::shared_ptr<SheetStore> store_;
    SheetXml out_;
    CellState state_;
    std::optional<ScannedRow> open_row_;
    std::uint32_t row_counter_ = 0;
    std::uint32_t column_counter_ = 0;
    bool in_cols_ = false;
    bool in_sheet_data_ = false;
    std::uint64_t room_;
    std::uint64_t kept_cells_ = 0;
    bool over_limit_ = false;
    bool continuing_ = false;
    bool spending_ = false;
    std::size_t spent_ = 0;
    bool numbered_ = false;  // a continuing reader's first row seen
    bool unusual_ = false;   // a continuing reader saw what only the reading in one piece may judge
};

// From twice this size on a part is read in pieces side by side, up to one per usable core.
constexpr std::size_t kPieceBytes = 2 * 1024 * 1024;
constexpr std::size_t kMostPieces = 4;
// Offsets in a cell record are 32 bits wide.
constexpr std::size_t kMostPartBytes = UINT32_MAX;

// The qualified name of the root element, when the part begins with nothing but a declaration.
std::string_view root_name(std::string_view bytes) {
    std::size_t at = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    if (bytes.substr(at).starts_with("<?xml")) {
        at = bytes.find("?>", at);
        if (at == std::string_view::npos) return {};
        at += 2;
    }
    while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r' || bytes[at] == '\n')) ++at;
    if (at >= bytes.size() || bytes[at] != '<') return {};
    const std::size_t from = ++at;
    while (at < bytes.size() && bytes[at] != ' ' && bytes[at] != '>' && bytes[at] != '/' && bytes[at] != '\t' &&
           bytes[at] != '\r' && bytes[at] != '\n') {
        ++at;
    }
    return bytes.substr(from, at - from);
}

}  // namespace

std::uint64_t count_cells(std::string_view bytes) {
    const std::string_view root = root_name(bytes);
    const std::size_t colon = root.find(':');
    const std::string tag = std::string(colon == std::string_view::npos ? std::string_view() : root.substr(0, colon + 1)) + "c";
    std::uint64_t n = 0;
    const std::size_t size = bytes.size();
    if (size < tag.size() + 2) return 0;
    const char* const b = bytes.data();
    const char last = tag.back();
    // One pass over the bytes: tags lie close together in a sheet, so a plain walk beats a
    // search for each '<'.
    for (std::size_t i = tag.size(); i + 1 < size; ++i) {
        if (b[i] != last || b[i - tag.size()] != '<') continue;
        if (tag.size() > 1 && std::memcmp(b + i - tag.size() + 1, tag.data(), tag.size() - 1) != 0) continue;
        const char after = b[i + 1];
        if (after == ' ' || after == '/' || after == '>' || after == '\t' || after == '\r' || after == '\n') ++n;
    }
    return n;
}

namespace {

std::optional<SheetXml> read_in_pieces(std::string_view bytes, std::size_t pieces, std::uint64_t max_cells, bool spend) {
    if (pieces < 2 || bytes.size() > kMostPartBytes) return std::nullopt;
    const std::string_view root = root_name(bytes);
    if (root.empty()) return std::nullopt;
    const std::string prefix(root.substr(0, root.find(':') == std::string_view::npos ? 0 : root.find(':') + 1));
    const std::string sheet_data = prefix + "sheetData";
    const std::string row_tag = "<" + prefix + "row ";
    const std::vector<std::string_view> open = {root, sheet_data};

    std::vector<std::size_t> starts;
    for (std::size_t i = 1; i < pieces; ++i) {
        const std::size_t from = std::max(bytes.size() / pieces * i, starts.empty() ? 0 : starts.back() + 1);
        const std::size_t at = bytes.find(row_tag, from);
        if (at == std::string_view::npos) break;
        starts.push_back(at);
    }
    if (starts.empty()) return std::nullopt;

    struct Piece {
        QuickPiece span;
        std::optional<SheetReader> reader;
        bool read = false;
        std::exception_ptr failure;
    };
    std::vector<Piece> later(starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        later[i].span.from = starts[i];
        later[i].span.to = i + 1 < starts.size() ? starts[i + 1] : bytes.size();
        later[i].span.open = open;
        later[i].reader.emplace(bytes, max_cells, SheetReader::Continuing{});
        if (spend) later[i].reader->spend_from(starts[i]);
    }
    std::vector<std::thread> helpers;
    helpers.reserve(later.size());
    auto join_all = [&] {
        for (auto& t : helpers) t.join();
    };
    try {
        for (Piece& p : later) {
            helpers.emplace_back([&bytes, &p] {
                try {
                    auto visit = [&p](const TagEvent& e) { p.reader->on(e); };
                    p.read = quick_walk_piece_with(bytes, p.span, visit);
                } catch (...) {
                    p.failure = std::current_exception();
                }
            });
        }
    } catch (const std::system_error&) {
        join_all();
        return std::nullopt;
    }

    SheetReader first(bytes, max_cells);
    if (spend) first.spend_from(0);
    QuickPiece head{0, starts.front(), {}};
    bool kept = false;
    try {
        auto visit = [&first](const TagEvent& e) { first.on(e); };
        kept = quick_walk_piece_with(bytes, head, visit) && head.open == open && first.stands_alone();
    } catch (...) {
        join_all();
        throw;
    }
    join_all();
    for (Piece& p : later) {
        if (p.failure) std::rethrow_exception(p.failure);
    }
    if (!kept) return std::nullopt;
    std::uint64_t cells = first.kept_cells();
    for (std::size_t i = 0; i < later.size(); ++i) {
        Piece& p = later[i];
        // The last piece reads to the part's end; the others must end where the next begins.
        if (!p.read || !p.reader->stands_alone()) return std::nullopt;
        if (i + 1 < later.size() && p.span.open != open) return std::nullopt;
        cells += p.reader->kept_cells();
    }
    if (cells > max_cells) return std::nullopt;
    for (Piece& p : later) first.adopt(p.reader->take());
    return first.take();
}

}  // namespace

std::optional<SheetXml> sheet_in_pieces(std::string_view bytes, std::size_t pieces, std::uint64_t max_cells) {
    return read_in_pieces(bytes, pieces, max_cells, false);
}

std::optional<SheetXml> sheet_spending(std::string& bytes, std::uint64_t max_cells, std::size_t pieces) {
    if (bytes.size() > kMostPartBytes) return std::nullopt;
    if (pieces == 0) pieces = std::min({usable_cores(), kMostPieces, bytes.size() / kPieceBytes});
    if (pieces >= 2) return read_in_pieces(bytes, pieces, max_cells, true);
    SheetReader reader(bytes, max_cells);
    reader.spend_from(0);
    auto visit = [&reader](const TagEvent& e) { reader.on(e); };
    if (quick_walk_with(bytes, visit)) return reader.take();
    return std::nullopt;
}

Result<SheetXml> sheet(std::string_view bytes, std::uint64_t max_cells) {
    if (bytes.size() > kMostPartBytes) {
        return Unexpected(CoreError::convert("malformed workbook xml: worksheet part of 4 GB or more"));
    }
    const std::size_t pieces = std::min({usable_cores(), kMostPieces, bytes.size() / kPieceBytes});
    if (auto whole = sheet_in_pieces(bytes, pieces, max_cells)) return std::move(*whole);
    {
        SheetReader reader(bytes, max_cells);
        auto visit = [&reader](const TagEvent& e) { reader.on(e); };
        if (quick_walk_with(bytes, visit)) return reader.take();
    }
    SheetReader reader(bytes, max_cells);
    auto visit = [&reader](const TagEvent& e) { reader.on(e); };
    auto ok = walk_with(bytes, visit);
    if (!ok) return Unexpected(ok.error());
    return reader.take();
}

}  // namespace ovisto::workbook::scan
static_assert(sizeof(ovisto::workbook::scan::ScannedCell) <= 72, "a cell record stays small: a scan holds millions");
static_assert(sizeof(ovisto::workbook::scan::ScannedCell) == 60);
