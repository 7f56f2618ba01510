#pragma once

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes away. Tests write their small fixtures here.

#include <boost/filesystem.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace zo::test {

class TempDir {
public:
    TempDir()
        : path_(boost::filesystem::temp_directory_path() /
                boost::filesystem::unique_path("tombelo-test-%%%%-%%%%-%%%%")) {
        boost::filesystem::create_directories(path_);
    }
    ~TempDir() {
        boost::system::error_code ec;
        boost::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const boost::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

    // Writes bytes to a file below the folder, creating its parent folders.
    std::string write(const std::string& relative, const std::string& bytes) const {
        const auto file = path_ / relative;
        boost::filesystem::create_directories(file.parent_path());
        std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }
    std::string write(const std::string& relative, const std::vector<unsigned char>& bytes) const {
        return write(relative, std::string(bytes.begin(), bytes.end()));
    }

private:
    boost::filesystem::path path_;
};

// Reads a whole file into a string; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace zo::test
