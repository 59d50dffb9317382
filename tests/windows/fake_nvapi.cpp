// A stand-in for the NVIDIA driver's nvapi64.dll, for the Wine suite.
//
// It exports nvapi_QueryInterface, as the driver's library does, and serves
// the six operations the library uses from a script in the environment
// variable ZENTOR_FAKE_NVAPI: "key=value;key=value;...". Keys:
//   gpus=N                 number of GPUs (default 1)
//   name<i>, cores<i>, dedicated<i>, available<i>, curavailable<i>,
//   util<i>, present<i>    GPU i's figures (utilisation entry 0 and its bit)
//   init=S                 status of NvAPI_Initialize (default 0)
//   enumfail=K             the first K enumerations fail
//   namefail=K             the first K name queries fail
//   missing=ID             the operation with this interface id (hex) is absent
// It also exports FakeNvapi_* functions through which the test host reads
// what the library passed.
#include "support/stand_in_script.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

using Status = std::int32_t;
constexpr Status ok = 0;
constexpr Status error = -1;
constexpr Status notInitialised = -4;
constexpr Status invalidArgument = -5;
constexpr Status incompatibleVersion = -9;

enum Operation { initialize, enumerate, fullName, coreCount, memoryInfo, pstates, operations };
constexpr std::uint32_t interfaceIds[operations] = {0x0150E828, 0xE5AC921F, 0xCEEE8E9F,
                                                    0xC7026A87, 0x07F9B368, 0x60DED2ED};

std::map<std::string, std::string> script;
bool scriptRead = false;
bool initialised = false;
int callCounts[operations] = {};
std::uint32_t lastVersion[operations] = {};
bool lastRecordCleared[operations] = {};

void readScript()
{
    if (scriptRead)
        return;
    scriptRead = true;
    zentor::test::readStandInScript(std::getenv("ZENTOR_FAKE_NVAPI"),
                                    [](const std::string &key, const std::string &value) {
                                        script[key] = value;
                                    });
}

std::string text(const std::string &key, const std::string &fallback)
{
    readScript();
    const auto found = script.find(key);
    return found == script.end() ? fallback : found->second;
}

long long number(const std::string &key, long long fallback)
{
    const std::string value = text(key, "");
    return value.empty() ? fallback : std::strtoll(value.c_str(), nullptr, 0);
}

std::string gpuKey(const char *name, std::uintptr_t index)
{
    return name + std::to_string(index);
}

int gpuCount()
{
    return static_cast<int>(number("gpus", 1));
}

// Handle i is an address-sized value whose low half is still recognisable.
void *handleOf(int index)
{
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(0x00007FF600001000ull) *
                                        static_cast<std::uintptr_t>(index + 1) +
                                    0x0ABC0000ull);
}

int indexOf(void *handle)
{
    for (int i = 0; i < gpuCount() && i < 64; ++i)
        if (handleOf(i) == handle)
            return i;
    return -1;
}

// Counts a call and notes the record the library passed.
void note(Operation operation, const void *record, std::size_t size)
{
    ++callCounts[operation];
    if (record == nullptr || size < 4)
        return;
    const auto *bytes = static_cast<const unsigned char *>(record);
    std::memcpy(&lastVersion[operation], bytes, 4);
    lastRecordCleared[operation] = true;
    for (std::size_t i = 4; i < size; ++i)
        if (bytes[i] != 0)
            lastRecordCleared[operation] = false;
}

bool failsNow(const char *key, Operation operation)
{
    return callCounts[operation] <= number(key, 0);
}

Status __cdecl Initialize()
{
    note(initialize, nullptr, 0);
    const Status status = static_cast<Status>(number("init", 0));
    if (status == ok)
        initialised = true;
    return status;
}

Status __cdecl EnumPhysicalGPUs(void **handles, std::uint32_t *count)
{
    note(enumerate, nullptr, 0);
    if (!initialised)
        return notInitialised;
    if (failsNow("enumfail", enumerate))
        return error;
    const int gpus = gpuCount();
    for (int i = 0; i < gpus && i < 64; ++i)
        handles[i] = handleOf(i);
    *count = static_cast<std::uint32_t>(gpus);
    return ok;
}

