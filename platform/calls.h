// Every platform call the families make, once: its signature, what it
// answers when it fails, and its contract in a line. Every backend answers
// these (the Windows one through the system DLLs) and nothing more; the
// simulated machine's calls, their names and the fault table follow this
// list, and each backend's completeness check (platform/backend_check.cpp)
// takes every call's address through it, so that a backend missing one is
// a build that fails.
//
//   CALL(enumerator, name, function, result, convention, parameters, failure, contract)
//     a call the platform may fail: the simulated machine counts it and
//     fails it on demand, under `enumerator` (sim::Call) and the platform's
//     `name`. Its place in the list is fixed (the fuzz seeds pick the call
//     they fail by it): a new call goes at the end.
//   GIVEN(function, result, convention, parameters, failure, contract)
//     a call no fault is armed on: what it answers is the machine itself
//     (there is one process heap; a machine has a driver or has none).
//
// `failure` is the one value (or, for a call that returns a status, the
// usual status) that a failed call answers. The NVAPI operations are the
// module's own (platform/nvapi.cpp), served by the driver the backend's
// loadNvapiDriver hands out; the others are the backend's definitions.
#pragma once

#include "platform/nvapi.h"
#include "platform/seam.h"

#define ZENTOR_PLATFORM_CALLS(CALL, GIVEN)                                                      \
    CALL(HeapAlloc, "HeapAlloc", HeapAlloc, LPVOID, WINAPI,                                    \
         (HANDLE heap, DWORD flags, SIZE_T bytes), nullptr,                                    \
         "a block of the process heap; null when it can't allocate")                           \
    CALL(NvInitialize, "NvAPI_Initialize", NvAPI_Initialize, NvAPI_Status, , (), NVAPI_ERROR,   \
         "the driver's initialisation's status; NVAPI_LIBRARY_NOT_FOUND without a driver")     \
    CALL(NvEnumPhysicalGPUs, "NvAPI_EnumPhysicalGPUs", NvAPI_EnumPhysicalGPUs, NvAPI_Status, ,  \
         (NvPhysicalGpuHandle handles[NVAPI_MAX_PHYSICAL_GPUS], NvU32 * count), NVAPI_ERROR,    \
         "at most NVAPI_MAX_PHYSICAL_GPUS handles and their number")                           \
    CALL(NvGetFullName, "NvAPI_GPU_GetFullName", NvAPI_GPU_GetFullName, NvAPI_Status, ,         \
         (NvPhysicalGpuHandle gpu, NvAPI_ShortString name), NVAPI_ERROR,                       \
         "the GPU's name, zero-terminated within the 64 bytes")                                \
    CALL(NvGetGpuCoreCount, "NvAPI_GPU_GetGpuCoreCount", NvAPI_GPU_GetGpuCoreCount,             \
         NvAPI_Status, , (NvPhysicalGpuHandle gpu, NvU32 * count), NVAPI_ERROR,                \
         "the GPU's number of cores")                                                          \
    CALL(NvGetMemoryInfo, "NvAPI_GPU_GetMemoryInfo", NvAPI_GPU_GetMemoryInfo, NvAPI_Status, ,   \
         (NvPhysicalGpuHandle gpu, NV_DISPLAY_DRIVER_MEMORY_INFO_V3 * info), NVAPI_ERROR,      \
         "the GPU's memory in kilobytes; the record's version set by the caller")             \
    CALL(NvGetDynamicPstatesInfoEx, "NvAPI_GPU_GetDynamicPstatesInfoEx",                        \
         NvAPI_GPU_GetDynamicPstatesInfoEx, NvAPI_Status, ,                                    \
         (NvPhysicalGpuHandle gpu, NV_GPU_DYNAMIC_PSTATES_INFO_EX * info), NVAPI_ERROR,        \
         "the GPU's utilisations; the record's version set by the caller")                    \
    CALL(MonitorFromWindow, "MonitorFromWindow", MonitorFromWindow, HMONITOR, WINAPI,           \
         (HWND window, DWORD flags), nullptr,                                                  \
         "with no window and MONITOR_DEFAULTTOPRIMARY, the primary monitor; null without one") \
    CALL(GetMonitorInfoW, "GetMonitorInfoW", GetMonitorInfoW, BOOL, WINAPI,                     \
         (HMONITOR monitor, LPMONITORINFO info), FALSE,                                        \
         "the monitor's rectangles; cbSize sizeof(MONITORINFO) or sizeof(MONITORINFOEXW)")     \
    CALL(GetDC, "GetDC", GetDC, HDC, WINAPI, (HWND window), nullptr,                            \
         "with no window, a device context for the whole screen")                              \
    CALL(ReleaseDC, "ReleaseDC", ReleaseDC, int, WINAPI, (HWND window, HDC dc), 0,              \
         "gives a device context back; 0 when it wasn't one")                                  \
    CALL(GetDeviceGammaRamp, "GetDeviceGammaRamp", GetDeviceGammaRamp, BOOL, WINAPI,            \
         (HDC dc, LPVOID ramp), FALSE,                                                         \
         "the screen's ramp: three arrays of 256 WORDs, red, green, blue")                     \
    CALL(SetDeviceGammaRamp, "SetDeviceGammaRamp", SetDeviceGammaRamp, BOOL, WINAPI,            \
         (HDC dc, LPVOID ramp), FALSE,                                                         \
         "sets the screen's ramp; refuses one with an all-zero channel, the screen unchanged") \
    CALL(GetDisplayConfigBufferSizes, "GetDisplayConfigBufferSizes",                            \
         GetDisplayConfigBufferSizes, LONG, WINAPI,                                            \
         (UINT32 flags, UINT32 * numPathArrayElements, UINT32 * numModeInfoArrayElements),     \
         ERROR_GEN_FAILURE, "the number of paths and modes QueryDisplayConfig will write")     \
    CALL(QueryDisplayConfig, "QueryDisplayConfig", QueryDisplayConfig, LONG, WINAPI,            \
         (UINT32 flags, UINT32 * numPathArrayElements, DISPLAYCONFIG_PATH_INFO * pathArray,    \
          UINT32 * numModeInfoArrayElements, DISPLAYCONFIG_MODE_INFO * modeInfoArray,          \
          DISPLAYCONFIG_TOPOLOGY_ID * currentTopologyId),                                      \
         ERROR_GEN_FAILURE, "the paths and modes; ERROR_INSUFFICIENT_BUFFER when they grew")   \
    CALL(DisplayConfigGetDeviceInfo, "DisplayConfigGetDeviceInfo", DisplayConfigGetDeviceInfo,  \
         LONG, WINAPI, (DISPLAYCONFIG_DEVICE_INFO_HEADER * requestPacket), ERROR_GEN_FAILURE,  \
         "a target's name, or the scaling query packet (seam.h)")                              \
    CALL(DisplayConfigSetDeviceInfo, "DisplayConfigSetDeviceInfo",                              \
         zentor::platform::displayConfigSetDeviceInfo, LONG, ,                                 \
         (DISPLAYCONFIG_DEVICE_INFO_HEADER * setPacket), ERROR_GEN_FAILURE,                    \
         "the scaling set packet (seam.h); ERROR_NOT_SUPPORTED where the call is absent")      \
    GIVEN(GetProcessHeap, HANDLE, WINAPI, (), nullptr, "the process heap, for HeapAlloc")       \
    GIVEN(zentor::platform::loadNvapiDriver, NvAPI_QueryInterface_t, , (), nullptr,             \
          "the driver's query function, its library loaded; null without a driver")

// A list's visitor that makes nothing of an entry.
#define ZENTOR_PLATFORM_CALL_IGNORED(...)
