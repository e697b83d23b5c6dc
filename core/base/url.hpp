// The one check every URL from outside passes before it is opened or fetched.
#pragma once

#include <string_view>

namespace ovisto {

// True for an absolute http or https URL with a host and nothing that could be read as
// another command-line argument or a second scheme: "javascript:", "file:", a bare path,
// a leading "-", control characters or spaces are all refused.
bool is_web_url(std::string_view url);

// True for a URL the program may send tokens or fetch code and data from: a web URL over
// https, or over plain http to this machine only (127.0.0.0/8, "localhost", [::1]), where
// nothing on the way can read or change what passes.
bool is_service_url(std::string_view url);

}  // namespace ovisto
