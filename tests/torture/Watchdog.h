#pragma once

// The watch kept over one torture session. The session runs in a child process and marks on a
// board shared with its parent (a small file both map) which call into the plug-in it is in and
// since when, one slot per thread that calls the plug-in. The child itself reports every call
// that returned later than the limit; the parent reports a call that never returns (it kills the
// child after a longer bound), a crash, a sanitizer report and any finding the child printed.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace zo::torture {

// No call into the plug-in may take longer.
constexpr double kCallLimitSeconds = 2.0;
// A call still running after this long is taken for a hang: the child is killed.
constexpr double kHangSeconds = 60.0;
// Threads that call the plug-in: the host's own (audio and main) and the parameter thread.
enum Slot { kHostThread = 0, kParameterThread = 1, kSlotCount = 2 };

struct CallSlot {
    std::atomic<int64_t> startNs{0}; // 0: not in a call
    char name[160] = {};
};

struct Board {
    std::atomic<uint64_t> calls{0};
    CallSlot slots[kSlotCount];
};

int64_t nowNs();

// The child's side. `path` empty: a board of the process's own (a session run without parent).
Board& openBoard(const std::string& path);

// Marks the calling thread's slot for the lifetime of the object and reports the call when it
// returned later than kCallLimitSeconds.
class TimedCall {
public:
    TimedCall(Slot slot, std::string name);
    ~TimedCall();
    TimedCall(const TimedCall&) = delete;
    TimedCall& operator=(const TimedCall&) = delete;

private:
    Slot slot;
    std::string name;
    int64_t start;
};

// Prints a broken invariant as a line "FINDING <text>", which the parent collects.
void reportFinding(const std::string& text);
int findingCount();

// The parent's side: one session, `arguments` being the child's command line.
struct SessionOutcome {
    uint64_t calls = 0;
    std::vector<std::string> findings; // empty: the session passed
    std::string logTail;               // the end of the child's output, for a failed session
};
SessionOutcome runWatched(const std::vector<std::string>& arguments, const std::string& boardPath,
                          const std::string& logPath, double sessionLimitSeconds);

} // namespace zo::torture
