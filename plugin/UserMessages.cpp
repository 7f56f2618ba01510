/*
 * Installs a message handler that writes each user message to standard error at once and, only
 * when a JUCE message manager already exists and DISPLAY is non-empty, queues a warning box for
 * the message thread, so the reporting thread never waits.
 */
#include "plugin/UserMessages.h"

#include "support/Message.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace zo::plugin {

namespace {

bool displayAvailable() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && display[0] != '\0';
}

void showLater(const std::string& text, const std::string& title) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
    // Without a running message loop or a screen there is nobody to show a window to.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr || !displayAvailable())
        return;
    // The lambda holds its own copies of both texts because the caller's references are gone by
    // the time the message thread runs it.
    juce::MessageManager::callAsync([text = juce::String(text), title = juce::String(title)] {
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, text);
    });
}

} // namespace

void installUserMessages() {
    static std::once_flag once;
    // call_once makes repeated or concurrent calls install the handler just once.
    std::call_once(once, [] { setMessageHandler(showLater); });
}

} // namespace zo::plugin
