#include "tools/zentor/commands.h"

#include "tools/zentor/machine_state.h"
#include "tools/zentor/numbers.h"
#include "tools/zentor/plot.h"
#include "tools/zentor/screen.h"
#include "tools/zentor/state_files.h"
#include "tools/zentor/way_back.h"

#include <chrono>
#include <cstdio>

namespace zentor::cli {

using nlohmann::json;

namespace {

// ---- words for what the library answers ----

std::string driverWords(std::int32_t status)
{
    std::string words;
    switch (status) {
    case -2: words = "no NVIDIA driver is installed"; break;
    case -3: words = "the NVIDIA driver does not offer it"; break;
    case -6: words = "no NVIDIA GPU was found"; break;
    default: words = "the NVIDIA driver reported an error"; break;
    }
    return "the NVIDIA driver interface is not available: " + words + " (status " +
           std::to_string(status) + ")";
}

// -1 is the library's "no value".
json quantity(std::int32_t value)
{
    return value == -1 ? json(nullptr) : json(value);
}

std::string quantityText(const json &value, const char *unit)
{
    return value.is_null() ? "not available" : std::to_string(value.get<std::int32_t>()) + unit;
}

std::string mibText(const json &kib)
{
    if (kib.is_null())
        return "not available";
    const std::int64_t value = kib.get<std::int64_t>();
    char text[48];
    if (value % 1024 == 0)
        std::snprintf(text, sizeof text, "%lld MiB", static_cast<long long>(value / 1024));
    else
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(value) / 1024.0);
    return text;
}

void putMemory(json &out, const char *name, std::int32_t kib)
{
    out[std::string(name) + "_kib"] = quantity(kib);
    out[std::string(name) + "_mib"] =
        kib == -1 ? json(nullptr) : json(static_cast<double>(kib) / 1024.0);
}

// ---- GPU family ----

// Initialises the driver interface and counts the GPUs; the refusal in
// words when either fails.
std::optional<std::string> openGpus(const GpuExports &gpu, json &out)
{
    const std::int32_t status = gpu.initialize();
    out["status"] = status;
    if (status != 0)
        return driverWords(status);
    const std::int32_t count = gpu.count();
    if (count < 0)
        return "the NVIDIA GPUs can't be enumerated";
    out["count"] = count;
    return std::nullopt;
}

// Opens the family for the GPU commands; why they can't go on, if they can't.
std::optional<std::string> gpuRefusal(const Family<GpuExports> &family,
                                      std::optional<std::int32_t> index, json &document)
{
    if (!family.exports)
        return family.whatIsMissing();
    if (auto refusal = openGpus(*family.exports, document))
        return refusal;
    const std::int32_t count = document["count"].get<std::int32_t>();
    if (index && *index >= count)
        return "there is no GPU " + std::to_string(*index) + " (NVIDIA GPUs: " +
               std::to_string(count) + ")";
    return std::nullopt;
}

json readGpu(const GpuExports &gpu, std::int32_t index)
{
    json out = {{"index", index}};
    // The queries address the selected GPU: without a selection they would
    // report another one.
    if (gpu.select(index) == -1) {
        out["error"] = "GPU " + std::to_string(index) + " can't be selected";
        return out;
    }
    std::string name;
    for (std::int32_t position = 0; position < 64; ++position) {
        const char c = gpu.nameChar(position);
        if (c == '\0')
            break;
        name += c;
    }
    out["name"] = name;
    out["cores"] = quantity(gpu.coreCount());
    putMemory(out, "dedicated_video_memory", gpu.dedicatedMemory());
    putMemory(out, "available_video_memory", gpu.availableMemory());
    out["utilization_percent"] = quantity(gpu.utilization());
    return out;
}

void printGpu(const json &gpu)
{
    if (gpu.contains("error")) {
        std::printf("GPU %d: %s\n", gpu["index"].get<int>(), gpu["error"].get<std::string>().c_str());
        return;
    }
    const std::string name = printable(gpu["name"].get<std::string>());
    std::printf("GPU %d: %s\n", gpu["index"].get<int>(), name.empty() ? "(no name)" : name.c_str());
    std::printf("  cores: %s\n", quantityText(gpu["cores"], "").c_str());
    std::printf("  dedicated video memory: %s\n", mibText(gpu["dedicated_video_memory_kib"]).c_str());
    std::printf("  available video memory: %s\n", mibText(gpu["available_video_memory_kib"]).c_str());
    std::printf("  utilisation: %s\n", quantityText(gpu["utilization_percent"], " %").c_str());
}

// ---- gamma family ----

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

std::string monitorText(const Capture &capture)
{
    char text[96];
    std::snprintf(text, sizeof text, "%d x %d at (%d, %d)", capture.right - capture.left,
                  capture.bottom - capture.top, capture.left, capture.top);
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
};

// Applies the setting to the ramp in force, under the state's lock, after
// keeping that ramp as the way back; the refusal when it can't be read.
std::optional<std::string> applySetting(const GammaExports &gamma, const GammaSetting &setting,
                                        const std::filesystem::path &wayBack, Applied &applied)
{
    MachineChange change;
    applied.before = capture(gamma);
    if (auto refusal = captureRefusal(applied.before))
        return refusal;
    keepWayBack(wayBack, applied.before.ramp);
    gamma.adjust(setting.red, setting.green, setting.blue, setting.brightness);
    applied.computed = readRamp(gamma.currentElement);
    // The library doesn't say whether the display took the ramp; the ramp in
    // force does.
    applied.after = capture(gamma);
    change.save();
    return std::nullopt;
}

// ---- scaling family ----

const char *const noBuiltInDisplay = "no built-in display was found";

}  // namespace

