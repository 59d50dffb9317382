#include "tools/zentor/commands.h"

#include "kept_files/state_files.h"
#include "tools/zentor/numbers.h"
#include "tools/zentor/plot.h"
#include "tools/zentor/refusal_reasons.h"
#include "tools/zentor/screen.h"
#include "tools/zentor/session.h"

#include <cstdio>
#include <functional>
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

// The same through the library as it is loaded now: a ramp put back may
// have loaded it afresh (see offerRamp); not captured when it can't be.
Capture capture(const Library &library)
{
    const Family<GammaExports> family = library.gamma();
    return family.exports ? capture(*family.exports) : Capture{};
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
    if (!capture.captured && offersNoRamp(Session::current()))
        return std::string("the primary monitor can't be found: ") + noRampOffered;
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

// The setting as the command line gives it, for a hint to run it again.
std::string settingArguments(const GammaSetting &setting)
{
    const bool one = setting.red == setting.green && setting.green == setting.blue;
    std::string arguments = one ? "--all " + shortestText(setting.red)
                                : shortestText(setting.red) + " " + shortestText(setting.green) +
                                      " " + shortestText(setting.blue);
    if (setting.brightness != 1)
        arguments += (one ? " --brightness " : " ") + shortestText(setting.brightness);
    return arguments;
}

}  // namespace

// What applying a setting did: the screen, the ramp in force before, the
// one computed from it, the one in force after, and how the display took it.
struct Applied {
    Screen screen;
    Capture before, after;
    Ramp computed;
    Taken taken = Taken::refused;
    std::optional<std::filesystem::path> damagedWayBack;  // set aside, when it was

    bool tookIt() const { return after.rampRead && taken != Taken::refused; }
};

namespace {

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

const char *const heldElsewhere =
    "the primary monitor's gamma is held by another program (a 'zentor gamma hold' or a "
    "night-light tool, say), and the compositor grants it to one at a time; its ramp goes when "
    "that program ends; nothing was changed";

const char *const unreachable =
    "the display could not be reached for zentor's own calls, which put a ramp back; nothing "
    "was changed";

// Applies the setting to the ramp in force (under a preview's ramp, the one
// underneath), under the lock of a change, after keeping that ramp as the
// screen's way back; the refusal when it can't be read. A preview (`owner`
// set) keeps its record before its ramp reaches the screen, and the ramp the
// display shows once it took it; any other change the display takes ends
// what a preview shows. A change the display refuses changes nothing.
std::optional<std::string> applySetting(Library &library, const GammaSetting &setting, const KeptFiles &kept,
                                        const std::string *owner, Applied &applied)
{
    const ChangeLock change(kept);
    applied.before = capture(library);
    if (auto refusal = captureRefusal(applied.before))
        return refusal;
    const std::optional<Screen> screen = primaryScreen(library);
    if (!screen)
        return unreachable;
    applied.screen = *screen;
    const std::optional<ShownPreview> preview = shownPreview(kept.preview, *screen);
    // A record without the screen's answer is of a run that ended between
    // keeping it and applying its ramp (this run holds the lock it held):
    // any ramp but the one underneath is that preview's.
    const bool previewShown =
        preview && (preview->shown ? *preview->shown == applied.before.ramp
                                   : preview->underneath != applied.before.ramp);
    // The exports build on the ramp they capture: the one underneath goes
    // back on the screen first, and without it nothing is built.
    const bool putBack = previewShown && preview->underneath != applied.before.ramp;
    if (putBack) {
        const Offer offer = offerRamp(library, preview->underneath);
        if (offer != Offer::taken)
            return std::string("the ramp underneath the preview could not be put back first (") +
                   offerFailure(offer) + "); nothing was changed";
        applied.before = capture(library);
        if (auto refusal = captureRefusal(applied.before))
            return refusal;
    }
    // What the earlier preview showed, back on the screen: this run changes nothing.
    const auto restorePreview = [&] {
        if (preview && !preview->shown)
            forgetShownPreview(kept.preview, *screen);
        else if (preview && owner != nullptr)
            keepShownPreview(kept.preview, *screen, *preview);
        else if (owner != nullptr)
            forgetShownPreview(kept.preview, *screen);
        if (putBack && preview->shown)
            offerRamp(library, *preview->shown);
    };
    applied.damagedWayBack = keepWayBack(kept.wayBack, *screen, applied.before.ramp);
    if (owner != nullptr) {
        try {
            keepShownPreview(kept.preview, *screen, {*owner, std::nullopt, applied.before.ramp});
        } catch (const StateError &error) {
            restorePreview();
            throw StateError(std::string(error.what()) + "; nothing was shown");
        }
    }
    const Family<GammaExports> gamma = library.gamma();
    if (!gamma.exports) {
        restorePreview();
        return unreachable;
    }
    gamma.exports->adjust(setting.red, setting.green, setting.blue, setting.brightness);
    applied.computed = readRamp(gamma.exports->currentElement);
    // The library doesn't say whether the display took the ramp; the ramp in
    // force does.
    applied.after = capture(*gamma.exports);
    if (applied.after.rampRead)
        applied.taken = judge(applied.before.ramp, applied.after.ramp, applied.computed);
    if (!applied.tookIt()) {
        restorePreview();
        return std::nullopt;
    }
    if (owner == nullptr) {
        if (preview)
            forgetShownPreview(kept.preview, *screen);
        return std::nullopt;
    }
    try {
        keepShownPreview(kept.preview, *screen, {*owner, applied.after.ramp, applied.before.ramp});
    } catch (const StateError &error) {
        // Its record still says a preview was on its way: the next change
        // builds on the ramp underneath.
        const Offer offer = offerRamp(library, applied.before.ramp);
        throw StateError(std::string(error.what()) +
                         (offer == Offer::taken
                              ? "; the previewed ramp was taken off the screen again"
                              : std::string("; the previewed ramp stays on the screen (") +
                                    offerFailure(offer) + "), " + wayBackText(kept.wayBack)));
    }
    return std::nullopt;
}

}  // namespace

