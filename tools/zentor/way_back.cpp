#include "tools/zentor/way_back.h"

#include "common/state_files.h"

namespace zentor::cli {

namespace fs = std::filesystem;
using common::StateError;

KeptFiles KeptFiles::find()
{
    const auto folder = common::stateFolder();
    if (!folder)
        throw StateError(std::string(common::noStateFolder) +
                         ": nowhere to keep the lock of a change and the way back; nothing was "
                         "changed");
    return {*folder / "zentor.lock", *folder / "original-ramp.json"};
}

void keepWayBack(const fs::path &file, const Ramp &ramp)
{
    // Kept once: later changes build on zentor's own, and the way back
    // leads past all of them.
    if (common::readStateFile(file).found != common::StateFileText::Found::missing)
        return;
    common::writeStateFile(file, rampJson(ramp).dump() + "\n");
}

std::optional<Ramp> keptWayBack(const fs::path &file)
{
    const common::StateFileText kept = common::readStateFile(file);
    if (kept.found == common::StateFileText::Found::missing)
        return std::nullopt;
    std::optional<Ramp> ramp;
    if (kept.found == common::StateFileText::Found::text)
        ramp = rampFromJson(nlohmann::json::parse(kept.text, nullptr, false));
    if (!ramp)
        throw StateError("the ramp kept in " + common::pathText(file) +
                         " is damaged (not three channels of 256 entries from 0 to 65535); "
                         "delete it to reset to a linear ramp");
    return ramp;
}

}  // namespace zentor::cli
