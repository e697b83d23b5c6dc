/*
 * Wraps the message in an Error and throws it, never returning.
 */
#include "error.hpp"

namespace mt {

void fail(const std::string& message) { throw Error(message); }

}  // namespace mt
