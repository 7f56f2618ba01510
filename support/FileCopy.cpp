/*
 * Copies a file by streaming 64 KiB chunks between two descriptors, each held by a small wrapper
 * that closes it on every exit path. The source is examined first so its permission bits can be
 * reused and a copy onto itself refused. Errors leave through fail as std::system_error; once the
 * destination is open, the error paths that follow remove it before throwing.
 */
#include "support/FileCopy.h"

#include "support/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace zo {

namespace {

constexpr std::size_t kChunk = 1 << 16;

// Closes the descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd; }
    // Closes now, so that a failure to write the last bytes is seen; false with errno set then.
    bool close() {
        const int open = fd;
        fd = -1;
        return ::close(open) == 0;
    }

private:
    int fd;
};

[[noreturn]] void fail(int error, const std::string& from, const std::string& to) {
    throw std::system_error(error, std::generic_category(),
                            "cannot copy \"" + from + "\" to \"" + to + "\"");
}

} // namespace

void copyFile(const std::string& from, const std::string& to) {
    Descriptor in(openRegularFile(from, O_RDONLY));
    if (in.get() < 0) fail(errno, from, to);
    struct stat status {};
    if (::fstat(in.get(), &status) != 0) fail(errno, from, to);
    // Opening the file itself as the destination would empty it before a byte is read.
    struct stat target {};
    // Comparing device and inode catches the same file reached through another name or a link, not
    // only an identical path string.
    if (::stat(to.c_str(), &target) == 0 && target.st_dev == status.st_dev &&
        target.st_ino == status.st_ino)
        fail(EINVAL, from, to);

    Descriptor out(openRegularFile(to, O_WRONLY | O_CREAT | O_TRUNC, status.st_mode & 07777));
    if (out.get() < 0) fail(errno, from, to);
    // abandon closes the output before unlinking it, then throws; it never returns.
    const auto abandon = [&](int error) {
        out.close();
        ::unlink(to.c_str());
        fail(error, from, to);
    };

    std::vector<char> buffer(kChunk);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            // A read interrupted by a signal is retried; any other error abandons the copy.
            if (errno == EINTR) continue;
            abandon(errno);
        }
        if (got == 0) break;
        const char* data = buffer.data();
        auto left = static_cast<std::size_t>(got);
        // write may store fewer bytes than asked, so the loop advances through the chunk until
        // every byte is written.
        while (left > 0) {
            const ssize_t written = ::write(out.get(), data, left);
            if (written < 0) {
                if (errno == EINTR) continue;
                abandon(errno);
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    // Delayed write errors can surface only at close, so its result decides whether the copy
    // succeeded.
    if (!out.close()) {
        const int error = errno;
        ::unlink(to.c_str());
        fail(error, from, to);
    }
}

} // namespace zo
