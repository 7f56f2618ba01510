#include "support/Folders.h"

#include "support/Log.h"
#include "support/Message.h"
#include "support/RegularFile.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <dlfcn.h>
#include <link.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <vector>

namespace zo {

namespace {

const char* const kSettingsRelativePath = "PelmoraAudio/tombelo/tombelo.ini";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool isAbsolute(const std::string& path) {
    return !path.empty() && path.front() == '/';
}

bool exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

std::string homeFolder() {
    std::string home = environment("HOME");
    if (!home.empty()) return home;

    // getpwuid_r rather than getpwuid: other threads of a host may be looking up users too.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
        return found->pw_dir;
    return {};
}

// An XDG base folder: the variable when it holds an absolute path (relative ones are invalid by
// the XDG rules), else the fallback under the home folder.
std::string xdgFolder(const char* variable, const std::string& underHome) {
    const std::string value = environment(variable);
    if (isAbsolute(value)) return value;
    const std::string home = homeFolder();
    return home.empty() ? std::string() : joinPath(home, underHome);
}

// The absolute folders of a colon-separated XDG list, in order; the fallback list when the
// variable is unset or empty. Relative entries are invalid by the XDG rules and passed over.
std::vector<std::string> xdgFolderList(const char* variable, const char* fallback) {
    std::string list = environment(variable);
    if (list.empty()) list = fallback;
    std::vector<std::string> folders;
    std::string::size_type begin = 0;
    while (begin <= list.size()) {
        std::string::size_type end = list.find(':', begin);
        if (end == std::string::npos) end = list.size();
        std::string folder = list.substr(begin, end - begin);
        if (isAbsolute(folder)) folders.push_back(std::move(folder));
        begin = end + 1;
    }
    return folders;
}

bool isDirectory(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// For a program the containing object is the executable, whose name the loader only knows as
// argv[0] (possibly relative or bare); the kernel's link gives its real path instead.
std::string executablePath() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

// The binary that holds this code: the program itself, or the plug-in's shared library inside a
// host. Looked up through an address of our own so that a plug-in finds its own folder, not the
// host's.
std::string containingBinaryPath() {
    Dl_info info{};
    struct link_map* map = nullptr;
    void* const ownAddress = reinterpret_cast<void*>(&containingBinaryPath);
    if (::dladdr1(ownAddress, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        !map || map->l_name == nullptr || map->l_name[0] == '\0' || info.dli_fname == nullptr)
        return executablePath();

    std::string path = info.dli_fname;
    if (!isAbsolute(path)) {
        // Loaded with a relative name: it was relative to the current folder at load time,
        // which is the best guess left.
        std::vector<char> cwd(4096);
        if (::getcwd(cwd.data(), cwd.size())) path = joinPath(cwd.data(), path);
    }
    return path;
}

std::string containingBinaryFolder() {
    const std::string path = containingBinaryPath();
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Errors are shown, logged and raised again naming the settings file: the user must be told which
// file to mend (the reader itself only sees a stream, and would name an "<unspecified file>").
[[noreturn]] void settingsError(const std::string& reason, const std::string& path,
                                unsigned long line) {
    const boost::property_tree::ini_parser_error named(reason, path, line);
    logError(named.what());
    showMessage(named.what(), "Error");
    throw named;
}

// Whether an open that failed with `error` means there is no settings file to read, rather than
// one that is there but unusable.
bool noSettingsFile(int error) {
    return error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM ||
           error == ENAMETOOLONG || error == ELOOP;
}

// The "DataFolder" value of the settings file; empty when there is none. A folder, a pipe or a
// device in its place is an error like a damaged file, and is never waited on.
std::string readDataFolderSetting(const std::string& path) {
    namespace pt = boost::property_tree;
    std::string text;
    if (!readRegularFile(path, text)) {
        const int error = errno;
        if (noSettingsFile(error)) return {};
        settingsError(error == EISDIR || error == EINVAL ? "not a regular file"
                                                         : std::strerror(error),
                      path, 0);
    }
    std::istringstream in(text);
    pt::ptree settings;
    try {
        pt::ini_parser::read_ini(in, settings);
    } catch (const pt::ini_parser_error& error) {
        settingsError(error.message(), path, error.line());
    }
    return settings.get<std::string>("DataFolder");
}

const char* const kDataFolderName = "tombelo";

bool holdsData(const std::string& folder) {
    return !folder.empty() && (isDirectory(joinPath(folder, "samples-db")) ||
                               isDirectory(joinPath(folder, "midi-files")));
}

std::mutex cacheMutex;
std::string cachedDataFolder; // empty until a folder has been resolved

} // namespace

std::string settingsFilePath() {
    const std::string configHome = xdgFolder("XDG_CONFIG_HOME", ".config");
    const std::string userPath =
        configHome.empty() ? std::string() : joinPath(configHome, kSettingsRelativePath);
    if (!userPath.empty() && exists(userPath)) return userPath;

    std::string firstSystemPath;
    for (const std::string& folder : xdgFolderList("XDG_CONFIG_DIRS", "/etc/xdg")) {
        const std::string path = joinPath(folder, kSettingsRelativePath);
        if (exists(path)) return path;
        if (firstSystemPath.empty()) firstSystemPath = path;
    }
    return userPath.empty() ? firstSystemPath : userPath;
}

std::vector<std::string> dataFolderSearchOrder(const std::string& binaryFolder) {
    std::vector<std::string> folders{binaryFolder};
    const std::string dataHome = xdgFolder("XDG_DATA_HOME", ".local/share");
    if (!dataHome.empty()) folders.push_back(joinPath(dataHome, kDataFolderName));
    for (const std::string& folder : xdgFolderList("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        folders.push_back(joinPath(folder, kDataFolderName));
    return folders;
}

std::string findDataFolder(const std::string& binaryFolder) {
    for (const std::string& folder : dataFolderSearchOrder(binaryFolder))
        if (holdsData(folder)) return folder;
    return {};
}

std::string logFolder() {
    const std::string dataHome = xdgFolder("XDG_DATA_HOME", ".local/share");
    return dataHome.empty() ? std::string() : joinPath(dataHome, "tombeloRTAS/logs/");
}

std::string dataFolder() {
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        if (!cachedDataFolder.empty()) return cachedDataFolder;
    }

    // Resolved without the lock: a failure shows a message, whose handler may take its time
    // or ask for the data folder itself.
    std::string folder = readDataFolderSetting(settingsFilePath());
    // An empty value names no folder: taken as written, every path would be relative to the
    // current folder (and drag-out would offer paths from the root). It counts as no setting.
    if (folder.empty()) {
        const std::string binaryFolder = containingBinaryFolder();
        folder = findDataFolder(binaryFolder);
        // With no data anywhere, the binary's folder is where the errors of the library scan
        // point the user to, as before any data was installed.
        if (folder.empty()) folder = binaryFolder;
    }

    std::lock_guard<std::mutex> lock(cacheMutex);
    if (cachedDataFolder.empty()) cachedDataFolder = folder;
    return cachedDataFolder;
}

void resetDataFolderCache() {
    std::lock_guard<std::mutex> lock(cacheMutex);
    cachedDataFolder.clear();
}

std::string joinPath(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
}

} // namespace zo
