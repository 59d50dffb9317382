/*
 * Carries one unfinished line from text to text: with "\n" as the line end, "GPU ", "0\n" and "x"
 * give "GPU 0" and "x".
 */
#include "tools/zentor/library_text.h"

#include "kept_files/printable.h"

namespace zentor::cli {

std::vector<std::string> libraryLines(const std::vector<std::string> &writes,
                                      std::string_view lineEnd)
{
    std::vector<std::string> lines;
    std::string line;
    bool open = false;
    for (std::string_view text : writes) {
        const bool ends = text.size() >= lineEnd.size() &&
                          text.substr(text.size() - lineEnd.size()) == lineEnd;
        if (ends)
            text.remove_suffix(lineEnd.size());
        // The line end is already cut off here, or it would be escaped too.
        line += common::printable(text);
        open = true;
        if (ends) {
            lines.push_back(std::move(line));
            line.clear();
            open = false;
        }
    }
    if (open)
        lines.push_back(std::move(line));
    return lines;
}

}  // namespace zentor::cli
