#pragma once

// Runs part of a test in a new run of this test program. For behaviour that happens once per
// process (the log's first configuration), the part then starts from fresh process-wide state,
// whatever ran before in this process.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace zo::test {

// Returns the text that `body` returned in the new process; a body that throws fails the test.
// The new process ends right after `body`, so destructors of objects made outside it do not run
// there: `body` keeps its temporary files inside itself.
inline std::string runInNewProcess(const std::function<std::string()>& body) {
    // "threadsafe" starts the program again instead of forking this one: only that gives a
    // process whose state has not been touched yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string output;
    EXPECT_EXIT(
        {
            const std::string result = body();
            std::fwrite(result.data(), 1, result.size(), stderr);
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::Truly([&output](const std::string& text) {
            output = text;
            return true;
        }));
    return output;
}

} // namespace zo::test
