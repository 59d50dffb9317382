// The Windows test host: loads the DLL by path, as a host application does,
// and runs one case of the Wine suite.
//
//   test_host.exe PATH-TO-DLL CASE [ARGUMENT]
//
// Its own reports go to stderr, one line per check ("ok: ..." or
// "FAIL: ..."), so that stdout holds exactly what the library writes there
// (and, in the stream cases, the host's own text).
// Exit code 0 when every check passed.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ZentorOptimizer.h"
#include "support/gpu_name.h"
#include "support/ramp_reference.h"

namespace {

int failures = 0;
HMODULE library = nullptr;
std::string libraryPath;

void check(bool passed, const std::string &what)
{
    std::fprintf(stderr, "%s: %s\n", passed ? "ok" : "FAIL", what.c_str());
    if (!passed)
        ++failures;
}

template <typename T>
void checkEqual(T actual, T expected, const std::string &what)
{
    check(actual == expected, what + " = " + std::to_string(actual) + " (expected " +
                                  std::to_string(expected) + ")");
}

template <typename Fn>
Fn *resolveIn(HMODULE module, const char *name)
{
    return reinterpret_cast<Fn *>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

// An export of the library by name, typed from the public header; a missing
// one ends the case as a failure instead of a call through null.
template <typename Fn>
Fn *requireExport(const char *name)
{
    Fn *function = resolveIn<Fn>(library, name);
    if (function == nullptr) {
        check(false, std::string("export ") + name);
        std::exit(1);
    }
    return function;
}

#define ZENTOR_EXPORT(name) (requireExport<decltype(::name)>(#name))

bool load()
{
    library = LoadLibraryA(libraryPath.c_str());
    check(library != nullptr, "LoadLibrary " + libraryPath);
    return library != nullptr;
}

void unload()
{
    check(FreeLibrary(library) != 0, "FreeLibrary");
    library = nullptr;
}

// ---- the export table ----

// The expected table comes from the module-definition file, as the suite
// reads it: "NAME@ORDINAL,NAME@ORDINAL,...".
void caseExports(const std::string &table)
{
    if (!load())
        return;
    std::size_t count = 0;
    WORD highest = 0;
    std::string rest = table;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string entry = rest.substr(0, comma);
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        const std::size_t at = entry.find('@');
        const std::string name = entry.substr(0, at);
        const WORD ordinal = static_cast<WORD>(std::stoi(entry.substr(at + 1)));
        FARPROC byName = GetProcAddress(library, name.c_str());
        FARPROC byOrdinal = GetProcAddress(library, MAKEINTRESOURCEA(ordinal));
        check(byName != nullptr && byName == byOrdinal,
              name + " by name and by ordinal " + std::to_string(ordinal));
        ++count;
        if (ordinal > highest)
            highest = ordinal;
    }
    check(count > 0, "the table lists exports");
    check(GetProcAddress(library, MAKEINTRESOURCEA(highest + 1)) == nullptr,
          "no ordinal " + std::to_string(highest + 1));
    check(GetProcAddress(library, "DllMain") == nullptr, "DllMain not exported");
    unload();
}

void caseLoadUnload()
{
    for (int cycle = 0; cycle < 3; ++cycle) {
        if (!load())
            return;
        unload();
    }
    check(GetModuleHandleA(libraryPath.c_str()) == nullptr, "the library is unloaded");
}

// ---- GPU family over the stand-in driver ----

namespace id {
constexpr std::uint32_t initialize = 0x0150E828;
constexpr std::uint32_t enumerate = 0xE5AC921F;
constexpr std::uint32_t fullName = 0xCEEE8E9F;
constexpr std::uint32_t coreCount = 0xC7026A87;
constexpr std::uint32_t memoryInfo = 0x07F9B368;
constexpr std::uint32_t pstates = 0x60DED2ED;
}  // namespace id

// The stand-in driver, as the library loaded it.
struct FakeDriver {
    HMODULE module = GetModuleHandleA("nvapi64.dll");

