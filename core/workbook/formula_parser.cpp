// The formula parser and the walks over its tree. Operator chains are loops, nesting is
// recursion bounded by the depth limit, and the tree's height is bounded too, so neither
// parsing nor any walk, copy or destruction of a tree can exhaust a thread's stack.
#include "core/workbook/formula.hpp"

#include <algorithm>

#include "core/base/limits.hpp"

namespace ovisto::workbook::formula {

struct Parser::Node {
    Expr expr;
    std::size_t height = 1;
};

namespace {

// Counts one level of nesting for as long as it lives.
class Nesting {
public:
    explicit Nesting(std::size_t& depth) : depth_(depth) { ++depth_; }
    ~Nesting() { --depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    bool too_deep() const { return depth_ > limits::kFormulaMaxDepth; }

private:
    std::size_t& depth_;
};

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
    thread_local std::size_t depth = 0;
    if (depth < kRecursion) {
        ++depth;
        children.clear();
        --depth;
        return;
    }
    std::vector<Expr> pending = std::move(children);
    while (!pending.empty()) {
        Expr e = std::move(pending.back());
        pending.pop_back();
        for (Expr& c : e.children) pending.push_back(std::move(c));
        e.children.clear();
    }
}

std::optional<Expr> Parser::expr_of(std::optional<Node> node) {
    if (!node) return std::nullopt;
    return std::move(node->expr);
}

std::optional<Expr> Parser::comparison() { return expr_of(comparison_node()); }
std::optional<Expr> Parser::concat() { return expr_of(concat_node()); }
std::optional<Expr> Parser::additive() { return expr_of(additive_node()); }
std::optional<Expr> Parser::term() { return expr_of(term_node()); }
std::optional<Expr> Parser::power() { return expr_of(power_node()); }
std::optional<Expr> Parser::unary() { return expr_of(unary_node()); }

std::optional<Parser::Node> Parser::comparison_node() { return binary(&Parser::concat_node, comparison_op); }
std::optional<Parser::Node> Parser::concat_node() { return binary(&Parser::additive_node, concat_op); }
std::optional<Parser::Node> Parser::additive_node() { return binary(&Parser::term_node, additive_op); }
std::optional<Parser::Node> Parser::term_node() { return binary(&Parser::power_node, term_op); }
std::optional<Parser::Node> Parser::power_node() { return binary(&Parser::unary_node, power_op); }

std::optional<Parser::Node> Parser::binary(Level next, Matcher match) {
    auto left = (this->*next)();
    if (!left) return std::nullopt;
    while (pos < tokens_.size()) {
        const auto o = match(tokens_[pos]);
        if (!o) break;
        ++pos;
        auto right = (this->*next)();
        if (!right) return std::nullopt;
        Node node;
        node.expr.type = Expr::Type::Infix;
        node.expr.op = *o;
        node.height = std::max(left->height, right->height) + 1;
        if (too_tall(node.height)) return std::nullopt;
        node.expr.children.reserve(2);
        node.expr.children.push_back(std::move(left->expr));
        node.expr.children.push_back(std::move(right->expr));
        left = std::move(node);
    }
    return left;
}

std::optional<Parser::Node> Parser::unary_node() {
    while (pos < tokens_.size() && tokens_[pos].kind == Kind::Plus) ++pos;
    if (pos < tokens_.size() && tokens_[pos].kind == Kind::Minus) {
        ++pos;
        const Nesting level(depth_);
        if (level.too_deep()) return std::nullopt;
        auto operand = unary_node();
        if (!operand) return std::nullopt;
        Node node;
        node.expr.type = Expr::Type::Negate;
        node.height = operand->height + 1;
        if (too_tall(node.height)) return std::nullopt;
        node.expr.children.push_back(std::move(operand->expr));
        return node;
    }
    auto node = primary_node();
    if (!node) return std::nullopt;
    while (pos < tokens_.size() && tokens_[pos].kind == Kind::Percent) {
        ++pos;
        Node wrapped;
        wrapped.expr.type = Expr::Type::Percent;
        wrapped.height = node->height + 1;
        if (too_tall(wrapped.height)) return std::nullopt;
        wrapped.expr.children.push_back(std::move(node->expr));
        node = std::move(wrapped);
    }
    return node;
}

std::optional<Parser::Node> Parser::primary_node() {
    if (pos >= tokens_.size()) return std::nullopt;
    const Token& t = tokens_[pos];
    Node node;
    Expr& e = node.expr;
    switch (t.kind) {
        case Kind::Number:
            e.type = Expr::Type::Number;
            e.number = t.number;
            ++pos;
            return node;
        case Kind::Text:
            e.type = Expr::Type::Text;
            e.text = t.text;
            ++pos;
            return node;
        case Kind::Bool:
            e.type = Expr::Type::Bool;
            e.boolean = t.boolean;
            ++pos;
            return node;
        case Kind::Error:
            e.type = Expr::Type::Error;
            e.text = t.text;
            ++pos;
            return node;
        case Kind::Reference:
            e.type = Expr::Type::Reference;
            e.reference = t.reference;
            ++pos;
            return node;
        case Kind::Name:
            e.type = Expr::Type::Name;
            e.text = t.text;
            ++pos;
            return node;
        case Kind::Function: {
            ++pos;
            if (pos >= tokens_.size() || tokens_[pos].kind != Kind::LeftParen) return std::nullopt;
            ++pos;
            const Nesting level(depth_);
            if (level.too_deep()) return std::nullopt;
            e.type = Expr::Type::Call;
            e.text = t.text;
            if (pos < tokens_.size() && tokens_[pos].kind == Kind::RightParen) {
                ++pos;
                return node;
            }
            std::size_t tallest = 0;
            for (;;) {
                if (pos < tokens_.size() && (tokens_[pos].kind == Kind::Comma || tokens_[pos].kind == Kind::RightParen)) {
                    e.children.emplace_back();  // Missing
                    tallest = std::max<std::size_t>(tallest, 1);
                } else {
                    auto arg = comparison_node();
                    if (!arg) return std::nullopt;
                    tallest = std::max(tallest, arg->height);
                    e.children.push_back(std::move(arg->expr));
                }
                if (pos >= tokens_.size()) return std::nullopt;
                if (tokens_[pos].kind == Kind::Comma) {
                    ++pos;
                    continue;
                }
                if (tokens_[pos].kind != Kind::RightParen) return std::nullopt;
                ++pos;
                break;
            }
            node.height = tallest + 1;
            if (too_tall(node.height)) return std::nullopt;
            return node;
        }
        case Kind::LeftParen: {
            ++pos;
            const Nesting level(depth_);
            if (level.too_deep()) return std::nullopt;
            auto inner = comparison_node();
            if (!inner || pos >= tokens_.size() || tokens_[pos].kind != Kind::RightParen) return std::nullopt;
            ++pos;
            return inner;
        }
        default: return std::nullopt;
    }
}

std::optional<Expr> parse(std::string_view text) {
    const auto tokens = tokenize(text);
    if (!tokens) return std::nullopt;
    Parser parser(*tokens);
    auto tree = parser.comparison();
    if (!tree || parser.pos != tokens->size()) return std::nullopt;
    return tree;
}

// Both walks keep their own stack: a tree may be thousands of nodes tall.
void references(const Expr& tree, std::vector<Reference>& out) {
    walk(tree, [&](const Expr& e) {
        if (e.type == Expr::Type::Reference) out.push_back(e.reference);
    });
}

}  // namespace ovisto::workbook::formula
