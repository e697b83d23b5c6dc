// Shared pieces of the recognition-data tests: a store under a temporary directory, model
// files with a well-formed component table, and settings whose sources point at a loopback
// server.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/recognition/model_manager.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace ovisto::test {

namespace fs = std::filesystem;

// A traineddata file with one component at offset 12 followed by `payload`.
inline std::string traineddata_bytes(const std::string& payload = "model payload") {
    std::string out(12, '\0');
    out[0] = 1;  // one component slot, little-endian
    out[4] = 12;  // its offset: right after the table
    return out + payload;
}

inline void write_bytes(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A scripted answer: status, body and headers.
inline Reply reply(int status, std::string body = {}, HeaderList headers = {}) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

// A chunked answer sent piece by piece, `delay` before each; `stall` keeps it open after.
inline Reply pieces_reply(std::vector<std::string> pieces, std::chrono::milliseconds delay = {}, bool stall = false) {
    Reply r;
    r.pieces = std::move(pieces);
    r.piece_delay = delay;
    r.stall = stall;
    return r;
}

// `sources` as "best" and "fast" under the given base (a server's URL without a slash).
inline config::ModelSettings model_settings(const std::string& base) {
    config::ModelSettings s;
    s.sources = {{"tessdata_best", "best", base + "/best/{code}.traineddata"},
                 {"tessdata_fast", "fast", base + "/fast/{code}.traineddata"}};
    s.pdfium_release_url = base + "/pdfium";
    return s;
}

inline models::ModelManager manager_at(const fs::path& root, const std::string& base = "https://models.invalid") {
    models::ModelManager m;
    m.root = root;
    m.settings = model_settings(base);
    return m;
}

// Output of a shell command (for sha256sum and the like).
inline std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

inline std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace ovisto::test
