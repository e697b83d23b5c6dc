// The engine's one failure type: an exception with an English message. The flat
// interface catches it; nothing of it crosses into the callers.
#pragma once

#include <stdexcept>
#include <string>

namespace mt {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& message);

}  // namespace mt
