// Things that are not regular files, made where a program expects one, and a bound on calls
// that would hang on them: a reader that blocks on a FIFO fails the test instead of stalling it.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace ovisto::test {

enum class Special { Fifo, Directory, Socket, Device };

inline const char* special_name(Special kind) {
    switch (kind) {
        case Special::Fifo:
            return "fifo";
        case Special::Directory:
            return "directory";
        case Special::Socket:
            return "socket";
        case Special::Device:
            return "device";
    }
    return "?";
}

// Makes `kind` at `path`; false when the system refused it. A device is a null device node of
// its own, which needs the privilege to make one: never a link to the system's, which a save
// through the link would replace.
inline bool make_special(Special kind, const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    switch (kind) {
        case Special::Fifo:
            return ::mkfifo(path.c_str(), 0600) == 0;
        case Special::Directory:
            return std::filesystem::create_directory(path, ec);
        case Special::Socket: {
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            if (path.native().size() >= sizeof addr.sun_path) return false;
            std::memcpy(addr.sun_path, path.c_str(), path.native().size());
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0) return false;
            const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
            ::close(fd);  // the socket file stays
            return bound;
        }
        case Special::Device:
            return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    }
    return false;
}

// Lets a call blocked in open() on the FIFO at `path` go on: a descriptor for reading and
// writing counts as the other end of either.
inline void release_fifo(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
}

// Runs `call` with a deadline (generous: a loaded machine must never fail it); true when it
// returned in time. A call still blocked then is released through the FIFO `fifo` (when
// given), so the test ends either way.
inline bool returns_in_time(const std::function<void()>& call, const std::filesystem::path& fifo = {},
                            std::chrono::seconds deadline = std::chrono::seconds(30)) {
    std::packaged_task<void()> task(call);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    const bool in_time = done.wait_for(deadline) == std::future_status::ready;
    while (!in_time && done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (!fifo.empty()) release_fifo(fifo);
    }
    runner.join();
    done.get();
    return in_time;
}

}  // namespace ovisto::test
