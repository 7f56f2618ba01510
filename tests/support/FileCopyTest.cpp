#include "support/FileCopy.h"

#include "common/PlantedPipe.h"
#include "common/TempDir.h"

#include <boost/filesystem.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

namespace zo {
namespace {

using test::readFile;
using test::TempDir;
namespace fs = boost::filesystem;

// A folder under /dev/shm, a tmpfs of its own on Linux, removed with its content at the end.
class SharedMemoryFolder {
public:
    SharedMemoryFolder() : path_(fs::path("/dev/shm") / fs::unique_path("tombelo-test-%%%%-%%%%")) {
        fs::create_directories(path_);
    }
    ~SharedMemoryFolder() {
        boost::system::error_code ec;
        fs::remove_all(path_, ec);
    }
    SharedMemoryFolder(const SharedMemoryFolder&) = delete;
    SharedMemoryFolder& operator=(const SharedMemoryFolder&) = delete;

    std::string at(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

dev_t deviceOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_dev : 0;
}

// Bytes of every value, zeros included, over several read chunks and not a multiple of any.
std::string content(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed + i / 977) & 0xFF);
    return bytes;
}

TEST(FileCopy, CopiesBetweenFileSystemsBothWays) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm on this machine";
    const SharedMemoryFolder shm;
    // The build folder, where the test program lives: on disk, unlike /dev/shm.
    const fs::path build =
        fs::path(TOMBELO_SUPPORT_TESTS_DIR) / fs::unique_path("file-copy-%%%%-%%%%");
    fs::create_directories(build);
    struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            boost::system::error_code ec;
            fs::remove_all(folder, ec);
        }
    } cleanup{build};
    ASSERT_NE(deviceOf(build.string()), deviceOf(shm.at("")))
        << "the build folder lies on /dev/shm's file system; the copy proves nothing here";

    const std::string bytes = content(300001, 7);
    const std::string source = (build / "source.mid").string();
    writeBytes(source, bytes);
    ::chmod(source.c_str(), 0640);

    copyFile(source, shm.at("there.mid"));
    EXPECT_EQ(readFile(shm.at("there.mid")), bytes);
    struct stat status {};
    ASSERT_EQ(::stat(shm.at("there.mid").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);

    // Back again, over a longer file that must not leave its tail behind, and an empty file.
    const std::string back = (build / "back.mid").string();
    writeBytes(back, content(400000, 3));
    copyFile(shm.at("there.mid"), back);
    EXPECT_EQ(readFile(back), bytes);
    writeBytes(shm.at("empty"), "");
    copyFile(shm.at("empty"), back);
    EXPECT_EQ(fs::file_size(back), 0u);
}

TEST(FileCopy, FailuresNameBothFilesAndLeaveNoPartialCopy) {
    const TempDir dir;
    const std::string source = dir.write("source.mid", content(1000, 1));
    const struct {
        const char* what;
        std::string from;
        std::string to;
    } cases[] = {
        {"missing source", dir.str() + "/missing.mid", dir.str() + "/copy.mid"},
        {"folder as source", dir.str(), dir.str() + "/copy.mid"},
        {"destination in a missing folder", source, dir.str() + "/no/such/copy.mid"},
        {"destination is a folder", source, dir.str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            copyFile(c.from, c.to);
            ADD_FAILURE() << "no error";
        } catch (const std::system_error& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr("\"" + c.from + "\""));
            EXPECT_THAT(e.what(), ::testing::HasSubstr("\"" + c.to + "\""));
        }
        EXPECT_FALSE(fs::exists(dir.str() + "/copy.mid"));
    }

    // A named pipe on either side is refused without waiting for its other end.
    const test::PlantedPipe from(dir.str() + "/from.mid"), to(dir.str() + "/to.mid");
    EXPECT_THROW(copyFile(from.str(), dir.str() + "/copy.mid"), std::system_error);
    EXPECT_FALSE(fs::exists(dir.str() + "/copy.mid"));
    EXPECT_THROW(copyFile(source, to.str()), std::system_error);

    // A file copied onto itself would be emptied before it is read.
    EXPECT_THROW(copyFile(source, source), std::system_error);
    fs::create_symlink(source, dir.path() / "link.mid");
    EXPECT_THROW(copyFile(source, dir.str() + "/link.mid"), std::system_error);
    EXPECT_EQ(readFile(source), content(1000, 1));
}

} // namespace
} // namespace zo
