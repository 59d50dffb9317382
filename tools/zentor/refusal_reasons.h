// Why a family refuses on this machine: which piece of it is missing (no
// display server, a compositor that offers no gamma, no session bus, no
// display configuration, no NVIDIA driver...). Checked only after a
// refusal, and cheaply: a socket's owner, a bus name, a file.
#pragma once

#include "tools/zentor/library.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace zentor::cli {

enum class Refusing { gpu, gamma, scaling };

// The missing piece that explains the family's refusal, where one is
// found; the GPU family's status is the document's "status".
std::optional<std::string> refusalReason(Refusing family, const nlohmann::json &document);

// `words`, and after them the reason, when the library is the desktop's
// own (not a stand-in's) and a reason is found that the words don't give
// already; the reason also goes into the document's "reason".
std::string withReason(const Library &library, Refusing family, nlohmann::json &document,
                       const std::string &words);

}  // namespace zentor::cli
