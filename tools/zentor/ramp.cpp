/*
 * Converts gamma ramps to and from JSON and judges how a display took one. rampJson writes the
 * shape that rampFromJson reads, an object with an array per colour, so a ramp comes back from the
 * trip unchanged.
 */
#include "tools/zentor/ramp.h"

namespace zentor::cli {

nlohmann::json rampJson(const Ramp &ramp)
{
    return {{"red", ramp[0]}, {"green", ramp[1]}, {"blue", ramp[2]}};
}

std::optional<Ramp> rampFromJson(const nlohmann::json &document)
{
    if (!document.is_object())
        return std::nullopt;
    Ramp ramp{};
    const char *const names[3] = {"red", "green", "blue"};
    for (std::size_t channel = 0; channel < 3; ++channel) {
        const auto found = document.find(names[channel]);
        if (found == document.end() || !found->is_array() || found->size() != 256)
            return std::nullopt;
        for (std::size_t i = 0; i < 256; ++i) {
            const nlohmann::json &entry = (*found)[i];
            // Negative numbers and fractions fail the type test, even 1.0. The range is checked on
            // the wide type because the narrowing below would turn 65536 into 0.
            if (!entry.is_number_unsigned() || entry.get<std::uint64_t>() > 65535)
                return std::nullopt;
            ramp[channel][i] = entry.get<std::uint16_t>();
        }
    }
    return ramp;
}

Taken judge(const Ramp &before, const Ramp &after, const Ramp &offered)
{
    // Tested first, so offering the ramp already in force counts as taken exactly; the comparison
    // with `before` alone would call it refused.
    if (after == offered)
        return Taken::exactly;
    return after != before ? Taken::approximately : Taken::refused;
}

}  // namespace zentor::cli
