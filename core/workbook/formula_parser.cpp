// The formula parser and the walks over its tree. Operator chains are loops, nesting is
// recursion bounded by the depth limit, and the tree's height is bounded too, so neither
// parsing nor any walk, copy or destruction of a tree can exhaust a thread's stack.
#include "core/workbook/formula.hpp"

#include <algorithm>

#include "core/base/limits.hpp"

namespace ovisto::workbook::formula {

// A subtree being built, with its height beside it: a leaf or a call without arguments counts 1,
// other nodes one more than their tallest child. Carrying the height lets a new node be checked
// against the limit without walking what lies below it.
struct Parser::Node {
    Expr expr;
    std::size_t height = 1;
};

namespace {

// Counts one level of nesting for as long as it lives.
class Nesting {
public:
    // The level is counted before too_deep() is asked, so a depth equal to the limit still passes.
    // The destructor gives it back on every way out, failed parses included, so that neighbouring
    // arguments or operands start from the same depth.
    explicit Nesting(std::size_t& depth) : depth_(depth) { ++depth_; }
    ~Nesting() { --depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    bool too_deep() const { return depth_ > limits::kFormulaMaxDepth; }

private:
    std::size_t& depth_;
};

// The matchers tell binary() which tokens belong to its precedence level. No result ends the chain
// at that level and leaves the token unread for the caller, which may be a level of lower
// precedence.
std::optional<Operator> comparison_op(const Token& t) {
    if (t.kind != Kind::Op) return std::nullopt;
    switch (t.op) {
        case Operator::Equal: case Operator::NotEqual: case Operator::Less: case Operator::Greater:
        case Operator::LessEqual: case Operator::GreaterEqual: return t.op;
        default: return std::nullopt;
    }
}
std::optional<Operator> concat_op(const Token& t) {
    if (t.kind == Kind::Op && t.op == Operator::Concat) return t.op;
    return std::nullopt;
}
// The kind alone decides here, and the sign becomes a tree operator. Only a sign after a complete
// operand arrives here: in "1--2" the first minus becomes Subtract, while the second is taken by
// unary_node as Negate.
std::optional<Operator> additive_op(const Token& t) {
    if (t.kind == Kind::Plus) return Operator::Add;
    if (t.kind == Kind::Minus) return Operator::Subtract;
    return std::nullopt;
}
std::optional<Operator> term_op(const Token& t) {
    if (t.kind == Kind::Op && (t.op == Operator::Multiply || t.op == Operator::Divide)) return t.op;
    return std::nullopt;
}
std::optional<Operator> power_op(const Token& t) {
    if (t.kind == Kind::Op && t.op == Operator::Power) return t.op;
    return std::nullopt;
}

bool too_tall(std::size_t height) { return height > limits::kFormulaMaxTreeHeight; }

}  // namespace

Expr::~Expr() {
    if (children.empty()) return;
    // Nesting a few levels deep is taken apart by recursion, which costs no allocation; past
    // that the rest of the tree goes through a list of its own, so depth never reaches the stack.
    constexpr std::size_t kRecursion = 64;
    // One counter for all destructor calls running on this thread. It is raised around clear(),
    // which runs the children's destructors, and is back at its old value once they return.
    thread_local std::size_t depth = 0;
    if (depth < kRecursion) {
        ++depth;
        children.clear();
        --depth;
        return;
    }
    // Every node taken from the list hands its children to the list before it dies, so its own
    // destructor finds none and returns at once. The list grows with the tree, the call stack does
    // not.
    std::vector<Expr> pending = std::move(children);
    while (!pending.empty()) {
        Expr e = std::move(pending.back());
        pending.pop_back();
        for (Expr& c : e.children) pending.push_back(std::move(c));
        e.children.clear();
    }
}

// Runs one level on a fresh node and hands out only the tree. After a failure the half-built node
// is dropped, but pos stays where parsing stopped.
std::optional<Expr> Parser::expr_of(Level level) {
    Node node;
    if (!(this->*level)(node)) return std::nullopt;
    return std::move(node.expr);
}

std::optional<Expr> Parser::comparison() { return expr_of(&Parser::comparison_node); }
std::optional<Expr> Parser::concat() { return expr_of(&Parser::concat_node); }
std::optional<Expr> Parser::additive() { return expr_of(&Parser::additive_node); }
std::optional<Expr> Parser::term() { return expr_of(&Parser::term_node); }
std::optional<Expr> Parser::power() { return expr_of(&Parser::power_node); }
std::optional<Expr> Parser::unary() { return expr_of(&Parser::unary_node); }

// Each level names the next tighter one as the source of its operands. In "2+3*4" the additive
// level asks the term level for its right side and gets 3*4 as one node.
bool Parser::comparison_node(Node& out) { return binary(&Parser::concat_node, comparison_op, out); }
bool Parser::concat_node(Node& out) { return binary(&Parser::additive_node, concat_op, out); }
bool Parser::additive_node(Node& out) { return binary(&Parser::term_node, additive_op, out); }
bool Parser::term_node(Node& out) { return binary(&Parser::power_node, term_op, out); }
// The operands of a power are unary expressions, so a sign binds tighter: "-2^2" is (-2)^2, which
// is 4. As with the other operators, chains group from the left: "2^3^2" is (2^3)^2, which is 64.
bool Parser::power_node(Node& out) { return binary(&Parser::unary_node, power_op, out); }

// Reads an operand into out, then folds each further operator and operand around it. "8-3-2" makes
// out 8, then 8-3, then (8-3)-2, which is 3. On failure pos and out are left as they are, so the
// whole parse has to be given up.
bool Parser::binary(Level next, Matcher match, Node& out) {
    if (!(this->*next)(out)) return false;
    while (pos < tokens_.size()) {
        const auto o = match(tokens_[pos]);
        if (!o) break;
        ++pos;
        Node right;
        if (!(this->*next)(right)) return false;
        Node node;
        node.expr.type = Expr::Type::Infix;
        node.expr.op = *o;
        node.height = std::max(out.height, right.height) + 1;
        // A chain does not recurse, but each operator adds a level on the left: "1+1+1" has height
        // 3. The height limit therefore also bounds the length of a chain.
        if (too_tall(node.height)) return false;
        node.expr.children.reserve(2);
        // The old left side must move into the new node before out is overwritten with that node.
        node.expr.children.push_back(std::move(out.expr));
        node.expr.children.push_back(std::move(right.expr));
        out = std::move(node);
    }
    return true;
}

// Leading plus signs are skipped and leave no node. Each minus recurses, so a row of them uses up
// nesting levels. The percent signs are read inside the operand of a minus: "-5%" is Negate of
// Percent of 5.
bool Parser::unary_node(Node& out) {
    while (pos < tokens_.size() && tokens_[pos].kind == Kind::Plus) ++pos;
    if (pos < tokens_.size() && tokens_[pos].kind == Kind::Minus) {
        ++pos;
        const Nesting level(depth_);
        if (level.too_deep()) return false;
        Node operand;
        if (!unary_node(operand)) return false;
        out.expr.type = Expr::Type::Negate;
        out.height = operand.height + 1;
        if (too_tall(out.height)) return false;
        out.expr.children.push_back(std::move(operand.expr));
        return true;
    }
    if (!primary_node(out)) return false;
    // Percent signs follow their operand and may repeat; "5%%" gives two Percent nodes around the
    // number, height 3.
    while (pos < tokens_.size() && tokens_[pos].kind == Kind::Percent) {
        ++pos;
        Node wrapped;
        wrapped.expr.type = Expr::Type::Percent;
        wrapped.height = out.height + 1;
        if (too_tall(wrapped.height)) return false;
        wrapped.expr.children.push_back(std::move(out.expr));
        out = std::move(wrapped);
    }
    return true;
}

bool Parser::primary_node(Node& out) {
    // A missing operand ends here, as in a blank text or after the last operator of "1+".
    if (pos >= tokens_.size()) return false;
    const Token& t = tokens_[pos];
    Expr& e = out.expr;
    switch (t.kind) {
        case Kind::Number:
            e.type = Expr::Type::Number;
            e.number = t.number;
            ++pos;
            return true;
        case Kind::Text:
            e.type = Expr::Type::Text;
            e.text = t.text;
            ++pos;
            return true;
        case Kind::Bool:
            e.type = Expr::Type::Bool;
            e.boolean = t.boolean;
            ++pos;
            return true;
        case Kind::Error:
            e.type = Expr::Type::Error;
            e.text = t.text;
            ++pos;
            return true;
        case Kind::Reference:
            e.type = Expr::Type::Reference;
            e.reference = t.reference;
            ++pos;
            return true;
        case Kind::Name:
            e.type = Expr::Type::Name;
            e.text = t.text;
            ++pos;
            return true;
        case Kind::Function: {
            ++pos;
            // A function token is only valid with its parenthesis directly after it in the token
            // list.
            if (pos >= tokens_.size() || tokens_[pos].kind != Kind::LeftParen) return false;
            ++pos;
            // TRUE() and FALSE() are the boolean constants: LibreOffice writes every constant of
            // a formula so, and Excel reads them the same.
            if ((t.text == "TRUE" || t.text == "FALSE") && pos < tokens_.size() && tokens_[pos].kind == Kind::RightParen) {
                ++pos;
                e.type = Expr::Type::Bool;
                e.boolean = t.text == "TRUE";
                return true;
            }
            // Held until the call is completely read, so its arguments all count as one level
            // deeper than the call itself.
            const Nesting level(depth_);
            if (level.too_deep()) return false;
            e.type = Expr::Type::Call;
            e.text = t.text;
            if (pos < tokens_.size() && tokens_[pos].kind == Kind::RightParen) {
                ++pos;
                return true;
            }
            std::size_t tallest = 0;
            for (;;) {
                // A comma or closing parenthesis where an argument should start stands for an
                // empty one. "IF(A1,)" therefore has two arguments, the second Missing. The call
                // without anything between its parentheses has returned above and has none.
                if (pos < tokens_.size() && (tokens_[pos].kind == Kind::Comma || tokens_[pos].kind == Kind::RightParen)) {
                    e.children.emplace_back();  // Missing
                    tallest = std::max<std::size_t>(tallest, 1);
                } else {
                    Node arg;
                    if (!comparison_node(arg)) return false;
                    tallest = std::max(tallest, arg.height);
                    e.children.push_back(std::move(arg.expr));
                }
                // The tokens ran out before the closing parenthesis.
                if (pos >= tokens_.size()) return false;
                if (tokens_[pos].kind == Kind::Comma) {
                    ++pos;
                    continue;
                }
                if (tokens_[pos].kind != Kind::RightParen) return false;
                ++pos;
                break;
            }
            out.height = tallest + 1;
            if (too_tall(out.height)) return false;
            return true;
        }
        case Kind::LeftParen: {
            ++pos;
            const Nesting level(depth_);
            if (level.too_deep()) return false;
            // Parentheses build no node: the inner expression lands in the caller's node with its
            // height unchanged. Only the nesting depth counts them, since they still cost
            // recursion.
            if (!comparison_node(out) || pos >= tokens_.size() || tokens_[pos].kind != Kind::RightParen) return false;
            ++pos;
            return true;
        }
        default: return false;
    }
}

// The parser keeps a reference to the token list, so the list has to outlive it.
std::optional<Expr> parse(std::string_view text) {
    const auto tokens = tokenize(text);
    if (!tokens) return std::nullopt;
    Parser parser(*tokens);
    auto tree = parser.comparison();
    // The parser stops without complaint at a token it cannot use. For "1 2" it reads one token of
    // two, and this comparison is what refuses the rest.
    if (!tree || parser.pos != tokens->size()) return std::nullopt;
    return tree;
}

// Both walks keep their own stack: a tree may be thousands of nodes tall.
void references(const Expr& tree, std::vector<Reference>& out) {
    // The walk visits left before right, which gives the order of the text. What out already held
    // stays, and a reference written twice is appended twice.
    walk(tree, [&](const Expr& e) {
        if (e.type == Expr::Type::Reference) out.push_back(e.reference);
    });
}

}  // namespace ovisto::workbook::formula
