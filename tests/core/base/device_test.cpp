#include "core/base/device.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "core/base/atomic_write.hpp"
#include "core/base/limits.hpp"
#include "support/special_files.hpp"
#include "support/temp_dir.hpp"

namespace ovisto {
namespace {

namespace fs = std::filesystem;

bool is_identifier(const std::string& id) {
    return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

TEST(DeviceId, ValidFileIsReusedAndLeftUntouched) {
    test::TempDir dir;
    const fs::path file = dir / "device_id";
    write(file, "  0123456789ABCDEF0123456789abcdef\n");
    auto id = load_or_create(file);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(*read_file(file), "  0123456789ABCDEF0123456789abcdef\n");
}

TEST(DeviceId, MalformedFileIsReplaced) {
    const std::string bad[] = {
        "0123456789abcdef0123456789abcde",    // 31 digits
        "0123456789abcdef0123456789abcdef0",  // 33 digits
        "0123456789abcdef0123456789abcdeg",   // not hexadecimal
        "\xFF\xFE",                           // not UTF-8
        "",
    };
    for (const std::string& content : bad) {
        test::TempDir dir;
        const fs::path file = dir / "device_id";
        write(file, content);
        auto id = load_or_create(file);
        ASSERT_TRUE(id) << content;
        EXPECT_TRUE(is_identifier(*id)) << *id;
        EXPECT_EQ(*read_file(file), *id);  // 32 bytes, no line break
        EXPECT_EQ(*load_or_create(file), *id);
    }
}

// A start makes its identifier without waiting on the disk: every reader sees it at once, and
// the syncs come when asked for, the file's then its folder's. A synced call syncs as it
// writes; an identifier already there is neither written nor synced.
TEST(DeviceId, AnUnsyncedIdentifierIsSeenAtOnceAndSyncedWhenAsked) {
    test::TempDir dir;
    const fs::path file = dir / "data" / "device_id";
    std::vector<std::string> log;
    set_sync_log_for_testing(&log);
    auto made = load_or_create(file, IdWrite::unsynced);
    const std::vector<std::string> at_start = log;
    auto again = load_or_create(file);
    const std::vector<std::string> reread = log;
    ASSERT_TRUE(sync_device_id(file));
    set_sync_log_for_testing(nullptr);
    ASSERT_TRUE(made);
    ASSERT_TRUE(again);
    EXPECT_TRUE(is_identifier(*made));
    EXPECT_EQ(*again, *made);
    EXPECT_EQ(*read_file(file), *made);
    EXPECT_TRUE(at_start.empty());
    EXPECT_TRUE(reread.empty());
    const std::vector<std::string> synced = {"file " + file.string(), "dir " + (dir / "data").string()};
    EXPECT_EQ(log, synced);

    test::TempDir other;
    log.clear();
    set_sync_log_for_testing(&log);
    ASSERT_TRUE(load_or_create(other / "device_id"));
    EXPECT_TRUE(sync_device_id(other / "absent"));
    set_sync_log_for_testing(nullptr);
    const std::vector<std::string> at_once = {"file " + (other / "device_id").string(), "dir " + other.path().string()};
    EXPECT_EQ(log, at_once);
}

// A FIFO or a socket where the identifier should be is no identifier: a new one is made at
// once, where reading the FIFO would have waited for a writer for good, and kept in memory; the
// node stays as it is.
TEST(DeviceId, ASpecialFileIsLeftAloneWithoutBlocking) {
    for (const test::Special kind : {test::Special::Fifo, test::Special::Socket}) {
        SCOPED_TRACE(test::special_name(kind));
        test::TempDir dir;
        const fs::path file = dir / "device_id";
        ASSERT_TRUE(test::make_special(kind, file));
        Result<std::string> id = std::string();
        ASSERT_TRUE(test::returns_in_time([&] { id = load_or_create(file); }, file));
        ASSERT_TRUE(id) << id.error().display();
        EXPECT_TRUE(is_identifier(*id)) << *id;
        EXPECT_EQ(fs::symlink_status(file).type(),
                  kind == test::Special::Fifo ? fs::file_type::fifo : fs::file_type::socket);
    }
}

// A file past the cap is never read into memory: 1 GiB (sparse, so the disk holds nothing) is
// replaced by a new identifier; a valid identifier with padding up to the cap is still read.
TEST(DeviceId, AFileOverTheCapIsMadeAnewWithoutBeingRead) {
    test::TempDir dir;
    const fs::path file = dir / "device_id";
    write(file, "0123456789abcdef0123456789abcdef");
    fs::resize_file(file, 1ull << 30);
    auto id = load_or_create(file);
    ASSERT_TRUE(id);
    EXPECT_TRUE(is_identifier(*id));
    EXPECT_NE(*id, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(fs::file_size(file), 32u);

    const std::string padded = "0123456789abcdef0123456789abcdef" + std::string(limits::kDeviceIdMaxBytes - 32, ' ');
    write(file, padded);
    EXPECT_EQ(*load_or_create(file), "0123456789abcdef0123456789abcdef");
    write(file, padded + " ");
    EXPECT_NE(*load_or_create(file), "0123456789abcdef0123456789abcdef");
}

TEST(DeviceId, MissingFileIsCreatedWithParents) {
    test::TempDir dir;
    const fs::path file = dir / "a/b/device_id";
    auto id = load_or_create(file);
    ASSERT_TRUE(id);
    EXPECT_TRUE(is_identifier(*id));
    EXPECT_EQ(*load_or_create(file), *id);
    test::TempDir other;
    EXPECT_NE(*load_or_create(other / "device_id"), *id);
}

TEST(DeviceId, UnwritableDirectoryFailsEveryTime) {
    test::TempDir dir;
    write(dir / "data", "a regular file where the data directory must be");
    const fs::path file = dir / "data/device_id";
    auto a = load_or_create(file);
    auto b = load_or_create(file);
    ASSERT_FALSE(a);
    ASSERT_FALSE(b);
    EXPECT_EQ(a.error().kind, ErrorKind::Io);
    EXPECT_EQ(a.error().path, dir / "data");
}

TEST(DeviceInfo, DescribesThisComputer) {
    const DeviceInfo info = DeviceInfo::current("abc");
    EXPECT_EQ(info.device_id, "abc");
    EXPECT_EQ(info.os, "linux");
    EXPECT_FALSE(info.device_name.empty());
}

TEST(DeviceInfo, OsVersionFromOsRelease) {
    test::TempDir dir;
    write(dir / "os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n");
    EXPECT_EQ(os_version(dir / "os-release"), "12");
    write(dir / "plain", "VERSION_ID=24.04\n");
    EXPECT_EQ(os_version(dir / "plain"), "24.04");
    write(dir / "none", "NAME=x\n");
    EXPECT_EQ(os_version(dir / "none"), "");
    EXPECT_EQ(os_version(dir / "missing"), "");
    EXPECT_FALSE(os_version().empty());  // this machine's own file
}

TEST(DeviceReport, SerialisesSixKeys) {
    DeviceReport report{"id", "0.2.14", "linux", "kaa", "x86_64", {}};
    report.usage.sessions = 3;
    const nlohmann::json j = report.to_json();
    EXPECT_EQ(j.size(), 6u);
    EXPECT_EQ(j["deviceId"], "id");
    EXPECT_EQ(j["version"], "0.2.14");
    EXPECT_EQ(j["os"], "linux");
    EXPECT_EQ(j["locale"], "kaa");
    EXPECT_EQ(j["arch"], "x86_64");
    EXPECT_EQ(j["usage"].size(), 8u);
    EXPECT_EQ(j["usage"]["sessions"], 3);
    EXPECT_EQ(j["usage"]["automationSuspected"], 0);
}

}  // namespace
}  // namespace ovisto
