/*
 * Turns JSON text into a tree of Value objects in one forward pass by recursive descent, and
 * implements the checked accessors that read the tree. parse() runs a temporary Parser, whose one
 * shared state is a cursor into the text: value() looks at the next significant character and
 * hands over to string(), number(), a literal or a nested container. Strings are copied out, so
 * the tree does not depend on the input text after parse() returns. Syntax errors and wrong kinds
 * both end in fail(), the first with an offset, the second with the caller's context.
 */
#include "json.hpp"

#include <locale.h>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include "error.hpp"

namespace mt::json {

namespace {

[[noreturn]] void kind_error(std::string_view context, const char* expected) {
    fail("json: '" + std::string(context) + "' must be " + expected);
}

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Skips whitespace after the top-level value before testing for the end, so "1 \n" parses
    // while "1 2" fails at offset 2.
    Value document() {
        Value v = value();
        skip_ws();
        if (pos_ < text_.size()) error("trailing characters");
        return v;
    }

private:
    // The offset is the cursor at the moment of failure. Where peek() ran first it points at the
    // unexpected token, as in "[1 2]", which reports offset 3; inside strings the cursor has
    // already passed the character just read.
    [[noreturn]] void error(const std::string& what) const {
        fail("json: " + what + " at offset " + std::to_string(pos_));
    }

    void skip_ws() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    // Moves past whitespace but does not consume the character it returns; callers advance the
    // cursor themselves.
    char peek() {
        skip_ws();
        if (pos_ >= text_.size()) error("unexpected end");
        return text_[pos_];
    }

    void expect(char c) {
        if (peek() != c) error(std::string("expected '") + c + "'");
        ++pos_;
    }

    // Consumes the word only on a full match, so a failed try leaves the cursor in place for the
    // next one. It skips no whitespace and relies on the peek() in value().
    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    Value value() {
        const char c = peek();
        if (c == '"') return Value(string());
        if (c == '[') {
            ++pos_;
            auto array = std::make_shared<Array>();
            if (peek() != ']') {
                for (;;) {
                    // After a comma another value is required: in "[1,]" this call meets ']',
                    // falls through to number() and fails with "invalid value".
                    array->push_back(value());
                    if (peek() == ']') break;
                    expect(',');
                }
            }
            expect(']');
            return Value(std::shared_ptr<const Array>(std::move(array)));
        }
        if (c == '{') {
            ++pos_;
            auto object = std::make_shared<Object>();
            if (peek() == '}') {
                ++pos_;
                return Value(std::shared_ptr<const Object>(std::move(object)));
            }
            for (;;) {
                if (peek() != '"') error("expected key");
                std::string key = string();
                expect(':');
                (*object)[std::move(key)] = value();
                if (peek() == '}') {
                    ++pos_;
                    break;
                }
                expect(',');
            }
            return Value(std::shared_ptr<const Object>(std::move(object)));
        }
        if (literal("true")) return Value(true);
        if (literal("false")) return Value(false);
        if (literal("null")) return Value();
        return number();
    }

    // Numbers are read without the C locale: a decimal comma locale must not change "1.5".
    Value number() {
        const char* begin = text_.data() + pos_;
        const char* end = text_.data() + text_.size();
        double d = 0;
        const auto [ptr, ec] = std::from_chars(begin, end, d, std::chars_format::general);
        // An out-of-range result still counts as a parsed number here, because ptr then marks its
        // end and the conversion is redone below.
        if (ptr == begin || (ec != std::errc() && ec != std::errc::result_out_of_range))
            error("invalid value");
        if (ec == std::errc::result_out_of_range) {
            // from_chars leaves the value unset then; the C locale's strtod gives the
            // usual overflow and underflow results.
            static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
            // The copy supplies the terminating null that strtod_l needs and the text view lacks.
            // "1e999" becomes infinity and "1e-999" becomes 0.
            d = ::strtod_l(std::string(begin, ptr).c_str(), nullptr, c_locale);
        }
        pos_ += static_cast<std::size_t>(ptr - begin);
        return Value(d);
    }

    // Reads four hex digits, most significant first: "00e9" gives 14 * 16 + 9 = 233. The length
    // test up front is what lets the loop index without a bounds check.
    unsigned hex4() {
        if (text_.size() - pos_ < 4) error("short unicode escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[pos_++];
            int d;
            if (h >= '0' && h <= '9')
                d = h - '0';
            else if (h >= 'a' && h <= 'f')
                d = h - 'a' + 10;
            else if (h >= 'A' && h <= 'F')
                d = h - 'A' + 10;
            else
                error("invalid unicode escape");
            v = v * 16 + static_cast<unsigned>(d);
        }
        return v;
    }

    // Appends the code point as one to four bytes, the lead byte giving the length and each later
    // byte carrying six bits. For 0xE9 the two bytes are 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    static void put_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    std::string string() {
        // Whitespace before the opening quote is skipped here; from then on the loop reads the
        // text directly, since peek() would drop spaces that belong to the string.
        expect('"');
        std::string out;
        for (;;) {
            if (pos_ >= text_.size()) error("unterminated string");
            const char c = text_[pos_++];
            if (c == '"') return out;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= text_.size()) error("unterminated escape");
            const char e = text_[pos_++];
            switch (e) {
                case '"':
                    out.push_back('"');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    const unsigned unit = hex4();
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        // At the end of the text substr yields an empty or shorter view, so a
                        // truncated pair fails this comparison instead of reading past the end.
                        if (text_.substr(pos_, 2) != "\\u") error("lone surrogate");
                        pos_ += 2;
                        const unsigned low = hex4();
                        if (low < 0xDC00 || low > 0xDFFF) error("invalid surrogate pair");
                        // Each half carries ten bits above 0x10000. For D83D DE00 this is 0x10000
                        // + 0x3D * 1024 + 0x200 = 0x1F600.
                        put_utf8(out, 0x10000 + (unit - 0xD800) * 1024 + (low - 0xDC00));
                    } else {
                        put_utf8(out, unit);
                    }
                    break;
                }
                default:
                    error("invalid escape");
            }
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

// The accessors check the kind before std::get, so a mismatch is reported with the caller's
// context rather than as std::bad_variant_access. This depends on the Kind constants matching the
// order of the variant's alternatives.
double Value::as_number(std::string_view context) const {
    if (kind() != Number) kind_error(context, "a number");
    return std::get<double>(v_);
}

const std::string& Value::as_string(std::string_view context) const {
    if (kind() != String) kind_error(context, "a string");
    return std::get<std::string>(v_);
}

// The reference points into the shared container, so it stays valid only while some Value still
// holds that container.
const Object& Value::as_object(std::string_view context) const {
    if (kind() != ObjectKind) kind_error(context, "an object");
    return *std::get<std::shared_ptr<const Object>>(v_);
}

const Array& Value::as_array(std::string_view context) const {
    if (kind() != ArrayKind) kind_error(context, "an array");
    return *std::get<std::shared_ptr<const Array>>(v_);
}

Value parse(std::string_view text) { return Parser(text).document(); }

}  // namespace mt::json
