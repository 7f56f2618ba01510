#pragma once

// What every fuzz target shares: a scratch folder of its own for the file the reader under test
// opens (the readers take paths, not bytes), and the contract check that turns a broken promise
// into a crash that libFuzzer records together with the input that caused it.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zo::fuzz {

// A fresh folder for this process (several fuzzing processes may run side by side), on tmpfs
// where there is one so that writing an input costs no disk work. Removed at a normal exit.
inline const std::string& scratchFolder() {
    // Never destroyed: the exit handler that removes the folder runs after static destructors.
    static const std::string* const folder = [] {
        const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        auto* path = new std::string(std::string(base) + "/tombelo-fuzz-XXXXXX");
        if (::mkdtemp(path->data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchFolder(), ignored);
        });
        return path;
    }();
    return *folder;
}

// Replaces the file `relative` below the scratch folder with the bytes; returns its path.
inline std::string writeScratchFile(const std::string& relative, const std::uint8_t* data,
                                    std::size_t size) {
    const std::string path = scratchFolder() + "/" + relative;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(path.c_str());
        std::abort();
    }
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            std::perror(path.c_str());
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return path;
}

[[noreturn]] inline void broken(const char* condition, const std::string& detail, const char* file,
                                int line) {
    std::fprintf(stderr, "\n%s:%d: reader contract broken: %s\n  %s\n", file, line, condition,
                 detail.c_str());
    std::abort();
}

} // namespace zo::fuzz

// The reader's promise `condition` must hold; `detail` says what was seen when it does not.
#define FUZZ_EXPECT(condition, detail)                                                             \
    do {                                                                                           \
        if (!(condition)) ::zo::fuzz::broken(#condition, (detail), __FILE__, __LINE__);            \
    } while (0)