bool Commands::wroteJson(const json &document)
{
    if (!jsonOutput())
        return false;
    channel_->write(document);
    return true;
}

int Commands::refuse(json document, const std::string &words)
{
    std::fflush(stdout);
    std::fprintf(stderr, "zentor: %s\n", printable(words).c_str());
    if (jsonOutput()) {
        document["error"] = words;
        channel_->write(document);
    }
    return 1;
}

int Commands::status()
{
    json document;

    json &gpuPart = document["gpu"];
    const Family<GpuExports> gpu = library_.gpu();
    if (!gpu.exports) {
        gpuPart["error"] = gpu.whatIsMissing();
    } else if (auto refusal = openGpus(*gpu.exports, gpuPart)) {
        gpuPart["error"] = *refusal;
    } else {
        gpuPart["gpus"] = json::array();
        for (std::int32_t index = 0; index < gpuPart["count"].get<std::int32_t>(); ++index)
            gpuPart["gpus"].push_back(readGpu(*gpu.exports, index));
    }

    json &gammaPart = document["gamma"];
    const Family<GammaExports> gamma = library_.gamma();
    Capture captured;
    if (!gamma.exports) {
        gammaPart["error"] = gamma.whatIsMissing();
    } else {
        captured = capture(*gamma.exports);
        gammaPart["monitor"] = monitorJson(captured);
        gammaPart["ramp_captured"] = captured.captured && captured.rampRead;
        if (!captured.captured)
            gammaPart["error"] = *captureRefusal(captured);
    }

    json &scalingPart = document["scaling"];
    const Family<ScalingExports> scaling = library_.scaling();
    if (!scaling.exports) {
        scalingPart["error"] = scaling.whatIsMissing();
    } else {
        const std::int32_t percent = scaling.exports->grab();
        scalingPart["percent"] = quantity(percent);
        if (percent == -1)
            scalingPart["error"] = noBuiltInDisplay;
    }

    if (wroteJson(document))
        return 0;
    if (gpuPart.contains("error")) {
        std::printf("GPUs: %s\n", gpuPart["error"].get<std::string>().c_str());
    } else {
        std::printf("NVIDIA GPUs: %d\n", gpuPart["count"].get<int>());
        for (const json &one : gpuPart["gpus"])
            printGpu(one);
    }
    if (gammaPart.contains("error"))
        std::printf("primary monitor: %s\n", gammaPart["error"].get<std::string>().c_str());
    else
        std::printf("primary monitor: %s, gamma ramp %s\n", monitorText(captured).c_str(),
                    captured.rampRead ? "captured" : "not captured (it can't be read)");
    if (scalingPart.contains("error"))
        std::printf("built-in display: %s\n", scalingPart["error"].get<std::string>().c_str());
    else
        std::printf("built-in display scaling: %d %%\n", scalingPart["percent"].get<int>());
    return 0;
}

