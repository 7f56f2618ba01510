#pragma once

// The key-swap handshake between the kit loader and the audio thread. All its rules are here.
//
// The audio thread plays only from the "active" key map, and its voices point into the sample
// data of the keys they play. Before the loader changes key slot k (releases its files, loads
// others, points it elsewhere), it announces the swap (swapWhenSilent: key = k, pending) and
// waits. The audio thread, at the start of its next block that finds the swap lock free
// (tryAnswer), silences every voice of k and clears `pending`; only then does the loader go on.
// From the announcement until the loader announces the next key or ends the switch (end), the
// audio thread refuses new notes on k (isSwapping, read without the lock before every note).
// The loader moves the key on only after it has finished with the last slot, so a note that
// reads another key than its own also sees that key's slot complete.
//
// So the audio thread never waits for the disk and never plays a released buffer, and a switch
// costs at least one rendered block per key slot. The audio thread never waits for the lock: it
// tries it, and answers in a later block when the lock is taken. A stop (the loader's abort)
// ends the loader's wait at once; release lets a loader that waits go when no audio thread will
// answer any more.

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <cstdint>

namespace zo {

class KeySwap {
public:
    static constexpr int32_t kNoKey = -1;

    KeySwap() = default;
    KeySwap(const KeySwap&) = delete;
    KeySwap& operator=(const KeySwap&) = delete;

    // Loader thread: announces the swap of `key` and waits until the audio thread has silenced
    // it, or until `abort` is set (which the stopping thread sets before it calls release).
    void swapWhenSilent(int32_t key, const std::atomic<bool>& abort);
    // Loader thread, however a switch ends: no key is swapped any more, every key plays again.
    void end();
    // Any thread but the audio thread, after the loader's abort is set: takes the lock, and wakes
    // a loader that waits for an answer, which then sees the abort and goes on.
    void release();

    // Audio thread, once per block; never waits. When a swap waits and the lock is free, calls
    // `silence(key)`, which removes every voice of the key, and lets the loader go on; true then.
    template <typename Silence>
    bool tryAnswer(Silence&& silence) {
        if (!pending.load(std::memory_order_acquire)) return false;
        boost::unique_lock<boost::mutex> guard(lock, boost::try_to_lock);
        if (!guard.owns_lock()) return false;
        const int32_t swapped = key.load(std::memory_order_relaxed);
        if (swapped == kNoKey || !pending.load(std::memory_order_relaxed)) return false;
        silence(swapped);
        pending.store(false, std::memory_order_relaxed);
        condition.notify_one();
        return true;
    }
    // Audio thread, before every note; no lock: whether the key's slot is being swapped.
    bool isSwapping(int32_t note) const { return key.load(std::memory_order_acquire) == note; }

    // Any thread: the key being swapped, kNoKey while no switch runs.
    int32_t swappingKey() const { return key.load(std::memory_order_acquire); }
    // Any thread: whether the loader waits for the audio thread to silence `note`.
    bool waitsAt(int32_t note) const {
        return pending.load(std::memory_order_acquire) && swappingKey() == note;
    }

private:
    friend struct LockProbe; // the tests hold the swap lock while the audio thread runs
    std::atomic<int32_t> key{kNoKey};
    // Set by the loader, cleared by the audio thread once the key is silent. Written under the
    // lock, as is `key`.
    std::atomic<bool> pending{false};
    boost::mutex lock;
    boost::condition_variable condition;
};

} // namespace zo
