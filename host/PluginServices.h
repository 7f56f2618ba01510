#pragma once

// Library-wide services a process hands on to its editor: the binary's module
// handle, its resource file and the host's tick counter. They hold no process
// state, so the editor's side of the process (TemplateProcess.h) needs only
// this header of the plug-in library.

#include <cstdint>

namespace zo::host {

// The base address of the binary that holds this code (what the editor loads
// its resources relative to).
using ModuleHandle = void*;
ModuleHandle LibraryModuleHandle();

// Resource files are numbered; 0 is the host's own. Making the library's file
// current returns the previous one; nested uses are counted and the library's
// file is closed when the count returns to 0. Nothing is read from it on this
// platform: the editor embeds its images.
using ResourceFile = int32_t;
ResourceFile UseLibraryResources();
void RestoreLibraryResources(ResourceFile previous);
ResourceFile CurrentResourceFile();
int32_t LibraryResourceUseCount();

// The host's tick counter: milliseconds of a monotonic clock (wraps after
// about 49 days).
uint32_t HostTicks();

} // namespace zo::host