    int calls(std::uint32_t operation) const
    {
        auto fn = resolveIn<int(std::uint32_t)>(module, "FakeNvapi_Calls");
        return fn ? fn(operation) : -1;
    }
    std::uint32_t lastVersion(std::uint32_t operation) const
    {
        auto fn = resolveIn<std::uint32_t(std::uint32_t)>(module, "FakeNvapi_LastVersion");
        return fn ? fn(operation) : 0;
    }
    bool lastRecordCleared(std::uint32_t operation) const
    {
        auto fn = resolveIn<int(std::uint32_t)>(module, "FakeNvapi_LastRecordCleared");
        return fn && fn(operation) != 0;
    }
    std::int32_t handleLow(int index) const
    {
        auto fn = resolveIn<std::int32_t(int)>(module, "FakeNvapi_HandleLow");
        return fn ? fn(index) : 0;
    }
};

// Loads the library, then checks what initialising the driver interface
// and a first count answer; false when the library didn't load.
bool loadAndCount(std::int32_t initialised, std::int32_t counted)
{
    if (!load())
        return false;
    checkEqual(ZENTOR_EXPORT(ZentorNV_Initialize)(), initialised, "ZentorNV_Initialize");
    checkEqual(ZENTOR_EXPORT(ZentorNV_GPUCount)(), counted, "ZentorNV_GPUCount");
    return true;
}

std::string readName()
{
    return zentor::test::readGpuName(ZENTOR_EXPORT(ZentorNV_GPUxFullNameByChar));
}

void caseGpuNoDriver()
{
    if (!loadAndCount(-2, -1))
        return;
    checkEqual(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), -1, "ZentorNV_GPUxCoreCount");
    check(GetModuleHandleA("nvapi64.dll") == nullptr, "no nvapi64.dll was loaded");
    unload();
}

// Script: gpus=2, distinct figures, utilisation entry 0 not present on GPU 1.
void caseGpuQueries()
{
    if (!load())
        return;
    checkEqual(ZENTOR_EXPORT(ZentorNV_Initialize)(), 0, "ZentorNV_Initialize");
    FakeDriver driver;
    check(driver.module != nullptr, "the stand-in driver is loaded");
    checkEqual(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), -1, "core count before a count");
    checkEqual(driver.calls(id::coreCount), 0, "driver core-count calls before a count");
    checkEqual(ZENTOR_EXPORT(ZentorNV_GPUCount)(), 2, "ZentorNV_GPUCount");
    checkEqual(ZENTOR_EXPORT(ZentorNV_GPUCount)(), 2, "ZentorNV_GPUCount again");
    checkEqual(driver.calls(id::enumerate), 1, "enumerations");

    // GPU 0 before any selection; the name is still empty.
    checkEqual(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), 2048, "GPU 0 cores");
    checkEqual(static_cast<int>(ZENTOR_EXPORT(ZentorNV_GPUxFullNameByChar)(0)), 0,
               "name before selection");

    checkEqual(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(1), driver.handleLow(1), "select GPU 1");
    checkEqual(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(2), -1, "select GPU 2 of 2");
    check(readName() == "Stand-in GeForce 1", "name of GPU 1: " + readName());
    checkEqual(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), 4096, "GPU 1 cores");
    checkEqual(ZENTOR_EXPORT(ZentorNV_GPUxDedicatedVideoMemory)(), 8388608,
               "GPU 1 dedicated memory");
    checkEqual(ZENTOR_EXPORT(ZentorNV_GPUxAvailableDedicatedVideoMemory)(), 7000000,
               "GPU 1 available memory (not the current-available figure)");
    checkEqual(ZENTOR_EXPORT(ZentorNV_GPUxUtilization)(), 37,
               "GPU 1 utilisation, entry 0 not present");

    checkEqual(driver.lastVersion(id::memoryInfo), 0x00030020u, "memory record version");
    check(driver.lastRecordCleared(id::memoryInfo), "memory record cleared");
    checkEqual(driver.lastVersion(id::pstates), 0x00010048u, "pstates record version");
    check(driver.lastRecordCleared(id::pstates), "pstates record cleared");
    check(driver.lastRecordCleared(id::coreCount), "core count set to 0 before the call");
    unload();
}

// Script: namefail=N. Expects success after 10 calls when N is 9, failure
// after 10 calls when N is 10.
void caseGpuNameRetries(bool succeeds)
{
    if (!loadAndCount(0, 2))
        return;
    FakeDriver driver;
    const std::int32_t handle = ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(1);
    checkEqual(driver.calls(id::fullName), 10, "name queries");
    if (succeeds) {
        checkEqual(handle, driver.handleLow(1), "select GPU 1");
        checkEqual(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), 4096, "GPU 1 selected");
    } else {
        checkEqual(handle, -1, "select GPU 1");
        checkEqual(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), 2048, "GPU 0 still selected");
    }
    unload();
}

