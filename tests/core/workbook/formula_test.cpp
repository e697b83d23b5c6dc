/*
 * Checks the formula code by flattening its results into short strings and comparing them with
 * tables. Text goes through tokenize or parse, and the two dump overloads print the token list or
 * the tree, sharing the reference and number printers, so one string pins down kind, payload and
 * structure together. Later tests feed whole formulas to the functions that rewrite or inspect
 * text, and compare what comes back. The expected strings depend on the exact printed form, so a
 * change to a printing helper means a change to the tables too.
 */
#include "core/workbook/formula.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/base/limits.hpp"
#include "core/workbook/cell.hpp"

using namespace ovisto::workbook;
using namespace ovisto::workbook::formula;

namespace {

// Indexes are stored from zero while rows are printed from one, so the pair 0, 1 prints as "A:B"
// for columns and "1:2" for rows. Each end carries its own "$". An absent pair prints "-", which
// is how the whole rows 1:3 become "-/1:3".
std::string coords(const std::optional<CoordPair>& p, bool column) {
    if (!p) return "-";
    auto one = [&](Coord c) {
        return std::string(c.absolute ? "$" : "") +
               (column ? CellRef::column_name(c.index) : std::to_string(c.index + 1));
    };
    return one(p->first) + ":" + one(p->second);
}

// A1 and A1:A1 have the same coordinates, so the trailing "/1" is what tells a single cell from a
// range. An empty sheet name still prints "[]", which keeps ''!A1 apart from a reference with no
// sheet.
std::string reference_text(const Reference& r) {
    std::string out;
    if (r.sheet) out += "[" + *r.sheet + "]";
    out += coords(r.columns, true) + "/" + coords(r.rows, false);
    if (r.single) out += "/1";
    return out;
}

const char* op_name(Operator o) {
    // Indexed by the enumerator's value, so the order must follow the declaration of Operator, and
    // a new operator needs its name at the same position.
    static const char* const kNames[] = {"Add",   "Subtract", "Multiply", "Divide", "Power",     "Concat",
                                         "Equal", "NotEqual", "Less",     "Greater", "LessEqual", "GreaterEqual"};
    return kNames[static_cast<int>(o)];
}

std::string number_text(double x) {
    if (std::isinf(x)) return "inf";
    std::string s = std::to_string(x);
    // std::to_string writes six decimals: 0.5 gives "0.500000" and is cut to "0.5". For 100000 the
    // cut stops at the point, which protects the zeros of the whole part, and the next line
    // removes the point.
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
}

// One line per token: kind, payload and span.
std::string dump(const std::vector<Token>& tokens) {
    std::string out;
    for (const Token& t : tokens) {
        if (!out.empty()) out += " ";
        switch (t.kind) {
            case Kind::Number: out += "Num(" + number_text(t.number) + ")"; break;
            case Kind::Text: out += "Text(" + t.text + ")"; break;
            case Kind::Bool: out += t.boolean ? "Bool(true)" : "Bool(false)"; break;
            case Kind::Error: out += "Err(" + t.text + ")"; break;
            case Kind::Reference:
                // The address span leaves out the sheet prefix that the token's own span includes:
                // Sheet1!$A$1 prints @7-11 inside [0,11].
                out += "Ref(" + reference_text(t.reference) + " @" + std::to_string(t.address_span.start) + "-" +
                       std::to_string(t.address_span.end) + ")";
                break;
            case Kind::Function: out += "Fn(" + t.text + ")"; break;
            case Kind::Name: out += "Name(" + t.text + ")"; break;
            case Kind::Op: out += op_name(t.op); break;
            case Kind::Plus: out += "+"; break;
            case Kind::Minus: out += "-"; break;
            case Kind::Percent: out += "%"; break;
            case Kind::LeftParen: out += "("; break;
            case Kind::RightParen: out += ")"; break;
            case Kind::Comma: out += ","; break;
        }
        // Spans are half-open and count bytes, not characters. Skipped blanks show up as gaps: in
        // "sum (1)" the name ends at 3 and the parenthesis starts at 4.
        out += "[" + std::to_string(t.span.start) + "," + std::to_string(t.span.end) + "]";
    }
    return out;
}

std::string dump(const Expr& e) {
    // Children print in order, joined by commas. An omitted argument is a child of its own type,
    // so F(,) prints two Missing entries while SUM() prints none.
    auto kids = [&] {
        std::string s;
        for (std::size_t i = 0; i < e.children.size(); ++i) s += (i ? "," : "") + dump(e.children[i]);
        return s;
    };
    switch (e.type) {
        case Expr::Type::Number: return number_text(e.number);
        case Expr::Type::Text: return "\"" + e.text + "\"";
        case Expr::Type::Bool: return e.boolean ? "TRUE" : "FALSE";
        case Expr::Type::Error: return e.text;
        case Expr::Type::Missing: return "Missing";
        case Expr::Type::Reference: return "Ref(" + reference_text(e.reference) + ")";
        case Expr::Type::Negate: return "Negate(" + kids() + ")";
        case Expr::Type::Percent: return "Percent(" + kids() + ")";
        case Expr::Type::Infix: return std::string(op_name(e.op)) + "(" + kids() + ")";
        case Expr::Type::Call: return "Call " + e.text + "(" + kids() + ")";
        case Expr::Type::Name: return "Name(" + e.text + ")";
    }
    // Reached only if type holds none of the values above. Leaving out a default case lets the
    // compiler warn when a new type is not handled.
    return "?";
}

// Failure and an empty token list are different results: blank text succeeds and prints "", while
// text that cannot be read prints "fail".
std::string tokens_of(const std::string& text) {
    const auto t = tokenize(text);
    return t ? dump(*t) : "fail";
}

// A word that looks like an address but lies off the grid becomes a name instead of an error: XFD1
// is a reference, while XFE1, A0 and A1048577 are names. An exponent without digits is given back,
// so "1e+" reads as 1, the name e and a plus. A word followed by "(" is a function even where it
// would otherwise be an address or a boolean, as in A1( and TRUE().
TEST(FormulaTokens, Table) {
    // Function names are upper-cased and lose one storage prefix, only the first: _xlfn._xlws.SORT
    // keeps _XLWS.SORT. Doubled quotes collapse in the payload but still count in the span, so six
    // bytes of input give the three characters a"b. Blanks inside a range make the whole text
    // fail.
    const struct {
        std::string in, want;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"1+2", "Num(1)[0,1] +[1,2] Num(2)[2,3]"},
        {"a1:b2", "Ref(A:B/1:2 @0-5)[0,5]"},
        {"Sheet1!$A$1", "Ref([Sheet1]$A:$A/$1:$1/1 @7-11)[0,11]"},
        {"'My ''Q'' Sheet'!A1", "Ref([My 'Q' Sheet]A:A/1:1/1 @17-19)[0,19]"},
        {"'Sheet 1' !A1", "fail"},
        {"''!A1", "Ref([]A:A/1:1/1 @3-5)[0,5]"},
        {"\xD0\x9B\xD0\xB8\xD1\x81\xD1\x82\x31!A1", "Ref([\xD0\x9B\xD0\xB8\xD1\x81\xD1\x82\x31]A:A/1:1/1 @10-12)[0,12]"},
        {"\"a\"\"b\"", "Text(a\"b)[0,6]"},
        {"\"\"\"\"", "Text(\")[0,4]"},
        {"\"\"", "Text()[0,2]"},
        {"\"line\nbreak\"", "Text(line\nbreak)[0,12]"},
        {"\"open", "fail"},
        {"#n/a", "Err(#N/A)[0,4]"},
        {"#div/0!+#Ref!", "Err(#DIV/0!)[0,7] +[7,8] Err(#REF!)[8,13]"},
        {"#N/A1", "Err(#N/A)[0,4] Num(1)[4,5]"},
        {"#FOO", "fail"},
        {"1:3", "Ref(-/1:3 @0-3)[0,3]"},
        {"$1:$3", "Ref(-/$1:$3 @0-5)[0,5]"},
        {"A:A", "Ref(A:A/- @0-3)[0,3]"},
        {"$A:$C", "Ref($A:$C/- @0-5)[0,5]"},
        {"A1:A1", "Ref(A:A/1:1 @0-5)[0,5]"},
        {"B2:A1", "Ref(B:A/2:1 @0-5)[0,5]"},
        {"XFD1", "Ref(XFD:XFD/1:1/1 @0-4)[0,4]"},
        {"XFE1", "Name(XFE1)[0,4]"},
        {"A1048577", "Name(A1048577)[0,8]"},
        {"A0", "Name(A0)[0,2]"},
        {"ABCD1", "Name(ABCD1)[0,5]"},
        {"A01", "Ref(A:A/1:1/1 @0-3)[0,3]"},
        {"sum (1)", "Fn(SUM)[0,3] ([4,5] Num(1)[5,6] )[6,7]"},
        {"_xlfn.concat(", "Fn(CONCAT)[0,12] ([12,13]"},
        {"_XLWS.sort(", "Fn(SORT)[0,10] ([10,11]"},
        {"_xlfn.(", "Fn()[0,6] ([6,7]"},
        {"_xlfn._xlws.SORT(", "Fn(_XLWS.SORT)[0,16] ([16,17]"},
        {"stdev.s(", "Fn(STDEV.S)[0,7] ([7,8]"},
        {"TRUE()", "Fn(TRUE)[0,4] ([4,5] )[5,6]"},
        {"true", "Bool(true)[0,4]"},
        {"True1", "Name(True1)[0,5]"},
        {"1e5", "Num(100000)[0,3]"},
        {"1e", "Num(1)[0,1] Name(e)[1,2]"},
        {"1e+", "Num(1)[0,1] Name(e)[1,2] +[2,3]"},
        {".5", "Num(0.5)[0,2]"},
        {"5.", "Num(5)[0,2]"},
        {"5.e3", "Num(5000)[0,4]"},
        {"1.2.3", "fail"},
        {".", "fail"},
        {"..", "fail"},
        {".e5", "fail"},
        {"1E400", "Num(inf)[0,5]"},
        {"1e-400", "Num(0)[0,6]"},
        {"2A1", "Num(2)[0,1] Ref(A:A/1:1/1 @1-3)[1,3]"},
        {"<>=", "NotEqual[0,2] Equal[2,3]"},
        {"=<", "Equal[0,1] Less[1,2]"},
        {"><", "Greater[0,1] Less[1,2]"},
        {"a<=b>=c", "Name(a)[0,1] LessEqual[1,3] Name(b)[3,4] GreaterEqual[4,6] Name(c)[6,7]"},
        {"A1 : B2", "fail"},
        {"A1:C", "fail"},
        {"A:C3", "fail"},
        {";", "fail"},
        {"{1,2}", "fail"},
        {"A1B", "Name(A1B)[0,3]"},
        {"A1.5", "Name(A1.5)[0,4]"},
        {"A1_x", "Name(A1_x)[0,4]"},
        {"A1(", "Fn(A1)[0,2] ([2,3]"},
        {"A1)", "Ref(A:A/1:1/1 @0-2)[0,2] )[2,3]"},
        {"$A1+A$1", "Ref($A:$A/1:1/1 @0-3)[0,3] +[3,4] Ref(A:A/$1:$1/1 @4-7)[4,7]"},
        {"$", "fail"},
        {"$x", "fail"},
        {"Sheet1!", "fail"},
        {"Sheet1!foo", "fail"},
        {"Sheet1!1:2", "Ref([Sheet1]-/1:2 @7-10)[0,10]"},
        {"my.name\\x", "Name(my.name\\x)[0,9]"},
        {"\xC2\xA0" "1\xE3\x80\x80", "Num(1)[2,3]"},
        {"@A1", "fail"},
        {"\xFF", "fail"},
        {"\"\xFF\"", "Text(\xFF)[0,3]"},
    };
    // All rows share this line, so the streamed input is what identifies the failing one.
    for (const auto& c : cases) EXPECT_EQ(tokens_of(c.in), c.want) << c.in;
}