// The refusals the per-GPU operations share, in order: not initialised, a
// handle this driver never gave out, a record of another version (0: the
// operation's record has none). The GPU's index, or -1 with `status` set.
int admit(void *gpu, const std::uint32_t *record, std::uint32_t version, Status &status)
{
    const int index = initialised ? indexOf(gpu) : -1;
    if (!initialised)
        status = notInitialised;
    else if (index < 0)
        status = invalidArgument;
    else if (version != 0 && record[0] != version)
        status = incompatibleVersion;
    else
        return index;
    return -1;
}

Status __cdecl GetFullName(void *gpu, char *name)
{
    note(fullName, nullptr, 0);
    Status status = ok;
    const int index = admit(gpu, nullptr, 0, status);
    if (index < 0)
        return status;
    if (failsNow("namefail", fullName))
        return error;
    const std::string value = text(gpuKey("name", index), "Stand-in GPU " + std::to_string(index));
    const std::size_t length = value.size() < 63 ? value.size() : 63;
    std::memcpy(name, value.data(), length);
    name[length] = '\0';
    return ok;
}

// A word of a per-GPU record and the script key of its figure (none: the
// figure is always `fallback`).
struct Word {
    std::size_t word;
    const char *key;
    long long fallback;
};

// A per-GPU operation that fills words of its record: counted, its record
// noted and its refusals made as for every per-GPU operation.
template <std::size_t N>
Status fillRecord(Operation operation, void *gpu, std::uint32_t *record, std::size_t size,
                  std::uint32_t version, const Word (&words)[N])
{
    note(operation, record, size);
    Status status = ok;
    const int index = admit(gpu, record, version, status);
    if (index < 0)
        return status;
    for (const Word &w : words)
        record[w.word] = static_cast<std::uint32_t>(
            w.key == nullptr ? w.fallback : number(gpuKey(w.key, index), w.fallback));
    return ok;
}

constexpr Word coreCountWords[] = {{0, "cores", 1024}};
constexpr Word memoryInfoWords[] = {
    {1, "dedicated", 4194304}, {2, "available", 4000000}, {5, "curavailable", 1000000}};
// Word 1 holds the flags; entry 0 (the graphics engine) follows it.
constexpr Word pstatesWords[] = {{1, nullptr, 0}, {2, "present", 1}, {3, "util", 50}};

Status __cdecl GetGpuCoreCount(void *gpu, std::uint32_t *count)
{
    return fillRecord(coreCount, gpu, count, sizeof *count, 0, coreCountWords);
}

Status __cdecl GetMemoryInfo(void *gpu, std::uint32_t *info)
{
    return fillRecord(memoryInfo, gpu, info, 32, 0x00030020, memoryInfoWords);
}

Status __cdecl GetDynamicPstatesInfoEx(void *gpu, std::uint32_t *info)
{
    return fillRecord(pstates, gpu, info, 72, 0x00010048, pstatesWords);
}

void *const implementations[operations] = {
    reinterpret_cast<void *>(&Initialize),      reinterpret_cast<void *>(&EnumPhysicalGPUs),
    reinterpret_cast<void *>(&GetFullName),     reinterpret_cast<void *>(&GetGpuCoreCount),
    reinterpret_cast<void *>(&GetMemoryInfo),   reinterpret_cast<void *>(&GetDynamicPstatesInfoEx),
};

int operationOf(std::uint32_t id)
{
    for (int i = 0; i < operations; ++i)
        if (interfaceIds[i] == id)
            return i;
    return -1;
}

}  // namespace

extern "C" {

__declspec(dllexport) void *__cdecl nvapi_QueryInterface(std::uint32_t id)
{
    const int operation = operationOf(id);
    if (operation < 0)
        return nullptr;
    const std::string missing = text("missing", "");
    if (!missing.empty() && std::strtoul(missing.c_str(), nullptr, 16) == id)
        return nullptr;
    return implementations[operation];
}

__declspec(dllexport) int FakeNvapi_Calls(std::uint32_t id)
{
    const int operation = operationOf(id);
    return operation < 0 ? -1 : callCounts[operation];
}

__declspec(dllexport) std::uint32_t FakeNvapi_LastVersion(std::uint32_t id)
{
    const int operation = operationOf(id);
    return operation < 0 ? 0 : lastVersion[operation];
}

__declspec(dllexport) int FakeNvapi_LastRecordCleared(std::uint32_t id)
{
    const int operation = operationOf(id);
    return operation >= 0 && lastRecordCleared[operation];
}

// The low half of GPU i's handle, as the library hands it to the host.
__declspec(dllexport) std::int32_t FakeNvapi_HandleLow(int index)
{
    return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(handleOf(index)));
}

}  // extern "C"
