#include "support/Thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/thread/exceptions.hpp>

#include <future>
#include <memory>
#include <string>

namespace zo {
namespace {

TEST(ThreadTest, StartRunsTheFunctionAndJoinWaitsForIt) {
    Thread thread;
    thread.join(); // nothing started: returns at once

    int value = 0;
    thread.start([&value] { value = 1; });
    thread.join();
    EXPECT_EQ(value, 1);
    thread.join(); // joined already: returns at once

    thread.start([&value] { value = 2; });
    thread.join();
    EXPECT_EQ(value, 2);
}

TEST(ThreadTest, JoiningFromTheThreadItselfThrows) {
    Thread thread;
    std::promise<void> started;
    std::future<void> startDone = started.get_future();
    std::promise<std::string> error;
    std::future<std::string> errorText = error.get_future();
    thread.start([&] {
        startDone.wait(); // until start() has stored the thread object
        try {
            thread.join();
            error.set_value("no error");
        } catch (const boost::thread_resource_error& e) {
            error.set_value(e.what());
        }
    });
    started.set_value();
    EXPECT_THAT(errorText.get(), ::testing::HasSubstr("boost thread: trying joining itself"));
    thread.join();
}

// A thread stays blocked until after its Thread object has started another one and has been
// destroyed. Neither may wait for it nor end the process: a fault shows as a test that never
// returns, or as the process aborting.
TEST(ThreadTest, ReleasedThreadRunsOnWithoutBeingJoined) {
    std::promise<void> gate;
    auto opened = std::make_shared<std::shared_future<void>>(gate.get_future().share());
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    {
        Thread thread;
        thread.start([opened, finished] {
            opened->wait();
            finished->set_value();
        });
        thread.start([] {});
        thread.join();
        thread.start([opened] { opened->wait(); });
    }
    gate.set_value();
    done.get(); // the released thread still ran to its end
}

} // namespace
} // namespace zo
