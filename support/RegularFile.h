#pragma once

// Opening files that must be regular files, without ever waiting on anything else.
//
// A plain open of a named pipe waits for the other end, possibly for ever, and a device can
// wait as long; checking the type first leaves a window in which the path can be replaced. So
// the open itself is non-blocking (a pipe without a writer opens at once for reading, one
// without a reader refuses a writer at once), the type is checked on what was opened, and only
// then does the descriptor go back to blocking mode for ordinary use. Every file the instrument
// and the renderer read, and the log they write, is opened this way.

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace zo {

// Opens `path` with `flags` (an access mode and creation flags; O_NONBLOCK and O_CLOEXEC are
// added) and `mode` for a file it creates. Returns the descriptor of a regular file, in
// blocking mode; -1 with errno set otherwise: the open's own error, EISDIR for a folder, EINVAL
// for a pipe, device or socket.
int openRegularFile(const std::string& path, int flags, mode_t mode = 0);

// openRegularFile for reading (with `extraFlags`, e.g. O_NOFOLLOW), as a C stream; null with
// errno set when it fails. The caller closes the stream.
std::FILE* openRegularFileForReading(const std::string& path, int extraFlags = 0);

// The whole content of a regular file; false, with errno set, when it cannot be opened (as
// openRegularFile) or read.
bool readRegularFile(const std::string& path, std::string& content);

} // namespace zo
