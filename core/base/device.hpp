// The installation's anonymous identity and a description of this computer.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/base/error.hpp"
#include "core/base/usage.hpp"

namespace ovisto {

// How a new identifier goes to its file: synced before the call returns, or visible to every
// reader at once and synced later by sync_device_id (a power loss before that may lose it, and
// the next start makes another), so that a start does not wait on the disk.
enum class IdWrite { synced, unsynced };

// The identifier kept in "device_id": 32 lowercase hexadecimal digits, made once.
Result<std::string> load_or_create(const std::filesystem::path& path, IdWrite write = IdWrite::synced);
// Syncs the file an unsynced load_or_create made, and its directory; nothing when there is none.
Status sync_device_id(const std::filesystem::path& path);

struct DeviceInfo {
    std::string device_id;
    std::string device_name;
    std::string os = "linux";

    static DeviceInfo current(std::string device_id);
};

// The operating system's version ("12" on Debian 12), empty when unknown.
std::string os_version(const std::filesystem::path& os_release = "/etc/os-release");

// The device object of the heartbeat.
struct DeviceReport {
    std::string device_id;
    std::string version;
    std::string os;
    std::string locale;
    std::string arch = "x86_64";
    UsageCounters usage;

    nlohmann::json to_json() const;
};

}  // namespace ovisto
