// The state file a probe keeps for its Xvfb run to wait on: rewritten whole (through a
// temporary and a rename, so a reader never sees half a file) whenever the state changed, and
// beside it the words the frame drew ("drawn.tsv", see text_log.hpp).
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "tests/programs/text_log.hpp"

namespace ovisto::test {

class StateFile {
public:
    explicit StateFile(std::filesystem::path file) : file_(std::move(file)) {}

    void write(const nlohmann::json& state) {
        text_log::publish(file_.parent_path() / "drawn.tsv");
        std::string now = state.dump(2);
        if (now == last_) return;
        const std::filesystem::path tmp = file_.string() + ".tmp";
        {
            std::ofstream out(tmp, std::ios::trunc);
            out << now << "\n";
        }
        std::error_code ec;
        std::filesystem::rename(tmp, file_, ec);
        last_ = std::move(now);
    }

private:
    std::filesystem::path file_;
    std::string last_;
};

}  // namespace ovisto::test
