#pragma once

// One seeded random session of the torture host: everything a host may do to a plug-in, in an
// order and with values drawn from the seed, so that the same seed replays the same session.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zo::torture {

struct SessionOptions {
    std::string format; // "VST3" or "LV2"
    std::string bundle;
    std::string uri; // LV2 only
    uint64_t seed = 1;
    int steps = 40;
    // Damaged states of several megabytes go up to this size.
    std::size_t maxStateBytes = 8u << 20;
};

// Runs the session in this process (JUCE initialised by the caller); returns the process's exit
// status: 0 when every invariant held, 3 when a finding was reported, 2 when the plug-in could
// not be loaded at all.
int runSession(const SessionOptions& options);

} // namespace zo::torture
