// What each zentor command does once its arguments have been checked.
// Every command returns the process's exit status: 0 done, 1 refused by
// the platform or the library. A kept file that can't be read or saved
// ends it with a StateError, which main turns into exit status 1.
#pragma once

#include "tools/zentor/console.h"
#include "tools/zentor/library.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zentor::cli {

struct GammaSetting {
    float red = 1, green = 1, blue = 1, brightness = 1;
};

struct WatchRequest {
    double interval = 1;
    std::optional<std::int64_t> count;  // none: until interrupted
};

class Commands {
public:
    // `channel` is null for text output.
    Commands(const Library &library, DocumentChannel *channel)
        : library_(library), channel_(channel)
    {
    }

    int status();
    int gpu(std::optional<std::int32_t> index);
    int gpuWatch(std::int32_t index, const WatchRequest &watch);
    int gamma(bool full);
    int gammaSet(const GammaSetting &setting, bool full);
    int gammaReset(bool full);
    int gammaPreview(const GammaSetting &setting, double seconds);
    int gammaPlot(const std::string &file, const std::optional<GammaSetting> &setting);
    int scaling();
    int scalingSet(std::uint32_t percent);

private:
    bool jsonOutput() const { return channel_ != nullptr; }
    // Writes the document when the output is JSON; whether it did.
    bool wroteJson(const nlohmann::json &document);
    // Reports a refusal: in words on stderr, and as the document's error.
    int refuse(nlohmann::json document, const std::string &words);

    const Library &library_;
    DocumentChannel *channel_;
};

}  // namespace zentor::cli
