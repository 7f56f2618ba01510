#pragma once

// Errors the user must see. They go through one replaceable handler, so that the plug-in can show
// them in a window, the command-line renderer on standard error, and tests can record them.

#include <functional>
#include <string>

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

} // namespace zo
