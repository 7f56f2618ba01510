/*
 * Tests the log: lines written before configuration are held and then written, each line carries a
 * time, the writer's thread id and a running number, only the first configuration empties the
 * file, and lines from concurrent threads stay whole. Each test body runs through runInNewProcess,
 * so every test starts from a log that has never been configured. The body returns the facts it
 * gathered, followed by the log file's content. The parent parses that text with parseLog and
 * checks the lines' texts, numbers and threads.
 */
#include "support/Log.h"
#include "support/Folders.h"
#include "support/Message.h"

#include "common/PlantedPipe.h"
#include "common/TempDir.h"
#include "support/NewProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace zo {
namespace {

using test::readFile;
using test::runInNewProcess;
using test::TempDir;

// One parsed log line; time fields and thread come from the layout, number is the line's running
// number and text is everything after it.
struct LogLine {
    int hour, minute, second;
    long thread;
    long number;
    std::string text;
};

// Splits a log file into its lines. A line without the log's layout fails the test.
std::vector<LogLine> parseLog(const std::string& content) {
    // The layout is "HH:MM:SS:ffffff t:thread [number] text". For example, "12:03:45:123456 t:4711
    // [3] info - x" gives hour 12, minute 3, second 45, thread 4711, number 3 and text "info - x".
    // The six fraction digits are matched but not kept.
    static const std::regex layout(R"((\d{2}):(\d{2}):(\d{2}):\d{6} t:(\d+) \[(\d+)\] ([^\n]*))");
    std::vector<LogLine> lines;
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, layout)) {
            // The failure is non-fatal and the loop goes on, so every bad line gets reported. The
            // excerpt is cut to 200 characters because lines in the thread test are 3000 long.
            ADD_FAILURE() << "not a log line: \"" << line.substr(0, 200) << "\"";
            continue;
        }
        lines.push_back({std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stol(m[4]),
                         std::stol(m[5]), m[6]});
    }
    // getline also returns a last line that has no newline, so whether the file ends with one is
    // checked separately.
    EXPECT_TRUE(content.empty() || content.back() == '\n') << "last line not ended";
    return lines;
}

std::vector<std::string> textsOf(const std::vector<LogLine>& lines) {
    std::vector<std::string> texts;
    for (const LogLine& line : lines)
        texts.push_back(line.text);
    return texts;
}

// Numbers must run 1, 2, 3… with no gap. ASSERT_EQ inside a void function returns at the first
// mismatch, so only the first gap is reported.
void expectNumberedFromOne(const std::vector<LogLine>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(lines[i].number, static_cast<long>(i + 1)) << "line " << i;
}

// Points the log at a logs folder inside `home`, creating it as an installer would.
std::string useLogFolderIn(const TempDir& home) {
    ::setenv("XDG_DATA_HOME", home.str().c_str(), 1);
    // The file name is appended directly, which relies on logFolder() ending in a slash, as the
    // first test checks.
    boost::filesystem::create_directories(logFolder());
    return logFolder() + "tombeloRTAS.log";
}

TEST(LogTest, LinesCarryTimeThreadAndRunningNumberAndEarlyLinesWaitForConfiguration) {
    const std::string output = runInNewProcess([] {
        TempDir home;
        const std::string file = useLogFolderIn(home);
        // The parent expects the flags "101": level 1 is accepted while lines are held, refused
        // after configuration, and the file stays empty until configuration.
        const bool acceptedAnyLevelBefore = logAccepts(1);
        logInfo("held until configuration");
        logError("also held");
        const bool fileWaited = readFile(file).empty();
        configureLog();
        const bool acceptedAnyLevelAfter = logAccepts(1);
        logError("after configuration");
        logWrite("composed by the caller");
        std::ostringstream facts;
        // The bools stream as 0 or 1, giving the three-character flags word. The thread id lets
        // the parent check that every line names this thread.
        facts << ::gettid() << ' ' << acceptedAnyLevelBefore << acceptedAnyLevelAfter << fileWaited
              << ' ' << logFolder() << '\n';
        // The facts line comes first; the parent splits the output at its first newline.
        return facts.str() + readFile(file);
    });

    std::istringstream in(output);
    long thread = 0;
    std::string flags, folder;
    in >> thread >> flags >> folder;
    EXPECT_EQ(flags, "101") << "accepted before / after configuration, file empty before";
    EXPECT_THAT(folder, ::testing::EndsWith("/tombeloRTAS/logs/"));

    const auto lines = parseLog(output.substr(output.find('\n') + 1));
    // The held lines come first and in their original order, then the two announcement lines of
    // configuration, then later lines. A logWrite line has no "level - " prefix.
    EXPECT_THAT(textsOf(lines), ::testing::ElementsAre(
                                    "info - held until configuration", "error - also held",
                                    "info - tombeloRTAS", "info - Log files directory: " + folder,
                                    "error - after configuration", "composed by the caller"));
    expectNumberedFromOne(lines);
    for (const LogLine& line : lines) {
        EXPECT_EQ(line.thread, thread);
        EXPECT_LT(line.hour, 24);
        EXPECT_LT(line.minute, 60);
        // 61 allows for a leap second.
        EXPECT_LT(line.second, 61);
    }
}

