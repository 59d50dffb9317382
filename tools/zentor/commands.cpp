#include "tools/zentor/commands.h"

namespace zentor::cli {

using nlohmann::json;

json quantity(std::int32_t value)
{
    return value == -1 ? json(nullptr) : json(value);
}

bool Commands::wroteJson(const json &document)
{
    if (!jsonOutput())
        return false;
    channel_->write(document);
    return true;
}

int Commands::status()
{
    const json document = {{"gpu", gpuStatus(library_)},
                           {"gamma", gammaStatus(library_)},
                           {"scaling", scalingStatus(library_)}};
    if (wroteJson(document))
        return 0;
    printGpuStatus(document["gpu"]);
    printGammaStatus(document["gamma"]);
    printScalingStatus(document["scaling"]);
    return 0;
}

}  // namespace zentor::cli
