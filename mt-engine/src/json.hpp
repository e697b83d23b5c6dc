// The engine's own small JSON reader: a tree of values with typed accessors whose
// failures name the member that had the wrong kind.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mt::json {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value>;

class Value {
public:
    enum Kind { Null = 0, Boolean = 1, Number = 2, String = 3, ArrayKind = 4, ObjectKind = 5 };

    Value() = default;
    explicit Value(bool b) : v_(b) {}
    explicit Value(double d) : v_(d) {}
    explicit Value(std::string s) : v_(std::move(s)) {}
    explicit Value(std::shared_ptr<const Array> a) : v_(std::move(a)) {}
    explicit Value(std::shared_ptr<const Object> o) : v_(std::move(o)) {}

    int kind() const { return static_cast<int>(v_.index()); }
    bool is_null() const { return kind() == Null; }

    double as_number(std::string_view context) const;
    const std::string& as_string(std::string_view context) const;
    const Object& as_object(std::string_view context) const;
    const Array& as_array(std::string_view context) const;

private:
    std::variant<std::monostate, bool, double, std::string, std::shared_ptr<const Array>,
                 std::shared_ptr<const Object>>
        v_;
};

// Parses a whole document; throws mt::Error "json: <what> at offset <n>".
Value parse(std::string_view text);

}  // namespace mt::json
