// Drives the exports with any arguments over a simulated machine whose every
// reply comes from the input, and checks on every call what must hold
// whatever the platform answers. Each input starts from the module's zero
// state.
//
// Input: the machine (driver, GPUs, monitor and ramp, display paths, query
// shortfall), then operations until the input ends: an export call with its
// arguments, a fault armed on a platform call, or a change of the machine.
#include "ZentorOptimizer.h"
#include "platform/sim/machine.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

using zentor::sim::Call;
namespace sim = zentor::sim;

// Ends the process, so code after a call can rely on the condition that led here being false. It
// also serves the catch-all around a run.
[[noreturn]] void broken(const char *what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

void require(bool holds, const char *what)
{
    if (!holds)
        broken(what);
}

// ---- the module: loaded once, back at its zero state for each input ----

struct Exports {
    // decltype takes each signature from the public header without linking to the function, so a
    // changed export changes its pointer type here. The pointers are null until Module fills them
    // in.
    decltype(&ZentorNV_Initialize) initialize;
    decltype(&ZentorNV_GPUCount) gpuCount;
    decltype(&ZentorNV_GPUxGetHandle) getHandle;
    decltype(&ZentorNV_GPUxFullNameByChar) fullNameByChar;
    decltype(&ZentorNV_GPUxCoreCount) coreCount;
    decltype(&ZentorNV_GPUxDedicatedVideoMemory) dedicatedMemory;
    decltype(&ZentorNV_GPUxAvailableDedicatedVideoMemory) availableMemory;
    decltype(&ZentorNV_GPUxUtilization) utilization;
    decltype(&initMainGAMMARAMP) initGamma;
    decltype(&adjustMainGAMMARAMP) adjustGamma;
    decltype(&currentGAMMAelement) currentElement;
    decltype(&initialGAMMAelement) initialElement;
    decltype(&rectMainDisplay) rect;
    decltype(&grabMainScreen) grab;
    decltype(&getMainScreenScaling) getScaling;
    decltype(&setMainScreenScaling) setScaling;
};

// The library stays loaded for the whole run: libFuzzer reads its coverage
// counters between inputs, so it must never be unmapped. Each input starts
// instead from the library's writable data as it stood right after the
// load, which is what a fresh load gives (nothing of the library's own runs
// at load): its .data and .bss sections are put back before every input.
class Module {
public:
    // RTLD_NOW binds every function at load, so an unresolved symbol fails here and not in the
    // middle of an input. RTLD_LOCAL keeps the library's symbols from serving later lookups by
    // other libraries.
    Module() : handle_(dlopen(ZENTOR_MODULE_PATH, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle_ == nullptr)
            fatal("cannot load the library: ", dlerror());
        resolve(exports_.initialize, "ZentorNV_Initialize");
        resolve(exports_.gpuCount, "ZentorNV_GPUCount");
        resolve(exports_.getHandle, "ZentorNV_GPUxGetHandle");
        resolve(exports_.fullNameByChar, "ZentorNV_GPUxFullNameByChar");
        resolve(exports_.coreCount, "ZentorNV_GPUxCoreCount");
        resolve(exports_.dedicatedMemory, "ZentorNV_GPUxDedicatedVideoMemory");
        resolve(exports_.availableMemory, "ZentorNV_GPUxAvailableDedicatedVideoMemory");
        resolve(exports_.utilization, "ZentorNV_GPUxUtilization");
        resolve(exports_.initGamma, "initMainGAMMARAMP");
        resolve(exports_.adjustGamma, "adjustMainGAMMARAMP");
        resolve(exports_.currentElement, "currentGAMMAelement");
        resolve(exports_.initialElement, "initialGAMMAelement");
        resolve(exports_.rect, "rectMainDisplay");
        resolve(exports_.grab, "grabMainScreen");
        resolve(exports_.getScaling, "getMainScreenScaling");
        resolve(exports_.setScaling, "setMainScreenScaling");
        // The snapshot must be taken before any export has run; otherwise reset would bring back a
        // used state. Looking up symbols calls none of them.
        findStateSections();
    }

    // The library's state as a fresh load leaves it.
    void reset()
    {
        // Only bytes are put back and nothing is released: a pointer or device context the module
        // held is simply forgotten. That is why each caller also has the simulation reclaim the
        // process's resources.
        for (Section &section : sections_)
            copyBytes(section.atLoad.data(), section.address, section.atLoad.size());
    }

    const Exports &exports() const { return exports_; }

private:
    // The address points into the mapped library and stays valid because the library is never
    // closed. The saved bytes have the section's full length, which reset uses as the size to
    // copy.
    struct Section {
        std::uint8_t *address;
        std::vector<std::uint8_t> atLoad;
    };

    // The sections hold the redzones AddressSanitizer puts around globals:
    // copied byte by byte, unchecked, and never as a call of memcpy.
    __attribute__((no_sanitize("address"))) static void copyBytes(const std::uint8_t *from,
                                                                   std::uint8_t *to,
                                                                   std::size_t size)
    {
        // volatile makes the compiler do each byte access as written, so it can't replace the loop
        // with a call of memcpy, which AddressSanitizer would intercept and check.
        const volatile std::uint8_t *source = from;
        volatile std::uint8_t *target = to;
        for (std::size_t i = 0; i < size; ++i)
            target[i] = source[i];
    }

    [[noreturn]] static void fatal(const char *what, const char *detail)
    {
        std::fprintf(stderr, "%s%s\n", what, detail);
        std::abort();
    }

    template <typename Fn>
    void resolve(Fn &fn, const char *name)
    {
        // The pointer type is deduced from the field passed in, and dlsym knows only the name. A
        // name paired with the wrong field would therefore compile and then be called with the
        // wrong arguments.
        fn = reinterpret_cast<Fn>(dlsym(handle_, name));
        if (fn == nullptr)
            fatal("export not found: ", name);
    }

    // Where the library's module variables live: .data, .bss and the
    // relocated data sections, read from the file's section headers.
    void findStateSections()
    {
        // The link map's l_addr is the distance between the addresses written in the file and
        // those in memory. It is needed to find each section once its header is read.
        link_map *loaded = nullptr;
        if (dlinfo(handle_, RTLD_DI_LINKMAP, &loaded) != 0)
            fatal("cannot locate the library: ", dlerror());
        // Section headers are not needed to run a library and need not be mapped, so they are read
        // from the file. It must be the very file that was loaded, or the addresses would not
        // match.
        std::ifstream file(ZENTOR_MODULE_PATH, std::ios::binary);
        const std::vector<char> image((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
        if (image.size() < sizeof(Elf64_Ehdr))
            fatal("cannot read the library: ", ZENTOR_MODULE_PATH);
        Elf64_Ehdr header;
        // Copied out, not cast in place, because a buffer of char promises no alignment for the
        // header's wider fields.
        std::memcpy(&header, image.data(), sizeof header);
        auto sectionHeader = [&](std::size_t index) {
            Elf64_Shdr section;
            // Headers lie one after another from e_shoff. Each Elf64_Shdr takes 64 bytes, so the
            // one with index 2 starts at e_shoff + 128.
            std::memcpy(&section, image.data() + header.e_shoff + index * sizeof section,
                        sizeof section);
            return section;
        };
        // Section names are stored in a section of their own; each header holds only an offset
        // into it, and the name ends at the first zero byte.
        const Elf64_Shdr names = sectionHeader(header.e_shstrndx);
        for (std::size_t i = 0; i < header.e_shnum; ++i) {
            const Elf64_Shdr section = sectionHeader(i);
            const std::string name(image.data() + names.sh_offset + section.sh_name);
            // The .data.rel.ro sections carry the write flag in the file but are usually made
            // read-only after relocation. Writing them back in reset would crash, so the name has
            // to exclude them; the flag test below would let them through.
            const bool state = name == ".data" || name == ".bss" ||
                               (name.starts_with(".data.rel") && !name.starts_with(".data.rel.ro"));
            if (!state || (section.sh_flags & SHF_WRITE) == 0 || section.sh_size == 0)
                continue;
            // With a load offset of 0x7f0000000000, a section at 0x4000 in the file is found at
            // 0x7f0000004000.
            auto *address = reinterpret_cast<std::uint8_t *>(loaded->l_addr + section.sh_addr);
            Section kept{address, std::vector<std::uint8_t>(section.sh_size)};
            // The bytes come from memory, not from the file image: .bss has none in the file, and
            // the loader has already relocated the pointers in the data sections.
            copyBytes(address, kept.atLoad.data(), kept.atLoad.size());
            sections_.push_back(std::move(kept));
        }
        // With nothing saved, reset would quietly do nothing and each input would inherit the
        // state of the one before.
        if (sections_.empty())
            fatal("no data sections in ", ZENTOR_MODULE_PATH);
    }

    void *handle_;
    Exports exports_{};
    std::vector<Section> sections_;
};

// ---- the machine, from the input ----

// Adapters and ids from small sets, so that paths share sources and the
// zero identity of a module that never found its display meets a path.
LUID pickAdapter(FuzzedDataProvider &in)
{
    // The second and third choices differ only in the high part, so code that compared low parts
    // alone would take one adapter for the other.
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return {0, 0};
    case 1:
        return {0xD2B4, 0};
    case 2:
        return {0xD2B4, -1};
    default:
        return {in.ConsumeIntegral<DWORD>(), in.ConsumeIntegral<LONG>()};
    }
}

std::int32_t pickStep(FuzzedDataProvider &in)
{
    // Half the steps fall in a small range that goes just past the -11..11 a set packet may carry;
    // the others are any 32-bit value. The three steps of a path are drawn separately, so the
    // minimum may well exceed the maximum.
    if (in.ConsumeBool())
        return in.ConsumeIntegralInRange<std::int32_t>(-13, 13);
    return in.ConsumeIntegral<std::int32_t>();
}

std::int32_t pickOutputTechnology(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
        return DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL;
    case 1:
        return DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI;
    default:
        return in.ConsumeIntegral<std::int32_t>();
    }
}

std::u16string pickFriendlyName(FuzzedDataProvider &in)
{
    // Up to 64 characters: 64 fill the field with no terminator.
    const std::size_t length =
        in.ConsumeBool() ? 64 : in.ConsumeIntegralInRange<std::size_t>(0, 64);
    std::u16string name;
    // Each unit is either a letter, running A to Z and starting again at the 27th, or any 16-bit
    // value, which may be a zero or half of a surrogate pair.
    for (std::size_t i = 0; i < length; ++i)
        name += in.ConsumeBool() ? u'A' + static_cast<char16_t>(i % 26)
                                 : in.ConsumeIntegral<char16_t>();
    return name;
}

sim::Gpu pickGpu(FuzzedDataProvider &in)
{
    sim::Gpu gpu;
    // Up to 80 bytes, more than the NVAPI_SHORT_STRING_MAX a name buffer holds, so names that must
    // be cut occur too.
    gpu.fullName = in.ConsumeRandomLengthString(80);
    gpu.coreCount = in.ConsumeIntegral<NvU32>();
    gpu.dedicatedVideoMemory = in.ConsumeIntegral<NvU32>();
    gpu.availableDedicatedVideoMemory = in.ConsumeIntegral<NvU32>();
    gpu.curAvailableDedicatedVideoMemory = in.ConsumeIntegral<NvU32>();
    // The figure is not held to 0..100. Braces evaluate their parts from left to right, so the
    // flag is always drawn before the number.
    gpu.utilization[0] = {in.ConsumeBool(), in.ConsumeIntegral<NvU32>()};
    gpu.handle = in.ConsumeBool() ? 0 : in.ConsumeIntegral<std::uint64_t>();
    return gpu;
}

sim::DisplayPath pickPath(FuzzedDataProvider &in)
{
    sim::DisplayPath path;
    path.adapter = pickAdapter(in);
    // Only four ids for up to six paths: five or more must repeat one. Together with the few
    // adapters, this makes shared sources and duplicate targets common.
    path.sourceId = in.ConsumeIntegralInRange<UINT32>(0, 3);
    path.targetId = in.ConsumeIntegralInRange<UINT32>(0, 3);
    path.outputTechnology = pickOutputTechnology(in);
    path.friendlyName = pickFriendlyName(in);
    // One path in eight refuses to give its name; the two scaling failures below have the same
    // odds and are drawn separately, so a path can be queried and still refuse a set.
    path.targetNameFails = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    path.scaling.minimumStep = pickStep(in);
    path.scaling.currentStep = pickStep(in);
    path.scaling.maximumStep = pickStep(in);
    path.scaling.queryFails = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    path.scaling.setFails = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    return path;
}

sim::Machine pickMachine(FuzzedDataProvider &in)
{
    // The order of the draws below is the input's format. Moving, adding or removing one changes
    // what every saved input means from that point on.
    sim::Machine machine = sim::emptyMachine();
    machine.nvidia.driverInstalled = in.ConsumeIntegralInRange<int>(0, 15) != 0;
    // Up to and beyond the 64 handles the enumeration writes.
    const std::size_t gpus = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(0, 3)
                                              : in.ConsumeIntegralInRange<std::size_t>(0, 66);
    for (std::size_t i = 0; i < gpus; ++i)
        machine.nvidia.gpus.push_back(pickGpu(in));
    // In one machine of four the driver's count is any 32-bit number, with no relation to the GPUs
    // listed. Otherwise it stays unset and the GpuCount check takes the size of the list.
    if (in.ConsumeIntegralInRange<int>(0, 3) == 0)
        machine.nvidia.reportedCount = in.ConsumeIntegral<NvU32>();

    // The edges are unrelated, so a rectangle may be inverted or lie far outside 16 bits, the
    // width in which rectMainDisplay reports it.
    machine.monitor.rect = {in.ConsumeIntegral<LONG>(), in.ConsumeIntegral<LONG>(),
                            in.ConsumeIntegral<LONG>(), in.ConsumeIntegral<LONG>()};
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:  // what a display shows before anyone adjusts it
        machine.monitor.ramp = zentor::platform::linearGammaRamp();
        break;
    case 1: {
        // One value for all entries of all three channels: a completely flat ramp.
        const WORD entry = in.ConsumeIntegral<WORD>();
        for (zentor::platform::GammaChannel &channel : machine.monitor.ramp)
            channel.fill(entry);
        break;
    }
    default: {
        // ConsumeBytes returns fewer bytes when the input runs short. Copying just what came then
        // changes the beginning of the ramp and leaves the rest as emptyMachine made it.
        const auto rampBytes = in.ConsumeBytes<std::uint8_t>(sizeof(sim::GammaRamp));
        std::copy(rampBytes.begin(), rampBytes.end(),
                  reinterpret_cast<std::uint8_t *>(machine.monitor.ramp.data()));
        break;
    }
    }

    const std::size_t paths = in.ConsumeIntegralInRange<std::size_t>(0, 6);
    for (std::size_t i = 0; i < paths; ++i)
        machine.paths.push_back(pickPath(in));
    // Three machines in four have no shortfall; the others draw one of 0 to 7, so even there it
    // can be 0.
    machine.queryShortfall = in.ConsumeIntegralInRange<UINT32>(0, 3) == 0
                                 ? in.ConsumeIntegralInRange<UINT32>(0, 7)
                                 : 0;
    return machine;
}

