/*
 * Tests how the settings file, the log folder and the data folder are found from HOME and the XDG
 * variables, and how the DataFolder setting is read. The fixture points all these variables into a
 * temporary folder, clears the cached data folder around each test and records every message shown
 * through the message handler. The data folder is kept after the first successful lookup, so tests
 * that rewrite the settings call resetDataFolderCache before asking again. The search for data
 * runs through the binary's folder, the user's data folder and then the system ones; the plug-in
 * and log cases use a library loaded with dlopen and a new process.
 */
#include "support/Folders.h"
#include "support/Log.h"
#include "support/Message.h"

#include "common/TempDir.h"
#include "support/NewProcess.h"

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace zo {
namespace {

using test::readFile;
using test::TempDir;
using ::testing::HasSubstr;

namespace fs = boost::filesystem;

// Part below a configuration folder; the tests expect it appended to the chosen base, for example
// config/ plus this path.
const char* const kSettingsPath = "PelmoraAudio/tombelo/tombelo.ini";

// Restores a saved variable: an empty optional means it was unset before, which is not the same as
// set to an empty string.
void setOrUnset(const char* name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

// Runs the process in another working folder while it exists.
class WorkingFolder {
public:
    // The current folder is stored before the change so the destructor can go back to it;
    // current_path throws when the folder does not exist.
    explicit WorkingFolder(const fs::path& folder) : previous(fs::current_path()) {
        fs::current_path(folder);
    }
    ~WorkingFolder() { fs::current_path(previous); }
    // Copies are refused, so only one object restores the previous folder, once.
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    fs::path previous;
};

// Puts every folder the lookups use inside a temporary folder, so that neither the machine's
// files nor the other tests play a part, and records the messages shown.
class FoldersTest : public ::testing::Test {
protected:
    // Each variable is saved first, with nullopt for one that was unset, so TearDown can bring
    // back the exact environment.
    void SetUp() override {
        for (const char* name :
             {"HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS"}) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("HOME", at("home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", at("config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (at("system1") + ":" + at("system2")).c_str(), 1);
        ::setenv("XDG_DATA_HOME", at("data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (at("share1") + ":" + at("share2")).c_str(), 1);
        // A data folder cached by an earlier test would otherwise answer before these variables
        // are read.
        resetDataFolderCache();
        setMessageHandler([this](const std::string& text, const std::string& title) {
            messages.emplace_back(text, title);
        });
    }

    void TearDown() override {
        // The handler captures this fixture; it is cleared before the fixture goes away so later
        // messages no longer reach it.
        setMessageHandler({});
        resetDataFolderCache();
        for (const auto& [name, value] : saved)
            setOrUnset(name.c_str(), value);
    }

    // Absolute path under the temporary root, which exists for the whole test, so paths can be
    // built before their files.
    std::string at(const std::string& relative) const { return root.str() + "/" + relative; }

    // Writes the user's settings file.
    std::string writeSettings(const std::string& content) const {
        // Written below config/, the folder XDG_CONFIG_HOME names; the full path is returned.
        return root.write("config/" + std::string(kSettingsPath), content);
    }

    TempDir root;
    std::vector<std::pair<std::string, std::string>> messages; // text, title
    // Variable values from before SetUp, restored in TearDown.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// A set XDG_CONFIG_HOME is used; a relative or unset one falls back to .config under HOME.
TEST_F(FoldersTest, UserSettingsFileLiesInTheConfigurationFolder) {
    EXPECT_EQ(settingsFilePath(), at("config/") + kSettingsPath);

    const std::string underHome = at("home/.config/") + kSettingsPath;
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1); // not absolute: to be ignored
    EXPECT_EQ(settingsFilePath(), underHome);
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(settingsFilePath(), underHome);

    ::unsetenv("HOME");
    // With HOME unset as well, the home folder comes from the password entry of the running user.
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(settingsFilePath(), std::string(user->pw_dir) + "/.config/" + kSettingsPath);
}

// The first folder of XDG_CONFIG_DIRS holding the file is chosen, a user file wins over all of
// them, and with no file anywhere the user path is still returned.
TEST_F(FoldersTest, SystemSettingsFileServesWhenTheUserHasNone) {
    // A relative entry names a folder relative to wherever the process happens to run; such
    // entries are invalid and must be passed over even when they lead to a file.
    const WorkingFolder inRoot(root.path());
    // Running inside root makes relative/ resolvable, so the test shows the entry is skipped even
    // though its file exists.
    root.write("relative/" + std::string(kSettingsPath), "DataFolder=/relative\n");
    ::setenv("XDG_CONFIG_DIRS", (":relative::" + at("system1") + ":" + at("system2")).c_str(), 1);

    const std::string user = at("config/") + kSettingsPath;
    EXPECT_EQ(settingsFilePath(), user) << "none exists";
    // Only the second system folder holds a file, so it is chosen.
    const std::string second = root.write("system2/" + std::string(kSettingsPath), "");
    EXPECT_EQ(settingsFilePath(), second);
    const std::string first = root.write("system1/" + std::string(kSettingsPath), "");
    EXPECT_EQ(settingsFilePath(), first);
    writeSettings("");
    EXPECT_EQ(settingsFilePath(), user);
}

// The log path is given without creating anything: not even the data folder above it appears.
TEST_F(FoldersTest, LogFolderLiesInTheUserDataFolderAndIsNotCreated) {
    EXPECT_EQ(logFolder(), at("data/tombeloRTAS/logs/"));
    EXPECT_FALSE(fs::exists(at("data")));

    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    // A relative XDG_DATA_HOME is ignored, as is an unset one, and the path falls back to
    // .local/share under HOME.
    EXPECT_EQ(logFolder(), at("home/.local/share/tombeloRTAS/logs/"));
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(logFolder(), at("home/.local/share/tombeloRTAS/logs/"));
}

TEST_F(FoldersTest, DataFolderIsTheSettingsValueAsWritten) {
    // Surrounding blanks and a carriage return are stripped, an inner space and a trailing slash
    // are kept, comment lines are skipped, and the same key in a later section is not used.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"DataFolder=/opt/tombelo data\n", "/opt/tombelo data"},
        {"  DataFolder =\t/opt/tombelo  \n", "/opt/tombelo"},
        {"DataFolder=/opt/tombelo/\n", "/opt/tombelo/"},
        {"DataFolder=/opt/tombelo\r\n", "/opt/tombelo"},
        {"DataFolder=/opt/tombelo", "/opt/tombelo"},
        {"; written by the installer\n# version 1\nDataFolder=/opt/tombelo\n\n"
         "[Other]\nDataFolder=/elsewhere\n",
         "/opt/tombelo"},
    };
    for (const auto& [content, expected] : cases) {
        // The file is read again for each case; without the reset the first answer would be kept.
        resetDataFolderCache();
        writeSettings(content);
        EXPECT_EQ(dataFolder(), expected) << content;
    }
    // Readable settings show no message.
    EXPECT_THAT(messages, ::testing::IsEmpty());
}

// With no settings file and no data in the fixture's XDG folders the program's own folder is used;
// equivalent accepts the same folder spelled differently.
TEST_F(FoldersTest, WithoutSettingsFileDataFolderIsTheProgramFolder) {
    const std::string folder = dataFolder();
    EXPECT_TRUE(fs::equivalent(folder, TOMBELO_SUPPORT_TESTS_DIR)) << folder;
    // The folder is given without a trailing slash.
    EXPECT_NE(folder.back(), '/');
    EXPECT_THAT(messages, ::testing::IsEmpty());
}

// An empty value would make every library path relative to wherever the process was started.
TEST_F(FoldersTest, EmptyDataFolderSettingCountsAsNone) {
    // A working folder unrelated to the program lets the test tell a relative result from the
    // program folder.
    const fs::path elsewhere = root.path() / "elsewhere";
    fs::create_directories(elsewhere);
    const WorkingFolder working(elsewhere);
    // Each value is empty once blanks or the carriage return are trimmed.
    for (const char* content : {"DataFolder=\n", "DataFolder =   \t\n", "DataFolder=\r\n"}) {
        SCOPED_TRACE(content);
        resetDataFolderCache();
        writeSettings(content);
        const std::string folder = dataFolder();
        ASSERT_FALSE(folder.empty());
        EXPECT_TRUE(fs::equivalent(folder, TOMBELO_SUPPORT_TESTS_DIR)) << folder;
        // A path joined to the result must start at the root, whatever the working folder.
        EXPECT_EQ(joinPath(folder, "midi-files").front(), '/');
    }
    EXPECT_THAT(messages, ::testing::IsEmpty());
}

TEST_F(FoldersTest, WithoutSettingsFileDataFolderOfAPlugInIsItsOwnFolder) {
    // Left loaded: the library's copy of the support code keeps state of its own.
    void* plugIn = ::dlopen(TOMBELO_SUPPORT_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugIn, nullptr) << ::dlerror();
    // Looks up the function the plug-in exports, which fills in the string it is given.
    const auto probe =
        reinterpret_cast<void (*)(std::string&)>(::dlsym(plugIn, "tombeloProbeDataFolder"));
    ASSERT_NE(probe, nullptr) << ::dlerror();
    std::string folder;
    probe(folder);
    // The answer is the folder of the loaded library file, not that of the test program.
    EXPECT_EQ(folder, fs::path(TOMBELO_SUPPORT_TEST_PLUGIN).parent_path().string());
}

TEST_F(FoldersTest, DataFolderSearchFollowsTheXdgDataFolders) {
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    const std::string bin = at("bin");
    // System folders used when XDG_DATA_DIRS is unset or empty, tombelo already appended.
    const std::vector<std::string> defaultSystem = {"/usr/local/share/tombelo",
                                                    "/usr/share/tombelo"};
    const struct {
        const char* what;
        std::optional<std::string> home, dataHome, dataDirs;
        // An entry is kept as written: at(share2) plus a slash in the list gives share2//tombelo.
        std::vector<std::string> expected; // after the binary's folder
    } rows[] = {
        {"all set",
         at("home"),
         at("data"),
         at("share1") + ":" + at("share2"),
         {at("data/tombelo"), at("share1/tombelo"), at("share2/tombelo")}},
        {"defaults",
         at("home"),
         std::nullopt,
         std::nullopt,
         {at("home/.local/share/tombelo"), defaultSystem[0], defaultSystem[1]}},
        {"empty and relative values count as unset",
         at("home"),
         std::string("relative/data"),
         std::string(""),
         {at("home/.local/share/tombelo"), defaultSystem[0], defaultSystem[1]}},
        {"relative and empty entries of the list are passed over",
         at("home"),
         at("data"),
         ":relative::" + at("share2") + "/:",
         {at("data/tombelo"), at("share2") + "//tombelo"}},
        {"no HOME: the user's home from the password database",
         std::nullopt,
         std::nullopt,
         at("share1"),
         {std::string(user->pw_dir) + "/.local/share/tombelo", at("share1/tombelo")}},
    };
    // Each row sets or unsets all three variables itself, so nothing carries over from the row
    // before.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        setOrUnset("HOME", row.home);
        setOrUnset("XDG_DATA_HOME", row.dataHome);
        setOrUnset("XDG_DATA_DIRS", row.dataDirs);
        // The binary's folder always comes first, before every row's folders.
        std::vector<std::string> expected{bin};
        expected.insert(expected.end(), row.expected.begin(), row.expected.end());
        EXPECT_EQ(dataFolderSearchOrder(bin), expected);
    }
}

TEST_F(FoldersTest, FirstFolderHoldingDataIsFound) {
    // "bin" stands for the binary's folder, "data" for $XDG_DATA_HOME, "share1" and "share2" for
    // the folders of $XDG_DATA_DIRS. Each row lays out some of them and names the winner.
    enum class Content { SamplesDb, MidiFiles, LinkToFolder, PlainFile, DanglingLink, Nothing };
    const struct {
        const char* what;
        std::vector<std::pair<std::string, Content>> layout; // folder (relative), content
        std::string expected;                                // relative; empty: none
    } rows[] = {
        {"nothing anywhere", {}, ""},
        {"the last system folder", {{"share2/tombelo", Content::SamplesDb}}, "share2/tombelo"},
        {"system folders in their order",
         {{"share1/tombelo", Content::MidiFiles}, {"share2/tombelo", Content::SamplesDb}},
         "share1/tombelo"},
        {"the user's folder before the system's",
         {{"data/tombelo", Content::SamplesDb}, {"share1/tombelo", Content::SamplesDb}},
         "data/tombelo"},
        {"data beside the binary before all",
         {{"bin", Content::MidiFiles}, {"data/tombelo", Content::SamplesDb}},
         "bin"},
        {"an empty folder holds no data",
         {{"bin", Content::Nothing},
          {"data/tombelo", Content::Nothing},
          {"share2/tombelo", Content::SamplesDb}},
         "share2/tombelo"},
        {"a file of the name is no data",
         {{"data/tombelo", Content::PlainFile}, {"share1/tombelo", Content::MidiFiles}},
         "share1/tombelo"},
        {"links to folders count, broken links do not",
         {{"data/tombelo", Content::DanglingLink}, {"share1/tombelo", Content::LinkToFolder}},
         "share1/tombelo"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh temporary folder for each row, so an earlier layout leaves nothing behind.
        TempDir layout;
        ::setenv("XDG_DATA_HOME", (layout.str() + "/data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (layout.str() + "/share1:" + layout.str() + "/share2").c_str(),
                 1);
        // bin always exists, empty unless the row fills it.
        const fs::path bin = layout.path() / "bin";
        fs::create_directories(bin);
        for (const auto& [folder, content] : row.layout) {
            const fs::path at = layout.path() / folder;
            fs::create_directories(at);
            switch (content) {
            case Content::SamplesDb:
                fs::create_directories(at / "samples-db");
                break;
            case Content::MidiFiles:
                fs::create_directories(at / "midi-files");
                break;
            // midi-files is a link to a real folder elsewhere, which counts as data.
            case Content::LinkToFolder:
                fs::create_directories(layout.path() / "elsewhere/midi-files");
                fs::create_directory_symlink(layout.path() / "elsewhere/midi-files",
                                             at / "midi-files");
                break;
            // Files named samples-db and midi-files, not folders, hold no data.
            case Content::PlainFile:
                layout.write(folder + "/samples-db", "");
                layout.write(folder + "/midi-files", "");
                break;
            // A link to a path that is never created.
            case Content::DanglingLink:
                fs::create_directory_symlink(layout.path() / "gone", at / "samples-db");
                break;
            case Content::Nothing:
                break;
            }
        }
        // An empty expected value means findDataFolder must return an empty string.
        const std::string expected =
            row.expected.empty() ? std::string() : layout.str() + "/" + row.expected;
        EXPECT_EQ(findDataFolder(bin.string()), expected);
    }
}

// The program's folder holds no data here: the installed data serves, unless the settings name
// a folder.
TEST_F(FoldersTest, WithoutSettingsFileDataFolderIsTheInstalledData) {
    // Data in the last system folder is found when nothing before it holds any.
    fs::create_directories(at("share2/tombelo/samples-db"));
    EXPECT_EQ(dataFolder(), at("share2/tombelo"));

    // The user's data folder now holds data and wins once the cache is cleared.
    fs::create_directories(at("data/tombelo/midi-files"));
    resetDataFolderCache();
    EXPECT_EQ(dataFolder(), at("data/tombelo"));

    // An empty setting names no folder, so the search result stays.
    writeSettings("DataFolder=\n");
    resetDataFolderCache();
    EXPECT_EQ(dataFolder(), at("data/tombelo")) << "an empty value names no folder";

    writeSettings("DataFolder=/opt/tombelo\n");
    resetDataFolderCache();
    EXPECT_EQ(dataFolder(), "/opt/tombelo");
    EXPECT_THAT(messages, ::testing::IsEmpty());
}

// Each unreadable file shows the parser's message once, titled Error, and the same error is raised
// again.
TEST_F(FoldersTest, UnreadableSettingsAreShownAndRaisedAgain) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"DataFolder\n", "(1): '=' character not found in line"},
        {"; comment\n=/opt/tombelo\n", "(2): key expected"},
        {"DataFolder=/a\nDataFolder=/b\n", "(2): duplicate key name"},
        {"[Paths\nDataFolder=/opt/tombelo\n", "(1): unmatched '['"},
    };
    for (const auto& [content, reason] : cases) {
        // Messages are cleared per case, so each check sees only its own.
        messages.clear();
        const std::string path = writeSettings(content);
        try {
            dataFolder();
            ADD_FAILURE() << "no error for " << content;
        } catch (const boost::property_tree::ini_parser_error& error) {
            // The message tells the user which file to mend.
            EXPECT_EQ(error.filename(), path);
            // The reason follows the path with its line number in parentheses, for example (2) for
            // the duplicate key on the second line.
            EXPECT_THAT(error.what(), HasSubstr(path + reason));
            EXPECT_THAT(messages, ::testing::ElementsAre(
                                      ::testing::Pair(std::string(error.what()), "Error")));
        }
    }

    // A folder where the file should be is there, but is no file to read.
    fs::remove(at("config/") + kSettingsPath);
    // A folder at the settings path is reported as not a regular file.
    fs::create_directories(at("config/") + kSettingsPath);
    messages.clear();
    EXPECT_THROW(dataFolder(), boost::property_tree::ini_parser_error);
    EXPECT_THAT(messages, ::testing::ElementsAre(::testing::Pair(
                              at("config/") + kSettingsPath + ": not a regular file", "Error")));

    // A failure is not remembered: the repaired file is read.
    fs::remove(at("config/") + kSettingsPath);
    // The earlier failure was not kept, so the repaired file is read on the next call.
    writeSettings("DataFolder=/opt/tombelo\n");
    EXPECT_EQ(dataFolder(), "/opt/tombelo");
}

TEST_F(FoldersTest, MissingKeyIsRaisedWithoutMessage) {
    // An empty file, the key only inside a section, and another key all lack a top-level
    // DataFolder; the error is raised without a message.
    for (const char* content : {"", "[Paths]\nDataFolder=/opt/tombelo\n", "Data=/opt\n"}) {
        writeSettings(content);
        try {
            dataFolder();
            ADD_FAILURE() << "no error for " << content;
        } catch (const boost::property_tree::ptree_bad_path& error) {
            EXPECT_THAT(error.what(), HasSubstr("No such node (DataFolder)"));
        }
    }
    EXPECT_THAT(messages, ::testing::IsEmpty());
}

TEST_F(FoldersTest, DataFolderIsKeptUntilReset) {
    // The first call keeps the program folder, so settings written after it change nothing.
    const std::string programFolder = dataFolder();
    writeSettings("DataFolder=/first\n");
    EXPECT_EQ(dataFolder(), programFolder);

    resetDataFolderCache();
    EXPECT_EQ(dataFolder(), "/first");
    writeSettings("DataFolder=/second\n");
    // Rewriting or even removing the file leaves the kept /first in place.
    EXPECT_EQ(dataFolder(), "/first");
    fs::remove(at("config/") + kSettingsPath);
    EXPECT_EQ(dataFolder(), "/first");

    writeSettings("DataFolder=/second\n");
    resetDataFolderCache();
    EXPECT_EQ(dataFolder(), "/second");
}

TEST_F(FoldersTest, ConcurrentFirstCallsAgree) {
    writeSettings("DataFolder=/opt/tombelo\n");
    std::vector<std::string> answers(4);
    std::vector<std::thread> threads;
    // Four threads make the first call together, each writing only its own element, and all must
    // read the same setting.
    for (std::string& answer : answers)
        threads.emplace_back([&answer] { answer = dataFolder(); });
    for (auto& thread : threads)
        thread.join();
    EXPECT_THAT(answers, ::testing::Each("/opt/tombelo"));
}

// Outside the fixture: the log is configured in a new process, where the fixture's own folder
// would be left behind.
TEST(DataFolderLogTest, UnreadableSettingsAreLoggedAsError) {
    // The lambda runs in a new process; the string it returns, the error text and then the log
    // file, comes back as output.
    const std::string output = test::runInNewProcess([] {
        TempDir root;
        ::setenv("XDG_DATA_HOME", (root.str() + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root.str() + "/config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root.str() + "/system").c_str(), 1);
        // logFolder does not create the folder, so it is made here before the log is configured.
        fs::create_directories(logFolder());
        configureLog();
        root.write("config/" + std::string(kSettingsPath), "DataFolder\n");
        // A handler that does nothing replaces the one shown to the user; the error is still
        // expected in the log.
        setMessageHandler([](const std::string&, const std::string&) {});
        std::string what;
        try {
            dataFolder();
        } catch (const std::exception& error) {
            what = error.what();
        }
        return what + "\n" + readFile(logFolder() + "tombeloRTAS.log");
    });
    // The first line is the exception text; the log must end with an error entry carrying that
    // same text.
    const std::string what = output.substr(0, output.find('\n'));
    ASSERT_THAT(what, HasSubstr("'=' character not found"));
    EXPECT_THAT(output, ::testing::EndsWith("] error - " + what + "\n"));
}

} // namespace
} // namespace zo
