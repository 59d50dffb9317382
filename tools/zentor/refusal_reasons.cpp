#include "tools/zentor/refusal_reasons.h"

namespace zentor::cli {

std::string withReason(const Library &library, Refusing family, nlohmann::json &document,
                       const std::string &words)
{
    // A library that serves the screen calls itself stands in for the
    // machine (the simulated one): what this machine lacks says nothing of it.
    const Family<ScreenCalls> screen = library.screen();
    if (!screen.exports || screen.exports->getDC != &::GetDC)
        return words;
    const std::optional<std::string> reason = refusalReason(family, document);
    if (!reason)
        return words;
    document["reason"] = *reason;
    // Words that name the missing piece already say it once.
    if (words.find(*reason) != std::string::npos)
        return words;
    return words + ", because " + *reason;
}

}  // namespace zentor::cli
