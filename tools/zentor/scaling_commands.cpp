/*
 * Reads and sets the built-in display's scaling and reports it as JSON or as a printed line. Both
 * commands first ask the library for its scaling exports and refuse when these are missing. A
 * grab() of -1 means that there is no reading, and leads to a refusal or an "error" entry.
 * scalingStatus fills a JSON part that printScalingStatus prints, so the two must agree on its
 * keys.
 */
#include "tools/zentor/commands.h"

#include "kept_files/state_files.h"
#include "tools/zentor/refusal_reasons.h"

#include <cstdio>

namespace zentor::cli {

using nlohmann::json;

namespace {

const char *const noBuiltInDisplay = "no built-in display was found";

}  // namespace

void scalingStatus(const ScalingExports &scaling, json &part)
{
    const std::int32_t percent = scaling.grab();
    part["percent"] = quantity(percent);
    if (percent == -1)
        part["error"] = noBuiltInDisplay;
}

void printScalingStatus(const json &part)
{
    // The percentage is read as an int only without an "error", that is, when scalingStatus got a
    // reading.
    if (part.contains("error"))
        std::printf("built-in display: %s\n", part["error"].get<std::string>().c_str());
    else
        std::printf("built-in display scaling: %d %%\n", part["percent"].get<int>());
}

int Commands::scaling()
{
    json document;
    const Family<ScalingExports> family = library_.scaling();
    if (!family.exports)
        return refuse(document, family.whatIsMissing());
    const std::int32_t percent = family.exports->grab();
    // Stored before the test, so that a refusal's document has the entry too.
    document["percent"] = quantity(percent);
    if (percent == -1)
        return refuse(document,
                      withReason(library_, Refusing::scaling, document, noBuiltInDisplay));
    if (!wroteJson(document))
        std::printf("built-in display scaling: %d %%\n", percent);
    return 0;
}

int Commands::scalingSet(std::uint32_t percent)
{
    json document = {{"requested", percent}};
    const Family<ScalingExports> family = library_.scaling();
    if (!family.exports)
        return refuse(document, family.whatIsMissing());
    const ScalingExports &scaling = *family.exports;
    // Declared outside the block because the report below needs both after the lock is gone.
    bool accepted = false;
    std::int32_t now = -1;
    {
        // The lock lives to the end of the block, so the check, the set and the read-back all
        // happen under it; the early return releases it too.
        const ChangeLock change(kept());
        // Without a display found, the set would go to no display at all.
        if (scaling.grab() == -1)
            return refuse(document,
                          withReason(library_, Refusing::scaling, document, noBuiltInDisplay) +
                              "; nothing was set");
        // Its scaling is read back by finding the display again: that says
        // -1 when it can't be read, where a read of the display found
        // answers 100.
        accepted = scaling.set(percent);
        now = scaling.grab();
    }
    document["accepted"] = accepted;
    document["percent"] = quantity(now);
    const std::string asked = std::to_string(percent) + " %";
    // This comes first because the messages below quote the value read back. Even an accepted
    // change ends as a refusal if its result can't be read.
    if (now == -1)
        return refuse(document, std::string(accepted ? "the built-in display took " + asked
                                                     : "the built-in display refused " + asked) +
                                    ", and its scaling can't be read back: what it shows now "
                                    "is not known");
    const std::string held = std::to_string(now) + " %";
    if (!accepted)
        return refuse(document, "the built-in display refused " + asked + "; it stays at " + held);
    if (wroteJson(document))
        return 0;
    // The library lowers a request above the display's range to its top,
    // and raises one below it to its bottom.
    std::string offered;
    // Compared in 64 bits, since a uint32_t percent above the int32_t range would otherwise wrap.
    // If 500 was asked and 250 is read back, the line ends ", the display's maximum (500 % was
    // asked)".
    if (now != static_cast<std::int64_t>(percent))
        offered = std::string(", the display's ") +
                  (now < static_cast<std::int64_t>(percent) ? "maximum" : "minimum") + " (" +
                  asked + " was asked)";
    std::printf("built-in display scaling set to %s%s\n", held.c_str(), offered.c_str());
    return 0;
}

}  // namespace zentor::cli
