/*
 * Tables of accepted and refused addresses for two checks: is_web_url, which takes http to remote
 * hosts too, and is_service_url, which takes it to a loopback host only.
 */
#include "core/base/url.hpp"

#include <gtest/gtest.h>

namespace ovisto {
namespace {

TEST(WebUrl, OnlyHttpAndHttpsWithAHost) {
    for (const char* ok : {"https://ovisto.uz/download", "http://127.0.0.1:8080/x?y=1#z",
                           "HTTPS://Example.COM", "https://user@host/p", "https://[::1]:9/"})
        EXPECT_TRUE(is_web_url(ok)) << ok;
    for (const char* bad : {"javascript:alert(1)", "file:///etc/passwd", "ftp://host/x", "https://",
                            "https:///path", "--version", "/usr/bin/x", "https://host/a b", "https://ho\nst/",
                            "", "mailto:a@b", "https://host:80x/", "https://[]/", "https://a\\b/"})
        EXPECT_FALSE(is_web_url(bad)) << bad;
}

// Where tokens go: https anywhere, plain http only to this machine.
TEST(ServiceUrl, HttpsOrLoopback) {
    for (const char* ok : {"https://api.ovisto.uz", "HTTPS://Example.COM/x", "http://127.0.0.1:8765/v1",
                           "http://127.5.6.7/", "http://localhost:9/m", "http://LOCALHOST", "http://[::1]:80/"})
        EXPECT_TRUE(is_service_url(ok)) << ok;
    for (const char* bad : {"http://api.ovisto.uz", "http://192.168.1.2/", "http://127.0.0.1.evil.com/",
                            "http://localhost.evil.com/", "http://127.0.0.1@evil.com/", "http://1270.0.0.1/",
                            "http://127.0.0/", "http://127.0.0.256/", "ftp://127.0.0.1/", "https://", ""})
        EXPECT_FALSE(is_service_url(bad)) << bad;
}

}  // namespace
}  // namespace ovisto
