#include "tools/zentor/library.h"

#include "tools/zentor/console.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstring>

namespace zentor::cli {

template <typename Exports>
std::string Family<Exports>::whatIsMissing() const
{
    std::string names;
    for (const std::string &name : missing)
        names += (names.empty() ? "" : ", ") + name;
    return "the library has no export " + names;
}

template struct Family<GpuExports>;
template struct Family<GammaExports>;
template struct Family<ScalingExports>;
template struct Family<ScreenCalls>;

namespace {

// A function of the library's, called with what it writes meanwhile caught
// (LibraryCall). `Slot` (the member that holds it) tells the functions
// apart; one library is loaded per run, so one address per slot is kept.
template <auto Slot, typename Function>
struct Caught;

template <auto Slot, typename Result, typename... Arguments>
struct Caught<Slot, Result (*)(Arguments...)> {
    static inline Result (*function)(Arguments...) = nullptr;

    static Result call(Arguments... arguments)
    {
        const LibraryCall during;
        return function(arguments...);
    }
};

}  // namespace

template <auto Slot, typename Function>
void Library::resolveCaught(Function *&slot, const char *name,
                            std::vector<std::string> &missing) const
{
    resolve(slot, name, missing);
    if (slot == nullptr)
        return;
    Caught<Slot, Function *>::function = slot;
    slot = &Caught<Slot, Function *>::call;
}

#define ZENTOR_RESOLVE(slot, name)                                                            \
    resolveCaught<&decltype(exports)::slot>(exports.slot, #name, family.missing)

Family<GpuExports> Library::gpu() const
{
    Family<GpuExports> family;
    GpuExports exports{};
    ZENTOR_RESOLVE(initialize, ZentorNV_Initialize);
    ZENTOR_RESOLVE(count, ZentorNV_GPUCount);
    ZENTOR_RESOLVE(select, ZentorNV_GPUxGetHandle);
    ZENTOR_RESOLVE(nameChar, ZentorNV_GPUxFullNameByChar);
    ZENTOR_RESOLVE(coreCount, ZentorNV_GPUxCoreCount);
    ZENTOR_RESOLVE(dedicatedMemory, ZentorNV_GPUxDedicatedVideoMemory);
    ZENTOR_RESOLVE(availableMemory, ZentorNV_GPUxAvailableDedicatedVideoMemory);
    ZENTOR_RESOLVE(utilization, ZentorNV_GPUxUtilization);
    if (family.missing.empty())
        family.exports = exports;
    return family;
}

Family<GammaExports> Library::gamma() const
{
    Family<GammaExports> family;
    GammaExports exports{};
    ZENTOR_RESOLVE(capture, initMainGAMMARAMP);
    ZENTOR_RESOLVE(adjust, adjustMainGAMMARAMP);
    ZENTOR_RESOLVE(currentElement, currentGAMMAelement);
    ZENTOR_RESOLVE(initialElement, initialGAMMAelement);
    ZENTOR_RESOLVE(rect, rectMainDisplay);
    if (family.missing.empty())
        family.exports = exports;
    return family;
}

Family<ScalingExports> Library::scaling() const
{
    Family<ScalingExports> family;
    ScalingExports exports{};
    ZENTOR_RESOLVE(grab, grabMainScreen);
    ZENTOR_RESOLVE(get, getMainScreenScaling);
    ZENTOR_RESOLVE(set, setMainScreenScaling);
    if (family.missing.empty())
        family.exports = exports;
    return family;
}

#if defined(_WIN32)

Family<ScreenCalls> Library::screen() const
{
    return {ScreenCalls{&::GetDC, &::ReleaseDC, &::SetDeviceGammaRamp}, {}};
}

bool Library::open(const std::string &path, std::string &error)
{
    handle_ = LoadLibraryA(path.c_str());
    if (handle_ == nullptr) {
        error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    return true;
}

Library::~Library()
{
    if (handle_ != nullptr)
        FreeLibrary(static_cast<HMODULE>(handle_));
}

void *Library::find(const char *name) const
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::string Library::defaultPath()
{
    char program[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    std::string folder(program, length < MAX_PATH ? length : 0);
    const auto slash = folder.find_last_of("\\/");
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    return folder + ZENTOR_LIBRARY_FILE;
}

#else

// The library's own dependencies are searched too: the simulated library
// finds the simulated machine's calls there. The Linux library keeps its
// calls inside; its screen is the X server's, which zentor reaches through
// the Linux backend's same calls, linked in.
Family<ScreenCalls> Library::screen() const
{
    Family<ScreenCalls> family;
    ScreenCalls exports{};
    ZENTOR_RESOLVE(getDC, GetDC);
    ZENTOR_RESOLVE(releaseDC, ReleaseDC);
    ZENTOR_RESOLVE(setRamp, SetDeviceGammaRamp);
    if (family.missing.empty())
        family.exports = exports;
    else
        family = {ScreenCalls{&::GetDC, &::ReleaseDC, &::SetDeviceGammaRamp}, {}};
    return family;
}

bool Library::open(const std::string &path, std::string &error)
{
    // The loader would wait on a FIFO for good.
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        error = "cannot load " + path + ": not a regular file";
        return false;
    }
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        error = std::string("cannot load ") + dlerror();
        return false;
    }
    return true;
}

Library::~Library()
{
    if (handle_ != nullptr)
        dlclose(handle_);
}

void *Library::find(const char *name) const
{
    return dlsym(handle_, name);
}

std::string Library::defaultPath()
{
    std::string program(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", program.data(), program.size());
    program.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    const auto slash = program.rfind('/');
    const std::string folder = slash == std::string::npos ? "./" : program.substr(0, slash + 1);
    const std::string beside = folder + ZENTOR_LIBRARY_FILE;
    if (access(beside.c_str(), F_OK) == 0)
        return beside;
    return folder + ZENTOR_INSTALLED_LIBRARY_FOLDER + ZENTOR_LIBRARY_FILE;
}

#endif

#undef ZENTOR_RESOLVE

}  // namespace zentor::cli
