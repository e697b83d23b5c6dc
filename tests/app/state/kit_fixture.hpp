// An English, loopback-only context (no job runner) whose kits reach a loopback model server
// that serves Debian's recognition data, with the PDF library the build makes and everything
// else under a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tests/app/app_fixture.hpp"
#include "tests/core/recognition/recognition_fixture.hpp"

namespace ovisto::test {

inline const std::filesystem::path kDebianTessdata = "/usr/share/tesseract-ocr/5/tessdata";

inline std::string debian_model(const std::string& code) {
    const std::filesystem::path p = kDebianTessdata / (code + ".traineddata");
    EXPECT_TRUE(std::filesystem::exists(p)) << p << " is missing: scripts/deps.sh installs tesseract-ocr-" << code;
    return read_bytes(p);
}

class KitContext : public AppTest {
protected:
    void SetUp() override {
        paths.resources = build_resources();
        config::Settings settings = loopback_settings();
        settings.models = model_settings(base_of(server));
        settings.ocr.variant = "best";
        ASSERT_NO_FATAL_FAILURE(make_context(std::move(settings), /*jobs=*/false));
    }
    // Serves the Debian file of a language, in `pieces` chunks `delay` apart when asked.
    void serve(const std::string& code, std::size_t pieces = 0, std::chrono::milliseconds delay = {}) {
        const std::string bytes = debian_model(code);
        if (pieces == 0) {
            server.on("GET", "/best/" + code + ".traineddata", reply(200, bytes));
            return;
        }
        std::vector<std::string> parts;
        const std::size_t step = bytes.size() / pieces + 1;
        for (std::size_t at = 0; at < bytes.size(); at += step) parts.push_back(bytes.substr(at, step));
        server.on("GET", "/best/" + code + ".traineddata", pieces_reply(std::move(parts), delay));
    }
    desktop::Kit kit() const { return ctx->kit(); }

    LoopbackServer server;
};

}  // namespace ovisto::test
