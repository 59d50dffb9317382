// Numbers as zentor reads and writes them: decimal only (a leading zero is
// just a digit), and floats in the shortest text that reads back the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentor::cli {

// Decimal digits and nothing else (no sign, no base prefix), at most `limit`.
std::optional<std::uint64_t> decimalInteger(std::string_view text, std::uint64_t limit);

// A decimal number: an optional sign, digits with an optional point, an
// optional exponent. Hexadecimal, "inf" and "nan" are not numbers here. A
// value beyond the double's range reads as infinite or zero, for the caller
// to refuse in the type it uses.
std::optional<double> decimalNumber(std::string_view text);

// The same text read as the float nearest it, at once: through a double it
// would be rounded twice, and the largest float's own shortest text
// (3.4028235e38) lies above it as a double. Beyond the float's range it
// reads as infinite or zero.
std::optional<float> decimalFloat(std::string_view text);

// "1.3" for the float nearest 1.3, not "1.2999999523162842".
std::string shortestText(float value);
std::string shortestText(double value);
// The double that shortestText names, for JSON, which writes doubles.
double shortestDouble(float value);

}  // namespace zentor::cli
