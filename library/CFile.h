#pragma once

// An owned C library FILE handle: closed on every path out of the scope that opened it. Any thread
// but the audio thread, which opens no file.

#include <cstdio>
#include <memory>

namespace zo {

struct CFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using CFile = std::unique_ptr<std::FILE, CFileCloser>;

} // namespace zo
