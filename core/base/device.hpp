// The installation's anonymous identity and a description of this computer.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/base/error.hpp"
#include "core/base/usage.hpp"

namespace ovisto {

// The identifier kept in "device_id": 32 lowercase hexadecimal digits, made once.
Result<std::string> load_or_create(const std::filesystem::path& path);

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
