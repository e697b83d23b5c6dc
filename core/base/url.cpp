#include "core/base/url.hpp"

#include <cctype>

namespace ovisto {

bool is_web_url(std::string_view url) {
    std::string_view rest;
    auto starts_with_ci = [&](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        return true;
    };
    if (starts_with_ci("https://"))
        rest = url.substr(8);
    else if (starts_with_ci("http://"))
        rest = url.substr(7);
    else
        return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) return false;
    const std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    std::string_view host = authority;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        host = host.substr(1, close - 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        const std::string_view port = host.substr(colon + 1);
        for (char c : port)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        host = host.substr(0, colon);
    }
    if (host.empty()) return false;
    // A backslash makes some parsers end the host early and others not.
    return host.find('\\') == std::string_view::npos;
}

}  // namespace ovisto
