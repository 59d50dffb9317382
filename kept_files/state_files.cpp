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

namespace {

// ".tmp-" and eight hexadecimal digits.
constexpr std::size_t temporarySuffix = 13;

// Where a cut of `name` at `size` units would split a character, the cut
// moves back to its start: a UTF-8 continuation byte on Linux, the second
// half of a surrogate pair on Windows.
std::size_t characterBoundary(const fs::path::string_type &name, std::size_t size)
{
    const auto inside = [&](std::size_t at) {
        const auto unit = static_cast<std::uint32_t>(name[at]);
        return sizeof(name[at]) == 1 ? (unit & 0xC0) == 0x80 : unit >= 0xDC00 && unit <= 0xDFFF;
    };
    while (size > 0 && size < name.size() && inside(size))
        --size;
    return size;
}

fs::path folderOf(const fs::path &file)
{
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

}  // namespace

fs::path::string_type leftoverPrefix(const fs::path &file)
{
    fs::path::string_type name = file.filename().native();
    const std::size_t limit = nameLimit(folderOf(file));
    if (limit > temporarySuffix && name.size() + temporarySuffix > limit)
        name.resize(characterBoundary(name, limit - temporarySuffix));
    fs::path prefixed(name);
    prefixed += ".tmp-";
    return prefixed.native();
}

fs::path temporaryFile(const fs::path &file, std::uint32_t random)
{
    static const char digits[] = "0123456789abcdef";
    fs::path::string_type name = leftoverPrefix(file);
    for (int shift = 28; shift >= 0; shift -= 4)
        name += static_cast<fs::path::value_type>(digits[(random >> shift) & 0xF]);
    return file.parent_path() / name;
}

std::vector<std::string> removeLeftovers(const fs::path &path)
{
    const fs::path file = savedFile(path, nullptr);
    // In the platform's own characters: a name need not fit a code page.
    const fs::path::string_type prefix = leftoverPrefix(file);
    std::vector<std::string> problems;
    std::error_code code;
    fs::directory_iterator entry(folderOf(file), code);
    for (; !code && entry != fs::directory_iterator(); entry.increment(code)) {
        if (entry->path().filename().native().rfind(prefix, 0) != 0)
            continue;
        if (auto problem = removeLeftover(entry->path()))
            problems.push_back(std::move(*problem));
    }
    // A folder not made yet holds nothing to remove.
    if (code && code != std::errc::no_such_file_or_directory)
        problems.push_back("cannot tidy " + pathText(folderOf(file)) + ": " + code.message());
    return problems;
}

}  // namespace zentor::common