float pickFloat(FuzzedDataProvider &in)
{
    static constexpr float special[] = {
        1.0f, 2.0f, 0.5f, 0.0f, -0.0f, -1.0f, 1e-30f,
        std::numeric_limits<float>::denorm_min(),
        std::numeric_limits<float>::max(),
        std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::quiet_NaN(),
    };
    // Half the values come from the list, since random bits would seldom hit an exact zero, one or
    // infinity. The other half are any 32 bits, with NaNs of every form among them.
    if (in.ConsumeBool())
        return in.PickValueInArray(special);
    return std::bit_cast<float>(in.ConsumeIntegral<std::uint32_t>());
}

// ---- the checks ----

// The records the platform made since `first`, of one kind.
std::vector<const sim::CallRecord *> recordsSince(std::size_t first, Call call)
{
    std::vector<const sim::CallRecord *> found;
    const auto &all = sim::calls();
    // The caller passes the size of the log before its export call. If that was 7, records 7 and
    // up belong to the call, and earlier ones are not looked at.
    for (std::size_t i = first; i < all.size(); ++i)
        if (all[i].call == call)
            found.push_back(&all[i]);
    return found;
}

// Records keep a handle as a number, so handles are compared as integers. The GPU list does not
// change during an input, so a handle answered early still finds its GPU later; an unknown one
// gives null.
const sim::Gpu *gpuOfHandle(std::uint64_t handle)
{
    const auto &gpus = sim::machine().nvidia.gpus;
    for (std::size_t i = 0; i < gpus.size(); ++i)
        if (reinterpret_cast<std::uintptr_t>(sim::gpuHandle(i)) == handle)
            return &gpus[i];
    return nullptr;
}

