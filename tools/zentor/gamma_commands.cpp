#include "tools/zentor/commands.h"

#include "kept_files/state_files.h"
#include "tools/zentor/numbers.h"
#include "tools/zentor/plot.h"
#include "tools/zentor/refusal_reasons.h"
#include "tools/zentor/screen.h"

#include <cstdio>
#include <optional>

namespace zentor::cli {

namespace fs = std::filesystem;
using nlohmann::json;
using common::pathText;
using common::StateError;

namespace {

struct Capture {
    bool captured = false;
    std::int16_t right = 0, top = 0, left = 0, bottom = 0, count = 0;
    Ramp ramp{};
    bool rampRead = false;
};

Ramp readRamp(void (*element)(std::int32_t, std::uint16_t *, std::uint16_t *, std::uint16_t *))
{
    Ramp ramp{};
    for (std::size_t i = 0; i < 256; ++i)
        element(static_cast<std::int32_t>(i), &ramp[0][i], &ramp[1][i], &ramp[2][i]);
    return ramp;
}

Capture capture(const GammaExports &gamma)
{
    Capture result;
    gamma.capture();
    result.captured = gamma.rect(&result.right, &result.top, &result.left, &result.bottom,
                                 &result.count);
    result.ramp = readRamp(gamma.initialElement);
    // No screen shows an all-black ramp: all zero means the read failed,
    // and an adjustment built on it would blank the screen.
    for (const Channel &channel : result.ramp)
        for (std::uint16_t entry : channel)
            result.rampRead = result.rampRead || entry != 0;
    return result;
}

json monitorJson(const Capture &capture)
{
    if (!capture.captured)
        return nullptr;
    return {{"left", capture.left},
            {"top", capture.top},
            {"right", capture.right},
            {"bottom", capture.bottom},
            {"count", capture.count}};
}

std::string monitorText(const json &monitor)
{
    const int left = monitor["left"], top = monitor["top"];
    char text[96];
    std::snprintf(text, sizeof text, "%d x %d at (%d, %d)", monitor["right"].get<int>() - left,
                  monitor["bottom"].get<int>() - top, left, top);
    return text;
}

// Why the gamma commands can't work on this capture, if they can't.
std::optional<std::string> captureRefusal(const Capture &capture)
{
    if (!capture.captured)
        return "the primary monitor can't be found";
    if (!capture.rampRead)
        return "the primary monitor's gamma ramp can't be read; 'zentor gamma reset' offers "
               "the display a ramp of its own";
    return std::nullopt;
}

json settingJson(const GammaSetting &setting)
{
    return {{"red", shortestDouble(setting.red)},
            {"green", shortestDouble(setting.green)},
            {"blue", shortestDouble(setting.blue)},
            {"brightness", shortestDouble(setting.brightness)}};
}

std::string settingText(const GammaSetting &setting)
{
    return "gamma " + shortestText(setting.red) + " " + shortestText(setting.green) + " " +
           shortestText(setting.blue) + ", brightness " + shortestText(setting.brightness);
}

// How the display took a ramp, for a document.
void putTaken(json &document, const char *name, Taken taken)
{
    document[name] = taken != Taken::refused;
    document["approximate"] = taken == Taken::approximately;
}

const char *approximately(Taken taken)
{
    return taken == Taken::approximately ? " approximately (the display keeps it in its own precision)"
                                         : "";
}

std::string wayBackText(const std::filesystem::path &file)
{
    return "way back: 'zentor gamma reset' puts back the ramp kept in " +
           printable(pathText(file));
}

void printRamp(const Ramp &ramp, bool full)
{
    static const char *const names[3] = {"red", "green", "blue"};
    if (full) {
        std::printf("entry    red  green   blue\n");
        for (std::size_t i = 0; i < 256; ++i)
            std::printf("%5zu  %5u  %5u  %5u\n", i, ramp[0][i], ramp[1][i], ramp[2][i]);
        return;
    }
    static const std::size_t samples[] = {0, 64, 128, 192, 255};
    std::printf("entry ");
    for (std::size_t i : samples)
        std::printf("  %5zu", i);
    std::printf("\n");
    for (std::size_t channel = 0; channel < 3; ++channel) {
        std::printf("%-6s", names[channel]);
        for (std::size_t i : samples)
            std::printf("  %5u", ramp[channel][i]);
        std::printf("\n");
    }
}

// What applying a setting did: the ramp in force before, the one computed
// from it, the one in force after.
struct Applied {
    Capture before, after;
    Ramp computed;
    std::optional<std::filesystem::path> damagedWayBack;  // set aside, when it was
};

// What a reset puts back.
std::string targetText(bool kept, const std::filesystem::path &wayBack)
{
    return kept ? "the ramp kept in " + printable(pathText(wayBack))
                : "a linear ramp (no ramp is kept in " + printable(pathText(wayBack)) + ")";
}

void putDamagedWayBack(json &document, const Applied &applied)
{
    if (applied.damagedWayBack)
        document["damaged_way_back"] = pathText(*applied.damagedWayBack);
}

// Applies the setting to the ramp in force (under a preview's ramp, the one
// underneath), under the lock of a change, after keeping that ramp as the
// way back; the refusal when it can't be read. A preview (`owner` set)
// that the display took is kept as the one shown; any other change ends
// what a preview shows.
std::optional<std::string> applySetting(const Library &library, const GammaExports &gamma,
                                        const GammaSetting &setting, const KeptFiles &kept,
                                        const std::string *owner, Applied &applied)
{
    const ChangeLock change(kept);
    applied.before = capture(gamma);
    if (auto refusal = captureRefusal(applied.before))
        return refusal;
    const std::optional<ShownPreview> preview = shownPreview(kept.preview);
    // The exports build on the ramp they capture: the one underneath goes
    // back on the screen first.
    if (preview && preview->shown == applied.before.ramp &&
        preview->underneath != applied.before.ramp && offerRamp(library, preview->underneath))
        applied.before = capture(gamma);
    if (auto refusal = captureRefusal(applied.before))
        return refusal;
    applied.damagedWayBack = keepWayBack(kept.wayBack, applied.before.ramp);
    gamma.adjust(setting.red, setting.green, setting.blue, setting.brightness);
    applied.computed = readRamp(gamma.currentElement);
    // The library doesn't say whether the display took the ramp; the ramp in
    // force does.
    applied.after = capture(gamma);
    const bool taken = applied.after.rampRead &&
                       judge(applied.before.ramp, applied.after.ramp, applied.computed) !=
                           Taken::refused;
    if (owner != nullptr && taken)
        keepShownPreview(kept.preview, {*owner, applied.after.ramp, applied.before.ramp});
    else if (preview && (taken || preview->shown != applied.before.ramp))
        forgetShownPreview(kept.preview);
    return std::nullopt;
}

}  // namespace

void gammaStatus(const GammaExports &gamma, json &part)
{
    const Capture captured = capture(gamma);
    part["monitor"] = monitorJson(captured);
    part["ramp_captured"] = captured.captured && captured.rampRead;
    if (!captured.captured)
        part["error"] = *captureRefusal(captured);
}

void printGammaStatus(const json &part)
{
    if (part.contains("error"))
        std::printf("primary monitor: %s\n", part["error"].get<std::string>().c_str());
    else
        std::printf("primary monitor: %s, gamma ramp %s\n", monitorText(part["monitor"]).c_str(),
                    part["ramp_captured"].get<bool>() ? "captured"
                                                      : "not captured (it can't be read)");
}

int Commands::gamma(bool full)
{
    json document;
    const Family<GammaExports> family = library_.gamma();
    if (!family.exports)
        return refuse(document, family.whatIsMissing());
    const Capture captured = capture(*family.exports);
    document["monitor"] = monitorJson(captured);
    if (auto refusal = captureRefusal(captured))
        return refuse(document, withReason(library_, Refusing::gamma, document, *refusal));
    document["ramp"] = rampJson(captured.ramp);
    if (wroteJson(document))
        return 0;
    std::printf("primary monitor: %s\n", monitorText(document["monitor"]).c_str());
    std::printf("gamma ramp in force:\n");
    printRamp(captured.ramp, full);
    return 0;
}

int Commands::gammaSet(const GammaSetting &setting, bool full)
{
    json document = {{"setting", settingJson(setting)}};
    const Family<GammaExports> family = library_.gamma();
    if (!family.exports)
        return refuse(document, family.whatIsMissing());
    const GammaExports &gamma = *family.exports;
    document["way_back"] = pathText(kept().wayBack);
    Applied applied;
    if (auto refusal = applySetting(library_, gamma, setting, kept(), nullptr, applied))
        return refuse(document, withReason(library_, Refusing::gamma, document, *refusal));
    putDamagedWayBack(document, applied);
    const Capture &after = applied.after;
    if (!after.rampRead)
        return refuse(document, "the primary monitor's gamma ramp can't be read after the set");
    const Taken taken = judge(applied.before.ramp, after.ramp, applied.computed);
    putTaken(document, "applied", taken);
    document["ramp"] = rampJson(after.ramp);
    if (taken == Taken::refused)
        return refuse(document, "the display did not take the ramp for " + settingText(setting) +
                                    "; the ramp in force is unchanged");
    if (wroteJson(document))
        return 0;
    std::printf("gamma ramp set%s: %s\n", approximately(taken), settingText(setting).c_str());
    printRamp(after.ramp, full);
    std::printf("%s\n", wayBackText(kept().wayBack).c_str());
    return 0;
}

int Commands::gammaReset(bool full)
{
    json document;
    const Family<GammaExports> family = library_.gamma();
    if (!family.exports)
        return refuse(document, family.whatIsMissing());
    const GammaExports &gamma = *family.exports;
    const std::filesystem::path &wayBack = kept().wayBack;
    document["way_back"] = pathText(wayBack);
    Capture after;
    Taken taken = Taken::refused;
    std::optional<Ramp> kept;
    {
        const ChangeLock change(this->kept());
        kept = keptWayBack(wayBack);
        // A preview showing its ramp is over with the reset.
        forgetShownPreview(this->kept().preview);
        const Ramp target = kept ? *kept : platform::linearGammaRamp();
        // The ramp in force may be unreadable: that is when a reset is
        // wanted most, so it is no reason to stop.
        const Capture before = capture(gamma);
        const bool offered = offerRamp(library_, target);
        after = capture(gamma);
        if (!after.rampRead)
            return refuse(document,
                          "the primary monitor's gamma ramp can't be read after the reset; " +
                              targetText(kept.has_value(), wayBack) + " was offered to the display, " +
                              (offered ? "which took it" : "which refused it"));
        // A display that refused the offer may still show another ramp
        // than before: someone else's, not this one.
        taken = offered ? judge(before.ramp, after.ramp, target) : Taken::refused;
    }
    document["ramp_kept"] = kept.has_value();
    putTaken(document, "applied", taken);
    document["ramp"] = rampJson(after.ramp);
    const std::string target = targetText(kept.has_value(), wayBack);
    if (taken == Taken::refused)
        return refuse(document, "the display did not take " + target +
                                    "; the ramp in force is unchanged");
    if (wroteJson(document))
        return 0;
    std::printf("gamma ramp reset%s to %s\n", approximately(taken), target.c_str());
    printRamp(after.ramp, full);
    return 0;
}

int Commands::gammaPreview(const GammaSetting &setting, double seconds)
{
    json document = {{"setting", settingJson(setting)}, {"seconds", seconds}};
    const Family<GammaExports> family = library_.gamma();
    if (!family.exports)
        return refuse(document, family.whatIsMissing());
    const GammaExports &gamma = *family.exports;
    const std::filesystem::path &wayBack = kept().wayBack;
    document["way_back"] = pathText(wayBack);
    catchInterruptions();

    // Each change holds the lock briefly, so no other run waits for the
    // preview's length.
    const std::string owner = previewOwner();
    Applied applied;
    if (auto refusal = applySetting(library_, gamma, setting, kept(), &owner, applied))
        return refuse(document, withReason(library_, Refusing::gamma, document, *refusal));
    putDamagedWayBack(document, applied);
    const Capture &before = applied.before, &previewed = applied.after;
    if (!previewed.rampRead ||
        judge(before.ramp, previewed.ramp, applied.computed) == Taken::refused)
        return refuse(document, "the display did not take the ramp for " + settingText(setting) +
                                    "; the ramp in force is unchanged");
    if (!jsonOutput()) {
        std::printf("previewing %s for %s s (Ctrl+C ends it early)\n", settingText(setting).c_str(),
                    shortestText(seconds).c_str());
        // A failed write must not keep the ramp from being put back: the
        // exit status tells it at the end.
        std::fflush(stdout);
    }
    document["interrupted"] = !pause(seconds);

    Taken taken = Taken::refused;
    bool changedMeanwhile = false;
    try {
        const ChangeLock change(kept());
        const std::optional<ShownPreview> shown = shownPreview(kept().preview);
        const bool ours = shown && shown->owner == owner;
        const Capture now = capture(gamma);
        // Another run's change (a set, a reset, a preview of its own) is
        // what stays; a ramp that can't be read is no sign of one.
        changedMeanwhile = !ours || (now.rampRead && now.ramp != shown->shown);
        if (ours)
            forgetShownPreview(kept().preview);
        if (!changedMeanwhile) {
            // The exports would put back the ramp captured last, which is
            // the previewed one by now.
            const bool offered = offerRamp(library_, before.ramp);
            const Capture after = capture(gamma);
            if (offered && after.rampRead)
                taken = judge(previewed.ramp, after.ramp, before.ramp);
        }
    } catch (const StateError &error) {
        throw StateError(std::string(error.what()) + "; the previewed ramp stays in force, " +
                         wayBackText(wayBack));
    }
    document["changed_during_preview"] = changedMeanwhile;
    if (changedMeanwhile) {
        putTaken(document, "restored", Taken::refused);
        if (!wroteJson(document))
            std::printf("the gamma ramp was changed during the preview and is kept\n");
        return 0;
    }
    putTaken(document, "restored", taken);
    if (taken == Taken::refused)
        return refuse(document, "the gamma ramp in force before could not be put back; " +
                                    wayBackText(wayBack));
    if (!wroteJson(document))
        std::printf("the gamma ramp in force before is back%s\n", approximately(taken));
    return 0;
}

int Commands::gammaPlot(const std::string &file, const std::optional<GammaSetting> &setting)
{
    json document = {{"file", file}, {"setting", setting ? settingJson(*setting) : json(nullptr)}};
    const Family<GammaExports> family = library_.gamma();
    if (!family.exports)
        return refuse(document, family.whatIsMissing());
    const GammaExports &gamma = *family.exports;
    Capture captured;
    std::optional<Ramp> adjusted;
    {
        // The library computes a ramp only by applying it: the adjusted
        // ramp is on the screen for a moment, then the captured one again,
        // and no other change may come in between.
        std::optional<ChangeLock> change;
        if (setting)
            change.emplace(kept());
        captured = capture(gamma);
        if (auto refusal = captureRefusal(captured))
            return refuse(document, withReason(library_, Refusing::gamma, document, *refusal));
        if (setting) {
            gamma.adjust(setting->red, setting->green, setting->blue, setting->brightness);
            adjusted = readRamp(gamma.currentElement);
            gamma.adjust(1.0f, 1.0f, 1.0f, 1.0f);
        }
    }
    const std::string svg = plotRamps(captured.ramp, adjusted, setting ? settingText(*setting) : "");
    // In one piece: a full disk or a run cut short leaves no cut chart.
    try {
        common::replaceFile(fs::u8path(file), svg, "cannot write");
    } catch (const StateError &error) {
        return refuse(document, error.what());
    }
    document["curves"] = adjusted ? 6 : 3;
    if (!wroteJson(document))
        std::printf("wrote %s: the captured gamma ramp%s\n", printable(file).c_str(),
                    setting ? (" and the ramp for " + settingText(*setting)).c_str() : "");
    return 0;
}

}  // namespace zentor::cli
