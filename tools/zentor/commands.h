// What each zentor command does once its arguments have been checked, one
// file per family (gpu_commands.cpp, gamma_commands.cpp,
// scaling_commands.cpp; status in commands.cpp). Every command returns the
// process's exit status: 0 done, 1 refused by the platform or the library.
// A kept file that can't be read or saved ends it with a StateError, which
// main turns into exit status 1.
#pragma once

#include "tools/zentor/console.h"
#include "tools/zentor/library.h"
#include "tools/zentor/way_back.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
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

struct Applied;
struct Ended;

class Commands {
public:
    // `channel` is null for text output; `kept` is given to a command that
    // changes the screen.
    Commands(Library &library, DocumentChannel *channel, std::optional<KeptFiles> kept)
        : library_(library), channel_(channel), kept_(std::move(kept))
    {
    }

    int status();
    int gpu(std::optional<std::int32_t> index);
    int gpuWatch(std::int32_t index, const WatchRequest &watch);
    int gamma(bool full);
    int gammaSet(const GammaSetting &setting, bool full);
    int gammaReset(bool full);
    int gammaPreview(const GammaSetting &setting, double seconds);
    int gammaHold(const GammaSetting &setting, double interval);
    int gammaPlot(const std::string &file, const std::optional<GammaSetting> &setting);
    int scaling();
    int scalingSet(std::uint32_t percent);

private:
    bool jsonOutput() const { return channel_ != nullptr; }
    // Writes the document when the output is JSON; whether it did.
    bool wroteJson(const nlohmann::json &document);
    // Reports a refusal: in words on stderr, and as the document's error.
    int refuse(const nlohmann::json &document, const std::string &words)
    {
        return reportError(channel_, document, words);
    }
    // The opening of every gamma command: the family's exports, or the
    // refusal; for a change, the way back named in the document.
    int gammaCommand(nlohmann::json document, bool changes,
                     const std::function<int(const GammaExports &, nlohmann::json &)> &run);
    std::optional<int> startPreview(const GammaSetting &setting,
                                    const std::string &owner, Applied &applied,
                                    nlohmann::json &document, const std::string &line);
    int reportEnd(const Ended &ended, nlohmann::json &document, const char *changed,
                  const char *changedWords);
    // The files of a command that changes the screen.
    const KeptFiles &kept() const { return kept_.value(); }

    Library &library_;
    DocumentChannel *channel_;
    std::optional<KeptFiles> kept_;
};

// -1 is the library's "no value".
nlohmann::json quantity(std::int32_t value);

// Each family's part of `zentor status`, read into `part` (its "error",
// if it can't be read), and its lines printed from that part.
void gpuStatus(const GpuExports &gpu, nlohmann::json &part);
void printGpuStatus(const nlohmann::json &part);
void gammaStatus(const GammaExports &gamma, nlohmann::json &part);
void printGammaStatus(const nlohmann::json &part);
void scalingStatus(const ScalingExports &scaling, nlohmann::json &part);
void printScalingStatus(const nlohmann::json &part);

}  // namespace zentor::cli