// A per-GPU query: -1 unless the driver answered it, then its figure.
template <typename Figure>
void checkQuery(std::size_t first, Call call, std::int32_t result, Figure figure)
{
    const auto asked = recordsSince(first, call);
    require(asked.size() <= 1, "a query asks the driver at most once");
    // No record means that the module gave up before asking, for instance because no GPU has been
    // counted yet. That and a refusal by the driver must look the same to the caller.
    if (asked.empty() || asked[0]->result != NVAPI_OK) {
        require(result == -1, "a query the driver did not answer returns -1");
        return;
    }
    const sim::Gpu *gpu = gpuOfHandle(asked[0]->argument);
    require(gpu != nullptr, "a query is answered only for a known GPU");
    // The figure is unsigned and the export signed, so both sides must wrap alike: 4294967295
    // comes back as -1, just as a failure does. Only the driver's record tells the two apart.
    require(result == static_cast<std::int32_t>(figure(*gpu)), "a query returns the figure");
}

// Contexts the platform would not take back stay open, whatever the module
// does about them.
int refusedReleases()
{
    // Counts from the start of the log, not from the current operation, because a context that was
    // refused once stays open until the input ends. ReleaseDC returns 0 when it refuses.
    int refused = 0;
    for (const sim::CallRecord *release : recordsSince(0, Call::ReleaseDC))
        refused += release->result == 0;
    return refused;
}

