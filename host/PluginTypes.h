#pragma once

// What every part of the plug-in library shares: four-character codes, the
// status codes its operations answer with, and the error object that
// registration throws (NewPlugIn turns it back into a status for the host).

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zo::host {

using OSType = uint32_t;

constexpr OSType FourCC(const char (&code)[5]) {
    return static_cast<OSType>(static_cast<uint8_t>(code[0])) << 24 |
           static_cast<OSType>(static_cast<uint8_t>(code[1])) << 16 |
           static_cast<OSType>(static_cast<uint8_t>(code[2])) << 8 |
           static_cast<OSType>(static_cast<uint8_t>(code[3]));
}

// Status codes: 0 for success, negative for failures.
inline constexpr int32_t kNoErr = 0;
inline constexpr int16_t kErrOutOfMemory = -7003;
// The library's own error: unknown stem-format codes, unknown control indices
// and chunk codes, and failures that carry no code of their own.
inline constexpr int16_t kErrGeneric = -7401;
// A "midi" chunk that cannot be restored.
inline constexpr int16_t kErrMIDIChunk = -7082;
// A transport query the host's interface is too old to answer.
inline constexpr int16_t kErrInterfaceTooOld = -9145;

// The library's error object; its code reaches the host as a status.
class CPluginError : public std::runtime_error {
public:
    explicit CPluginError(int16_t code)
        : std::runtime_error("plug-in library error " + std::to_string(code)), code(code) {}
    int16_t Code() const { return code; }

private:
    int16_t code;
};

} // namespace zo::host