int Commands::gpu(std::optional<std::int32_t> index)
{
    json document;
    const Family<GpuExports> family = library_.gpu();
    if (auto refusal = gpuRefusal(family, index, document))
        return refuse(document, *refusal);
    const GpuExports &gpu = *family.exports;
    const std::int32_t count = document["count"].get<std::int32_t>();
    document["gpus"] = json::array();
    for (std::int32_t i = index.value_or(0); i < (index ? *index + 1 : count); ++i)
        document["gpus"].push_back(readGpu(gpu, i));

    bool allRead = true;
    for (const json &one : document["gpus"])
        allRead = allRead && !one.contains("error");
    if (!wroteJson(document)) {
        if (!index)
            std::printf("NVIDIA GPUs: %d\n", count);
        for (const json &one : document["gpus"])
            printGpu(one);
    }
    return allRead ? 0 : 1;
}

int Commands::gpuWatch(std::int32_t index, const WatchRequest &watch)
{
    json document;
    const Family<GpuExports> family = library_.gpu();
    if (auto refusal = gpuRefusal(family, index, document))
        return refuse(document, *refusal);
    const GpuExports &gpu = *family.exports;
    if (gpu.select(index) == -1)
        return refuse(document, "GPU " + std::to_string(index) + " can't be selected");

    catchInterruptions();
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t sample = 1; !watch.count || sample <= *watch.count; ++sample) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        json line = {{"sample", sample}, {"elapsed_seconds", elapsed}, {"index", index}};
        line["utilization_percent"] = quantity(gpu.utilization());
        putMemory(line, "available_video_memory", gpu.availableMemory());
        if (!wroteJson(line)) {
            std::printf("%8.1f s  GPU %d  utilisation %s  available video memory %s\n", elapsed,
                        index, quantityText(line["utilization_percent"], " %").c_str(),
                        mibText(line["available_video_memory_kib"]).c_str());
            flushOutput();
        }
        if (watch.count && sample == *watch.count)
            break;
        if (!pause(watch.interval))
            break;
    }
    return 0;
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
        return refuse(document, *refusal);
    document["ramp"] = rampJson(captured.ramp);
    if (wroteJson(document))
        return 0;
    std::printf("primary monitor: %s\n", monitorText(captured).c_str());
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
    const std::filesystem::path wayBack = wayBackFile();
    document["way_back"] = pathText(wayBack);
    Applied applied;
    if (auto refusal = applySetting(gamma, setting, wayBack, applied))
        return refuse(document, *refusal);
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
    std::printf("%s\n", wayBackText(wayBack).c_str());
    return 0;
}

