// core/workbook: the formula language. Formula text (without its "=") becomes tokens with
// the byte spans they cover, tokens become an expression tree, and rewrites of the text (the
// storage and display forms, copying, inserted and deleted rows and columns) splice new text
// into those spans, so whatever they do not touch stays exactly as written. Failures are
// absent results without a message; the callers decide what they mean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/workbook/structure.hpp"

namespace ovisto::workbook::formula {

// --- tokens

// Operator codes shared by tokens and the tree. Add and Subtract only occur in the tree: the
// tokens of "+" and "-" are Plus and Minus, which also serve as prefix signs.
enum class Operator : std::uint8_t {
    Add,
    Subtract,
    Multiply,
    Divide,
    Power,
    Concat,
    Equal,
    NotEqual,
    Less,
    Greater,
    LessEqual,
    GreaterEqual,
};

struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t size() const { return end - start; }
    friend bool operator==(const Span&, const Span&) = default;
};

// One row or column coordinate of a reference: zero-based, "$" when absolute.
struct Coord {
    std::uint32_t index = 0;
    bool absolute = false;
    friend bool operator==(const Coord&, const Coord&) = default;
};
using CoordPair = std::pair<Coord, Coord>;  // first and last, in the order written

// A cell, a range, whole columns (no rows) or whole rows (no columns), maybe sheet-qualified.
struct Reference {
    std::optional<std::string> sheet;  // as written, quotes removed and "''" made "'"
    std::optional<CoordPair> columns;
    std::optional<CoordPair> rows;
    bool single = false;  // written as one cell; "A1:A1" is a range
    friend bool operator==(const Reference&, const Reference&) = default;
};

enum class Kind : std::uint8_t {
    Number,
    Text,
    Bool,
    Error,
    Reference,
    Function,
    Name,
    Op,
    Plus,
    Minus,
    Percent,
    LeftParen,
    RightParen,
    Comma,
};

struct Token {
    Kind kind = Kind::Number;
    double number = 0;                // Number
    bool boolean = false;             // Bool
    Operator op = Operator::Add;      // Op
    std::string text;                 // Text (the content), Error (canonical), Function (upper case, no prefix), Name
    Reference reference;              // Reference
    Span address_span;                // Reference: the address alone, after any "Sheet!"
    Span span;                        // the whole token in the formula text
};

// Kind and payload equal (numbers by value, texts byte for byte, references field by field
// with their address spans); where the tokens stand does not matter.
bool same_kind(const Token& a, const Token& b);

// The whole text as tokens; empty for a blank text, none when any part does not tokenize.
std::optional<std::vector<Token>> tokenize(std::string_view text);
// The same into `out`, replacing what it held and keeping its storage; false when any part
// does not tokenize (`out` then holds a prefix).
bool tokenize(std::string_view text, std::vector<Token>& out);
// The token of the word starting at `start` (its first character starts a name), with its
// span set; none only when the word is a sheet name followed by "!" and no address.
std::optional<Token> word(std::string_view text, std::size_t start);
struct AddressRead {
    Reference reference;
    Span address_span;
    std::size_t end = 0;
};
// The address starting at byte `start`, with `sheet` stored in it; none when no address
// starting there ends at a boundary.
std::optional<AddressRead> address(std::string_view text, std::size_t start, std::optional<std::string> sheet);
// Unicode letters, "_" and "\".
bool is_name_start(char32_t c);
// Whether a token may end before byte `at`: the end of the text, or a character that
// cannot continue a word or address.
bool boundary(std::string_view text, std::size_t at);

// --- expression tree

struct Expr {
    enum class Type : std::uint8_t {
        Number,
        Text,
        Bool,
        Error,
        Missing,  // an empty argument: "IF(A1,,1)"
        Reference,
        Negate,
        Percent,
        Infix,
        Call,
        Name,
    };
    Type type = Type::Missing;
    double number = 0;            // Number
    bool boolean = false;         // Bool
    Operator op = Operator::Add;  // Infix
    std::string text;             // Text, Error, Call (upper-case name), Name
    Reference reference;          // Reference
    std::vector<Expr> children;   // Negate and Percent: the operand; Infix: left, right; Call: arguments