// Script: enumfail=1.
void caseGpuEnumerationFails()
{
    if (!loadAndCount(0, -1))
        return;
    checkEqual(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), -1, "core count after a failed count");
    checkEqual(ZENTOR_EXPORT(ZentorNV_GPUCount)(), 2, "second count");
    checkEqual(FakeDriver().calls(id::enumerate), 2, "enumerations");
    unload();
}

// Script: init=-6.
void caseGpuInitialiseFails()
{
    if (!loadAndCount(-6, -1))  // the driver's status passed on
        return;
    checkEqual(FakeDriver().calls(id::enumerate), 0, "nothing reaches the uninitialised driver");
    unload();
}

// Script: missing=C7026A87 (no core-count operation).
void caseGpuMissingOperation()
{
    if (!loadAndCount(0, 2))
        return;
    checkEqual(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), -1, "core count the driver lacks");
    checkEqual(ZENTOR_EXPORT(ZentorNV_GPUxDedicatedVideoMemory)(), 4194304, "memory still served");
    unload();
}

void caseReload()
{
    if (!loadAndCount(0, 2))
        return;
    check(ZENTOR_EXPORT(ZentorNV_GPUxGetHandle)(1) != -1, "select GPU 1");
    unload();
    check(GetModuleHandleA(libraryPath.c_str()) == nullptr, "the library is unloaded");
    if (!load())
        return;
    checkEqual(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), -1, "core count of a fresh module");
    checkEqual(static_cast<int>(ZENTOR_EXPORT(ZentorNV_GPUxFullNameByChar)(0)), 0,
               "name of a fresh module");
    // The driver's library stays loaded and initialised; the fresh module
    // is not initialised, so its count reaches no driver.
    FakeDriver driver;
    check(driver.module != nullptr, "the driver's library outlives the module");
    checkEqual(ZENTOR_EXPORT(ZentorNV_GPUCount)(), -1,
               "count before the fresh module's initialisation");
    checkEqual(driver.calls(id::enumerate), 1, "enumerations reaching the driver");
    checkEqual(ZENTOR_EXPORT(ZentorNV_Initialize)(), 0, "ZentorNV_Initialize again");
    checkEqual(ZENTOR_EXPORT(ZentorNV_GPUCount)(), 2, "count again");
    checkEqual(driver.calls(id::enumerate), 2, "enumerations reaching the driver");
    checkEqual(ZENTOR_EXPORT(ZentorNV_GPUxCoreCount)(), 2048, "GPU 0 selected again");
    unload();
}

// ---- gamma family over the platform's monitor and gamma calls ----

// The primary monitor and its ramp as the platform itself reports them.
struct PlatformScreen {
    RECT rect{};
    bool rampRead = false;
    WORD ramp[3][256] = {};

    PlatformScreen()
    {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        GetMonitorInfoW(MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY), &info);
        rect = info.rcMonitor;
        HDC dc = GetDC(nullptr);
        rampRead = dc != nullptr && GetDeviceGammaRamp(dc, ramp) != FALSE;
        if (dc != nullptr)
            ReleaseDC(nullptr, dc);
    }
};