bool isTablePercent(std::int32_t percent)
{
    // The twelve percentages are written out here, so a change to the module's steps needs the
    // same change in this list. Values between them, such as 275, are not accepted.
    static constexpr std::int32_t table[] = {100, 125, 150, 175, 200, 225,
                                             250, 300, 350, 400, 450, 500};
    return std::find(std::begin(table), std::end(table), percent) != std::end(table);
}

// Every packet offered to the display configuration since `first`.
void checkPackets(std::size_t first)
{
    for (const sim::CallRecord *set : recordsSince(first, Call::DisplayConfigSetDeviceInfo)) {
        // Comes before the reads below, since the step takes the last four bytes: 20 + 4 = 24.
        require(set->bytes.size() == 24, "a set packet is 24 bytes");
        std::int32_t type;
        std::int32_t step;
        std::memcpy(&type, set->bytes.data(), sizeof type);
        std::memcpy(&step, set->bytes.data() + 20, sizeof step);
        require(type == -4, "a set packet is of type -4");
        // A step is the distance between two entries of a table of twelve, numbered 0 to 11, so it
        // can't be further from zero than 11.
        require(step >= -11 && step <= 11, "a type -4 step lies within -11..11");
    }
    for (const sim::CallRecord *get : recordsSince(first, Call::DisplayConfigGetDeviceInfo)) {
        std::int32_t type;
        std::memcpy(&type, get->bytes.data(), sizeof type);
        // Size and type are checked as a pair. A type -3 packet has twelve bytes after the 20-byte
        // header, room for the minimum, current and maximum steps.
        require((type == -3 && get->bytes.size() == 32) ||
                    (type == DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME && get->bytes.size() == 420),
                "a device-info request is a type -3 or type 2 packet of its size");
    }
}

