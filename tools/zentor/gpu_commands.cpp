#include "tools/zentor/commands.h"

#include "tools/zentor/refusal_reasons.h"

#include <chrono>
#include <cstdio>

namespace zentor::cli {

using nlohmann::json;

namespace {

std::string driverWords(std::int32_t status)
{
    std::string words;
    switch (status) {
    case -2: words = "no NVIDIA driver is installed"; break;
    case -3: words = "the NVIDIA driver does not offer it"; break;
    case -6: words = "the NVIDIA kernel driver isn't loaded (no NVIDIA GPU was found)"; break;
    case -137: words = "this user may not use the NVIDIA driver"; break;
    default: words = "the NVIDIA driver reported an error"; break;
    }
    return "the NVIDIA driver interface is not available: " + words + " (status " +
           std::to_string(status) + ")";
}

// The unit is appended as it stands, so the caller supplies the space: 37 with " %" gives "37 %".
std::string quantityText(const json &value, const char *unit)
{
    return value.is_null() ? "not available" : std::to_string(value.get<std::int32_t>()) + unit;
}

// Whole mebibytes print without a fraction and others with one decimal: 2048 KiB gives "2 MiB",
// 1536 KiB gives "1.5 MiB".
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

// Stores one reading under two names, in KiB and in MiB. A reading of -1 means there is no value
// and must not be divided: its MiB member becomes null, while 1536 becomes 1.5.
void putMemory(json &out, const char *name, std::int32_t kib)
{
    out[std::string(name) + "_kib"] = quantity(kib);
    out[std::string(name) + "_mib"] =
        kib == -1 ? json(nullptr) : json(static_cast<double>(kib) / 1024.0);
}

// Initialises the driver interface and counts the GPUs; the refusal in
// words when either fails.
std::optional<std::string> openGpus(const GpuExports &gpu, json &out)
{
    const std::int32_t status = gpu.initialize();
    // Stored before the check, so that a refused document still carries the status.
    out["status"] = status;
    if (status != 0)
        return driverWords(status);
    const std::int32_t count = gpu.count();
    // Only a negative count is a failure; zero passes and leads to an empty list of GPUs.
    if (count < 0)
        return "the NVIDIA GPUs can't be enumerated";
    out["count"] = count;
    return std::nullopt;
}

// Opens the family for the GPU commands; why they can't go on, if they can't.
std::optional<std::string> gpuRefusal(const Family<GpuExports> &family,
                                      std::optional<std::int32_t> index, json &document)
{
    // This check comes first because the next step dereferences the exports.
    if (!family.exports)
        return family.whatIsMissing();
    if (auto refusal = openGpus(*family.exports, document))
        return refusal;
    const std::int32_t count = document["count"].get<std::int32_t>();
    // Indexes start at 0: with two GPUs, 1 passes and 2 is refused.
    if (index && *index >= count)
        return "there is no GPU " + std::to_string(*index) + " (NVIDIA GPUs: " +
               std::to_string(count) + ")";
    return std::nullopt;
}

// A GPU that can't be selected yields an object holding just its index and an error, so the caller
// can go on to the next one.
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
    // The library hands out the name one character at a time. The loop stops at the terminator or
    // after 64 characters, so a name that is never terminated can't keep it running.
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
    // An object with an error has none of the members read below, and indexing a const JSON object
    // by an absent key is undefined.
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

}  // namespace

void gpuStatus(const GpuExports &gpu, json &part)
{
    if (auto refusal = openGpus(gpu, part)) {
        part["error"] = *refusal;
        return;
    }
    // Created even when there are no GPUs, because the printing function reads this member
    // whenever there is no error.
    part["gpus"] = json::array();
    for (std::int32_t index = 0; index < part["count"].get<std::int32_t>(); ++index)
        part["gpus"].push_back(readGpu(gpu, index));
}

void printGpuStatus(const json &part)
{
    if (part.contains("error")) {
        std::printf("GPUs: %s\n", part["error"].get<std::string>().c_str());
        return;
    }
    std::printf("NVIDIA GPUs: %d\n", part["count"].get<int>());
    for (const json &one : part["gpus"])
        printGpu(one);
}

int Commands::gpu(std::optional<std::int32_t> index)
{
    json document;
    const Family<GpuExports> family = library_.gpu();
    if (auto refusal = gpuRefusal(family, index, document))
        return refuse(document, withReason(library_, Refusing::gpu, document, *refusal));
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
        return refuse(document, withReason(library_, Refusing::gpu, document, *refusal));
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

}  // namespace zentor::cli
