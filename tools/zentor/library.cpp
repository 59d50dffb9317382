/*
 * Loads a shared library, looks up its exports by name and hands them out as tables of function
 * pointers, one table per family. The library has to be opened first; the lookups then collect
 * absent names, and whole() returns either the full table or those names. A pointer found by name
 * is swapped for a wrapper that runs the function inside a LibraryCall. Such pointers hold only
 * while the library stays loaded, so after reopen() the families must be fetched again.
 */
#include "tools/zentor/library.h"

#include "tools/zentor/console.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <cstring>
#include <utility>

namespace zentor::cli {

// Defined here rather than in the header, so a new family needs its own instantiation line below.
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
        // Lives until the function has returned, so the whole call falls inside it.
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
    // The real address is stored before the slot is overwritten; in the other order the wrapper
    // would call itself.
    Caught<Slot, Function *>::function = slot;
    slot = &Caught<Slot, Function *>::call;
}

// Expects locals named `exports` and `missing` where it is expanded.
#define ZENTOR_RESOLVE(member, name)                                                          \
    resolveCaught<&decltype(exports)::member>(exports.member, #name, missing);

// The family, whole, or the names of the exports it lacks.
template <typename Exports>
Family<Exports> whole(const Exports &exports, std::vector<std::string> missing)
{
    // One absent name is enough to withhold the table, so a caller never meets a null member.
    if (missing.empty())
        return {exports, {}};
    return {std::nullopt, std::move(missing)};
}

Family<GpuExports> Library::gpu() const
{
    GpuExports exports{};
    std::vector<std::string> missing;
    ZENTOR_GPU_EXPORTS(ZENTOR_RESOLVE)
    return whole(exports, std::move(missing));
}

Family<GammaExports> Library::gamma() const
{
    GammaExports exports{};
    std::vector<std::string> missing;
    ZENTOR_GAMMA_EXPORTS(ZENTOR_RESOLVE)
    return whole(exports, std::move(missing));
}

Family<ScalingExports> Library::scaling() const
{
    ScalingExports exports{};
    std::vector<std::string> missing;
    ZENTOR_SCALING_EXPORTS(ZENTOR_RESOLVE)
    return whole(exports, std::move(missing));
}

Library::~Library()
{
    close();
}

bool Library::reopen(std::string &error)
{
    // Comes first because open() overwrites handle_ without releasing it.
    close();
    return open(std::string(path_), error);
}

#if defined(_WIN32)

Family<ScreenCalls> Library::screen() const
{
    // Linked-in addresses, not looked up in the library: nothing can be missing, and no
    // LibraryCall surrounds them.
    return {ScreenCalls{&::GetDC, &::ReleaseDC, &::SetDeviceGammaRamp, &::MonitorFromWindow,
                        &::GetMonitorInfoW, {}},
            {}};
}

bool Library::open(const std::string &path, std::string &error)
{
    path_ = path;
    handle_ = LoadLibraryA(path.c_str());
    if (handle_ == nullptr) {
        error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    return true;
}

void Library::close()
{
    // Clearing the handle makes a second close() do nothing, as when the destructor follows a
    // failed reopen().
    if (handle_ != nullptr)
        FreeLibrary(static_cast<HMODULE>(std::exchange(handle_, nullptr)));
}

void *Library::find(const char *name) const
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::string Library::defaultPath()
{
    char program[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    // A length of MAX_PATH means the path was cut off; it then counts as unknown, which leaves the
    // bare file name.
    std::string folder(program, length < MAX_PATH ? length : 0);
    const auto slash = folder.find_last_of("\\/");
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    return folder + ZENTOR_LIBRARY_FILE;
}

#else

// The library's own dependencies are searched too: the simulated library
// finds the simulated machine's calls there. A library that keeps its
// calls inside (the Linux one) is reached through the same calls of the
// backend zentor is built for, linked in (ZentorScreen_<backend>).
Family<ScreenCalls> Library::screen() const
{
    ScreenCalls exports{};
    std::vector<std::string> missing;
    // All or nothing: if one call is absent, those found are dropped too and the linked-in set is
    // used, so the two are never mixed.
    ZENTOR_SCREEN_CALLS(ZENTOR_RESOLVE)
    if (missing.empty())
        return {exports, {}};
    const char *display = std::getenv("DISPLAY");
    return {ScreenCalls{&::GetDC, &::ReleaseDC, &::SetDeviceGammaRamp, &::MonitorFromWindow,
                        &::GetMonitorInfoW, display != nullptr ? display : ""},
            {}};
}

bool Library::open(const std::string &path, std::string &error)
{
    // The loader would wait on a FIFO for good.
    struct stat status {};
    // A path stat() can't find still goes to dlopen(), which words the error.
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        error = "cannot load " + path + ": not a regular file";
        return false;
    }
    path_ = path;
    // RTLD_NOW makes unresolved functions fail here, where the error can be reported, not at a
    // later call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        error = std::string("cannot load ") + dlerror();
        return false;
    }
    return true;
}

void Library::close()
{
    if (handle_ != nullptr)
        dlclose(std::exchange(handle_, nullptr));
}

void *Library::find(const char *name) const
{
    return dlsym(handle_, name);
}

std::string Library::defaultPath()
{
    std::string program(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", program.data(), program.size());
    // readlink() writes no terminator, so its length sets the size; on failure (-1) the string
    // becomes empty and the folder "./".
    program.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    const auto slash = program.rfind('/');
    const std::string folder = slash == std::string::npos ? "./" : program.substr(0, slash + 1);
    const std::string beside = folder + ZENTOR_LIBRARY_FILE;
    // If the file is in neither place, the installed path is returned and open() reports the
    // failure.
    if (access(beside.c_str(), F_OK) == 0)
        return beside;
    return folder + ZENTOR_INSTALLED_LIBRARY_FOLDER + ZENTOR_LIBRARY_FILE;
}

#endif

#undef ZENTOR_RESOLVE

}  // namespace zentor::cli