int Commands::gammaReset(bool full)
{
    json document;
    const Family<GammaExports> family = library_.gamma();
    if (!family.exports)
        return refuse(document, family.whatIsMissing());
    const GammaExports &gamma = *family.exports;
    const std::filesystem::path wayBack = wayBackFile();
    document["way_back"] = pathText(wayBack);
    Capture after;
    Taken taken = Taken::refused;
    std::optional<Ramp> kept;
    {
        MachineChange change;
        kept = keptWayBack(wayBack);
        const Ramp target = kept ? *kept : platform::linearGammaRamp();
        // The ramp in force may be unreadable: that is when a reset is
        // wanted most, so it is no reason to stop.
        const Capture before = capture(gamma);
        offerRamp(target);
        after = capture(gamma);
        change.save();
        if (!after.rampRead)
            return refuse(document,
                          "the primary monitor's gamma ramp can't be read after the reset");
        taken = judge(before.ramp, after.ramp, target);
    }
    document["ramp_kept"] = kept.has_value();
    putTaken(document, "applied", taken);
    document["ramp"] = rampJson(after.ramp);
    const std::string target = kept ? "the ramp kept in " + printable(pathText(wayBack))
                                    : "a linear ramp (no ramp is kept in " +
                                          printable(pathText(wayBack)) + ")";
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
    const std::filesystem::path wayBack = wayBackFile();
    document["way_back"] = pathText(wayBack);
    catchInterruptions();

    // Each change holds the lock briefly, so no other run waits for the
    // preview's length.
    Applied applied;
    if (auto refusal = applySetting(gamma, setting, wayBack, applied))
        return refuse(document, *refusal);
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
    try {
        MachineChange change;
        // The exports would put back the ramp captured last, which is the
        // previewed one by now.
        offerRamp(before.ramp);
        const Capture after = capture(gamma);
        change.save();
        if (after.rampRead)
            taken = judge(previewed.ramp, after.ramp, before.ramp);
    } catch (const StateError &error) {
        throw StateError(std::string(error.what()) + "; the previewed ramp stays in force, " +
                         wayBackText(wayBack));
    }
    putTaken(document, "restored", taken);
    if (taken == Taken::refused)
        return refuse(document, "the gamma ramp in force before could not be put back; " +
                                    wayBackText(wayBack));
    if (jsonOutput())
        channel_->write(document);
    else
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
    const Capture captured = capture(gamma);
    if (auto refusal = captureRefusal(captured))
        return refuse(document, *refusal);

    std::optional<Ramp> adjusted;
    if (setting) {
        // The library computes a ramp only by applying it: the adjusted
        // ramp is on the screen for a moment, then the captured one again.
        gamma.adjust(setting->red, setting->green, setting->blue, setting->brightness);
        adjusted = readRamp(gamma.currentElement);
        gamma.adjust(1.0f, 1.0f, 1.0f, 1.0f);
    }
    const std::string svg = plotRamps(captured.ramp, adjusted, setting ? settingText(*setting) : "");
    std::FILE *out = std::fopen(file.c_str(), "wb");
    bool written = out != nullptr && std::fwrite(svg.data(), 1, svg.size(), out) == svg.size();
    written = out != nullptr && std::fclose(out) == 0 && written;
    if (!written)
        return refuse(document, "cannot write " + file);
    document["curves"] = adjusted ? 6 : 3;
    if (jsonOutput())
        channel_->write(document);
    else
        std::printf("wrote %s: the captured gamma ramp%s\n", file.c_str(),
                    setting ? (" and the ramp for " + settingText(*setting)).c_str() : "");
    return 0;
}

int Commands::scaling()
{
    json document;
    const Family<ScalingExports> family = library_.scaling();
    if (!family.exports)
        return refuse(document, family.whatIsMissing());
    const std::int32_t percent = family.exports->grab();
    document["percent"] = quantity(percent);
    if (percent == -1)
        return refuse(document, noBuiltInDisplay);
    if (jsonOutput())
        channel_->write(document);
    else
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
    bool accepted = false;
    std::int32_t now = -1;
    std::string diagnostics;
    {
        MachineChange change;
        // Without a display found, the set would go to no display at all.
        if (scaling.grab() == -1)
            return refuse(document, std::string(noBuiltInDisplay) + "; nothing was set");
        // The library's line names the display.
        diagnostics = libraryOutput([&] { accepted = scaling.set(percent); });
        now = scaling.get();
        change.save();
    }
    std::fputs(diagnostics.c_str(), stdout);
    document["accepted"] = accepted;
    document["percent"] = now;
    if (!accepted)
        return refuse(document, "the built-in display refused " + std::to_string(percent) +
                                    " %; it stays at " + std::to_string(now) + " %");
    if (wroteJson(document))
        return 0;
    std::printf("built-in display scaling set to %u %%: accepted\n", percent);
    // The library lowers a request above the display's range to its top,
    // and raises one below it to its bottom.
    std::string held;
    if (now != static_cast<std::int64_t>(percent))
        held = std::string(", the display's ") +
               (now < static_cast<std::int64_t>(percent) ? "maximum" : "minimum") + " (" +
               std::to_string(percent) + " % was asked)";
    std::printf("built-in display scaling now: %d %%%s\n", now, held.c_str());
    return 0;
}

}  // namespace zentor::cli
