#pragma once

// The engine's voices: a fixed number of slots, all allocated when the pool is made, and the
// list of sounding voices in the order they were started (which is also the order of their
// first frames, and the order they are mixed in). Each voice is also on its key's list, so that
// a note finds its key's voices without looking at the others. A voice leaves both lists in
// constant time; the slot goes back to the free ones.
//
// The stealing rule: at most kVoiceLimit voices sound at once. When all are in use, a new voice
// takes the place of the oldest released voice, else of the oldest voice. A taken voice that
// has not sounded yet leaves at once; one that has sounded fades out (a "tail", flagged
// `stolen`) over the steal release, in one of kTailSlots further slots. Only when every tail slot
// is in use as well does the oldest tail stop at once.
//
// Audio thread only, apart from construction.

#include "engine/Voice.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace zo {

class VoicePool {
public:
    static constexpr std::size_t kVoiceLimit = 1024;
    static constexpr std::size_t kTailSlots = kVoiceLimit;
    static constexpr std::size_t kSlots = kVoiceLimit + kTailSlots;
    static constexpr int32_t kKeys = 128;

    // Control thread: allocates every slot.
    VoicePool();

    // Audio thread: adds a voice at the end of the list, making room first when the pool is full:
    // voices taken then begin their fade at `frame` with a release step of at least `stealStep`.
    void add(const Voice& voice, int32_t frame, float stealStep);
    // Audio thread: the key's playing voices: with `held` (the sustain pedal holds them) only
    // marked as their key being up, else released with `step` from `frame`.
    void releaseKey(int32_t note, float step, bool held, int32_t frame);
    // Audio thread: every playing voice whose key is up, released with `step` from `frame`.
    void releaseKeysUp(float step, int32_t frame);
    // Audio thread: removes the key's voices at once, without release.
    void removeKey(int32_t note);
    // Audio thread: removes every voice that has played its last frame.
    void removeFinished();

    // Audio thread: whether a voice sounded in an earlier block and sounds on.
    bool anyCarried() const;
    // Audio thread, or while it does not run: the number of voices.
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }

    // Audio thread: the list, oldest first, by slot: kNone ends it.
    static constexpr int32_t kNone = -1;
    int32_t first() const { return oldest; }
    int32_t next(int32_t slot) const { return links[static_cast<std::size_t>(slot)].next; }
    Voice& at(int32_t slot) { return voices[static_cast<std::size_t>(slot)]; }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Voice;
        using difference_type = std::ptrdiff_t;
        using pointer = const Voice*;
        using reference = const Voice&;

        const_iterator(const VoicePool* pool, int32_t slot) : pool(pool), slot(slot) {}
        reference operator*() const { return pool->voices[static_cast<std::size_t>(slot)]; }
        pointer operator->() const { return &**this; }
        const_iterator& operator++() {
            slot = pool->next(slot);
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& o) const { return slot == o.slot; }
        bool operator!=(const const_iterator& o) const { return slot != o.slot; }

    private:
        const VoicePool* pool;
        int32_t slot;
    };
    // Any thread while the audio thread does not run: the voices, oldest first.
    const_iterator begin() const { return {this, oldest}; }
    const_iterator end() const { return {this, kNone}; }

private:
    struct Links {
        int32_t previous = kNone;
        int32_t next = kNone;
        int32_t previousOfKey = kNone;
        int32_t nextOfKey = kNone;
    };
    struct Ends {
        int32_t first = kNone;
        int32_t last = kNone;
    };

    // Makes room for one more voice (see the rule above).
    void makeRoom(int32_t frame, float stealStep);
    // Gives a voice up to a new note; false when it left at once.
    bool steal(int32_t slot, int32_t frame, float stealStep);
    // The oldest voice that is not a tail and, with `released`, that is released; kNone if none.
    int32_t oldestTaken(bool released) const;
    int32_t oldestTail() const;
    void remove(int32_t slot);
    static void startRelease(Voice& voice, float step, int32_t frame);
    static bool isKey(int32_t note) { return note >= 0 && note < kKeys; }

    std::vector<Voice> voices;
    std::vector<Links> links;
    std::vector<int32_t> freeSlots;
    std::array<Ends, kKeys> keys{};
    int32_t oldest = kNone;
    int32_t newest = kNone;
    std::size_t count = 0;
    // Voices in the list that were taken by a new note and are fading out.
    std::size_t fading = 0;
};

} // namespace zo
