#include "support/Log.h"

#include "support/Folders.h"
#include "support/RegularFile.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

namespace zo {

namespace {

// Lowest level written before configuration (everything, held until then) and after it.
constexpr int kUnconfiguredThreshold = 0;
constexpr int kConfiguredThreshold = 1000;

// Only configureLog() changes it, so readers on any thread need no ordering with other data.
std::atomic<int> threshold{kUnconfiguredThreshold};

struct LogFile {
    std::mutex mutex; // one writer at a time: guards everything below
    bool configured = false;
    int fd = -1;
    std::uint64_t nextNumber = 1;
    std::vector<std::string> held; // lines formed before configuration
};

// Never destroyed: threads of a host may still log while the process runs its exit handlers.
LogFile& logFile() {
    static LogFile* const file = new LogFile;
    return *file;
}

std::string timeStamp() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%06ld ", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<long>(now.tv_nsec / 1000));
    return text;
}

void writeAll(int fd, const std::string& bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

} // namespace

void configureLog() noexcept {
    try {
        LogFile& file = logFile();
        {
            std::lock_guard<std::mutex> lock(file.mutex);
            if (!file.configured) {
                file.configured = true;
                const std::string folder = logFolder();
                // The folder is never created: without it, the process runs without a log.
                if (!folder.empty())
                    file.fd = openRegularFile(folder + "tombeloRTAS.log",
                                              O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0666);
                if (file.fd >= 0)
                    for (const std::string& line : file.held)
                        writeAll(file.fd, line);
                std::vector<std::string>().swap(file.held);
            }
        }
        if (logAccepts(kLogLevelInfo)) {
            logWrite("info - tombeloRTAS");
            logWrite("info - Log files directory: " + logFolder());
        }
        threshold.store(kConfiguredThreshold, std::memory_order_relaxed);
    } catch (...) {
        // The log must never be the reason an operation fails.
    }
}

bool logAccepts(int level) noexcept {
    return threshold.load(std::memory_order_relaxed) <= level;
}

void logWrite(const std::string& text) noexcept {
    try {
        LogFile& file = logFile();
        std::lock_guard<std::mutex> lock(file.mutex);
        // Time and number are taken under the lock so that both grow along the file.
        std::string line = timeStamp();
        line += "t:" + std::to_string(::gettid()) + " ";
        line += "[" + std::to_string(file.nextNumber++) + "] ";
        line += text;
        line += '\n';
        if (!file.configured)
            file.held.push_back(std::move(line));
        else if (file.fd >= 0)
            writeAll(file.fd, line);
    } catch (...) {
        // Out of memory while forming the line: the line is lost, the caller goes on.
    }
}

void logInfo(const std::string& message) noexcept {
    try {
        if (logAccepts(kLogLevelInfo)) logWrite("info - " + message);
    } catch (...) {
    }
}

void logError(const std::string& message) noexcept {
    try {
        if (logAccepts(kLogLevelError)) logWrite("error - " + message);
    } catch (...) {
    }
}

} // namespace zo