TEST(FormulaTokens, KindEqualityIgnoresWhereATokenStands) {
    // The tokens of a are A1, +, (, 1, ) and those of b are (, 1, ), +, A1. The two A1 tokens are
    // a[0] and b[4], with address spans 0-2 and 4-6.
    const auto a = *tokenize("A1 + (1)");
    const auto b = *tokenize("(1)+A1");
    EXPECT_TRUE(same_kind(a[2], b[0]));   // "(" and "("
    EXPECT_TRUE(same_kind(a[3], b[1]));   // 1 and 1
    // Both references start their text, so their address spans agree and only the token after them
    // differs.
    EXPECT_TRUE(same_kind(a[0], tokenize("A1*2")->front()));
    // A reference's address span is part of its payload.
    EXPECT_FALSE(same_kind(a[0], b[4]));
    // Here the absolute flag on the column is a difference as well, besides the longer address.
    EXPECT_FALSE(same_kind(a[0], *tokenize("$A1")->begin()));
}

// parse accepts a text only when one expression uses up its tokens, so "fail" covers unreadable
// text, bad syntax and leftovers such as the second ")" in "(1))".
std::string parsed(const std::string& text) {
    const auto tree = parse(text);
    return tree ? dump(*tree) : "fail";
}

// From loosest to tightest, the operators bind as comparison, &, + and -, * and /, ^, sign, %. The
// sign binds tighter than the power, so -2^2 is the square of -2, and powers group from the left:
// 2^3^2 is 8 squared. A unary plus leaves no node behind.
TEST(FormulaParser, Table) {
    const struct {
        std::string in, want;
    } cases[] = {
        {"1+2*3", "Add(1,Multiply(2,3))"},
        {"(1+2)*3", "Multiply(Add(1,2),3)"},
        {"1&2+3", "Concat(1,Add(2,3))"},
        {"1=2&3", "Equal(1,Concat(2,3))"},
        {"-2^2", "Power(Negate(2),2)"},
        {"2^3^2", "Power(Power(2,3),2)"},
        {"2^-1", "Power(2,Negate(1))"},
        {"1-2-3", "Subtract(Subtract(1,2),3)"},
        {"1<2<3", "Less(Less(1,2),3)"},
        {"-50%", "Negate(Percent(50))"},
        {"5%%", "Percent(Percent(5))"},
        {"2^50%", "Power(2,Percent(50))"},
        {"+A1", "Ref(A:A/1:1/1)"},
        {"++1", "1"},
        {"--1", "Negate(Negate(1))"},
        {"-+1", "Negate(1)"},
        {"SUM()", "Call SUM()"},
        {"IF(A1,,1)", "Call IF(Ref(A:A/1:1/1),Missing,1)"},
        {"F(,)", "Call F(Missing,Missing)"},
        {"F(1,)", "Call F(1,Missing)"},
        {"F(,1)", "Call F(Missing,1)"},
        {"F(1,,2)", "Call F(1,Missing,2)"},
        {"SUM(1", "fail"},
        {"SUM(1,", "fail"},
        {"SUM(1 2)", "fail"},
        {"SUM", "Name(SUM)"},
        {"(1", "fail"},
        {"()", "fail"},
        {"1)", "fail"},
        {"1 2", "fail"},
        {"(1))", "fail"},
        {"SUM(1)A1", "fail"},
        {"1+", "fail"},
        {"*2", "fail"},
        {"%", "fail"},
        {"", "fail"},
        {"A1:B2", "Ref(A:B/1:2)"},
        {"foo", "Name(foo)"},
        {"FOO(1)", "Call FOO(1)"},
        {"\"x\"&TRUE&#N/A", "Concat(Concat(\"x\",TRUE),#N/A)"},
        {"IF(A1>=1,\"big\",SUM(B1:B3)*-2)",
         "Call IF(GreaterEqual(Ref(A:A/1:1/1),1),\"big\",Multiply(Call SUM(Ref(B:B/1:3)),Negate(2)))"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.in), c.want) << c.in;
    // The parser itself stops after one expression; the caller sees what is left.
    const auto tokens = *tokenize("1)");
    Parser p(tokens);
    ASSERT_TRUE(p.comparison());
    // One token was consumed, so the ")" at index 1 is the next to be read. parse turns down the
    // same text because of that remainder.
    EXPECT_EQ(p.pos, 1u);
}

