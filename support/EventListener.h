#pragma once

// How the engine, the kit loader and the rhythm list tell the editor what to show. The listener is
// a plain pointer registered and removed by its owner, and its calls arrive on the sender's
// thread: onValue on the audio thread, onCount on the kit loader's thread, onText on the
// user-interface thread. Implementations guard their own state and must not block.

#include <cstdint>
#include <string>

namespace zo {

// Event ids. The second integer of onValue and onCount is 0 in every use.
inline constexpr std::int32_t kTempoRangeEvent = 0;   // onText: tempo range of the rhythm
inline constexpr std::int32_t kMeterEvent = 1;        // onText: meter of the rhythm
inline constexpr std::int32_t kSampleMemoryEvent = 2; // onCount: bytes of loaded sample data
inline constexpr std::int32_t kTempoEvent = 3;        // onValue: tempo in beats per minute

class IEventListener {
public:
    // An event that a listener does not override is ignored, as are ids it does not know.
    virtual void onText(std::int32_t /*id*/, std::string /*text*/) {}
    virtual void onValue(std::int32_t /*id*/, std::int32_t, double /*value*/) {}
    virtual void onCount(std::int32_t /*id*/, std::int32_t, std::int32_t /*value*/) {}

protected:
    // Senders never own their listener, so deleting one through this interface must not compile.
    ~IEventListener() = default;
};

} // namespace zo
