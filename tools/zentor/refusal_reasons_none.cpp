#include "tools/zentor/refusal_reasons.h"

namespace zentor::cli {

// Windows' own statuses, which zentor words, say what is missing there; the
// other backends' machines are no desktop to ask.
std::optional<std::string> refusalReason(Refusing, const nlohmann::json &)
{
    return std::nullopt;
}

}  // namespace zentor::cli
