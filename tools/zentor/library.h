// The library as zentor meets it: opened by path, its exports resolved by
// name, one family at a time, so that a library lacking one family still
// serves the others.
#pragma once

#include "ZentorOptimizer.h"

#include <optional>
#include <string>
#include <vector>

namespace zentor::cli {

struct GpuExports {
    decltype(&::ZentorNV_Initialize) initialize;
    decltype(&::ZentorNV_GPUCount) count;
    decltype(&::ZentorNV_GPUxGetHandle) select;
    decltype(&::ZentorNV_GPUxFullNameByChar) nameChar;
    decltype(&::ZentorNV_GPUxCoreCount) coreCount;
    decltype(&::ZentorNV_GPUxDedicatedVideoMemory) dedicatedMemory;
    decltype(&::ZentorNV_GPUxAvailableDedicatedVideoMemory) availableMemory;
    decltype(&::ZentorNV_GPUxUtilization) utilization;
};

struct GammaExports {
    decltype(&::initMainGAMMARAMP) capture;
    decltype(&::adjustMainGAMMARAMP) adjust;
    decltype(&::currentGAMMAelement) currentElement;
    decltype(&::initialGAMMAelement) initialElement;
    decltype(&::rectMainDisplay) rect;
};

struct ScalingExports {
    decltype(&::grabMainScreen) grab;
    decltype(&::getMainScreenScaling) get;
    decltype(&::setMainScreenScaling) set;
};

// A family's exports, or the names of those the library lacks.
template <typename Exports>
struct Family {
    std::optional<Exports> exports;
    std::vector<std::string> missing;

    // "the library has no export X" in words, for the user.
    std::string whatIsMissing() const;
};

class Library {
public:
    // Opens the library; false with `error` set when it can't be loaded.
    bool open(const std::string &path, std::string &error);
    ~Library();

    const std::string &path() const { return path_; }

    Family<GpuExports> gpu() const;
    Family<GammaExports> gamma() const;
    Family<ScalingExports> scaling() const;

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

    void *handle_ = nullptr;
    std::string path_;
};

}  // namespace zentor::cli