TEST(FormulaParser, ReferencesAndWalkGoLeftToRight) {
    const auto tree = parse("SUM(A1,B1:B3)+Sheet2!C1+A1");
    ASSERT_TRUE(tree);
    std::vector<Reference> refs;
    // A range is collected as one reference, and repeats are kept: A1 appears twice in the result.
    references(*tree, refs);
    std::vector<std::string> seen;
    for (const auto& r : refs) seen.push_back(reference_text(r));
    EXPECT_EQ(seen, (std::vector<std::string>{"A:A/1:1/1", "B:B/1:3", "[Sheet2]C:C/1:1/1", "A:A/1:1/1"}));
    std::string order;
    // Each digit is the numeric value of a node's type, here 8 for an infix node, 9 for a call and
    // 5 for a reference. Reordering Expr::Type changes the expected string without any change in
    // the walk.
    walk(*tree, [&](const Expr& e) { order += std::to_string(static_cast<int>(e.type)); });
    // Add(Add(Call(Ref,Ref),Ref),Ref): parents first.
    EXPECT_EQ(order, "8895555");
}

// The opening text is repeated before the inner text and the closing text after it: depth 2 with
// "(-", "1" and ")" gives "(-(-1))". An empty close suits prefix operators.
std::string nested(std::size_t depth, const std::string& open, const std::string& inner, const std::string& close) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += open;
    s += inner;
    for (std::size_t i = 0; i < depth; ++i) s += close;
    return s;
}

