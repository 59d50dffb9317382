// The selected GPU's name as a host reads it: ZentorNV_GPUxFullNameByChar,
// character by character, up to its terminator. Host tests and the Windows
// test host share it.
#pragma once

#include <cstdint>
#include <string>

namespace zentor::test {

template <typename NameByChar>
std::string readGpuName(NameByChar nameByChar)
{
    std::string name;
    for (std::int32_t position = 0; position < 64; ++position) {
        const char c = nameByChar(position);
        if (c == 0)
            break;
        name += c;
    }
    return name;
}

}  // namespace zentor::test
