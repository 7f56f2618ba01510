#pragma once

// Copying a file by reading and writing its bytes. A rename or a kernel-side copy can fail when
// the two paths lie on different file systems (a tmpfs /tmp beside a build on disk); this works
// between any two.

#include <string>

namespace zo {

// Writes the bytes of the regular file `from` to `to`, creating it (with the source's permission
// bits, less the umask) or replacing its content. Throws std::system_error naming both paths when
// the source is not a readable regular file or the copy cannot be written; a destination left
// incomplete is removed.
void copyFile(const std::string& from, const std::string& to);

} // namespace zo