TEST(FormulaParser, NestingPastTheLimitIsASyntaxError) {
    const std::size_t limit = ovisto::limits::kFormulaMaxDepth;
    const struct {
        std::string open, close;
    } forms[] = {{"(", ")"}, {"-", ""}, {"ABS(", ")"}, {"(-", ")"}};
    for (const auto& f : forms) {
        // Each "(-" costs two levels, one for the parenthesis and one for the sign, so half as
        // many repeats reach the limit. One repeat more passes it, even if the limit is odd.
        const std::size_t levels = f.open == "(-" ? limit / 2 : limit;
        EXPECT_TRUE(parse(nested(levels, f.open, "1", f.close))) << f.open;
        EXPECT_FALSE(parse(nested(levels + 1, f.open, "1", f.close))) << f.open;
    }
}

TEST(FormulaParser, DeepAndTallFormulasFailCleanlyOnASmallStack) {
    // A quarter of a job thread's stack (all of it under the sanitizers, whose frames are larger).
    const std::string deep = nested(100'000, "(", "1", ")");
    const std::string deep_calls = nested(100'000, "SUM(", "1", ")");
    const std::string minus = std::string(100'000, '-') + "1";
    const std::string percents = "1" + std::string(100'000, '%');
    std::string chain = "1";
    // No parentheses here, but additions group from the left, so each one puts the whole chain
    // before it one level further down.
    for (int i = 0; i < 100'000; ++i) chain += "+1";
    std::string typed_chain = "1";  // as long as a typed formula may be
    while (typed_chain.size() + 2 <= 8192) typed_chain += "+1";
    // Each flag starts at the opposite of what is expected below, so a job that did not run would
    // fail the test.
    bool deep_ok = true, calls_ok = true, minus_ok = true, percents_ok = true, chain_ok = true, typed_ok = false;
    std::size_t typed_refs = 0;
    // std::thread has no way to set a stack size, hence the use of pthreads.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, OVISTO_SANITIZED ? 8u << 20 : 2u << 20);
    // pthread_create takes a plain function pointer and one void*, so the capturing lambda is
    // wrapped in an object whose address can be passed, and a lambda without captures casts it
    // back.
    struct Job {
        std::function<void()> run;
    } job{[&] {
        deep_ok = parse(deep).has_value();
        calls_ok = parse(deep_calls).has_value();
        minus_ok = parse(minus).has_value();
        percents_ok = parse(percents).has_value();
        chain_ok = parse(chain).has_value();
        // The loop above stops at 8191 bytes, which is 4096 ones and 4095 additions. The tree is
        // walked and destroyed inside the job, so that work also has to fit the small stack.
        auto tree = parse(typed_chain);
        typed_ok = tree.has_value();
        if (tree) {
            std::vector<Reference> refs;
            references(*tree, refs);
            typed_refs = refs.size();
        }
    }};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, [](void* p) -> void* { static_cast<Job*>(p)->run(); return nullptr; }, &job), 0);
    // The job writes to locals of this function, so the join must come before they are read and
    // before the function returns.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_FALSE(deep_ok);
    EXPECT_FALSE(calls_ok);
    EXPECT_FALSE(minus_ok);
    EXPECT_FALSE(percents_ok);
    EXPECT_FALSE(chain_ok);
    EXPECT_TRUE(typed_ok);
    // The chain holds numbers only; references is called for its walk over the tall tree, not for
    // what it finds.
    EXPECT_EQ(typed_refs, 0u);
}

// display_text removes the storage prefix and upper-cases just the names it was removed from, even
// in text that does not tokenize, such as _xlfn.IFS(A1;1). storage_text adds the prefix to
// functions that need it, matching whole names outside string literals, so CONCATENATE is not
// taken for CONCAT. It returns text that does not tokenize unchanged.
TEST(FormulaText, DisplayAndStorageForms) {
    const struct {
        std::string in, display, storage;
    } cases[] = {
        {"_xlfn.CONCAT(A1,B1)", "CONCAT(A1,B1)", "_xlfn.CONCAT(A1,B1)"},
        {"_xlfn.concat(a1)", "CONCAT(a1)", "_xlfn.concat(a1)"},
        {"sum(a1)", "sum(a1)", "sum(a1)"},
        {"SUM(A1)", "SUM(A1)", "SUM(A1)"},
        {"_xlfn._xlws.SORT(A1:A3)", "_XLWS.SORT(A1:A3)", "_xlfn._xlws.SORT(A1:A3)"},
        {"_xlfn.IFS(A1;1)", "IFS(A1;1)", "_xlfn.IFS(A1;1)"},
        {"concat(A1)", "concat(A1)", "_xlfn.CONCAT(A1)"},
        {"STDEV.S(A1:A9)", "STDEV.S(A1:A9)", "_xlfn.STDEV.S(A1:A9)"},
        {"concat(A1;B1)", "concat(A1;B1)", "concat(A1;B1)"},
        {"IFNA(XLOOKUP(1,A:A,B:B),\"concat(\")", "IFNA(XLOOKUP(1,A:A,B:B),\"concat(\")",
         "_xlfn.IFNA(_xlfn.XLOOKUP(1,A:A,B:B),\"concat(\")"},
        {"CEILING.MATH (2)", "CEILING.MATH (2)", "_xlfn.CEILING.MATH (2)"},
        {"CONCATENATE(1)", "CONCATENATE(1)", "CONCATENATE(1)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_text(c.in), c.display) << c.in;
        EXPECT_EQ(storage_text(c.in), c.storage) << c.in;
    }
}

TEST(FormulaText, ApplyDropsOverlappingEdits) {
    // Edits are applied by start position, not list order: {2,5} comes first, and {4,6} begins
    // inside it and is dropped. The result is "ab", "Y" and the rest from offset 5.
    EXPECT_EQ(apply("abcdefgh", {{{4, 6}, "X"}, {{2, 5}, "Y"}}), "abYfgh");
    EXPECT_EQ(apply("abc", {}), "abc");
    EXPECT_EQ(apply("abc", {{{1, 1}, "+"}, {{1, 2}, "B"}}), "a+Bc");  // equal starts keep their order
    EXPECT_EQ(apply("abc", {{{2, 9}, "!"}}), "abc");                  // past the end: dropped
}

TEST(FormulaText, RenderWritesEveryShape) {
    // The same Coord serves as a column or a row: index 2 prints as C in one place and 3 in the
    // other.
    const Coord a{0, false}, c_abs{2, true}, b2{1, true};
    // With the last argument true only the first corner is written; otherwise both are, even when
    // they are equal.
    EXPECT_EQ(render(CoordPair{b2, a}, CoordPair{b2, a}, true), "$B$2");
    EXPECT_EQ(render(CoordPair{a, c_abs}, CoordPair{a, c_abs}, false), "A1:$C$3");
    EXPECT_EQ(render(CoordPair{a, Coord{2, false}}, std::nullopt, false), "A:C");
    EXPECT_EQ(render(std::nullopt, CoordPair{Coord{0, true}, Coord{2, false}}, false), "$1:3");
    // With neither columns nor rows there is nothing to point at, so the error literal is written.
    EXPECT_EQ(render(std::nullopt, std::nullopt, false), "#REF!");
}

// Only coordinates without "$" move: C$3 shifted by one row and one column gives D$3. If one
// leaves the grid, the whole reference, sheet prefix included, becomes #REF!. References are
// written out afresh even for a zero move, so a1 returns as A1, while the text between them is
// kept. Text that does not tokenize gives an empty optional.
TEST(FormulaText, ShiftMovesRelativeCoordinates) {
    const struct {
        std::string in;
        // Signed, since a move may go up or left. The row near half the 64-bit maximum checks that
        // a huge move gives #REF! rather than a wrapped index.
        std::int64_t rows, columns;
        std::optional<std::string> want;
    } cases[] = {
        {"A1+$B$2+C$3", 1, 1, "B2+$B$2+D$3"},
        {"a1", 0, 0, "A1"},
        {"A1", -1, 0, "#REF!"},
        {"Sheet2!A1", -1, 0, "#REF!"},
        {"'My Sheet'!B1", 1, 0, "'My Sheet'!B2"},
        {"A:A", 0, 1, "B:B"},
        {"1:1", 0, 1, "1:1"},
        {"1:1", 1, 5, "2:2"},
        {"SUM( a1 : b2 )", 1, 0, std::nullopt},
        {"SUM( a1:b2 ) + \"A1\"", 2, 0, "SUM( A3:B4 ) + \"A1\""},
        {"XFD1", 0, 1, "#REF!"},
        {"$XFD1", 0, 1, "$XFD1"},
        {"A1048576", 1, 0, "#REF!"},
        {"A1:A2", 1048574, 0, "A1048575:A1048576"},
        {"A1", std::numeric_limits<std::int64_t>::max() / 2, 0, "#REF!"},
        {"A1;", 1, 1, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(shift(c.in, c.rows, c.columns), c.want) << c.in;
}

// The position counts from zero: rows(2, 2, true) deletes the rows shown as 3 and 4, and rows(0,
// 2) inserts two above the first.
structure::Shift rows(std::uint32_t at, std::uint32_t count, bool deletion = false) {
    return {at, count, false, deletion};
}
// The third field selects the axis, so columns(1, 1, true) deletes column B.
structure::Shift columns(std::uint32_t at, std::uint32_t count, bool deletion = false) {
    return {at, count, true, deletion};
}

// Unlike shift, this moves "$" coordinates too, because the cells themselves move. Inserting two
// rows at index 2 leaves the start of A1:A5 alone and pushes its end to A7. Deleting rows 3 and 4
// shrinks A3:A6 to A3:A4, and a range wholly inside the deletion becomes #REF!. An end pushed past
// the last row is held there while the start still fits.
TEST(FormulaText, RestructureFollowsInsertedAndDeletedRowsAndColumns) {
    // The same sheet name in two cases: matching ignores case beyond ASCII as well, and the
    // formula keeps its own spelling.
    const std::string cyr = "\xD0\x9B\xD0\xB8\xD1\x81\xD1\x82\x31";          // Лист1
    const std::string cyr_lower = "\xD0\xBB\xD0\xB8\xD1\x81\xD1\x82\x31";    // лист1
    const struct {
        std::string in;
        // Says whether references without a prefix belong to the changed sheet. Those that do are
        // rewritten in normal form even if nothing moves, so B1:A1 becomes A1:B1; the others keep
        // their text.
        bool own;
        std::string sheet;
        // The count may be as large as 32 bits allow, so adding it to an index must not wrap round
        // to a valid row.
        structure::Shift shift;
        std::optional<std::string> want;
    } cases[] = {
        {"A1", true, "Sheet1", rows(0, 2), "A3"},
        {"A1:A5", true, "Sheet1", rows(0, 2), "A3:A7"},
        {"$A$1", true, "Sheet1", rows(0, 2), "$A$3"},
        {"Other!A1", true, "Sheet1", rows(0, 2), "Other!A1"},
        {"A1:A5", true, "Sheet1", rows(2, 2), "A1:A7"},
        {"A1:A2", true, "Sheet1", rows(2, 2), "A1:A2"},
        {"A3", true, "Sheet1", rows(2, 2, true), "#REF!"},
        {"A5", true, "Sheet1", rows(2, 2, true), "A3"},
        {"A1:A10", true, "Sheet1", rows(2, 2, true), "A1:A8"},
        {"A3:A4", true, "Sheet1", rows(2, 2, true), "#REF!"},
        {"A3:A6", true, "Sheet1", rows(2, 2, true), "A3:A4"},
        {"A2:A3", true, "Sheet1", rows(2, 2, true), "A2:A2"},
        {"A1048576", true, "Sheet1", rows(0, 1), "#REF!"},
        {"A2:A1048576", true, "Sheet1", rows(0, 1), "A3:A1048576"},
        {"A1048576:A1048576", true, "Sheet1", rows(0, 1), "#REF!"},
        {"B1:A1", true, "Sheet1", columns(5, 1), "A1:B1"},
        {"a1", true, "Sheet1", columns(5, 1), "A1"},
        {"B1:A1", false, "Sheet1", columns(5, 1), "B1:A1"},
        {"a1", false, "Sheet1", columns(5, 1), "a1"},
        {"1:3", true, "Sheet1", columns(0, 1), "1:3"},
        {"A:C", true, "Sheet1", rows(0, 1), "A:C"},
        {"A:C", true, "Sheet1", columns(1, 1), "A:D"},
        {"B:B", true, "Sheet1", columns(1, 1, true), "#REF!"},
        {"2:5", true, "Sheet1", rows(0, 3, true), "1:2"},
        {"XFD1", true, "Sheet1", columns(0, 1), "#REF!"},
        {"A1", true, "Sheet1", rows(0, 0xFFFFFFFFu), "#REF!"},
        {"A7", true, "Sheet1", rows(4, 0xFFFFFFFFu, true), "#REF!"},
        {"SUM(sheet1!A1, Sheet1!B2)", false, "SHEET1", rows(0, 1), "SUM(sheet1!A2, Sheet1!B3)"},
        {"'Sheet1'!A1+A1", false, "Sheet1", rows(0, 1), "'Sheet1'!A2+A1"},
        {"'" + cyr_lower + "'!A1", false, cyr, rows(0, 1), "'" + cyr_lower + "'!A2"},
        {cyr + "!A1:B2", false, cyr_lower, columns(0, 2), cyr + "!C1:D2"},
        {"\"A1\"&A1", true, "Sheet1", rows(0, 1), "\"A1\"&A2"},
        {"A1;", true, "Sheet1", rows(0, 1), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(restructure(c.in, c.own, c.sheet, c.shift), c.want) << c.in;
}

// The answer has three states. An empty optional equals neither true nor false, so these
// comparisons also check that the text could be read.
TEST(FormulaText, TargetsTellWhetherASheetIsNamed) {
    EXPECT_EQ(targets("SUM(Sheet2!A1)", false, "sheet2"), true);
    // The flag makes an unprefixed reference count as a hit, but some reference must exist: 1+2
    // gives false under the same flag.
    EXPECT_EQ(targets("A1", true, "Sheet2"), true);
    EXPECT_EQ(targets("A1", false, "Sheet2"), false);
    EXPECT_EQ(targets("\"Sheet2!A1\"", false, "Sheet2"), false);
    EXPECT_EQ(targets("'\xD0\xBB\xD0\xB8\xD1\x81\xD1\x82'!A1", false, "\xD0\x9B\xD0\x98\xD0\xA1\xD0\xA2"), true);
    EXPECT_EQ(targets("1+2", true, "Sheet2"), false);
    EXPECT_EQ(targets("A1;B1", true, "Sheet2"), std::nullopt);
}

}  // namespace