void caseGamma()
{
    if (!load())
        return;
    const PlatformScreen screen;
    check(screen.rect.right > screen.rect.left, "the platform reports a primary monitor");

    const std::int16_t untouched = 0x5A5A;
    std::int16_t right = untouched, top = untouched, left = untouched, bottom = untouched,
                 count = untouched;
    check(!ZENTOR_EXPORT(rectMainDisplay)(&right, &top, &left, &bottom, &count),
          "not captured yet");
    checkEqual<int>(count, 0, "count before capture");
    check(right == untouched && top == untouched && left == untouched && bottom == untouched,
          "edges untouched before capture");

    ZENTOR_EXPORT(initMainGAMMARAMP)();
    check(ZENTOR_EXPORT(rectMainDisplay)(&right, &top, &left, &bottom, &count), "captured");
    checkEqual<int>(right, static_cast<std::int16_t>(screen.rect.right), "first: right edge");
    checkEqual<int>(top, static_cast<std::int16_t>(screen.rect.top), "second: top edge");
    checkEqual<int>(left, static_cast<std::int16_t>(screen.rect.left), "third: left edge");
    checkEqual<int>(bottom, static_cast<std::int16_t>(screen.rect.bottom), "fourth: bottom edge");
    checkEqual<int>(count, 1, "monitor count");

    // Where the platform can't read the ramp, the captured ramp stays all
    // zero, and so does every ramp built from it.
    WORD expected[3][256] = {};
    if (screen.rampRead)
        std::memcpy(expected, screen.ramp, sizeof expected);
    bool initialMatches = true;
    for (int i = 0; i < 256; ++i) {
        WORD entry[3] = {1, 1, 1};
        ZENTOR_EXPORT(initialGAMMAelement)(i, &entry[0], &entry[1], &entry[2]);
        for (int channel = 0; channel < 3; ++channel)
            initialMatches = initialMatches && entry[channel] == expected[channel][i];
    }
    check(initialMatches, std::string("captured ramp is ") +
                              (screen.rampRead ? "the platform's" : "all zero (no ramp read)"));

    ZENTOR_EXPORT(adjustMainGAMMARAMP)(1.0f, 1.0f, 1.0f, 1.0f);
    bool neutral = true;
    for (int i = 0; i < 256; ++i) {
        WORD initial[3], current[3];
        ZENTOR_EXPORT(initialGAMMAelement)(i, &initial[0], &initial[1], &initial[2]);
        ZENTOR_EXPORT(currentGAMMAelement)(i, &current[0], &current[1], &current[2]);
        neutral = neutral && std::memcmp(initial, current, sizeof initial) == 0;
    }
    check(neutral, "a neutral adjustment rebuilds the captured ramp");

    WORD red = 7, green = 7, blue = 7;
    ZENTOR_EXPORT(currentGAMMAelement)(256, &red, &green, &blue);
    check(red == 7 && green == 7 && blue == 7, "index 256 leaves the variables untouched");
    ZENTOR_EXPORT(initialGAMMAelement)(-1, &red, &green, &blue);
    check(red == 7 && green == 7 && blue == 7, "index -1 leaves the variables untouched");
    unload();
}

// ---- gamma family on a display that keeps a ramp (the suite's X server) ----

struct Ramp {
    WORD entries[3][256] = {};

    bool operator==(const Ramp &other) const
    {
        return std::memcmp(entries, other.entries, sizeof entries) == 0;
    }
    bool operator!=(const Ramp &other) const { return !(*this == other); }
};

Ramp linearRamp(unsigned step)
{
    Ramp ramp;
    for (auto &channel : ramp.entries)
        for (unsigned i = 0; i < 256; ++i)
            channel[i] = static_cast<WORD>(i * step);
    return ramp;
}

// The setting applied to a ramp at 6500 K, where the white point is exactly 1.
Ramp adjustedRamp(const Ramp &captured, const float gamma[3], float brightness)
{
    Ramp ramp;
    for (int channel = 0; channel < 3; ++channel)
        for (int i = 0; i < 256; ++i)
            ramp.entries[channel][i] =
                static_cast<WORD>(std::pow(captured.entries[channel][i] / 65536.0 * brightness,
                                           1.0 / gamma[channel]) *
                                  65536.0);
    return ramp;
}

Ramp readExport(decltype(&::initialGAMMAelement) element)
{
    Ramp ramp;
    for (int i = 0; i < 256; ++i)
        element(i, &ramp.entries[0][i], &ramp.entries[1][i], &ramp.entries[2][i]);
    return ramp;
}

Ramp shownRamp(HDC dc, const std::string &when)
{
    Ramp ramp;
    check(GetDeviceGammaRamp(dc, ramp.entries) != FALSE, "GetDeviceGammaRamp " + when);
    return ramp;
}

void showRamp(HDC dc, Ramp ramp, const std::string &what)
{
    check(SetDeviceGammaRamp(dc, ramp.entries) != FALSE, "SetDeviceGammaRamp: " + what);
}

// For the suite to compare with the server's own ramp: "LABEL: " and the
// 768 entries, red first.
void reportRamp(const char *label, const Ramp &ramp)
{
    std::fprintf(stderr, "%s:", label);
    for (const auto &channel : ramp.entries)
        for (WORD entry : channel)
            std::fprintf(stderr, " %u", static_cast<unsigned>(entry));
    std::fprintf(stderr, "\n");
}

