#include "tools/zentor/way_back.h"

#include "tools/zentor/state_files.h"

namespace zentor::cli {

namespace fs = std::filesystem;

fs::path wayBackFile()
{
    const auto folder = stateFolder();
    if (!folder)
        throw StateError(std::string(noStateFolder) + ": nowhere to keep the way back to the "
                         "gamma ramp; nothing was changed");
    return *folder / "original-ramp.json";
}

void keepWayBack(const fs::path &file, const Ramp &ramp)
{
    // Kept once: later changes build on zentor's own, and the way back
    // leads past all of them.
    if (readStateFile(file).found != StateFileText::Found::missing)
        return;
    writeStateFile(file, rampJson(ramp).dump() + "\n");
}

std::optional<Ramp> keptWayBack(const fs::path &file)
{
    const StateFileText kept = readStateFile(file);
    if (kept.found == StateFileText::Found::missing)
        return std::nullopt;
    std::optional<Ramp> ramp;
    if (kept.found == StateFileText::Found::text)
        ramp = rampFromJson(nlohmann::json::parse(kept.text, nullptr, false));
    if (!ramp)
        throw StateError("the ramp kept in " + pathText(file) +
                         " is damaged (not three channels of 256 entries from 0 to 65535); "
                         "delete it to reset to a linear ramp");
    return ramp;
}

}  // namespace zentor::cli
