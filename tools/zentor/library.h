// The library as zentor meets it: opened by path, its exports resolved by
// name, one family at a time, so that a library lacking one family still
// serves the others.
#pragma once

#include "ZentorOptimizer.h"
#include "platform/seam.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zentor::cli {

// Each family's exports, X(member, name): the member zentor calls it by,
// and the export's name, which gives its type too.
#define ZENTOR_GPU_EXPORTS(X)                                    \
    X(initialize, ZentorNV_Initialize)                           \
    X(count, ZentorNV_GPUCount)                                  \
    X(select, ZentorNV_GPUxGetHandle)                            \
    X(nameChar, ZentorNV_GPUxFullNameByChar)                     \
    X(coreCount, ZentorNV_GPUxCoreCount)                         \
    X(dedicatedMemory, ZentorNV_GPUxDedicatedVideoMemory)        \
    X(availableMemory, ZentorNV_GPUxAvailableDedicatedVideoMemory) \
    X(utilization, ZentorNV_GPUxUtilization)
#define ZENTOR_GAMMA_EXPORTS(X)                                  \
    X(capture, initMainGAMMARAMP)                                \
    X(adjust, adjustMainGAMMARAMP)                               \
    X(currentElement, currentGAMMAelement)                       \
    X(initialElement, initialGAMMAelement)                       \
    X(rect, rectMainDisplay)
#define ZENTOR_SCALING_EXPORTS(X)                                \
    X(grab, grabMainScreen)                                      \
    X(get, getMainScreenScaling)                                 \
    X(set, setMainScreenScaling)
// The platform's calls that put a ramp of zentor's own on the screen (the
// exports build every ramp from the one they captured): gdi32's on
// Windows; elsewhere those of the platform the library runs over, where it
// offers them.
#define ZENTOR_SCREEN_CALLS(X)                                   \
    X(getDC, GetDC)                                              \
    X(releaseDC, ReleaseDC)                                      \
    X(setRamp, SetDeviceGammaRamp)                               \
    X(monitorFromWindow, MonitorFromWindow)                      \
    X(getMonitorInfo, GetMonitorInfoW)

#define ZENTOR_EXPORT_MEMBER(member, name) decltype(&::name) member;
struct GpuExports {
    ZENTOR_GPU_EXPORTS(ZENTOR_EXPORT_MEMBER)
};
struct GammaExports {
    ZENTOR_GAMMA_EXPORTS(ZENTOR_EXPORT_MEMBER)
};
struct ScalingExports {
    ZENTOR_SCALING_EXPORTS(ZENTOR_EXPORT_MEMBER)
};
struct ScreenCalls {
    ZENTOR_SCREEN_CALLS(ZENTOR_EXPORT_MEMBER)
    // The display the calls reach, as the platform names it: the X server
    // DISPLAY names, for the calls zentor makes itself on Linux; empty for
    // a machine's one screen.
    std::string display;
};
#undef ZENTOR_EXPORT_MEMBER

// A family's exports, or the names of those the library lacks.
template <typename Exports>
struct Family {
    std::optional<Exports> exports;
    std::vector<std::string> missing;

    // "the library has no export X" in words, for the user.
    std::string whatIsMissing() const;
};

// Owns the loaded library: moved, never copied, so it is closed once.
class Library {
public:
    Library() = default;
    Library(Library &&other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_))
    {
    }
    Library &operator=(Library &&other) noexcept
    {
        std::swap(handle_, other.handle_);
        std::swap(path_, other.path_);
        return *this;
    }
    ~Library();

    // Opens the library; false with `error` set when it can't be loaded.
    bool open(const std::string &path, std::string &error);

    // Unloads the library and loads it again from its path: what it held
    // (a wlroots compositor's gamma control, with the ramp set through it)
    // is let go of, and it starts afresh. Every export resolved before is
    // gone. False with `error` set when it can't be loaded again.
    bool reopen(std::string &error);

    Family<GpuExports> gpu() const;
    Family<GammaExports> gamma() const;
    Family<ScalingExports> scaling() const;
    Family<ScreenCalls> screen() const;

    // The library beside the running program or, on Linux, where the
    // install tree keeps it (the library folder next to the program's).
    static std::string defaultPath();

private:
    void *find(const char *name) const;

    template <typename Function>
    void resolve(Function *&slot, const char *name, std::vector<std::string> &missing) const
    {
        void *address = find(name);
        if (address == nullptr)
            missing.push_back(name);
        slot = reinterpret_cast<Function *>(address);
    }

    // The same, the function's text caught around each call.
    template <auto Slot, typename Function>
    void resolveCaught(Function *&slot, const char *name, std::vector<std::string> &missing) const;

    void close();

    void *handle_ = nullptr;
    std::string path_;
};

}  // namespace zentor::cli
