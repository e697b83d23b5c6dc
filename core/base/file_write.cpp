/*
 * Puts a whole buffer into one file through a single descriptor, turning the errno of the first
 * failed call into the returned error.
 */
#include "core/base/file_write.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace ovisto {

Status write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return Unexpected(CoreError::io_errno(path));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Taken before close, which may overwrite errno.
            CoreError e = CoreError::io_errno(path);
            ::close(fd);
            return Unexpected(std::move(e));
        }
        // write may accept fewer bytes than asked, so the next round resumes after them.
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return Unexpected(CoreError::io_errno(path));
    return {};
}

}  // namespace ovisto
