/*
 * Reads the status of the three library families into one JSON document, which is either written
 * to the channel or printed as text, so both forms show the same values. A family without its
 * exports contributes an error while the others are still read.
 */
#include "tools/zentor/commands.h"

namespace zentor::cli {

using nlohmann::json;

json quantity(std::int32_t value)
{
    return value == -1 ? json(nullptr) : json(value);
}

namespace {

// `read` gets a reference, so it runs only once the exports are known to exist.
template <typename Exports>
json statusPart(const Family<Exports> &family, void (*read)(const Exports &, json &))
{
    json part;
    if (family.exports)
        read(*family.exports, part);
    else
        part["error"] = family.whatIsMissing();
    return part;
}

}  // namespace

bool Commands::wroteJson(const json &document)
{
    if (!jsonOutput())
        return false;
    channel_->write(document);
    return true;
}

int Commands::status()
{
    const json document = {{"gpu", statusPart(library_.gpu(), gpuStatus)},
                           {"gamma", statusPart(library_.gamma(), gammaStatus)},
                           {"scaling", statusPart(library_.scaling(), scalingStatus)}};
    if (wroteJson(document))
        return 0;
    printGpuStatus(document["gpu"]);
    printGammaStatus(document["gamma"]);
    printScalingStatus(document["scaling"]);
    return 0;
}

}  // namespace zentor::cli
