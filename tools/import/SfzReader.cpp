#include "tools/import/SfzReader.h"

namespace zo::import {

SourceKit readSfz(const std::string& path, bool /*allowOutside*/) {
    throw ImportError("\"" + path + "\": SFZ import is not built");
}

} // namespace zo::import
