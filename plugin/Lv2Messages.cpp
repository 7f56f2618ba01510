/*
 * Turns an LV2 host's control-input atom sequence into song positions, each tied to a frame of the
 * run. read walks the events, hands each object to readTimePosition to decode time:Position fields
 * through numberOf, and files the results in a fixed array. numberOf accepts any of the four
 * numeric atom types. wholeEventsSize walks the same event layout separately and stops at the
 * first event that does not fit within the given size.
 */
#include "plugin/Lv2Messages.h"

// The header's own loops are written with parentheses that GCC warns about; the build may take
// it from JUCE's copy of the LV2 headers, which is not a system header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/util.h>
#pragma GCC diagnostic pop
#include <lv2/time/time.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace zo::plugin {

namespace {

// A number in any of the atom's numeric types; empty for anything else.
std::optional<double> numberOf(const LV2_Atom* atom, const Lv2Urids& urids) {
    if (atom == nullptr) return std::nullopt;
    // Each branch checks the atom's declared size before reading its body, so an atom of the right
    // type but too short reads as empty.
    if (atom->type == urids.atomInt && atom->size >= sizeof(int32_t))
        return reinterpret_cast<const LV2_Atom_Int*>(atom)->body;
    if (atom->type == urids.atomLong && atom->size >= sizeof(int64_t))
        return static_cast<double>(reinterpret_cast<const LV2_Atom_Long*>(atom)->body);
    if (atom->type == urids.atomFloat && atom->size >= sizeof(float))
        return reinterpret_cast<const LV2_Atom_Float*>(atom)->body;
    if (atom->type == urids.atomDouble && atom->size >= sizeof(double))
        return reinterpret_cast<const LV2_Atom_Double*>(atom)->body;
    return std::nullopt;
}

bool isObject(const LV2_Atom& atom, const Lv2Urids& urids) {
    return atom.type == urids.atomObject || atom.type == urids.atomBlank;
}

bool finite(const std::optional<double>& x) {
    return x && std::isfinite(*x);
}

} // namespace

uint32_t wholeEventsSize(const LV2_Atom_Sequence& sequence, uint32_t limit) {
    const uint32_t size = std::min(sequence.atom.size, limit);
    // Below the body header's size there is no event to check, so the size comes back unchanged.
    if (size < sizeof(LV2_Atom_Sequence_Body)) return size;
    const auto* body = reinterpret_cast<const uint8_t*>(&sequence.body);
    uint32_t whole = sizeof(LV2_Atom_Sequence_Body);
    // whole never exceeds size, so size - whole cannot wrap around.
    while (size - whole >= sizeof(LV2_Atom_Event)) {
        const auto* event = reinterpret_cast<const LV2_Atom_Event*>(body + whole);
        // The sum is 64-bit so that a huge body size cannot overflow it.
        const uint64_t length = sizeof(LV2_Atom_Event) + uint64_t{event->body.size};
        if (length > size - whole) break;
        // Events start at multiples of 8; the padding after the last one need not be counted.
        const uint64_t padded = (length + 7) & ~uint64_t{7};
        // For example, a 5-byte body gives 16 + 5 = 21, padded to 24. If only 22 bytes remain,
        // whole grows by 22 and the loop ends.
        whole += static_cast<uint32_t>(std::min<uint64_t>(padded, size - whole));
    }
    return whole;
}

Lv2Urids Lv2Urids::map(const LV2_URID_Map& map) {
    auto id = [&map](const char* uri) { return map.map(map.handle, uri); };
    Lv2Urids u;
    u.atomSequence = id(LV2_ATOM__Sequence);
    u.atomObject = id(LV2_ATOM__Object);
    u.atomBlank = id(LV2_ATOM__Blank);
    u.atomInt = id(LV2_ATOM__Int);
    u.atomLong = id(LV2_ATOM__Long);
    u.atomFloat = id(LV2_ATOM__Float);
    u.atomDouble = id(LV2_ATOM__Double);
    u.timePosition = id(LV2_TIME__Position);
    u.timeFrame = id(LV2_TIME__frame);
    u.timeSpeed = id(LV2_TIME__speed);
    u.timeBar = id(LV2_TIME__bar);
    u.timeBarBeat = id(LV2_TIME__barBeat);
    u.timeBeat = id(LV2_TIME__beat);
    u.timeBeatUnit = id(LV2_TIME__beatUnit);
    u.timeBeatsPerBar = id(LV2_TIME__beatsPerBar);
    u.timeBeatsPerMinute = id(LV2_TIME__beatsPerMinute);
    return u;
}

