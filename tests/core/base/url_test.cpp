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

}  // namespace
}  // namespace ovisto