// Argument: the setting, "RED,GREEN,BLUE,BRIGHTNESS". What the display makes
// of a ramp is its own business (it may keep fewer bits), so the adjustment is
// compared with what it shows when the host sets the expected ramp itself.
void caseGammaDisplay(const std::string &setting)
{
    float gamma[3], brightness;
    if (std::sscanf(setting.c_str(), "%f,%f,%f,%f", &gamma[0], &gamma[1], &gamma[2],
                    &brightness) != 4) {
        check(false, "a setting RED,GREEN,BLUE,BRIGHTNESS: " + setting);
        return;
    }
    if (!load())
        return;
    const PlatformScreen screen;
    check(screen.rect.left == 0 && screen.rect.top == 0 && screen.rect.right == 1920 &&
              screen.rect.bottom == 1080,
          "the platform reports the monitor (0, 0, 1920, 1080)");
    check(screen.rampRead, "the platform reads the display's ramp");

    ZENTOR_EXPORT(initMainGAMMARAMP)();
    std::int16_t right = 0, top = 0, left = 0, bottom = 0, count = 0;
    check(ZENTOR_EXPORT(rectMainDisplay)(&right, &top, &left, &bottom, &count), "captured");
    check(right == 1920 && top == 0 && left == 0 && bottom == 1080 && count == 1,
          "rectMainDisplay gives 1920, 0, 0, 1080 and 1");
    const Ramp captured = readExport(ZENTOR_EXPORT(initialGAMMAelement));
    check(std::memcmp(captured.entries, screen.ramp, sizeof captured.entries) == 0,
          "the captured ramp is the one the platform reads");
    reportRamp("captured ramp", captured);

    HDC dc = GetDC(nullptr);
    const Ramp expected = adjustedRamp(captured, gamma, brightness);
    showRamp(dc, expected, "the expected ramp, set by the host");
    const Ramp shownForExpected = shownRamp(dc, "after the host set it");
    if (expected == linearRamp(257))
        check(shownForExpected == expected, "the linear ramp reads back exactly");
    // Another ramp on the display first, so that the adjustment is seen to apply.
    showRamp(dc, linearRamp(128), "a dimmer linear ramp");
    check(shownRamp(dc, "of the dimmer ramp") != shownForExpected,
          "the display shows another ramp before the adjustment");

    ZENTOR_EXPORT(adjustMainGAMMARAMP)(gamma[0], gamma[1], gamma[2], brightness);
    check(readExport(ZENTOR_EXPORT(currentGAMMAelement)) == expected,
          "currentGAMMAelement gives the setting applied to the captured ramp");
    const Ramp shown = shownRamp(dc, "after the adjustment");
    check(shown == shownForExpected,
          "the display shows what it shows when the host sets the same ramp");
    unload();
    check(shownRamp(dc, "after the unload") == shown, "the ramp applied stays after the unload");
    reportRamp("shown ramp", shown);
    ReleaseDC(nullptr, dc);
}

// ---- scaling family over the platform's display configuration ----

// The identity of the internal display, from the platform, for the
// suite to build the expected diagnostic line from.
void reportInternalDisplay()
{
    UINT32 paths = 0, modes = 0;
    if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &paths, &modes) != ERROR_SUCCESS)
        return;
    std::string pathBuffer(paths * sizeof(DISPLAYCONFIG_PATH_INFO), '\0');
    std::string modeBuffer(modes * sizeof(DISPLAYCONFIG_MODE_INFO) + 1, '\0');
    auto *pathArray = reinterpret_cast<DISPLAYCONFIG_PATH_INFO *>(pathBuffer.data());
    auto *modeArray = reinterpret_cast<DISPLAYCONFIG_MODE_INFO *>(modeBuffer.data());
    if (QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &paths, pathArray, &modes, modeArray,
                           nullptr) != ERROR_SUCCESS)
        return;
    for (UINT32 i = 0; i < paths; ++i) {
        const DISPLAYCONFIG_PATH_INFO &path = pathArray[i];
        std::fprintf(stderr, "display: GPU=%ld.%u,Desktop_Index_In_GPU=%d\n",
                     static_cast<long>(path.targetInfo.adapterId.HighPart),
                     static_cast<unsigned>(path.targetInfo.adapterId.LowPart),
                     static_cast<int>(path.sourceInfo.id));
    }
}

