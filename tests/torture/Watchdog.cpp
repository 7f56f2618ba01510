/*
 * Runs a torture session as a child process and watches it through a small file mapped into both
 * processes. The child, through openBoard and TimedCall, writes into each slot the name and start
 * time of the call it is in, and counts the calls that finish. The parent, in runWatched, maps the
 * same file, spawns the child with its output sent to a log, and polls every 20 ms. A call that
 * runs past kHangSeconds, or a session that runs past its limit, is a finding: the child's stacks
 * are dumped and the child is killed. After the child ends, the log is scanned for FINDING lines
 * and sanitizer reports.
 */
#include "Watchdog.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <thread>

extern char** environ;

namespace zo::torture {

namespace {

// Findings reported in this process, read back by findingCount.
std::atomic<int> findings{0};

double secondsSince(int64_t startNs) {
    return static_cast<double>(nowNs() - startNs) / 1e9;
}

// Sizes the file to one Board and maps it shared, so writes in one process are seen by the other.
// The descriptor is closed because the mapping stays valid without it. Only the creating side
// constructs a Board in place. Returns nullptr on any failure.
Board* mapBoard(const std::string& path, bool create) {
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0), 0600);
    if (fd < 0) return nullptr;
    void* memory = MAP_FAILED;
    if (::ftruncate(fd, sizeof(Board)) == 0)
        memory = ::mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (memory == MAP_FAILED) return nullptr;
    return create ? new (memory) Board : static_cast<Board*>(memory);
}

void unmapBoard(Board* board) {
    ::munmap(board, sizeof(Board));
}

Board* board = nullptr;

// The last lines of the child's output, and the findings it printed.
void readLog(const std::string& logPath, SessionOutcome& outcome) {
    std::ifstream in(logPath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // These are the lines reportFinding prints, and substr(8) drops the "FINDING " prefix.
        if (line.rfind("FINDING ", 0) == 0) outcome.findings.push_back(line.substr(8));
        // Sanitizer reports count as findings even though the child printed no FINDING line for
        // them.
        if (line.find("ERROR: AddressSanitizer") != std::string::npos ||
            line.find("runtime error:") != std::string::npos ||
            line.find("ERROR: LeakSanitizer") != std::string::npos)
            outcome.findings.push_back("sanitizer: " + line);
        lines.push_back(line);
    }
    constexpr std::size_t kTail = 120;
    std::ostringstream tail;
    // Keeps at most the last 120 lines: for 500 lines the tail starts at 380, and for 50 lines it
    // starts at 0.
    for (std::size_t i = lines.size() > kTail ? lines.size() - kTail : 0; i < lines.size(); ++i)
        tail << "    | " << lines[i] << '\n';
    outcome.logTail = tail.str();
}

std::string exitText(int status) {
    if (WIFSIGNALED(status))
        return "crash: signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    return "the session exited with status " + std::to_string(WEXITSTATUS(status));
}

pid_t spawn(const std::vector<std::string>& arguments, const std::string& logPath) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout goes to a truncated log, and the dup2 below points stderr at the same
    // file, so FINDING lines written to stderr reach the log that readLog scans.
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = -1;
    // argv[0] is taken as a path and not looked up in PATH; on failure the result is -1.
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) child = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// The stacks of every thread of a hung child, appended to its log, where gdb is installed.
void appendStacks(pid_t child, const std::string& logPath) {
    // Without gdb at this path no stacks are added. This must run before the kill, while the
    // threads are still stuck.
    if (::access("/usr/bin/gdb", X_OK) != 0) return;
    const std::string command = "/usr/bin/gdb -p " + std::to_string(child) +
                                " -batch -ex 'thread apply all bt 40' >>'" + logPath +
                                "' 2>&1 </dev/null";
    (void)std::system(command.c_str());
}

// The calls the child is in, with the thread that made them and how long they have run.
std::string callsInProgress(Board& shared, double& longest) {
    static const char* const threads[kSlotCount] = {"host thread", "parameter thread"};
    std::string calls;
    longest = 0.0;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const int64_t start = shared.slots[slot].startNs.load(std::memory_order_acquire);
        // A start of zero means no call is in progress in that slot.
        if (start == 0) continue;
        char text[64];
        std::snprintf(text, sizeof text, " for %.1f s", secondsSince(start));
        calls += std::string(calls.empty() ? "" : "; ") + threads[slot] + " in " +
                 std::string(shared.slots[slot].name, strnlen(shared.slots[slot].name, 160)) + text;
        longest = std::max(longest, secondsSince(start));
    }
    return calls;
}