// Three out-parameters that an element reader must leave alone outside
// 0..255.
struct Element {
    // Three different patterns, so that writing a single channel is noticed. A reader storing
    // exactly these values would pass as having written nothing, so untouched() is asked only for
    // an index out of range.
    std::uint16_t red = 0xA5A5, green = 0x5A5A, blue = 0xC3C3;
    bool untouched() const { return red == 0xA5A5 && green == 0x5A5A && blue == 0xC3C3; }
};

// runOne draws a number from 0 to Last and casts it, so the values must run without gaps. A new
// operation needs a case there and must not lie beyond Last; placed in the middle, it shifts the
// meaning of saved inputs.
enum class Op : int {
    Initialize,
    GpuCount,
    GetHandle,
    FullNameByChar,
    CoreCount,
    DedicatedMemory,
    AvailableMemory,
    Utilization,
    InitGamma,
    AdjustGamma,
    CurrentElement,
    InitialElement,
    Rect,
    Grab,
    GetScaling,
    SetScaling,
    ArmFault,
    ChangeMachine,
    Last = ChangeMachine,
};

void changeMachine(FuzzedDataProvider &in)
{
    // Changes the live machine between two exports, so that what the module keeps from earlier
    // calls meets a platform that has moved on.
    sim::Machine &machine = sim::editMachine();
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        machine.nvidia.driverInstalled = !machine.nvidia.driverInstalled;
        break;
    case 1:
        // Without this test, size() - 1 on an empty list would wrap to a huge upper bound and the
        // index would fall outside the list.
        if (!machine.paths.empty()) {
            sim::Scaling &scaling =
                machine.paths[in.ConsumeIntegralInRange<std::size_t>(0, machine.paths.size() - 1)]
                    .scaling;
            scaling.minimumStep = pickStep(in);
            scaling.currentStep = pickStep(in);
            scaling.maximumStep = pickStep(in);
        }
        break;
    case 2:
        // Repeated additions can take the list beyond the six paths a machine starts with.
        machine.paths.push_back(pickPath(in));
        break;
    default:
        if (!machine.paths.empty())
            machine.paths.erase(machine.paths.begin());
        break;
    }
}

// What the exports that only read back must report, followed from what the
// platform answered: the name of the last selection, the captured and the
// computed ramp, the captured rectangle.
struct Model {
    // The first count above zero, which the module must repeat from then on. While this is 0, the
    // name must read as empty.
    std::int32_t gpuCount = 0;
    // Starts at 0 with no selection made, and changes only when a selection succeeds.
    std::int32_t selected = 0;
    NvAPI_ShortString name = {};
    sim::GammaRamp initialRamp{};
    sim::GammaRamp currentRamp{};
    // Never goes back to false during an input: a later failure to read the monitor does not undo
    // a capture.
    bool captured = false;
    RECT rect{};
};

bool succeeded(std::size_t first, Call call)
{
    const auto made = recordsSince(first, call);
    // The last record decides, so a call that failed and then worked on a retry counts as a
    // success. This suits only calls for which 0 means failure, not the driver's calls, where
    // NVAPI_OK is 0.
    return !made.empty() && made.back()->result != 0;
}

std::int16_t low16(LONG coordinate)
{
    // Keeps the low 16 bits and reads them as signed: 70000 becomes 4464, 40000 becomes -25536,
    // and -1 stays -1.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(coordinate));
}

