/*
 * Keeps the installation's identifier in a small file and gathers facts about the computer for
 * reports. load_or_create returns the stored identifier when it is well formed and otherwise
 * makes, writes and returns a new one. After an unsynced write, sync_device_id makes the file
 * durable later. The host name and system version are best effort: a failure leaves them empty
 * instead of giving an error.
 */
#include "core/base/device.hpp"

#include <openssl/rand.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include <limits.h>
#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "core/base/atomic_write.hpp"
#include "core/base/limits.hpp"
#include "core/base/toml_file.hpp"
#include "core/base/utf8.hpp"

namespace ovisto {

namespace fs = std::filesystem;

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string new_identifier() {
    unsigned char bytes[16] = {};
    // The kernel's generator first: the crypto library's would load its configuration at start.
    ssize_t got = -1;
    // A signal can interrupt the call before it gives any bytes, so it is repeated.
    do {
        got = ::getrandom(bytes, sizeof bytes, 0);
    } while (got < 0 && errno == EINTR);
    // Anything but all 16 bytes counts as failure, and the crypto library is then asked to fill
    // the whole array.
    if (got != ssize_t(sizeof bytes) && RAND_bytes(bytes, sizeof bytes) != 1) {
        // No secure random source: the clock in nanoseconds, little-endian, in its place.
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
        unsigned __int128 v = ns > 0 ? static_cast<unsigned __int128>(ns) : 0;
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(v & 0xFF);
            v >>= 8;
        }
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string id;
    id.reserve(32);
    for (unsigned char b : bytes) {
        id.push_back(kDigits[b >> 4]);
        id.push_back(kDigits[b & 0xF]);
    }
    return id;
}

}  // namespace

Result<std::string> load_or_create(const fs::path& path, IdWrite write) {
    // A FIFO, socket or device where the identifier belongs (or a link to one) is left as it
    // is: this run has an identifier of its own, in memory only.
    if (is_special_file(path)) {
        note_special_file(path);
        return new_identifier();
    }
    // Read at most the cap: a larger file is no identifier of ours and is made anew.
    if (auto text = read_file(path, limits::kDeviceIdMaxBytes); text && is_valid_utf8(*text)) {
        std::string_view t = trim(*text);
        if (t.size() == 32 && std::all_of(t.begin(), t.end(), is_hex)) {
            std::string id(t);
            // Upper-case digits are accepted and lowered in the returned copy only; the file stays
            // as it is.
            for (char& c : id)
                if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
            return id;
        }
    }
    std::string id = new_identifier();
    const fs::path parent = path.parent_path();
    // A bare file name has no parent, and there is then no directory to create.
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return Unexpected(CoreError::io(parent, ec));
    }
    const Status w = write == IdWrite::synced ? write_atomic(path, id) : write_atomic_unsynced(path, id);
    // The error is built anew with the identifier's own path and keeps only the system's error
    // code.
    if (!w) return Unexpected(CoreError::io(path, w.error().io_error));
    return id;
}

Status sync_device_id(const fs::path& path) {
    std::error_code ec;
    // No regular file there counts as success, so the call is harmless when this run kept its
    // identifier in memory.
    if (!fs::is_regular_file(path, ec)) return {};
    if (Status synced = sync_file(path); !synced) return synced;
    return sync_directory(path.parent_path());
}

DeviceInfo DeviceInfo::current(std::string device_id) {
    DeviceInfo info;
    info.device_id = std::move(device_id);
    // Zero-filled and one byte longer than the size passed on, so a name that fills it still ends
    // in a null.
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) == 0) info.device_name = lossy_utf8(host);
    return info;
}

std::string os_version(const fs::path& os_release) {
    auto text = read_file(os_release, limits::kOsReleaseMaxBytes);
    if (!text) return {};
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.starts_with("VERSION_ID=")) continue;
        // 11 is the length of "VERSION_ID=". The first such line decides: VERSION_ID="12" gives
        // 12.
        std::string_view v = trim(line.substr(11));
        // The size test keeps a lone quote from matching itself as both opening and closing quote.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return lossy_utf8(trim(v));
    }
    return {};
}

nlohmann::json DeviceReport::to_json() const {
    return nlohmann::json{{"deviceId", device_id}, {"version", version}, {"os", os},
                          {"locale", locale},      {"arch", arch},       {"usage", usage.to_json()}};
}

}  // namespace ovisto
