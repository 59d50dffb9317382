#include "common/state_files.h"

#include <system_error>

namespace zentor::common {

namespace fs = std::filesystem;

void removeLeftovers(const fs::path &path)
{
    // In the platform's own characters: a name need not fit a code page.
    fs::path prefixed = path.filename();
    prefixed += ".tmp-";
    const fs::path::string_type &prefix = prefixed.native();
    std::error_code code;
    for (const fs::directory_entry &entry : fs::directory_iterator(path.parent_path(), code)) {
        if (entry.path().filename().native().rfind(prefix, 0) != 0)
            continue;
        // False without an error means the file was already gone.
        if (!fs::remove(entry.path(), code) && code)
            break;
    }
    // A folder not made yet holds nothing to remove.
    if (code && code != std::errc::no_such_file_or_directory)
        throw StateError("cannot tidy " + pathText(path.parent_path()) + ": " + code.message());
}

}  // namespace zentor::common
