/*
 * Builds one status document with a part for each library family, then writes it as JSON or prints
 * its text from those same parts, so the two outputs can't disagree. A family that is missing or
 * can't be read leaves an "error" in its own part, and the others are still read. The exit status
 * is 0 even then.
 */
#include "tools/zentor/commands.h"

#include "tools/zentor/refusal_reasons.h"

namespace zentor::cli {

using nlohmann::json;

json quantity(std::int32_t value)
{
    return value == -1 ? json(nullptr) : json(value);
}

namespace {

template <typename Exports>
json statusPart(const Library &library, const Family<Exports> &family,
                void (*read)(const Exports &, json &), Refusing refusing)
{
    json part;
    if (!family.exports) {
        part["error"] = family.whatIsMissing();
        return part;
    }
    read(*family.exports, part);
    // Only a reader's own error gets a reason added; a missing family has returned above with its
    // words as they are.
    if (part.contains("error"))
        part["error"] = withReason(library, refusing, part, part["error"].get<std::string>());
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
    const json document = {
        {"gpu", statusPart(library_, library_.gpu(), gpuStatus, Refusing::gpu)},
        {"gamma", statusPart(library_, library_.gamma(), gammaStatus, Refusing::gamma)},
        {"scaling", statusPart(library_, library_.scaling(), scalingStatus, Refusing::scaling)}};
    if (wroteJson(document))
        return 0;
    printGpuStatus(document["gpu"]);
    printGammaStatus(document["gamma"]);
    printScalingStatus(document["scaling"]);
    return 0;
}

}  // namespace zentor::cli
