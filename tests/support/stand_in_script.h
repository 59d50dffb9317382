// The script the tests' stand-in drivers are told what to answer with
// (linux/fake_nvml.cpp, windows/fake_nvapi.cpp): "key=value;key=value;...",
// each item handed to `apply` in its order; an item without '=' is no item.
#pragma once

#include <string>

namespace zentor::test {

template <typename Apply>
void readStandInScript(const char *script, Apply apply)
{
    std::string rest = script != nullptr ? script : "";
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        const std::string item = rest.substr(0, end);
        rest = end == std::string::npos ? "" : rest.substr(end + 1);
        const std::size_t equals = item.find('=');
        if (equals != std::string::npos)
            apply(item.substr(0, equals), item.substr(equals + 1));
    }
}

}  // namespace zentor::test