    Expr() = default;
    Expr(const Expr&) = default;
    Expr(Expr&&) noexcept = default;
    Expr& operator=(const Expr&) = default;
    Expr& operator=(Expr&&) noexcept = default;
    // Takes the tree apart with its own stack: a tall tree must not recurse once per level.
    ~Expr();
};

// Recursive descent over a token list, one level per precedence, lowest first. Refuses
// nesting past the formula depth limit and trees taller than their limit as syntax errors.
class Parser {
public:
    explicit Parser(const std::vector<Token>& tokens) : tokens_(tokens) {}

    // One expression from `pos`; leftover tokens are the caller's to refuse.
    std::optional<Expr> comparison();
    std::optional<Expr> concat();
    std::optional<Expr> additive();
    std::optional<Expr> term();
    std::optional<Expr> power();
    std::optional<Expr> unary();

    std::size_t pos = 0;

private:
    // Each level builds its node in the place its caller gives (false when it fails), so a
    // primary climbs the precedence levels without being moved at each.
    struct Node;
    using Level = bool (Parser::*)(Node&);
    using Matcher = std::optional<Operator> (*)(const Token&);
    bool comparison_node(Node& out);
    bool concat_node(Node& out);
    bool additive_node(Node& out);
    bool term_node(Node& out);
    bool power_node(Node& out);
    bool unary_node(Node& out);
    bool primary_node(Node& out);
    bool binary(Level next, Matcher match, Node& out);
    std::optional<Expr> expr_of(Level level);

    const std::vector<Token>& tokens_;
    std::size_t depth_ = 0;
};

// Tokenize and parse the whole text; none when it does not tokenize, does not parse, or
// leaves tokens over.
std::optional<Expr> parse(std::string_view text);

// Appends a copy of every reference in the tree, in the order of the text.
void references(const Expr& tree, std::vector<Reference>& out);
// Calls the visitor on every node, parent before children, left to right. A book's graph walks
// every formula's tree: while the pending nodes are few they stay on the inline stack, so the
// usual walk allocates nothing.
template <typename Visit>
void walk(const Expr& tree, Visit&& visit) {
    constexpr std::size_t kInline = 32;
    const Expr* near[kInline];
    std::vector<const Expr*> far;
    std::size_t n = 0;
    auto push = [&](const Expr* e) {
        if (n < kInline) {
            near[n++] = e;
        } else {
            far.push_back(e);
        }
    };
    push(&tree);
    while (n > 0) {
        const Expr* e;
        if (!far.empty()) {
            e = far.back();
            far.pop_back();
        } else {
            e = near[--n];
        }
        visit(*e);
        for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) push(&*it);
    }
}

// --- text forms and rewriting

struct Edit {
    Span span;
    std::string replacement;
};
// The text with the edits spliced in, in order of their starts; an edit overlapping one
// already applied is dropped.
std::string apply(std::string_view text, std::vector<Edit> edits);

// The form a user sees: "_xlfn." and "_xlws." prefixes of function names removed.
std::string display_text(std::string_view text);
// The form written to files: "_xlfn." before the newer functions that need it.
std::string storage_text(std::string_view text);

// The address text of a reference's coordinates ("$B$2", "A1:C3", "A:C", "1:3", "#REF!").
std::string render(const std::optional<CoordPair>& columns, const std::optional<CoordPair>& rows, bool single);

// Relative coordinates moved by the offsets (a copy from one cell to another); references
// pushed off the sheet become "#REF!". None when the text does not tokenize.
std::optional<std::string> shift(std::string_view text, std::int64_t row_offset, std::int64_t column_offset);
// References to `sheet_name` (and unqualified ones when `own_sheet`) rewritten for rows or
// columns inserted or deleted there. None when the text does not tokenize.
std::optional<std::string> restructure(std::string_view text, bool own_sheet, std::string_view sheet_name,
                                       const structure::Shift& shift);
// Whether a reference names the sheet (unqualified ones count when `own_sheet`); none when
// the text does not tokenize.
std::optional<bool> targets(std::string_view text, bool own_sheet, std::string_view sheet_name);

}  // namespace ovisto::workbook::formula
