#pragma once

// The folders the system reads from and writes to: the settings file that names the data
// folder, the data folder itself and the folder of the log file.

#include <string>
#include <vector>

namespace zo {

// "PelmoraAudio/tombelo/tombelo.ini" under the user's configuration folder ($XDG_CONFIG_HOME,
// else ~/.config). When the user has no such file, the first one found under the folders of
// $XDG_CONFIG_DIRS (default /etc/xdg) is used, so that an installer can place a system-wide one.
// Without any existing file the user's path is returned; an empty string only when no
// configuration folder can be determined at all.
std::string settingsFilePath();

// "tombeloRTAS/logs/" under the user's data folder ($XDG_DATA_HOME, else ~/.local/share), with a
// trailing "/"; empty when no data folder can be determined. The folder is never created here.
std::string logFolder();

// The folder that holds the sample library, the rhythm files and the run-time libraries.
// It is the "DataFolder" value of the settings file, used as written; without a settings file, or
// with an empty value, it is findDataFolder() of the folder of the binary containing this code
// (the program, or the plug-in's shared library), and that binary's folder when no folder holds
// data. No trailing "/" is added. The first successful answer is kept for the rest of the process.
// Throws the INI reader's error for a settings file it cannot read (after logging it and showing
// it in a message), and the property tree's "No such node" error when the key is missing.
// Takes a lock: not for the audio thread.
std::string dataFolder();

// The folders that may hold the data when no settings file names a data folder, in the order they
// are tried: binaryFolder itself, then "tombelo" under $XDG_DATA_HOME (else ~/.local/share), then
// "tombelo" under each folder of $XDG_DATA_DIRS in order (else /usr/local/share:/usr/share).
// Relative entries of the variables are passed over. Reads the environment on every call.
std::vector<std::string> dataFolderSearchOrder(const std::string& binaryFolder);

// The first folder of dataFolderSearchOrder() that holds data: "samples-db" or "midi-files" in
// it, as folders or links to folders. Empty when none does.
std::string findDataFolder(const std::string& binaryFolder);

// Forgets the kept data folder so that the next dataFolder() resolves it again.
void resetDataFolderCache();

// folder + "/" + name. A folder that already ends with "/" gives a double "/", which the file
// system accepts; the settings value is deliberately not normalised.
std::string joinPath(const std::string& folder, const std::string& name);

} // namespace zo
