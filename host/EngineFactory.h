#pragma once

// How a process shell gets its engine. The default resolves the data folder
// as the installed plug-in does (settings file, else the binary's folder);
// an explicit folder serves tests and hosts that know where the data is.

#include <functional>
#include <memory>
#include <string>

namespace zo {
class PluginProcess;
}

namespace zo::host {

// Returns the new engine; throws what the engine's construction throws.
using EngineFactory = std::function<std::shared_ptr<PluginProcess>()>;

EngineFactory defaultEngineFactory();
EngineFactory engineInFolder(const std::string& dataFolder);

} // namespace zo::host