// How a preview ended.
struct Ended {
    bool changedMeanwhile = false;
    Offer offer = Offer::refused;
    bool readable = false;
    Taken taken = Taken::refused;

    bool back() const { return !changedMeanwhile && taken != Taken::refused; }
    // Why the ramp before is not back, when it was to be.
    std::string failure() const
    {
        if (offer != Offer::taken)
            return offerFailure(offer);
        return readable ? "the display still shows the previewed ramp"
                        : "the display's ramp can't be read to tell";
    }
};

namespace {

// Ends what a preview (`owner`) shows, under the lock of a change: the ramp
// underneath goes back, unless another run's change came since, or, with
// `keepsOtherChanges`, the screen shows another ramp than the preview's. A
// record whose ramp stays on the screen is kept, so that the next change
// builds on the ramp underneath.
Ended endPreview(Library &library, const KeptFiles &kept,
                 const std::string &owner, const Applied &applied, bool keepsOtherChanges)
{
    Ended ended;
    try {
        const ChangeLock change(kept);
        const std::optional<ShownPreview> shown = shownPreview(kept.preview, applied.screen);
        const bool ours = shown && shown->owner == owner && shown->shown;
        const Capture now = capture(library);
        // A ramp that can't be read is no sign of a change.
        ended.changedMeanwhile =
            !ours || (keepsOtherChanges && now.rampRead && now.ramp != *shown->shown);
        if (!ended.changedMeanwhile) {
            // The exports would put back the ramp captured last, which is
            // the previewed one by now. Where the ramp lasts while the
            // library holds it, the library lets go and a capture afresh
            // tells whether the compositor's own is back (the output is
            // free again).
            ended.offer = offerRamp(library, applied.before.ramp);
            const Capture after = capture(library);
            ended.readable = after.rampRead;
            if (ended.offer == Offer::taken && after.rampRead)
                ended.taken = judge(applied.after.ramp, after.ramp, applied.before.ramp);
        }
        if (ours && (ended.changedMeanwhile || ended.back()))
            forgetShownPreview(kept.preview, applied.screen);
    } catch (const StateError &error) {
        throw StateError(std::string(error.what()) +
                         (ended.back() ? "; the gamma ramp in force before is back"
                                       : "; the previewed ramp stays in force, " +
                                             wayBackText(kept.wayBack)));
    }
    return ended;
}

// Whether a Ctrl+C or the like came.
bool interrupted()
{
    return !pause(0);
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

int Commands::gammaCommand(json document, bool changes,
                           const std::function<int(const GammaExports &, json &)> &run)
{
    const Family<GammaExports> family = library_.gamma();
    if (!family.exports)
        return refuse(document, family.whatIsMissing());
    if (changes)
        document["way_back"] = pathText(kept().wayBack);
    return run(*family.exports, document);
}

int Commands::gamma(bool full)
{
    return gammaCommand({}, false, [&](const GammaExports &gamma, json &document) {
        const Capture captured = capture(gamma);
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
    });
}

int Commands::gammaSet(const GammaSetting &setting, bool full)
{
    const json opening = {{"setting", settingJson(setting)}};
    return gammaCommand(opening, true, [&](const GammaExports &, json &document) {
        Applied applied;
        if (auto refusal = applySetting(library_, setting, kept(), nullptr, applied))
            return refuse(document, withReason(library_, Refusing::gamma, document, *refusal));
        putDamagedWayBack(document, applied);
        const Capture &after = applied.after;
        if (!after.rampRead)
            return refuse(document, "the primary monitor's gamma ramp can't be read after the set");
        putTaken(document, "applied", applied.taken);
        document["ramp"] = rampJson(after.ramp);
        if (applied.taken == Taken::refused)
            return refuse(document, "the display did not take the ramp for " +
                                        settingText(setting) + "; the ramp in force is unchanged");
        // There the ramp goes as zentor ends: a run that stays keeps it.
        std::string hint;
        if (rampEndsWithItsSetter(Session::current())) {
            hint = "on this desktop a gamma ramp lasts only while the program that set it runs, "
                   "and this one ends now: 'zentor gamma hold " +
                   settingArguments(setting) + "' keeps it until Ctrl+C";
            document["hint"] = hint;
        }
        if (wroteJson(document))
            return 0;
        std::printf("gamma ramp set%s: %s\n", approximately(applied.taken),
                    settingText(setting).c_str());
        printRamp(after.ramp, full);
        std::printf("%s\n", wayBackText(kept().wayBack).c_str());
        if (!hint.empty())
            std::printf("%s\n", hint.c_str());
        return 0;
    });
}

int Commands::gammaReset(bool full)
{
    return gammaCommand({}, true, [&](const GammaExports &gamma, json &document) {
        const std::filesystem::path &wayBack = kept().wayBack;
        Capture after;
        Offer offer = Offer::refused;
        Taken taken = Taken::refused;
        std::optional<Ramp> keptRamp;
        {
            const ChangeLock change(kept());
            // The ramp in force may be unreadable: that is when a reset is
            // wanted most, so it is no reason to stop.
            const Capture before = capture(gamma);
            const std::optional<Screen> screen = primaryScreen(library_);
            if (!screen)
                return refuse(document, unreachable);
            // The ramps zentor set there ended with their runs; a control
            // the compositor fails is held by another program, whose ramp
            // stays until it ends.
            if (rampLastsWhileLoaded() && !before.captured)
                return refuse(document, heldElsewhere);
            keptRamp = keptWayBack(wayBack, *screen);
            const Ramp target = keptRamp ? *keptRamp : platform::linearGammaRamp();
            offer = offerRamp(library_, target);
            after = capture(library_);
            if (!after.rampRead)
                return refuse(document,
                              "the primary monitor's gamma ramp can't be read after the reset; " +
                                  targetText(keptRamp.has_value(), wayBack) +
                                  (offer == Offer::unreachable
                                       ? " was to be offered, but the display could not be reached"
                                       : offer == Offer::taken
                                             ? " was offered to the display, which took it"
                                             : " was offered to the display, which refused it"));
            // A display that refused the offer may still show another ramp
            // than before: someone else's, not this one.
            if (offer == Offer::taken)
                taken = judge(before.ramp, after.ramp, target);
            // A preview showing its ramp is over with the reset.
            if (taken != Taken::refused)
                forgetShownPreview(kept().preview, *screen);
        }
        document["ramp_kept"] = keptRamp.has_value();
        putTaken(document, "applied", taken);
        document["ramp"] = rampJson(after.ramp);
        const std::string target = targetText(keptRamp.has_value(), wayBack);
        if (offer != Offer::taken)
            return refuse(document, "the gamma ramp was not reset to " + target + ": " +
                                        offerFailure(offer) + "; the ramp in force is unchanged");
        if (taken == Taken::refused)
            return refuse(document, "the display did not take " + target +
                                        "; the ramp in force is unchanged");
        if (wroteJson(document))
            return 0;
        std::printf("gamma ramp reset%s to %s\n", approximately(taken), target.c_str());
        printRamp(after.ramp, full);
        return 0;
    });
}

// Reports a preview's end: `changed` names what the document says when a
// change of another run is kept, `changedWords` says it.
int Commands::reportEnd(const Ended &ended, json &document, const char *changed,
                        const char *changedWords)
{
    document[changed] = ended.changedMeanwhile;
    putTaken(document, "restored", ended.taken);
    if (ended.changedMeanwhile) {
        if (!wroteJson(document))
            std::printf("%s\n", changedWords);
        return 0;
    }
    if (!ended.back())
        return refuse(document, "the gamma ramp in force before could not be put back (" +
                                    ended.failure() + "); " + wayBackText(kept().wayBack));
    if (!wroteJson(document))
        std::printf("the gamma ramp in force before is back%s\n", approximately(ended.taken));
    return 0;
}

// The start every preview that waits shares (preview, hold):
// interruptions caught, the setting applied as a preview of `owner` and
// said in `line`; the exit status when it was refused.
std::optional<int> Commands::startPreview(const GammaSetting &setting,
                                          const std::string &owner, Applied &applied,
                                          json &document, const std::string &line)
{
    catchInterruptions();
    const auto refusal = applySetting(library_, setting, kept(), &owner, applied);
    putDamagedWayBack(document, applied);
    if (refusal)
        return refuse(document, withReason(library_, Refusing::gamma, document, *refusal));
    if (!applied.tookIt())
        return refuse(document, "the display did not take the ramp for " + settingText(setting) +
                                    "; the ramp in force is unchanged");
    if (!jsonOutput()) {
        std::printf("%s\n", line.c_str());
        // A failed write must not keep the ramp from being put back: the
        // exit status tells it at the end.
        std::fflush(stdout);
    }
    return std::nullopt;
}

int Commands::gammaPreview(const GammaSetting &setting, double seconds)
{
    const json opening = {{"setting", settingJson(setting)}, {"seconds", seconds}};
    return gammaCommand(opening, true, [&](const GammaExports &, json &document) {
        // Each change holds the lock briefly, so no other run waits for the
        // preview's length.
        const std::string owner = previewOwner();
        Applied applied;
        if (auto refused = startPreview(setting, owner, applied, document,
                                        "previewing " + settingText(setting) + " for " +
                                            shortestText(seconds) + " s (Ctrl+C ends it early)"))
            return *refused;
        document["interrupted"] = !pause(seconds);
        const Ended ended = endPreview(library_, kept(), owner, applied, true);
        return reportEnd(ended, document, "changed_during_preview",
                         "the gamma ramp was changed during the preview and is kept");
    });
}

int Commands::gammaHold(const GammaSetting &setting, double interval)
{
    const json opening = {{"setting", settingJson(setting)}, {"interval", interval}};
    return gammaCommand(opening, true, [&](const GammaExports &, json &document) {
        const std::string owner = previewOwner();
        Applied applied;
        if (auto refused = startPreview(setting, owner, applied, document,
                                        "holding " + settingText(setting) +
                                            " until Ctrl+C (the screen is checked every " +
                                            shortestText(interval) + " s)"))
            return *refused;
        int reapplied = 0;
        bool changedByAnotherRun = false;
        std::optional<std::string> failing;  // why the held ramp can't be put back, while it can't
        while (!changedByAnotherRun && pause(interval)) {
            try {
                const ChangeLock change(kept());
                const std::optional<ShownPreview> shown = shownPreview(kept().preview, applied.screen);
                changedByAnotherRun = !shown || shown->owner != owner || !shown->shown;
                if (changedByAnotherRun)
                    break;
                // Another program, or a mode change, put its own ramp there.
                const Capture now = capture(library_);
                if (!now.rampRead || now.ramp == *shown->shown)
                    continue;
                const Offer offer = offerRamp(library_, *shown->shown);
                if (offer == Offer::taken) {
                    ++reapplied;
                    failing.reset();
                    if (!jsonOutput()) {
                        std::printf("the gamma ramp was changed under the hold; the held ramp is "
                                    "back\n");
                        std::fflush(stdout);
                    }
                    continue;
                }
                if (failing == offerFailure(offer))
                    continue;
                failing = offerFailure(offer);
            } catch (const StateError &error) {
                if (failing == error.what())
                    continue;
                failing = error.what();
            }
            std::fflush(stdout);
            std::fprintf(stderr,
                         "zentor: warning: the held ramp is not on the screen (%s); it is "
                         "tried again every %s s\n",
                         printable(*failing).c_str(), shortestText(interval).c_str());
        }
        document["reapplied"] = reapplied;
        document["interrupted"] = !changedByAnotherRun;
        // A change of another zentor run ends the hold and stays; another
        // program's change never did, as the hold put its ramp back.
        const Ended ended = changedByAnotherRun
                                ? Ended{true}
                                : endPreview(library_, kept(), owner, applied, false);
        return reportEnd(ended, document, "changed_during_hold",
                         "the gamma ramp was changed by another zentor run during the hold and "
                         "is kept");
    });
}

int Commands::gammaPlot(const std::string &file, const std::optional<GammaSetting> &setting)
{
    const json opening = {{"file", file},
                          {"setting", setting ? settingJson(*setting) : json(nullptr)}};
    return gammaCommand(opening, setting.has_value(), [&](const GammaExports &gamma,
                                                          json &document) {
        Capture captured;
        std::optional<Ramp> adjusted;
        if (setting) {
            // The library computes a ramp only by applying it: a setting's
            // ramp is a preview that ends at once.
            catchInterruptions();
            const std::string owner = previewOwner();
            Applied applied;
            const auto refusal = applySetting(library_, *setting, kept(), &owner, applied);
            if (refusal)
                return refuse(document, withReason(library_, Refusing::gamma, document, *refusal));
            putDamagedWayBack(document, applied);
            captured = applied.before;
            adjusted = applied.computed;
            if (applied.tookIt()) {
                const Ended ended = endPreview(library_, kept(), owner, applied, true);
                if (!ended.changedMeanwhile && !ended.back())
                    return refuse(document,
                                  "the gamma ramp in force before could not be put back (" +
                                      ended.failure() + "); " + wayBackText(kept().wayBack) +
                                      "; no chart was written");
            }
            if (interrupted())
                return refuse(document, "interrupted; no chart was written");
        } else {
            captured = capture(gamma);
            if (auto refusal = captureRefusal(captured))
                return refuse(document, withReason(library_, Refusing::gamma, document, *refusal));
        }
        const std::string svg =
            plotRamps(captured.ramp, adjusted, setting ? settingText(*setting) : "");
        try {
            savePlot(file, svg);
        } catch (const StateError &error) {
            return refuse(document, error.what());
        }
        document["curves"] = adjusted ? 6 : 3;
        if (!wroteJson(document))
            std::printf("wrote %s: the captured gamma ramp%s\n", printable(file).c_str(),
                        setting ? (" and the ramp for " + settingText(*setting)).c_str() : "");
        return 0;
    });
}

}  // namespace zentor::cli