void runOne(FuzzedDataProvider &in, const Exports &x)
{
    Model model;
    // Drawing the operation uses up at least one byte while there are any, so the loop ends.
    // Arguments drawn after the input runs out take the lowest value of their range.
    while (in.remaining_bytes() > 0) {
        // Taken before the operation, so that each check sees only the platform calls made by the
        // export it is testing.
        const std::size_t first = sim::calls().size();
        const auto op =
            static_cast<Op>(in.ConsumeIntegralInRange<int>(0, static_cast<int>(Op::Last)));
        switch (op) {
        case Op::Initialize: {
            const std::int32_t status = x.initialize();
            const auto asked = recordsSince(first, Call::NvInitialize);
            // Exactly one call each time: initialising again must ask the driver again and not
            // repeat an earlier status.
            require(asked.size() == 1 && asked[0]->result == status,
                    "initialisation passes the driver's status through");
            break;
        }
        case Op::GpuCount: {
            const std::int32_t count = x.gpuCount();
            require(count >= -1 && count <= NVAPI_MAX_PHYSICAL_GPUS,
                    "the count is -1 or at most 64");
            const auto asked = recordsSince(first, Call::NvEnumPhysicalGPUs);
            require(asked.size() <= 1, "a count enumerates once at most");
            if (!asked.empty() && asked[0]->result != NVAPI_OK)
                require(count == -1, "a failed enumeration returns -1");
            if (!asked.empty() && asked[0]->result == NVAPI_OK) {
                const sim::Nvidia &nvidia = sim::machine().nvidia;
                const NvU32 reported =
                    nvidia.reportedCount.value_or(static_cast<NvU32>(nvidia.gpus.size()));
                // The minimum is taken while the number is still unsigned. A reported 4294967295
                // thus becomes 64; cast first, it would be -1 and win the comparison.
                require(count == static_cast<std::int32_t>(std::min<NvU32>(
                                     reported, NVAPI_MAX_PHYSICAL_GPUS)),
                        "a count is the enumeration's, held to 64");
            }
            // Neither 0 nor -1 is remembered, so a count that found nothing may be followed by one
            // that succeeds.
            if (model.gpuCount == 0 && count > 0)
                model.gpuCount = count;
            require(model.gpuCount == 0 || count == model.gpuCount, "a count once found is kept");
            break;
        }
        case Op::GetHandle: {
            // The near range reaches just past both ends of the 64 possible handles; the other
            // half tries any index.
            const std::int32_t index = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-1, 65)
                                                        : in.ConsumeIntegral<std::int32_t>();
            const std::int32_t handle = x.getHandle(index);
            const auto asked = recordsSince(first, Call::NvGetFullName);
            require(asked.size() <= 10, "the name is asked at most 10 times");
            // The result alone doesn't settle it: a handle whose low 32 bits are all ones is
            // returned as -1 although the selection worked. So the driver's last answer is asked
            // as well.
            if (handle != -1 || (!asked.empty() && asked.back()->result == NVAPI_OK)) {
                require(!asked.empty() && asked.back()->result == NVAPI_OK,
                        "a selection succeeds only with a name");
                require(handle == static_cast<std::int32_t>(
                                      static_cast<std::uint32_t>(asked.back()->argument)),
                        "a selection returns the low 32 bits of the handle");
                // The driver writes the name and its terminator, nothing more.
                const sim::Gpu *gpu = gpuOfHandle(asked.back()->argument);
                require(gpu != nullptr, "a name is given only for a known GPU");
                const std::size_t length =
                    std::min<std::size_t>(gpu->fullName.size(), NVAPI_SHORT_STRING_MAX - 1);
                // What lies behind the terminator stays from the earlier name, since the model is
                // not cleared. After "abcdefgh" and then "xyz", positions 0 to 2 hold the new
                // name, 3 holds zero, and 4 to 7 still read "efgh".
                std::copy_n(gpu->fullName.begin(), length, model.name);
                model.name[length] = '\0';
                model.selected = index;
            } else {
                // Either the index was turned down without asking the driver, or every attempt was
                // used up. Stopping somewhere between would mean that retries were given up early.
                require(asked.empty() || asked.size() == 10, "a failed name is asked 10 times");
            }
            break;
        }
        case Op::FullNameByChar: {
            const std::int32_t position = in.ConsumeIntegral<std::int32_t>();
            const char c = x.fullNameByChar(position);
            // The range is tested first because the position then indexes the model's own name.
            // After that a name is expected only if the selected index lies below the count: with
            // nothing counted, 0 < 0 is false and the answer must be 0.
            if (position < 0 || position >= NVAPI_SHORT_STRING_MAX)
                require(c == 0, "a position outside the name reads 0");
            else if (model.selected < model.gpuCount)
                require(c == model.name[position], "the name reads back byte for byte");
            else
                require(c == 0, "before a count the name reads 0");
            require(recordsSince(first, Call::NvGetFullName).empty(),
                    "reading the name asks nothing");
            break;
        }
        case Op::CoreCount:
            // The export runs while the arguments are evaluated, so its driver call is already in
            // the log when checkQuery looks. The other three queries depend on this too.
            checkQuery(first, Call::NvGetGpuCoreCount, x.coreCount(),
                       [](const sim::Gpu &gpu) { return gpu.coreCount; });
            break;
        case Op::DedicatedMemory:
            checkQuery(first, Call::NvGetMemoryInfo, x.dedicatedMemory(),
                       [](const sim::Gpu &gpu) { return gpu.dedicatedVideoMemory; });
            break;
        case Op::AvailableMemory:
            // The machine also holds a current available figure, drawn separately, so returning
            // that one in place of this would show up.
            checkQuery(first, Call::NvGetMemoryInfo, x.availableMemory(),
                       [](const sim::Gpu &gpu) { return gpu.availableDedicatedVideoMemory; });
            break;
        case Op::Utilization:
            // Only the first utilization entry counts, and its percentage is expected whatever the
            // flag drawn with it in pickGpu says.
            checkQuery(first, Call::NvGetDynamicPstatesInfoEx, x.utilization(),
                       [](const sim::Gpu &gpu) { return gpu.utilization[0].percentage; });
            break;
        case Op::InitGamma:
            x.initGamma();
            // One context for the module, plus one for each release the platform refused, since
            // those stay open through no doing of the module.
            require(sim::openDeviceContexts() <= 1 + refusedReleases(),
                    "the module holds one device context");
            // The rectangle follows every successful description, even after the capture. The
            // capture itself also needs a device context, but just once: later calls need not
            // obtain another.
            if (succeeded(first, Call::GetMonitorInfoW)) {
                model.rect = sim::machine().monitor.rect;
                model.captured = model.captured || succeeded(first, Call::GetDC);
            }
            // A failed read leaves the earlier ramp in place, which is then what
            // initialGAMMAelement must go on reporting.
            if (succeeded(first, Call::GetDeviceGammaRamp))
                model.initialRamp = sim::machine().monitor.ramp;
            break;
        case Op::AdjustGamma: {
            // Drawn into variables first because the order in which function arguments are
            // evaluated is not fixed. With just one draw left inside the call, the same input
            // gives the same four numbers under any compiler.
            const float red = pickFloat(in), green = pickFloat(in), blue = pickFloat(in);
            x.adjustGamma(red, green, blue, pickFloat(in));
            const auto offered = recordsSince(first, Call::SetDeviceGammaRamp);
            require(!offered.empty() && offered.size() <= 10,
                    "a ramp is offered once at least and 10 times at most");
            require(offered[0]->bytes.size() == sizeof(sim::GammaRamp),
                    "a whole ramp is offered");
            // The ramp is taken from what was offered, not computed again here, and it counts as
            // current even if the platform refused it every time.
            std::memcpy(model.currentRamp.data(), offered[0]->bytes.data(),
                        sizeof(sim::GammaRamp));
            for (const sim::CallRecord *again : offered)
                require(again->bytes == offered[0]->bytes, "every offer is the same ramp");
            break;
        }
        case Op::CurrentElement:
        case Op::InitialElement: {
            const std::int32_t index = in.ConsumeBool()
                                           ? in.ConsumeIntegralInRange<std::int32_t>(-2, 257)
                                           : in.ConsumeIntegral<std::int32_t>();
            Element element;
            (op == Op::CurrentElement ? x.currentElement : x.initialElement)(
                index, &element.red, &element.green, &element.blue);
            // Leaves the switch before the ramp is indexed, but the packets are still checked at
            // the end of the round.
            if (index < 0 || index > 255) {
                require(element.untouched(), "an index outside 0..255 writes nothing");
                break;
            }
            const sim::GammaRamp &ramp =
                op == Op::CurrentElement ? model.currentRamp : model.initialRamp;
            const auto entry = static_cast<std::size_t>(index);
            // Channel 0 is red, 1 green and 2 blue, so a reader that mixes up channels or ramps
            // fails wherever the entries differ.
            require(element.red == ramp[0][entry] && element.green == ramp[1][entry] &&
                        element.blue == ramp[2][entry],
                    "an element reads back its ramp's entries");
            break;
        }
        case Op::Rect: {
            // Five different fillings, so that an edge written by mistake stands out. The count
            // has its own because, unlike the edges, it must be written even when nothing is
            // captured.
            std::int16_t edges[4] = {0x1111, 0x2222, 0x3333, 0x4444};
            std::int16_t count = 0x5555;
            const bool captured = x.rect(&edges[0], &edges[1], &edges[2], &edges[3], &count);
            require(captured == model.captured, "captured once a description and a context came");
            require(count == (captured ? 1 : 0), "the monitor count is 1 once captured, else 0");
            if (!captured)
                require(edges[0] == 0x1111 && edges[1] == 0x2222 && edges[2] == 0x3333 &&
                            edges[3] == 0x4444,
                        "an uncaptured monitor writes no edge");
            else
                require(edges[0] == low16(model.rect.right) && edges[1] == low16(model.rect.top) &&
                            edges[2] == low16(model.rect.left) &&
                            edges[3] == low16(model.rect.bottom),
                        "the edges are the last description's, right first");
            break;
        }
        case Op::Grab: {
            const std::int32_t percent = x.grab();
            // Failure may be reported here as -1. GetScaling below has no such way out and must
            // give a table percentage even when the platform answers nothing.
            require(percent == -1 || isTablePercent(percent),
                    "grabMainScreen returns a table percentage or -1");
            break;
        }
        case Op::GetScaling:
            require(isTablePercent(x.getScaling()),
                    "getMainScreenScaling returns a table percentage");
            break;
        case Op::SetScaling: {
            // The near range spans the table from below 100 to just above 500, so requests hit
            // entries, gaps between them and values beyond both ends.
            const std::uint32_t request = in.ConsumeBool()
                                              ? in.ConsumeIntegralInRange<std::uint32_t>(0, 525)
                                              : in.ConsumeIntegral<std::uint32_t>();
            const bool accepted = x.setScaling(request);
            const auto sent = recordsSince(first, Call::DisplayConfigSetDeviceInfo);
            require(sent.size() <= 1, "one set packet at most");
            if (!sent.empty())
                require(accepted == (sent[0]->result == ERROR_SUCCESS),
                        "a set succeeds exactly when the platform accepts it");
            // The set's own scaling query is its last type -3 request.
            const sim::CallRecord *query = nullptr;
            // The four bytes FD FF FF FF are -3 in little-endian order. Each match replaces the
            // one before, so requests made earlier in the same call, while looking for the
            // display, do not count.
            for (const sim::CallRecord *asked : recordsSince(first, Call::DisplayConfigGetDeviceInfo))
                if (asked->bytes.size() >= 4 && asked->bytes[0] == 0xFD && asked->bytes[1] == 0xFF &&
                    asked->bytes[2] == 0xFF && asked->bytes[3] == 0xFF)
                    query = asked;
            require(query != nullptr, "a set reads the scaling in force");
            // Without the scaling in force there is no base from which to work out a step, so a
            // set must stop here and not send a guess.
            if (query != nullptr && query->result != ERROR_SUCCESS)
                require(!accepted && sent.empty(),
                        "a set whose scaling can't be read is refused and sends nothing");
            break;
        }
        case Op::ArmFault:
            // Nothing fails yet: the fault waits for an export to make the chosen platform call,
            // so its effect shows in a later round.
            sim::fail(static_cast<Call>(in.ConsumeIntegralInRange<int>(0, sim::callKinds - 1)),
                      in.ConsumeIntegralInRange<int>(sim::always, 12),
                      in.ConsumeBool() ? 0 : in.ConsumeIntegral<std::int32_t>());
            break;
        case Op::ChangeMachine:
            changeMachine(in);
            break;
        }
        // Runs after every operation, whichever it was, because exports other than the setter may
        // send device-info requests as well.
        checkPackets(first);
    }
}

}  // namespace

