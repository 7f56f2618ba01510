/*
 * Implements the library-wide services. The module handle comes from dladdr, the current resource
 * file is switched under a mutex with counted uses, and ticks are milliseconds of the monotonic
 * clock.
 */
#include "host/PluginServices.h"

#include <dlfcn.h>

#include <chrono>
#include <mutex>

namespace zo::host {

ModuleHandle LibraryModuleHandle() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LibraryModuleHandle), &info) == 0) return nullptr;
    return info.dli_fbase;
}

namespace {

constexpr ResourceFile kLibraryResourceFile = 1;

std::mutex resourceLock;
ResourceFile currentResourceFile = 0;
int32_t resourceUses = 0;

} // namespace

ResourceFile UseLibraryResources() {
    std::lock_guard<std::mutex> guard(resourceLock);
    const ResourceFile previous = currentResourceFile;
    ++resourceUses;
    currentResourceFile = kLibraryResourceFile;
    return previous;
}

void RestoreLibraryResources(ResourceFile previous) {
    std::lock_guard<std::mutex> guard(resourceLock);
    // A restore with no outstanding use is ignored.
    if (resourceUses == 0) return;
    currentResourceFile = previous;
    --resourceUses;
    // When uses are restored out of order and the count reaches 0 with the library's file current,
    // it falls back to the host's file 0.
    if (resourceUses == 0 && currentResourceFile == kLibraryResourceFile)
        currentResourceFile = 0; // closed: it cannot stay current
}

ResourceFile CurrentResourceFile() {
    std::lock_guard<std::mutex> guard(resourceLock);
    return currentResourceFile;
}

int32_t LibraryResourceUseCount() {
    std::lock_guard<std::mutex> guard(resourceLock);
    return resourceUses;
}

uint32_t HostTicks() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    // The uint32 cast keeps only the low bits, so the tick count wraps.
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

} // namespace zo::host
