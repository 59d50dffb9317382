#include "tools/zentor/refusal_reasons.h"

namespace zentor::cli {

// Windows itself says what is missing through the statuses zentor words.
std::optional<std::string> refusalReason(Refusing, const nlohmann::json &)
{
    return std::nullopt;
}

}  // namespace zentor::cli
