#include "engine/EngineBlock.h"

#include "engine/PluginProcess.h"

#include <thread>

namespace zo {

namespace {

// Blocks rendered back to back before the wait starts to pause between them: a small kit loads
// within them without any pause.
constexpr int kBlocksWithoutPause = 400;
constexpr std::chrono::microseconds kPause{100};

} // namespace

KitWait waitForKit(const PluginProcess& engine, const std::function<void()>& renderBlock,
                   std::chrono::milliseconds limit, const std::function<bool()>& failed) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (int blocks = 0; !engine.isKitLoaded(); ++blocks) {
        if (std::chrono::steady_clock::now() > deadline) return KitWait::kTimedOut;
        if (blocks > kBlocksWithoutPause) std::this_thread::sleep_for(kPause);
        renderBlock();
        if (failed && failed()) return engine.isKitLoaded() ? KitWait::kLoaded : KitWait::kFailed;
    }
    return KitWait::kLoaded;
}

} // namespace zo
