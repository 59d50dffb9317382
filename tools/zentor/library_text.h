// The library's own diagnostic text as zentor passes it on: line by line,
// apart from zentor's, made safe for a terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zentor::cli {

// The texts the library wrote during one call, each whole as it was
// written, made lines: a text that ends in `lineEnd` ends its line, one
// that doesn't goes on in the next (the library writes a line in parts),
// and the call's end ends the last. Every other control character, a line
// end inside a monitor's name too, is escaped.
std::vector<std::string> libraryLines(const std::vector<std::string> &writes,
                                      std::string_view lineEnd);

}  // namespace zentor::cli
