// A tiny offline model set made by the test (a core file and a few packs of seeded bytes),
// its manifest, and a loopback model server that answers range requests.
#pragma once

#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/http_server.hpp"

namespace ovisto::test {

inline std::string sha256_hex(const std::string& bytes) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out.push_back(hex[d[i] >> 4]);
        out.push_back(hex[d[i] & 15]);
    }
    return out;
}

inline std::string seeded_bytes(std::size_t n, std::uint32_t seed) {
    std::string out(n, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return out;
}

struct SetFile {
    std::string path;
    std::string kind;
    std::string lang;  // empty for the core
    std::string bytes;
};

struct ModelSet {
    std::string core_id;
    std::vector<SetFile> files;
    std::string manifest;  // the manifest text

    const SetFile& file(const std::string& path) const {
        for (const auto& f : files) {
            if (f.path == path) return f;
        }
        throw std::runtime_error("no file " + path);
    }
};

// The manifest of `files`, with their sizes and digests; `extra` holds further members
// (each followed by a comma), written before "files".
inline std::string manifest_text(const std::string& core_id, const std::string& name,
                                 const std::vector<SetFile>& files, const std::string& extra = "") {
    std::string m = "{\"core_id\":\"" + core_id + "\",\"name\":\"" + name + "\"," + extra + "\"files\":[";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& f = files[i];
        if (i) m += ",";
        m += "{\"path\":\"" + f.path + "\",\"kind\":\"" + f.kind +
             "\",\"size\":" + std::to_string(f.bytes.size()) + ",\"sha256\":\"" + sha256_hex(f.bytes) + "\"";
        if (!f.lang.empty()) m += ",\"lang\":\"" + f.lang + "\"";
        m += "}";
    }
    return m + "]}";
}

// A core of `core_size` bytes and one pack per (lang, path), all different per core id.
inline ModelSet make_set(const std::string& core_id,
                         const std::vector<std::pair<std::string, std::string>>& packs,
                         std::size_t core_size = 5000, std::size_t pack_size = 1500,
                         const std::string& name = "Tiny model") {
    ModelSet set;
    set.core_id = core_id;
    std::uint32_t seed = static_cast<std::uint32_t>(std::hash<std::string>{}(core_id));
    set.files.push_back({"core.bin", "core", "", seeded_bytes(core_size, seed)});
    for (const auto& [lang, path] : packs)
        set.files.push_back({path, "pack", lang, seeded_bytes(pack_size, ++seed)});
    set.manifest = manifest_text(core_id, name, set.files, "\"extra\":[1,2],") + "\n";
    return set;
}

inline Reply reply(int status, std::string body, std::string type = "application/octet-stream") {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(type);
    return r;
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes the whole set and its manifest into `dir`, as an installation would leave it.
inline void install_locally(const std::filesystem::path& dir, const ModelSet& set) {
    for (const auto& f : set.files) write_bytes(dir / f.path, f.bytes);
    write_bytes(dir / "manifest.json", set.manifest);
}

// Serves the set below `prefix`: "<prefix>/manifest.json" and "<prefix>/<core_id>/<path>",
// with 206 answers to "bytes=N-" and 416 past the end. `replaced` may replace a file's bytes.
// With a `piece_delay`, each file goes out in eight pieces with that pause before each, so a
// download shows its progress for a while.
inline void serve(LoopbackServer& server, const std::string& prefix, const ModelSet& set,
                  std::map<std::string, std::string> replaced = {},
                  std::chrono::milliseconds piece_delay = std::chrono::milliseconds(0)) {
    server.on("GET", prefix + "/manifest.json", reply(200, set.manifest, "application/json"));
    for (const auto& f : set.files) {
        const std::string bytes = replaced.count(f.path) ? replaced.at(f.path) : f.bytes;
        server.handle("GET", prefix + "/" + set.core_id + "/" + f.path, [bytes, piece_delay](const Captured& req) {
            Reply r;
            r.content_type = "application/octet-stream";
            std::size_t from = 0;
            r.status = 200;
            const auto range = req.header("Range");
            if (range && range->starts_with("bytes=")) {
                from = std::stoull(range->substr(6));
                if (from >= bytes.size()) {
                    r.status = 416;
                    return r;
                }
                r.status = 206;
                r.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" +
                                                          std::to_string(bytes.size() - 1) + "/" +
                                                          std::to_string(bytes.size())});
            }
            if (piece_delay.count() > 0) {
                const std::size_t step = (bytes.size() - from) / 8 + 1;
                for (std::size_t at = from; at < bytes.size(); at += step) r.pieces.push_back(bytes.substr(at, step));
                r.piece_delay = piece_delay;
            } else if (r.status == 206) {
                // Sent as one chunk: the server library would cut a plain body once more.
                r.pieces = {bytes.substr(from)};
            } else {
                r.body = bytes;
            }
            return r;
        });
    }
}

}  // namespace ovisto::test
