#pragma once

// Errors the user must see. They go through one replaceable handler, so that the plug-in can show
// them in a window, the command-line renderer on standard error, and tests can record them.

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zo {

// Called on the thread that reports the error (engine creation, the kit loader's thread, ...),
// which it may keep waiting until the user has read the message. A handler must never block the
// audio thread: it takes no lock that the audio thread takes, and the audio thread does not report
// through it. Handlers guard their own state.
using MessageHandler = std::function<void(const std::string& text, const std::string& title)>;

// Replaces the handler for the whole process; an empty function restores the default, which
// writes "title: text" as one line to standard error. Safe from any thread; a call already
// running keeps the handler it started with.
void setMessageHandler(MessageHandler handler);

// Hands the message to the current handler and returns when the handler does.
void showMessage(const std::string& text, const std::string& title);

// Keeps every message shown while it exists instead of showing it, from any thread, and puts
// the default handler back when it goes. For programs that report the messages their own way
// (the command-line renderer) and for tests that check them. One at a time: it replaces
// whatever handler was installed.
class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    // Something was recorded and not yet taken.
    bool any() const;
    // The messages recorded since the last take, oldest first, as "title: text" lines.
    std::vector<std::string> take();
    // The same, the texts alone.
    std::vector<std::string> takeTexts();

private:
    std::vector<std::pair<std::string, std::string>> takeAll(); // text, title

    mutable std::mutex lock;
    std::vector<std::pair<std::string, std::string>> shown;
};

} // namespace zo
