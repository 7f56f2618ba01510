/*
 * Opens a path only when it names a regular file. openRegularFile opens without blocking, checks
 * the type of what it opened, and then restores blocking mode. openRegularFileForReading wraps
 * that descriptor in a stdio stream, and readRegularFile reads the stream to its end. Each failure
 * closes whatever was opened and leaves errno describing it.
 */
#include "support/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zo {

namespace {

// Closes the descriptor and returns -1 with errno left at `error`.
int refuse(int fd, int error) {
    ::close(fd);
    errno = error;
    return -1;
}

} // namespace

int openRegularFile(const std::string& path, int flags, mode_t mode) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat status {};
    if (::fstat(fd, &status) != 0) return refuse(fd, errno);
    if (!S_ISREG(status.st_mode)) return refuse(fd, S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    const int current = ::fcntl(fd, F_GETFL);
    // Clears O_NONBLOCK alone, so other status flags such as the log's O_APPEND stay set.
    if (current < 0 || ::fcntl(fd, F_SETFL, current & ~O_NONBLOCK) != 0) return refuse(fd, errno);
    return fd;
}

std::FILE* openRegularFileForReading(const std::string& path, int extraFlags) {
    const int fd = openRegularFile(path, O_RDONLY | extraFlags);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) refuse(fd, errno);
    return file;
}

bool readRegularFile(const std::string& path, std::string& content) {
    std::FILE* file = openRegularFileForReading(path);
    if (file == nullptr) return false;
    content.clear();
    char buffer[1 << 14];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        content.append(buffer, got);
    const bool ok = std::ferror(file) == 0;
    // Taken before fclose, which may change errno; it is put back only when the read failed.
    const int error = errno;
    std::fclose(file);
    if (!ok) errno = error;
    return ok;
}

} // namespace zo
