#include "library/KeySwap.h"

namespace zo {

void KeySwap::swapWhenSilent(int32_t swapped, const std::atomic<bool>& abort) {
    boost::unique_lock<boost::mutex> guard(lock);
    pending = true;
    key = swapped;
    // The abort is part of the wait: a stop that lands just before this lock would otherwise
    // leave the loader waiting for an audio thread that is gone.
    while (pending && !abort.load())
        condition.wait(guard);
}

void KeySwap::end() {
    boost::lock_guard<boost::mutex> guard(lock);
    key = kNoKey;
    pending = false;
}

// Taking the lock orders this after the loader's check of the abort: the loader either sees the
// abort before it waits, or waits already and is woken.
void KeySwap::release() {
    { boost::lock_guard<boost::mutex> guard(lock); }
    condition.notify_all();
}

} // namespace zo
