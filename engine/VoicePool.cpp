/*
 * Keeps voices in fixed slots joined by index links into two doubly linked lists, one of all
 * voices oldest first and one per key, with free slot numbers on a stack. add makes room by the
 * stealing rule, then appends to both lists; remove unlinks from both and frees the slot. Release
 * calls only mark voices and schedule a fade for the renderer; removeFinished later drops voices
 * whose frames ran out.
 */
#include "engine/VoicePool.h"

#include <algorithm>

namespace zo {

VoicePool::VoicePool() : voices(kSlots), links(kSlots) {
    // Reserved for every slot, so pushing a freed slot back never reallocates on the audio thread.
    freeSlots.reserve(kSlots);
    // Handed out from the back: the first voices take the first slots.
    for (std::size_t i = kSlots; i > 0; --i)
        freeSlots.push_back(static_cast<int32_t>(i - 1));
}

void VoicePool::add(const Voice& voice, int32_t frame, float stealStep) {
    // count - fading counts the voices that are not tails; 1024 of those, or every slot taken,
    // needs room.
    if (count - fading >= kVoiceLimit || count >= kSlots) makeRoom(frame, stealStep);
    const int32_t slot = freeSlots.back();
    freeSlots.pop_back();
    voices[static_cast<std::size_t>(slot)] = voice;
    Links& link = links[static_cast<std::size_t>(slot)];
    // Clears the key links left by the slot's previous voice.
    link = Links{};
    link.previous = newest;
    if (newest != kNone)
        links[static_cast<std::size_t>(newest)].next = slot;
    else
        oldest = slot;
    newest = slot;
    // A note outside 0 to 127 joins only the age list, so key calls never reach it.
    if (isKey(voice.note)) {
        Ends& key = keys[static_cast<std::size_t>(voice.note)];
        link.previousOfKey = key.last;
        if (key.last != kNone)
            links[static_cast<std::size_t>(key.last)].nextOfKey = slot;
        else
            key.first = slot;
        key.last = slot;
    }
    ++count;
}

void VoicePool::remove(int32_t slot) {
    const Links link = links[static_cast<std::size_t>(slot)];
    if (link.previous != kNone)
        links[static_cast<std::size_t>(link.previous)].next = link.next;
    else
        oldest = link.next;
    if (link.next != kNone)
        links[static_cast<std::size_t>(link.next)].previous = link.previous;
    else
        newest = link.previous;
    const Voice& voice = voices[static_cast<std::size_t>(slot)];
    if (isKey(voice.note)) {
        Ends& key = keys[static_cast<std::size_t>(voice.note)];
        if (link.previousOfKey != kNone)
            links[static_cast<std::size_t>(link.previousOfKey)].nextOfKey = link.nextOfKey;
        else
            key.first = link.nextOfKey;
        if (link.nextOfKey != kNone)
            links[static_cast<std::size_t>(link.nextOfKey)].previousOfKey = link.previousOfKey;
        else
            key.last = link.previousOfKey;
    }
    // A tail leaving lowers fading, so that count - fading still counts only untaken voices.
    if (voice.stolen) --fading;
    --count;
    freeSlots.push_back(slot);
}

void VoicePool::makeRoom(int32_t frame, float stealStep) {
    if (count - fading >= kVoiceLimit) {
        int32_t victim = oldestTaken(true);
        if (victim == kNone) victim = oldestTaken(false);
        // When the victim left at once, its slot is free and count dropped, so no tail has to go.
        if (!steal(victim, frame, stealStep)) return;
    }
    if (count < kSlots) return;
    // Every slot is in use: the oldest tail stops at once, without finishing its fade.
    remove(oldestTail());
}

// A voice that has not sounded before `frame` (it starts there or later) leaves without a trace;
// one that has sounded is released there with the steal release, so that it ends without a
// click, and stays in the list until it is silent.
bool VoicePool::steal(int32_t slot, int32_t frame, float stealStep) {
    Voice& victim = voices[static_cast<std::size_t>(slot)];
    // A voice with no frame rendered and delay 300, stolen at frame 200, leaves at once.
    if (victim.remaining == victim.length && victim.delay >= frame) {
        remove(slot);
        return false;
    }
    victim.stolen = 1;
    ++fading;
    // A release that waits for its frame (at or before this one) fades at least as fast.
    if (victim.nextReleaseStep != 0.0f)
        victim.nextReleaseStep = std::max(victim.nextReleaseStep, stealStep);
    else
        startRelease(victim, std::max(victim.releaseStep, stealStep), frame);
    return true;
}

int32_t VoicePool::oldestTaken(bool released) const {
    for (int32_t slot = oldest; slot != kNone; slot = next(slot)) {
        const Voice& v = voices[static_cast<std::size_t>(slot)];
        // Tails are skipped, so a voice is stolen once and fading counts it once.
        if (!v.stolen && (!released || v.state == VoiceState::kReleased)) return slot;
    }
    return kNone;
}

int32_t VoicePool::oldestTail() const {
    for (int32_t slot = oldest; slot != kNone; slot = next(slot))
        if (voices[static_cast<std::size_t>(slot)].stolen) return slot;
    return kNone;
}

void VoicePool::startRelease(Voice& voice, float step, int32_t frame) {
    // The state changes at once, so no later call releases it again; the fade waits for releaseAt
    // in the renderer.
    voice.state = VoiceState::kReleased;
    voice.keyDown = 0;
    voice.nextReleaseStep = step;
    voice.releaseAt = frame;
}

void VoicePool::releaseKey(int32_t note, float step, bool held, int32_t frame) {
    if (!isKey(note)) return;
    for (int32_t slot = keys[static_cast<std::size_t>(note)].first; slot != kNone;
         slot = links[static_cast<std::size_t>(slot)].nextOfKey) {
        Voice& v = voices[static_cast<std::size_t>(slot)];
        if (v.state != VoiceState::kPlaying) continue;
        if (held)
            v.keyDown = 0;
        else
            startRelease(v, step, frame);
    }
}

void VoicePool::releaseKeysUp(float step, int32_t frame) {
    for (int32_t slot = oldest; slot != kNone; slot = next(slot)) {
        Voice& v = voices[static_cast<std::size_t>(slot)];
        if (v.state == VoiceState::kPlaying && v.keyDown == 0) startRelease(v, step, frame);
    }
}

void VoicePool::removeKey(int32_t note) {
    if (!isKey(note)) return;
    for (int32_t slot = keys[static_cast<std::size_t>(note)].first; slot != kNone;) {
        const int32_t following = links[static_cast<std::size_t>(slot)].nextOfKey;
        remove(slot);
        slot = following;
    }
}

void VoicePool::removeFinished() {
    for (int32_t slot = oldest; slot != kNone;) {
        const int32_t following = next(slot);
        if (voices[static_cast<std::size_t>(slot)].remaining == 0) remove(slot);
        slot = following;
    }
}

bool VoicePool::anyCarried() const {
    // remaining below length means at least one frame has been rendered.
    return std::any_of(begin(), end(), [](const Voice& v) { return v.remaining < v.length; });
}

} // namespace zo
