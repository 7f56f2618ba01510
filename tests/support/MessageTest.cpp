/*
 * Tests how showMessage reaches handlers. The default handler writes "title: text" to standard
 * error, and setMessageHandler installs a custom one. Passing an empty function restores the
 * default. A MessageRecorder collects messages from any thread and restores the default when
 * destroyed. Handlers may also be swapped concurrently and from inside a handler.
 */
#include "support/Message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zo {
namespace {

class MessageTest : public ::testing::Test {
protected:
    // Resets the handler after every test, including a failed one, so that no test's handler
    // reaches the next.
    void TearDown() override { setMessageHandler({}); }
};

TEST_F(MessageTest, DefaultHandlerWritesTitleAndTextToStandardError) {
    ::testing::internal::CaptureStderr();
    showMessage("Unable to find some samples. Please re-install tombelo.", "ERROR");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ERROR: Unable to find some samples. Please re-install tombelo.\n");
}

TEST_F(MessageTest, CustomHandlerReceivesMessagesUntilDefaultIsRestored) {
    std::vector<std::pair<std::string, std::string>> received;
    // A handler receives (text, title), the reverse of the "title: text" order printed by the
    // default.
    setMessageHandler([&received](const std::string& text, const std::string& title) {
        received.emplace_back(text, title);
    });
    ::testing::internal::CaptureStderr();
    showMessage("No such node (DataFolder)", "Error");
    setMessageHandler({});
    showMessage("second", "Title");
    // Only the message shown after the reset reaches standard error; the first went to the custom
    // handler alone.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Title: second\n");
    EXPECT_THAT(received,
                ::testing::ElementsAre(::testing::Pair("No such node (DataFolder)", "Error")));
}

// What the renderer and the tests use in place of a handler of their own.
TEST_F(MessageTest, RecorderKeepsMessagesFromAnyThreadUntilTakenAndRestoresTheDefault) {
    constexpr int kThreads = 4;
    ::testing::internal::CaptureStderr();
    {
        MessageRecorder recorder;
        EXPECT_FALSE(recorder.any());
        showMessage("first", "Error");
        showMessage("second", "Warning");
        EXPECT_TRUE(recorder.any());
        // take() returns "Title: text" strings and empties the record.
        EXPECT_THAT(recorder.take(), ::testing::ElementsAre("Error: first", "Warning: second"));
        EXPECT_FALSE(recorder.any()) << "taken messages are forgotten";

        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] { showMessage("from " + std::to_string(t), "Error"); });
        for (auto& thread : threads)
            thread.join();
        std::vector<std::string> texts = recorder.takeTexts();
        // The threads may finish in any order, so the texts are sorted before comparing.
        std::sort(texts.begin(), texts.end());
        EXPECT_THAT(texts, ::testing::ElementsAre("from 0", "from 1", "from 2", "from 3"));
        // takeTexts() also empties the record, so nothing is left for take().
        EXPECT_THAT(recorder.take(), ::testing::IsEmpty());
    }
    showMessage("after", "Title");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Title: after\n")
        << "nothing recorded reaches standard error, and the default is back afterwards";
}

// Each handler hands over to the other from inside its call, while several threads show
// messages: handlers run outside any lock of the message code, and a handler being replaced
// stays alive for the calls that already use it.
TEST_F(MessageTest, HandlersMayBeReplacedFromAnyThreadAndFromInsideAHandler) {
    constexpr int kThreads = 4;
    constexpr int kMessagesPerThread = 100;
    std::atomic<int> firstCalls{0};
    std::atomic<int> secondCalls{0};
    std::function<void()> installFirst;
    std::function<void()> installSecond;
    // The two std::functions call each other through captured references, which is why they are
    // declared before either is assigned. Each handler call installs the other one.
    installFirst = [&] {
        setMessageHandler([&](const std::string&, const std::string&) {
            ++firstCalls;
            installSecond();
        });
    };
    installSecond = [&] {
        setMessageHandler([&](const std::string&, const std::string&) {
            ++secondCalls;
            installFirst();
        });
    };

    installFirst();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kMessagesPerThread; ++i)
                showMessage("text", "title");
        });
    for (auto& thread : threads)
        thread.join();

    // 4 threads × 100 messages = 400 calls, each of which reached exactly one of the two handlers.
    EXPECT_EQ(firstCalls + secondCalls, kThreads * kMessagesPerThread);
    // Both counts above zero show that the swaps took effect while messages were being shown.
    EXPECT_GT(firstCalls, 0);
    EXPECT_GT(secondCalls, 0);
}

} // namespace
} // namespace zo