// Argument: what to do after grabMainScreen: "read", or a percentage to set.
void caseScaling(const std::string &then)
{
    if (!load())
        return;
    reportInternalDisplay();
    if (then != "before-grab") {
        checkEqual(ZENTOR_EXPORT(grabMainScreen)(), 100,
                   "grabMainScreen (the scaling query is refused)");
        checkEqual(ZENTOR_EXPORT(getMainScreenScaling)(), 100, "getMainScreenScaling");
    }
    if (then == "read") {
        unload();
        return;
    }
    // Wine refuses the scaling query, so the scaling in force is unknown and
    // every set is refused, 100 included (which the query's defaults would
    // call in force), before a grab and after it.
    const unsigned percent =
        static_cast<unsigned>(std::stoul(then == "before-grab" ? "100" : then));
    check(!ZENTOR_EXPORT(setMainScreenScaling)(percent),
          "setMainScreenScaling(" + std::to_string(percent) + ") returns false");
    unload();
}

// ---- the module's own output stream ----

// What the host's standard output is, so that the suite sees the case ran
// on the kind it meant.
void reportStdout()
{
    const DWORD type = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE));
    std::fprintf(stderr, "stdout: %s\n",
                 type == FILE_TYPE_PIPE ? "pipe" : type == FILE_TYPE_DISK ? "file" : "other");
}

// The host's own text, written past any run time.
void writeOwnText()
{
    const char text[] = "host text\r\n";
    DWORD written = 0;
    check(WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, sizeof text - 1, &written, nullptr) &&
              written == sizeof text - 1,
          "the host's own WriteFile");
}

// Argument: what the host does around one set of 150 %:
//   unload-write  writes its own text with WriteFile after the unload;
//   terminate     ends with TerminateProcess after the unload, no text of its own;
//   binary        puts the run time's stdout in binary mode first, then as unload-write;
//   no-stdout     sets without a standard output handle, as a windowed host
//                 (null, then invalid), then as unload-write with it restored.
void caseStream(const std::string &how)
{
    reportStdout();
    if (how == "binary")
        check(_setmode(_fileno(stdout), _O_BINARY) == _O_TEXT,
              "the run time's stdout goes from text to binary mode");
    if (!load())
        return;
    reportInternalDisplay();
    checkEqual(ZENTOR_EXPORT(grabMainScreen)(), 100, "grabMainScreen");
    if (how == "no-stdout") {
        const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
        for (HANDLE none : {HANDLE(nullptr), INVALID_HANDLE_VALUE}) {
            SetStdHandle(STD_OUTPUT_HANDLE, none);
            check(!ZENTOR_EXPORT(setMainScreenScaling)(150),
                  "setMainScreenScaling(150) with no stdout");
        }
        SetStdHandle(STD_OUTPUT_HANDLE, output);
    } else {
        check(!ZENTOR_EXPORT(setMainScreenScaling)(150), "setMainScreenScaling(150) returns false");
    }
    unload();
    if (how == "terminate") {
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), failures == 0 ? 0 : 1);
    }
    writeOwnText();
}

// Wine names every monitor "Display1". For other names the host answers the
// library's target-name requests itself: through the library's import of
// DisplayConfigGetDeviceInfo, with the platform's reply and this name.
using GetDeviceInfoFn = LONG(WINAPI *)(DISPLAYCONFIG_DEVICE_INFO_HEADER *);
GetDeviceInfoFn platformGetDeviceInfo = nullptr;
std::wstring monitorName;

LONG WINAPI getDeviceInfoNamed(DISPLAYCONFIG_DEVICE_INFO_HEADER *packet)
{
    const LONG status = platformGetDeviceInfo(packet);
    if (status == ERROR_SUCCESS && packet->type == DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME) {
        auto *name = reinterpret_cast<DISPLAYCONFIG_TARGET_DEVICE_NAME *>(packet);
        // A name that fills the field goes in without a terminator.
        std::fill(std::begin(name->monitorFriendlyDeviceName),
                  std::end(name->monitorFriendlyDeviceName), L'\0');
        std::copy(monitorName.begin(), monitorName.end(), name->monitorFriendlyDeviceName);
    }
    return status;
}

// Points the module's import of `function` from `dll` at `replacement`;
// the address it held, or null when the module has no such import.
void *replaceImport(HMODULE module, const char *dll, const char *function, void *replacement)
{
    auto *base = reinterpret_cast<BYTE *>(module);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER *>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    const auto *from =
        reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
    for (; from->Name != 0; ++from) {
        if (lstrcmpiA(reinterpret_cast<const char *>(base + from->Name), dll) != 0)
            continue;
        auto *names = reinterpret_cast<const IMAGE_THUNK_DATA *>(base + from->OriginalFirstThunk);
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + from->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto *byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(byName->Name), function) != 0)
                continue;
            DWORD protection = 0;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                           &protection);
            void *original = reinterpret_cast<void *>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection,
                           &protection);
            return original;
        }
    }
    return nullptr;
}

