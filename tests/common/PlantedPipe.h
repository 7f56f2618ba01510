#pragma once

// A named pipe planted where a file is expected, watched for the time the test runs. Opening
// it for reading waits for a writer (and for writing, for a reader) unless the code under test
// refuses it without waiting. Should anything still be stuck on it after the time limit, the
// watch fails the test and then keeps opening and closing the pipe's other end, which lets the
// stuck call return (a read then sees the end of the file, a write a broken pipe), so that a
// regression fails the test instead of hanging it.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace zo::test {

class PlantedPipe {
public:
    explicit PlantedPipe(std::string path, std::chrono::seconds limit = std::chrono::seconds(20))
        : path(std::move(path)) {
        if (::mkfifo(this->path.c_str(), 0600) != 0) {
            ADD_FAILURE() << "cannot make a named pipe at " << this->path;
            return;
        }
        watch = std::thread([this, limit] {
            const auto stopped = [this] { return finished; };
            std::unique_lock<std::mutex> lock(mutex);
            if (done.wait_for(lock, limit, stopped)) return;
            waited = true;
            ADD_FAILURE() << "still waiting on the named pipe " << this->path << " after "
                          << limit.count() << " s";
            ::signal(SIGPIPE, SIG_IGN); // a stuck writer is released into a broken pipe
            while (!done.wait_for(lock, std::chrono::milliseconds(20), stopped)) {
                // Read and write at once: never waits, and is the other end for either side.
                const int fd = ::open(this->path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) ::close(fd);
            }
        });
    }
    ~PlantedPipe() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_all();
        if (watch.joinable()) watch.join();
    }
    PlantedPipe(const PlantedPipe&) = delete;
    PlantedPipe& operator=(const PlantedPipe&) = delete;

    const std::string& str() const { return path; }
    // Whether something was stuck on the pipe until the watch let it go (the test has failed
    // then; in a process of its own, where the failure is not seen, this tells it).
    bool waitedOn() const { return waited; }

private:
    std::string path;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::atomic<bool> waited{false};
    std::thread watch;
};

} // namespace zo::test
