// Runs the numpy reference (tests/reference/mt_reference.py) with Debian's
// interpreter and returns its JSON reply.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace mt::test {

// Failure is reported without stopping the test, and an empty array is returned. Callers must
// therefore assert the reply's size before indexing it.
inline nlohmann::json run_reference(const std::filesystem::path& dir, const nlohmann::json& request) {
    static int counter = 0;
    const auto in = dir / ("ref_request_" + std::to_string(counter) + ".json");
    // The counter moves on only here, so request and reply share a number and the next call gets
    // new files.
    const auto out = dir / ("ref_reply_" + std::to_string(counter++) + ".json");
    // The unnamed stream closes at the end of this statement, so the request is fully written
    // before the interpreter reads it.
    std::ofstream(in) << request.dump();
    const std::string script = std::string(OVISTO_SOURCE_DIR) + "/tests/reference/mt_reference.py";
    const std::string cmd = "/usr/bin/python3 " + script + " < " + in.string() + " > " + out.string();
    const int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << "the reference needs /usr/bin/python3 with python3-numpy: " << cmd;
    if (rc != 0) return nlohmann::json::array();
    std::ifstream reply(out);
    std::stringstream ss;
    ss << reply.rdbuf();
    return nlohmann::json::parse(ss.str());
}

}  // namespace mt::test