HostPosition readTimePosition(const LV2_Atom_Object* object, const Lv2Urids& urids) {
    HostPosition host;
    // For anything that is not a time:Position, the default HostPosition comes back with present
    // false, and read skips it.
    if (object == nullptr || object->body.otype != urids.timePosition) return host;
    const LV2_Atom* frame = nullptr;
    const LV2_Atom* speed = nullptr;
    const LV2_Atom* bar = nullptr;
    const LV2_Atom* barBeat = nullptr;
    const LV2_Atom* beat = nullptr;
    const LV2_Atom* beatUnit = nullptr;
    const LV2_Atom* beatsPerBar = nullptr;
    const LV2_Atom* beatsPerMinute = nullptr;
    // The call fills the pointer of each key the object holds and leaves the others null. The key
    // list must end with 0.
    lv2_atom_object_get(object, urids.timeFrame, &frame, urids.timeSpeed, &speed, urids.timeBar,
                        &bar, urids.timeBarBeat, &barBeat, urids.timeBeat, &beat,
                        urids.timeBeatUnit, &beatUnit, urids.timeBeatsPerBar, &beatsPerBar,
                        urids.timeBeatsPerMinute, &beatsPerMinute, 0);

    host.present = true;
    // As JUCE reads it: without a speed the transport stands.
    host.playing = numberOf(speed, urids).value_or(0.0) != 0.0;
    // A tempo that is not positive leaves tempo as HostPosition starts it.
    if (const auto bpm = numberOf(beatsPerMinute, urids); finite(bpm) && *bpm > 0.0)
        host.tempo = *bpm;
    // Rounds to the nearest sample, so 1023.6 gives 1024.
    if (const auto f = numberOf(frame, urids); finite(f))
        host.samplePosition = static_cast<int64_t>(std::llround(*f));

    // Beats count in the unit of the time signature's denominator.
    const auto unit = numberOf(beatUnit, urids);
    // A beatUnit of 8 gives 0.5 quarters per beat. A missing or non-positive unit counts beats as
    // quarters.
    const double quartersPerBeat = finite(unit) && *unit > 0.0 ? 4.0 / *unit : 1.0;
    const auto bars = numberOf(bar, urids);
    const auto inBar = numberOf(barBeat, urids);
    const auto perBar = numberOf(beatsPerBar, urids);
    // For example, bar 2, barBeat 1.5, beatsPerBar 6 and beatUnit 8 give (2 * 6 + 1.5) * 0.5 =
    // 6.75 quarters. If any of the three is missing or not finite, or beatsPerBar is not positive,
    // the running beat count is used instead. With neither, ppqPosition keeps its default.
    if (finite(bars) && finite(inBar) && finite(perBar) && *perBar > 0.0)
        host.ppqPosition = (*bars * *perBar + *inBar) * quartersPerBeat;
    else if (const auto beats = numberOf(beat, urids); finite(beats))
        host.ppqPosition = *beats * quartersPerBeat;
    return host;
}

void Lv2Messages::read(const LV2_Atom_Sequence* sequence, int32_t frames, const Lv2Urids& urids) {
    // Resetting first means a null or non-sequence input leaves none of the previous run's
    // positions behind.
    count = 0;
    if (sequence == nullptr || sequence->atom.type != urids.atomSequence) return;
    for (const LV2_Atom_Event* event = lv2_atom_sequence_begin(&sequence->body);
         !lv2_atom_sequence_is_end(&sequence->body, sequence->atom.size, event);
         event = lv2_atom_sequence_next(event)) {
        // Only object atoms share the LV2_Atom_Object layout, so events of any other type are
        // passed over.
        if (!isObject(event->body, urids)) continue;
        const HostPosition host =
            readTimePosition(reinterpret_cast<const LV2_Atom_Object*>(&event->body), urids);
        if (!host.present) continue;
        // A time stamp of -3 reads as 0, and one at frames or later reads as frames - 1. With
        // frames 0 or less, every event lands at 0.
        auto offset = static_cast<int32_t>(
            std::clamp<int64_t>(event->time.frames, 0, std::max(frames - 1, 0)));
        // Events come in time order (a host that breaks it has the later one act no earlier); a
        // second position at the same frame replaces the first.
        if (count > 0) {
            const int32_t last = positions[static_cast<std::size_t>(count - 1)].offset;
            offset = std::max(offset, last);
            // Stepping count back makes the store below overwrite the last entry. With the array
            // full, count therefore stays at kMaxPositions.
            if (offset == last || count == kMaxPositions) --count;
        }
        positions[static_cast<std::size_t>(count++)] = TimedPosition{offset, host};
    }
}

} // namespace zo::plugin
