#pragma once

// Owns one worker thread of the engine (the kit loader's). Used from one thread, its owner.

#include <boost/thread/thread_only.hpp>

#include <functional>
#include <memory>

namespace zo {

class Thread {
public:
    Thread() = default;
    // Releases the thread object without waiting for the thread: the owner joins first.
    virtual ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs `function` on a new thread. A thread started earlier is released without joining and
    // keeps running on its own.
    void start(std::function<void()> function);

    // Waits for the thread to end; returns at once when none was started or it was joined
    // already. Called from the thread itself it throws boost::thread_resource_error
    // ("boost thread: trying joining itself").
    void join();

private:
    std::shared_ptr<boost::thread> thread; // empty before start()
};

} // namespace zo
