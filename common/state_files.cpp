#include "common/state_files.h"

#include <system_error>

namespace zentor::common {

namespace fs = std::filesystem;

void removeLeftovers(const fs::path &path)
{
    const std::string prefix = path.filename().string() + ".tmp-";
    std::error_code code;
    for (const fs::directory_entry &entry : fs::directory_iterator(path.parent_path(), code)) {
        if (entry.path().filename().string().rfind(prefix, 0) != 0)
            continue;
        if (!fs::remove(entry.path(), code) && code)
            break;
    }
    // A folder not made yet holds nothing to remove.
    if (code && code != std::errc::no_such_file_or_directory)
        throw StateError("cannot tidy " + pathText(path.parent_path()) + ": " + code.message());
}

}  // namespace zentor::common
