/*
 * Decides from a URL's text alone, with no name lookup, whether it is a web URL and whether it
 * counts as a service URL. Both public checks get the host from web_url_host, which returns an
 * empty view for whatever it refuses. is_service_url then accepts https with any host, and plain
 * http just for a loopback host.
 */
#include "core/base/url.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace ovisto {

namespace {

// The host of a web URL, without brackets, or empty when it is not one.
std::string_view web_url_host(std::string_view url);

bool is_loopback_host(std::string_view host) {
    std::string lower;
    for (char c : host) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "localhost" || lower == "::1") return true;
    // 127.a.b.c in dotted decimal.
    if (!lower.starts_with("127.")) return false;
    int parts = 0;
    std::size_t i = 0;
    while (i <= lower.size()) {
        const std::size_t dot = std::min(lower.find('.', i), lower.size());
        const std::string_view part = std::string_view(lower).substr(i, dot - i);
        // At most three digits keep value at 999 or less.
        if (part.empty() || part.size() > 3) return false;
        int value = 0;
        for (char c : part) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        ++parts;
        i = dot + 1;
    }
    return parts == 4;
}

}  // namespace

bool is_service_url(std::string_view url) {
    const std::string_view host = web_url_host(url);
    if (host.empty()) return false;
    // web_url_host has matched the scheme, so url[4] is either the s of https or the colon of
    // http.
    if (url.size() >= 8 && std::tolower(static_cast<unsigned char>(url[4])) == 's') return true;  // https://
    return is_loopback_host(host);
}

bool is_web_url(std::string_view url) { return !web_url_host(url).empty(); }

namespace {

std::string_view web_url_host(std::string_view url) {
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
        return {};
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) return {};
    const std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    // The host follows the last @: the authority "a@b" has the host b.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    std::string_view host = authority;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        // A close of 1 means "[]", an empty host. The brackets are dropped, so "[::1]" gives the
        // "::1" that is_loopback_host compares with.
        if (close == std::string_view::npos || close == 1) return {};
        host = host.substr(1, close - 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        const std::string_view port = host.substr(colon + 1);
        for (char c : port)
            if (!std::isdigit(static_cast<unsigned char>(c))) return {};
        host = host.substr(0, colon);
    }
    // A backslash makes some parsers end the host early and others not.
    if (host.find('\\') != std::string_view::npos) return {};
    return host;
}

}  // namespace

}  // namespace ovisto
