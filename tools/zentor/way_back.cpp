#include "tools/zentor/way_back.h"

#include "common/state_files.h"

#include <cstdio>
#include <random>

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
    return {*folder / "zentor.lock", *folder / "original-ramp.json", *folder / "preview.json"};
}

ChangeLock::ChangeLock(const KeptFiles &kept) : lock_(kept.lock)
{
    common::removeLeftovers(kept.wayBack);
    common::removeLeftovers(kept.preview);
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

std::string previewOwner()
{
    std::random_device random;
    char owner[32];
    std::snprintf(owner, sizeof owner, "%08x%08x", random(), random());
    return owner;
}

std::optional<ShownPreview> shownPreview(const fs::path &file)
{
    const common::StateFileText kept = common::readStateFile(file);
    if (kept.found != common::StateFileText::Found::text)
        return std::nullopt;
    const nlohmann::json document = nlohmann::json::parse(kept.text, nullptr, false);
    if (!document.is_object() || !document.contains("owner") || !document["owner"].is_string() ||
        !document.contains("shown") || !document.contains("underneath"))
        return std::nullopt;
    const auto shown = rampFromJson(document["shown"]);
    const auto underneath = rampFromJson(document["underneath"]);
    if (!shown || !underneath)
        return std::nullopt;
    return ShownPreview{document["owner"], *shown, *underneath};
}

void keepShownPreview(const fs::path &file, const ShownPreview &preview)
{
    const nlohmann::json document = {{"owner", preview.owner},
                                     {"shown", rampJson(preview.shown)},
                                     {"underneath", rampJson(preview.underneath)}};
    common::writeStateFile(file, document.dump() + "\n");
}

void forgetShownPreview(const fs::path &file)
{
    std::error_code code;
    fs::remove(file, code);
    if (code)
        throw StateError("cannot remove " + common::pathText(file) + ": " + code.message());
}

}  // namespace zentor::cli
