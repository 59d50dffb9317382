// Heap allocations made in this process, the library's included: the
// benchmark program defines the malloc family and the global operator new
// and delete, and a shared library's calls resolve to the program's
// definitions.
#pragma once

#include <cstdint>

namespace zentor::bench {

// Blocks handed out since the program started.
std::uint64_t allocationsSoFar();

}  // namespace zentor::bench