// Argument: the monitor's name: "latin1" (every character one byte),
// "beyond-latin1" (a character past U+00FF in the middle), "full" (64
// characters, the whole field). Two sets, 150 % and 100 %, on that monitor.
void caseMonitorName(const std::string &which)
{
    if (which == "latin1")
        monitorName = L"\u00c9cran int\u00e9gr\u00e9 \u00ff";
    else if (which == "beyond-latin1")
        monitorName = L"Panel \u00ff\u0100 2";
    else if (which == "full")
        monitorName = std::wstring(64, L'x');
    else {
        check(false, "known monitor name " + which);
        return;
    }
    reportStdout();
    if (!load())
        return;
    platformGetDeviceInfo = reinterpret_cast<GetDeviceInfoFn>(
        replaceImport(library, "user32.dll", "DisplayConfigGetDeviceInfo",
                      reinterpret_cast<void *>(&getDeviceInfoNamed)));
    if (platformGetDeviceInfo == nullptr) {
        check(false, "the library imports DisplayConfigGetDeviceInfo from user32");
        return;
    }
    reportInternalDisplay();
    checkEqual(ZENTOR_EXPORT(grabMainScreen)(), 100, "grabMainScreen");
    // Wine refuses the scaling query: both sets are refused, each printed.
    check(!ZENTOR_EXPORT(setMainScreenScaling)(150), "setMainScreenScaling(150) returns false");
    check(!ZENTOR_EXPORT(setMainScreenScaling)(100), "setMainScreenScaling(100) returns false");
    unload();
}

// ---- ramp arithmetic, as the DLL links it ----

// The exports only ever ask for 6500 K, so the transform at temperatures
// between rows is run here, from the library the DLL is built with.
void caseRampTemperatures()
{
    const char *const channels[3] = {"red", "green", "blue"};
    for (std::int32_t kelvin : zentor::test::temperaturesBetweenRows) {
        const auto mismatches =
            zentor::test::entriesOffTheFormula(zentor::test::unitSetting(kelvin));
        for (std::size_t c = 0; c < 3; ++c)
            checkEqual<std::size_t>(mismatches[c], 0,
                                    std::to_string(kelvin) + " K, gamma 1, brightness 1: " +
                                        channels[c] + " entries off the formula");
    }
}

// Each case by its name on the command line, with the argument or without.
const struct {
    const char *name;
    void (*run)();
    void (*runWith)(const std::string &argument) = nullptr;
} cases[] = {
    {"exports", nullptr, caseExports},
    {"load-unload", caseLoadUnload},
    {"reload", caseReload},
    {"gpu-no-driver", caseGpuNoDriver},
    {"gpu-queries", caseGpuQueries},
    {"gpu-name-retries", [] { caseGpuNameRetries(true); }},
    {"gpu-name-fails", [] { caseGpuNameRetries(false); }},
    {"gpu-enumeration-fails", caseGpuEnumerationFails},
    {"gpu-initialise-fails", caseGpuInitialiseFails},
    {"gpu-missing-operation", caseGpuMissingOperation},
    {"gamma", caseGamma},
    {"gamma-display", nullptr, caseGammaDisplay},
    {"scaling", nullptr, caseScaling},
    {"stream", nullptr, caseStream},
    {"monitor-name", nullptr, caseMonitorName},
    {"ramp-temperatures", caseRampTemperatures},
};

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: test_host PATH-TO-DLL CASE [ARGUMENT]\n");
        return 2;
    }
    libraryPath = argv[1];
    const std::string name = argv[2];
    const std::string argument = argc == 4 ? argv[3] : "";

    const auto found = std::find_if(std::begin(cases), std::end(cases),
                                    [&](const auto &c) { return name == c.name; });
    if (found == std::end(cases)) {
        std::fprintf(stderr, "unknown case %s\n", name.c_str());
        return 2;
    }
    if (found->runWith != nullptr)
        found->runWith(argument);
    else
        found->run();
    return failures == 0 ? 0 : 1;
}
