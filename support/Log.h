#pragma once

// The process-wide log: one file, logFolder() + "tombeloRTAS.log", one line per message:
//
//     HH:MM:SS:uuuuuu t:<OS thread id> [<running number>] <text>
//
// Any thread may log; lines never interleave and reach the file as soon as they are formed.
// Messages logged before configureLog() are kept in memory and written when it is called.
// Nothing here throws: a log file that cannot be opened or written loses its lines. Logging
// takes a lock and writes to a file, so it is not for the audio thread.

#include <string>

namespace zo {

inline constexpr int kLogLevelInfo = 2000;
inline constexpr int kLogLevelError = 4000;

// Opens the log file (first call in the process only, emptying it) and writes the held messages,
// then, on every call, the two lines that tell which program logs and where.
void configureLog() noexcept;

// Whether a message of this level would be written. Callers test it before composing a message.
// Lock free.
bool logAccepts(int level) noexcept;

// Writes one line with the given text, composed by the caller ("info - ..." or "error - ...").
// Does not test the level.
void logWrite(const std::string& text) noexcept;

// Write "info - " + message and "error - " + message when their level is accepted.
void logInfo(const std::string& message) noexcept;
void logError(const std::string& message) noexcept;

} // namespace zo
