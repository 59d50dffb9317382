#include "kept_files/state_files.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace zentor::common {

namespace fs = std::filesystem;

std::chrono::milliseconds lockWait()
{
    const char *test = std::getenv("ZENTOR_TEST_LOCK_WAIT_MS");
    if (test != nullptr && test[0] >= '0' && test[0] <= '9') {
        char *end = nullptr;
        const unsigned long milliseconds = std::strtoul(test, &end, 10);
        if (*end == '\0' && milliseconds <= 600000)
            return std::chrono::milliseconds(milliseconds);
    }
    return std::chrono::seconds(10);
}

std::string waitWords(std::chrono::milliseconds wait)
{
    const auto count = wait.count();
    return count % 1000 == 0 ? std::to_string(count / 1000) + " s"
                             : std::to_string(count) + " ms";
}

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
        if (!fs::remove(entry.path(), code) && code)
            break;
    }
    // A folder not made yet holds nothing to remove.
    if (code && code != std::errc::no_such_file_or_directory)
        throw StateError("cannot tidy " + pathText(path.parent_path()) + ": " + code.message());
}

}  // namespace zentor::common
