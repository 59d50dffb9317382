// The Windows names for the builds without the system headers (every
// backend but windows): only what the families use, declared with the platform's byte
// layouts (wide characters are 16-bit here too). The backend defines them:
// platform/linux/ inside the module, the simulated machine outside it.
// Included through platform/seam.h only, which holds the contract.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

#define WINAPI

using BOOL = std::int32_t;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = std::uint32_t;
using UINT16 = std::uint16_t;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using INT32 = std::int32_t;
using SIZE_T = std::size_t;
using WCHAR = char16_t;
using LPVOID = void *;

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;

// These structs stay incomplete: they only make HWND, HDC and HMONITOR distinct pointer types, so
// passing one for another doesn't compile. HANDLE is a plain void pointer and takes any of them.
struct HWND__;
using HWND = HWND__ *;
struct HDC__;
using HDC = HDC__ *;
struct HMONITOR__;
using HMONITOR = HMONITOR__ *;
using HANDLE = void *;

// Results of the display configuration calls: zero is success here, the reverse of the BOOL
// functions, where zero is failure.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_GEN_FAILURE = 31;
inline constexpr LONG ERROR_NOT_SUPPORTED = 50;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;

// ---- memory (kernel32) ----

HANDLE WINAPI GetProcessHeap();
LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);

// ---- monitors and device contexts (user32) ----

struct RECT {
    // Right and bottom lie just outside the rectangle: left 1920 and right 3840 make a width of
    // 1920. Coordinates can be negative for a monitor left of or above the primary one.
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct POINTL {
    LONG x;
    LONG y;
};

inline constexpr int CCHDEVICENAME = 32;
inline constexpr DWORD MONITOR_DEFAULTTONULL = 0;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr DWORD MONITORINFOF_PRIMARY = 1;

struct MONITORINFO {
    // Set by the caller before the call: it tells GetMonitorInfoW whether the short or the long
    // structure was passed.
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
};
using LPMONITORINFO = MONITORINFO *;

// The base comes first, so a pointer to this passes as LPMONITORINFO, with cbSize telling that
// szDevice follows.
struct MONITORINFOEXW : MONITORINFO {
    WCHAR szDevice[CCHDEVICENAME];
};

// 4 + 16 + 16 + 4 = 40 bytes, then 32 units of 2 bytes make 104. A 4-byte character type would
// give 168.
static_assert(sizeof(MONITORINFO) == 40);
static_assert(sizeof(MONITORINFOEXW) == 104);

HMONITOR WINAPI MonitorFromWindow(HWND window, DWORD flags);
// cbSize must be sizeof(MONITORINFO) or sizeof(MONITORINFOEXW).
BOOL WINAPI GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info);
// With no window: a context for the whole screen; null on failure.
HDC WINAPI GetDC(HWND window);
// Takes the same window that was given to GetDC, null included.
int WINAPI ReleaseDC(HWND window, HDC dc);

// ---- gamma ramps (gdi32): three arrays of 256 WORDs, red, green, blue ----
// SetDeviceGammaRamp refuses (FALSE, the screen unchanged) a ramp with an
// all-zero channel; Wine also refuses a channel whose first entry is not
// below its last.

BOOL WINAPI GetDeviceGammaRamp(HDC dc, LPVOID ramp);
// The untyped pointer hides the size: the ramp must span 3 * 256 * 2 = 1536 bytes.
BOOL WINAPI SetDeviceGammaRamp(HDC dc, LPVOID ramp);

// ---- display configuration (user32) ----

struct LUID {
    DWORD LowPart;
    LONG HighPart;
};

inline constexpr UINT32 QDC_ALL_PATHS = 0x00000001;
inline constexpr UINT32 QDC_ONLY_ACTIVE_PATHS = 0x00000002;
// A bit of DISPLAYCONFIG_PATH_INFO's flags. QDC_ALL_PATHS returns inactive paths too, so test it
// there.
inline constexpr UINT32 DISPLAYCONFIG_PATH_ACTIVE = 0x00000001;

// A fraction keeps rates exact: 60000/1001 is about 59.94 Hz. Check for a zero denominator before
// dividing.
struct DISPLAYCONFIG_RATIONAL {
    UINT32 Numerator;
    UINT32 Denominator;
};

struct DISPLAYCONFIG_2DREGION {
    UINT32 cx;
    UINT32 cy;
};

enum DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY : std::int32_t {
    DISPLAYCONFIG_OUTPUT_TECHNOLOGY_OTHER = -1,
    DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HD15 = 0,
    DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DVI = 4,
    DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI = 5,
    DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EXTERNAL = 10,
    DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EMBEDDED = 11,
    // The cast is needed: the unsigned constant doesn't fit the signed underlying type, and an
    // enumerator can't narrow implicitly.
    DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL = static_cast<std::int32_t>(0x80000000u),
};

enum DISPLAYCONFIG_ROTATION : std::uint32_t {
    DISPLAYCONFIG_ROTATION_IDENTITY = 1,
};

enum DISPLAYCONFIG_SCALING : std::uint32_t {
    DISPLAYCONFIG_SCALING_IDENTITY = 1,
};

enum DISPLAYCONFIG_SCANLINE_ORDERING : std::uint32_t {
    DISPLAYCONFIG_SCANLINE_ORDERING_UNSPECIFIED = 0,
    DISPLAYCONFIG_SCANLINE_ORDERING_PROGRESSIVE = 1,
};

