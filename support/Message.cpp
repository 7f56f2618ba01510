#include "support/Message.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace zo {

namespace {

void writeToStandardError(const std::string& text, const std::string& title) {
    // One write of the whole line, so that messages of several threads do not mix.
    const std::string line = title + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

struct Handler {
    std::mutex mutex;
    MessageHandler current = writeToStandardError;
};

// Never destroyed: a worker thread may still report an error while the process exits.
Handler& handler() {
    static Handler* const instance = new Handler;
    return *instance;
}

} // namespace

void setMessageHandler(MessageHandler replacement) {
    if (!replacement) replacement = writeToStandardError;
    Handler& h = handler();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.current.swap(replacement);
    // The previous handler is destroyed after the lock is released, with `replacement`.
}

void showMessage(const std::string& text, const std::string& title) {
    MessageHandler current;
    {
        Handler& h = handler();
        std::lock_guard<std::mutex> lock(h.mutex);
        current = h.current;
    }
    // Called without the lock: a handler may wait for the user, or show or replace handlers.
    current(text, title);
}

MessageRecorder::MessageRecorder() {
    setMessageHandler([this](const std::string& text, const std::string& title) {
        std::lock_guard<std::mutex> guard(lock);
        shown.emplace_back(text, title);
    });
}

MessageRecorder::~MessageRecorder() {
    setMessageHandler({});
}

bool MessageRecorder::any() const {
    std::lock_guard<std::mutex> guard(lock);
    return !shown.empty();
}

std::vector<std::pair<std::string, std::string>> MessageRecorder::takeAll() {
    std::lock_guard<std::mutex> guard(lock);
    return std::exchange(shown, {});
}

std::vector<std::string> MessageRecorder::take() {
    std::vector<std::string> lines;
    for (const auto& [text, title] : takeAll())
        lines.push_back(title + ": " + text);
    return lines;
}

std::vector<std::string> MessageRecorder::takeTexts() {
    std::vector<std::string> texts;
    for (auto& message : takeAll())
        texts.push_back(std::move(message.first));
    return texts;
}

} // namespace zo
