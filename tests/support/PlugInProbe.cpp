// A stand-in plug-in: a shared library with its own copy of the support code, loaded by the
// tests at run time like a host loads the plug-in.

#include "support/Folders.h"

#include <string>

extern "C" void tombeloProbeDataFolder(std::string& folder) {
    folder = zo::dataFolder();
}