// Watches the child until it ends; a finding when a call hangs or the session runs too long,
// either of which ends the child (its threads' stacks go to the log first).
int watch(pid_t child, Board& shared, double sessionLimitSeconds, const std::string& logPath,
          SessionOutcome& outcome) {
    const int64_t sessionStart = nowNs();
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        double longest = 0.0;
        const std::string calls = callsInProgress(shared, longest);
        std::string hang;
        // A stuck call is checked before the session length, so a single hang is reported with its
        // own cause.
        if (longest > kHangSeconds)
            hang = "hang: no return within " + std::to_string(int(kHangSeconds)) + " s (" + calls +
                   "); session killed";
        else if (secondsSince(sessionStart) > sessionLimitSeconds)
            hang = "hang: the session ran longer than " + std::to_string(int(sessionLimitSeconds)) +
                   " s (" + calls + "); session killed";
        if (!hang.empty()) {
            outcome.findings.push_back(hang);
            appendStacks(child, logPath);
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            // Returning -1 tells runWatched that the end is already explained, so no exit finding
            // is added for it.
            return -1;
        }
    }
    return status;
}

} // namespace

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Board& openBoard(const std::string& path) {
    // Maps the watcher's file when a path is given. With no path, or when mapping fails, it uses a
    // private Board, so TimedCall still works without a watcher.
    if (!path.empty()) board = mapBoard(path, false);
    if (board == nullptr) board = new Board;
    return *board;
}

TimedCall::TimedCall(Slot slot, std::string name)
    : slot(slot), name(std::move(name)), start(nowNs()) {
    // The name is written before the release store of startNs, so a watcher that acquires a
    // nonzero start sees this name.
    CallSlot& mark = board->slots[slot];
    std::snprintf(mark.name, sizeof mark.name, "%s", this->name.c_str());
    mark.startNs.store(start, std::memory_order_release);
}

TimedCall::~TimedCall() {
    // Clearing the start first takes the call off the board before it is counted and timed.
    board->slots[slot].startNs.store(0, std::memory_order_release);
    board->calls.fetch_add(1, std::memory_order_relaxed);
    const double seconds = secondsSince(start);
    // A call that ran slowly but returned is reported by the child itself, not by the watcher.
    if (seconds > kCallLimitSeconds) {
        char text[64];
        std::snprintf(text, sizeof text, " took %.2f s (limit %.0f s)", seconds, kCallLimitSeconds);
        reportFinding("slow call: " + name + text);
    }
}

void reportFinding(const std::string& text) {
    findings.fetch_add(1);
    std::fprintf(stderr, "FINDING %s\n", text.c_str());
    std::fflush(stderr);
}

int findingCount() {
    return findings.load();
}

SessionOutcome runWatched(const std::vector<std::string>& arguments, const std::string& boardPath,
                          const std::string& logPath, double sessionLimitSeconds) {
    SessionOutcome outcome;
    Board* shared = mapBoard(boardPath, true);
    if (shared == nullptr) {
        outcome.findings.push_back("cannot make the watch board " + boardPath);
        return outcome;
    }
    const pid_t child = spawn(arguments, logPath);
    if (child < 0) {
        outcome.findings.push_back("cannot start the session: " + arguments[0]);
    } else {
        const int status = watch(child, *shared, sessionLimitSeconds, logPath, outcome);
        readLog(logPath, outcome);
        // A nonzero exit is a finding only when the child reported nothing, since exit status 3
        // already follows from its own findings. A signal is always added. A clean exit, status 0,
        // adds nothing.
        if (status > 0 && outcome.findings.empty())
            outcome.findings.push_back(exitText(status));
        else if (status > 0 && WIFSIGNALED(status))
            outcome.findings.push_back(exitText(status));
    }
    // Counted by TimedCall destructors in the child through the shared board.
    outcome.calls = shared->calls.load();
    unmapBoard(shared);
    return outcome;
}

} // namespace zo::torture
