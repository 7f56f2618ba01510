#include "support/Thread.h"

#include <utility>

namespace zo {

namespace {

// Whoever drops the last reference lets a still running thread go on alone. Boost can be built
// to terminate the process when a joinable thread object is destroyed, so this is explicit.
void detachAndDelete(boost::thread* thread) {
    if (thread->joinable()) thread->detach();
    delete thread;
}

} // namespace

Thread::~Thread() = default;

void Thread::start(std::function<void()> function) {
    thread.reset(new boost::thread(std::move(function)), detachAndDelete);
}

void Thread::join() {
    if (thread) thread->join();
}

} // namespace zo