enum DISPLAYCONFIG_PIXELFORMAT : std::uint32_t {
    DISPLAYCONFIG_PIXELFORMAT_32BPP = 4,
};

enum DISPLAYCONFIG_MODE_INFO_TYPE : std::uint32_t {
    DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE = 1,
    DISPLAYCONFIG_MODE_INFO_TYPE_TARGET = 2,
};

struct DISPLAYCONFIG_PATH_SOURCE_INFO {
    LUID adapterId;
    UINT32 id;
    // An index into the mode array of the same query, not an id. It is 0xFFFFFFFF when the path
    // has no mode, so check it before indexing.
    UINT32 modeInfoIdx;
    UINT32 statusFlags;
};

struct DISPLAYCONFIG_PATH_TARGET_INFO {
    LUID adapterId;
    UINT32 id;
    UINT32 modeInfoIdx;
    DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY outputTechnology;
    DISPLAYCONFIG_ROTATION rotation;
    DISPLAYCONFIG_SCALING scaling;
    DISPLAYCONFIG_RATIONAL refreshRate;
    DISPLAYCONFIG_SCANLINE_ORDERING scanLineOrdering;
    BOOL targetAvailable;
    UINT32 statusFlags;
};

struct DISPLAYCONFIG_PATH_INFO {
    DISPLAYCONFIG_PATH_SOURCE_INFO sourceInfo;
    DISPLAYCONFIG_PATH_TARGET_INFO targetInfo;
    UINT32 flags;
};

struct DISPLAYCONFIG_VIDEO_SIGNAL_INFO {
    // Pixels a second, blanking included: 148500000 / (2200 * 1125) gives 60 Hz, with totalSize as
    // the divisor and not activeSize.
    UINT64 pixelRate;
    DISPLAYCONFIG_RATIONAL hSyncFreq;
    DISPLAYCONFIG_RATIONAL vSyncFreq;
    DISPLAYCONFIG_2DREGION activeSize;
    DISPLAYCONFIG_2DREGION totalSize;
    UINT32 videoStandard;
    DISPLAYCONFIG_SCANLINE_ORDERING scanLineOrdering;
};

struct DISPLAYCONFIG_TARGET_MODE {
    DISPLAYCONFIG_VIDEO_SIGNAL_INFO targetVideoSignalInfo;
};

struct DISPLAYCONFIG_SOURCE_MODE {
    UINT32 width;
    UINT32 height;
    DISPLAYCONFIG_PIXELFORMAT pixelFormat;
    POINTL position;
};

struct DISPLAYCONFIG_MODE_INFO {
    DISPLAYCONFIG_MODE_INFO_TYPE infoType;
    UINT32 id;
    LUID adapterId;
    // infoType says which member is valid. The target mode, 48 bytes, sets the union's size, so an
    // entry takes 16 + 48 = 64 bytes whichever it holds.
    union {
        DISPLAYCONFIG_TARGET_MODE targetMode;
        DISPLAYCONFIG_SOURCE_MODE sourceMode;
    };
};

enum DISPLAYCONFIG_TOPOLOGY_ID : std::uint32_t {
    DISPLAYCONFIG_TOPOLOGY_INTERNAL = 1,
    DISPLAYCONFIG_TOPOLOGY_EXTEND = 4,
};

enum DISPLAYCONFIG_DEVICE_INFO_TYPE : std::uint32_t {
    DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME = 1,
    DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME = 2,
};

// The first member of a request packet. The caller fills all of it: size covers the whole packet,
// not this header, and id is a source's or a target's according to type. Ids are unique only
// within an adapter.
struct DISPLAYCONFIG_DEVICE_INFO_HEADER {
    DISPLAYCONFIG_DEVICE_INFO_TYPE type;
    UINT32 size;
    LUID adapterId;
    UINT32 id;
};

struct DISPLAYCONFIG_TARGET_DEVICE_NAME_FLAGS {
    UINT32 value;
};

struct DISPLAYCONFIG_TARGET_DEVICE_NAME {
    DISPLAYCONFIG_DEVICE_INFO_HEADER header;
    DISPLAYCONFIG_TARGET_DEVICE_NAME_FLAGS flags;
    DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY outputTechnology;
    UINT16 edidManufactureId;
    UINT16 edidProductCodeId;
    UINT32 connectorInstance;
    WCHAR monitorFriendlyDeviceName[64];
    WCHAR monitorDevicePath[128];
};

// The counts are for the same flags and can be outdated by the time of the query, if the displays
// change in between.
LONG WINAPI GetDisplayConfigBufferSizes(UINT32 flags, UINT32 *numPathArrayElements,
                                        UINT32 *numModeInfoArrayElements);
// Both counts go in as array capacities and come back as the entries written. Arrays that are too
// small give ERROR_INSUFFICIENT_BUFFER: ask for the sizes again. The topology pointer must be null
// with either QDC flag declared here.
LONG WINAPI QueryDisplayConfig(UINT32 flags, UINT32 *numPathArrayElements,
                               DISPLAYCONFIG_PATH_INFO *pathArray,
                               UINT32 *numModeInfoArrayElements,
                               DISPLAYCONFIG_MODE_INFO *modeInfoArray,
                               DISPLAYCONFIG_TOPOLOGY_ID *currentTopologyId);
// Pass the address of the packet's header: the answer is written past it, into the rest of the
// packet.
LONG WINAPI DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER *requestPacket);

}  // extern "C"
