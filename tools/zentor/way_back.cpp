#include "tools/zentor/way_back.h"

#include "kept_files/printable.h"
#include "kept_files/state_files.h"

#include <cstdio>
#include <random>

namespace zentor::cli {

namespace fs = std::filesystem;
using common::printable;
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

namespace {

struct KeptRamp {
    bool found = false;
    std::optional<Ramp> ramp;  // none in a file found: damaged, for `damage`
    std::string damage;
};

KeptRamp readKeptRamp(const fs::path &file)
{
    const common::StateFileText kept = common::readStateFile(file);
    if (kept.found == common::StateFileText::Found::missing)
        return {};
    std::optional<Ramp> ramp;
    if (kept.found == common::StateFileText::Found::text)
        ramp = rampFromJson(nlohmann::json::parse(kept.text, nullptr, false));
    if (!ramp)
        return {true, std::nullopt, "not three channels of 256 entries from 0 to 65535"};
    // No display takes it: a reset to it would be refused for good.
    for (const Channel &channel : *ramp)
        if (channel == Channel{})
            return {true, std::nullopt, "a channel all zero, which no display takes"};
    return {true, ramp, {}};
}

}  // namespace

std::optional<fs::path> keepWayBack(const fs::path &file, const Ramp &ramp)
{
    // Kept once: later changes build on zentor's own, and the way back
    // leads past all of them.
    const KeptRamp kept = readKeptRamp(file);
    if (kept.ramp)
        return std::nullopt;
    std::optional<fs::path> aside;
    if (kept.found) {
        aside = common::setAside(file);
        std::fflush(stdout);
        std::fprintf(stderr,
                     "zentor: warning: the ramp kept in %s is damaged (%s); it is kept as %s, "
                     "and the ramp in force before this change is the way back now\n",
                     printable(common::pathText(file)).c_str(), kept.damage.c_str(),
                     printable(common::pathText(*aside)).c_str());
    }
    common::writeStateFile(file, rampJson(ramp).dump() + "\n");
    return aside;
}

std::optional<Ramp> keptWayBack(const fs::path &file)
{
    const KeptRamp kept = readKeptRamp(file);
    if (kept.found && !kept.ramp)
        throw StateError("the ramp kept in " + common::pathText(file) + " is damaged (" +
                         kept.damage + "); delete it to reset to a linear ramp");
    return kept.ramp;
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