// Set by LLVMFuzzerInitialize, which libFuzzer calls before the first input; the code below uses
// it without testing for null.
Module *module = nullptr;

// A reset that missed a module variable would let one input's state leak
// into the next: check that one of each family is back at zero.
void checkReset()
{
    sim::load(sim::defaultMachine());
    const Exports &x = module->exports();
    std::int16_t edge = 0, count = 0;
    // Brings the module into a state worth forgetting. If no GPU were counted here, the -1
    // expected after the reset would prove nothing.
    require(x.initialize() == NVAPI_OK && x.gpuCount() == 1, "the default machine has a GPU");
    x.initGamma();
    // All four edges go to one variable, since only the result and the count matter here.
    require(x.rect(&edge, &edge, &edge, &edge, &count), "the default monitor is captured");
    module->reset();
    // The machine is unchanged and would still answer, so the false can come only from the
    // module's own state. && makes sure count is read after the call has written it.
    require(!x.rect(&edge, &edge, &edge, &edge, &count) && count == 0,
            "a reset forgets the captured monitor");
    require(x.coreCount() == -1, "a reset forgets the GPU count");
    sim::reclaimProcessResources();
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    module = new Module;  // for the whole run
    // Run once before any input: if the reset misses something, the whole run stops here and does
    // not report failures that can't be repeated from a single input.
    checkReset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    // The machine takes the first bytes and runOne the rest. Both the simulation and the module
    // must be fresh before the first export runs, or a result would depend on the inputs before
    // it.
    sim::load(pickMachine(in));
    module->reset();
    // Callers of a C interface can't be expected to handle C++ exceptions, so anything thrown out
    // of an export counts as a failure. The catch also covers exceptions from the checks and draws
    // inside runOne.
    try {
        runOne(in, module->exports());
    } catch (...) {
        broken("an exception left an export");
    }
    // What the module keeps when it is unloaded now: one handle array, one
    // device context.
    require(sim::liveHeapBlocks() <= 1, "one heap block at most per loaded module");
    require(sim::openDeviceContexts() <= 1 + refusedReleases(),
            "one device context at most per loaded module");
    // Has to follow the two checks above, which count what is still held. It also keeps this
    // input's leftovers out of the next one's counts.
    sim::reclaimProcessResources();
    return 0;
}
