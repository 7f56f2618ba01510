// tombelo-demo-library: writes the built-in demo data folder, a synthesised goblet-drum kit
// ("samples-db") and the rhythm library ("midi-files"), into the folder given on the command
// line. The build runs it so that a fresh build plays without any download.
//
// Everything is first written into a staging folder beside the destination; only then is each
// old folder moved aside and the new one renamed into its place, so an interrupted run leaves
// the old folder, the new one or (between the two renames) none, never half of one; the build
// runs the generator again when the library's setup file is missing. The output is the same,
// byte for byte, on every run.

#include "Kit.h"
#include "Rhythms.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

const char* const kFolders[] = {"samples-db", "midi-files"};

void replaceFolder(const fs::path& destination, const fs::path& staging, const std::string& name) {
    const fs::path target = destination / name;
    const fs::path old = destination / (".demo-library-old-" + name);
    fs::remove_all(old);
    if (fs::exists(target)) fs::rename(target, old);
    fs::rename(staging / name, target);
    fs::remove_all(old);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]).empty() || argv[1][0] == '-') {
        std::fprintf(stderr,
                     "usage: %s DATA-FOLDER\n"
                     "Writes the demo sample library (samples-db) and rhythm library "
                     "(midi-files) into DATA-FOLDER, replacing those folders.\n",
                     argc > 0 ? argv[0] : "tombelo-demo-library");
        return 2;
    }
    try {
        const fs::path destination = fs::absolute(argv[1]);
        fs::create_directories(destination);
        const fs::path staging = destination / ".demo-library-new";
        fs::remove_all(staging);
        fs::create_directories(staging);

        zo::demo::writeRhythms(staging.string());
        zo::demo::writeKit(staging.string());

        for (const char* name : kFolders)
            replaceFolder(destination, staging, name);
        fs::remove_all(staging);
        std::printf("Demo library written to %s\n", destination.string().c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tombelo-demo-library: %s\n", e.what());
        return 1;
    }
}