TEST(LogTest, OnlyTheFirstConfigurationEmptiesTheFileAndEachOneAnnouncesTheLog) {
    const std::string content = runInNewProcess([] {
        TempDir home;
        const std::string file = useLogFolderIn(home);
        // Stands for the content of an earlier run, which the first configuration must remove.
        std::ofstream(file) << "line of an earlier run\n";
        configureLog();
        logInfo("between");
        configureLog();
        logInfo("last");
        return readFile(file);
    });

    EXPECT_THAT(content, ::testing::Not(::testing::HasSubstr("earlier run")));
    const auto lines = parseLog(content);
    const auto texts = textsOf(lines);
    ASSERT_EQ(texts.size(), 6u) << content;
    EXPECT_THAT(texts[1], ::testing::StartsWith("info - Log files directory: /"));
    // texts[1] is reused, so both announcements must name the same folder. The "between" line
    // surviving shows that the second configuration does not empty the file.
    EXPECT_THAT(texts, ::testing::ElementsAre("info - tombeloRTAS", texts[1], "info - between",
                                              "info - tombeloRTAS", texts[1], "info - last"));
    // The running number continues across the second configuration, 1 to 6.
    expectNumberedFromOne(lines);
}

TEST(LogTest, WithoutLogsFolderNothingIsWrittenOrCreatedAndNoErrorShown) {
    const std::string output = runInNewProcess([] {
        TempDir home;
        ::setenv("XDG_DATA_HOME", home.str().c_str(), 1);
        int shown = 0;
        // Counts the messages shown, so that a missing logs folder is shown to have raised no
        // message.
        setMessageHandler([&shown](const std::string&, const std::string&) { ++shown; });
        logInfo("held");
        configureLog();
        logError("lost");
        // Puts the default handler back before the lambda that captures `shown` goes out of scope.
        setMessageHandler({});
        // An empty home shows that neither logging nor configureLog created any folder.
        return std::to_string(shown) + (boost::filesystem::is_empty(home.path()) ? " empty" : "");
    });
    EXPECT_EQ(output, "0 empty");
}

// A named pipe where the log file should be is not waited on (opening a pipe for writing waits
// for a reader): the process runs without a log, as without a logs folder.
TEST(LogTest, NamedPipeInThePlaceOfTheLogIsNotWaitedOn) {
    const std::string output = runInNewProcess([] {
        TempDir home;
        ::setenv("XDG_DATA_HOME", home.str().c_str(), 1);
        boost::filesystem::create_directories(home.path() / "tombeloRTAS/logs");
        test::PlantedPipe pipe(home.str() + "/tombeloRTAS/logs/tombeloRTAS.log");
        configureLog();
        logError("lost");
        return std::string(pipe.waitedOn() ? "waited" : "refused");
    });
    EXPECT_EQ(output, "refused");
}

TEST(LogTest, LinesOfConcurrentThreadsNeverInterleave) {
    constexpr int kThreads = 4;
    constexpr int kLinesPerThread = 150;
    // With 3000-character lines, a block holds several lines, so interleaved writes would show up
    // inside lines.
    constexpr std::size_t kLength = 3000; // several lines per file system block
    const std::string content = runInNewProcess([] {
        TempDir home;
        const std::string file = useLogFolderIn(home);
        configureLog();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                const std::string text(kLength, static_cast<char>('a' + t));
                for (int i = 0; i < kLinesPerThread; ++i)
                    logWrite(text);
            });
        for (auto& thread : threads)
            thread.join();
        return readFile(file);
    });

    const auto lines = parseLog(content);
    // The 2 extra lines are the configuration's announcement, which is why the loop below starts
    // at index 2.
    ASSERT_EQ(lines.size(), 2u + kThreads * kLinesPerThread);
    expectNumberedFromOne(lines);
    std::map<char, int> linesOf;
    std::map<char, std::set<long>> threadsOf;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::string& text = lines[i].text;
        // Each line must be a single repeated letter; any other character means two writes were
        // mixed.
        ASSERT_EQ(text, std::string(kLength, text.front())) << "line " << i << " is mixed";
        ++linesOf[text.front()];
        threadsOf[text.front()].insert(lines[i].thread);
    }
    std::set<long> allThreads;
    for (char letter = 'a'; letter < 'a' + kThreads; ++letter) {
        EXPECT_EQ(linesOf[letter], kLinesPerThread) << letter;
        EXPECT_EQ(threadsOf[letter].size(), 1u) << letter;
        allThreads.insert(threadsOf[letter].begin(), threadsOf[letter].end());
    }
    EXPECT_EQ(allThreads.size(), static_cast<std::size_t>(kThreads));
}

} // namespace
} // namespace zo
