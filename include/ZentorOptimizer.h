/*
 * ZentorOptimizer: read and tune the display side of a Windows machine.
 *
 * Sixteen plain C functions in three independent families:
 *   - GPU information over the NVIDIA driver interface (ZentorNV_*);
 *   - gamma ramp of the primary monitor (*GAMMA*, rectMainDisplay);
 *   - scaling percentage of the built-in display (*MainScreen*).
 *
 * Conventions shared by every function:
 *   - Pointers are never tested for null: each must point at a variable
 *     the caller owns; the function fills it.
 *   - -1 means "no value available"; yes/no results are one byte (bool).
 *   - No function raises an exception, shows a dialog or keeps an error
 *     code for later. A family's functions take turns: called from several
 *     threads at once, each waits for the one running (the families don't
 *     wait for one another). No thread the library starts outlives the
 *     call that started it.
 *   - Every family starts from a zero state when the library is loaded and
 *     becomes usable through its first function. Unloading releases and
 *     restores nothing: an applied gamma ramp and a set scaling stay in
 *     force.
 *
 * Only the scaling family writes text, diagnostic lines, to the process's
 * standard output: to its handle (file descriptor 1 on Linux) before the
 * function returns, past the C run time's stdout and whatever mode or
 * buffer the host gave that, so nothing is left waiting for a flush.
 */
#ifndef ZENTOR_OPTIMIZER_H
#define ZENTOR_OPTIMIZER_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#  if defined(ZENTOR_BUILDING_LIBRARY)
/* The module-definition file decides what the DLL exports. */
#    define ZENTOR_API
#  else
#    define ZENTOR_API __declspec(dllimport)
#  endif
#else
#  define ZENTOR_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- GPU information ---------------------------------------------------
 * Call order: ZentorNV_Initialize, then ZentorNV_GPUCount, then optionally
 * ZentorNV_GPUxGetHandle to select a GPU other than GPU 0 (and to fetch its
 * name); then the ZentorNV_GPUx* queries, any number of times. */

/* Initialises the NVIDIA driver interface. Returns its status unchanged:
 * 0 on success, a negative status otherwise (-2: no NVIDIA driver library). */
ZENTOR_API int32_t ZentorNV_Initialize(void);

/* Number of physical NVIDIA GPUs, or -1 when they can't be enumerated.
 * The first non-zero count is kept for the life of the module; while the
 * count is 0 each call enumerates again. */
ZENTOR_API int32_t ZentorNV_GPUCount(void);

/* Selects GPU `index` (0 to count - 1) and fetches its full name. Returns
 * the low 32 bits of its driver handle (only an identifier), or -1 when the
 * index is out of range or the name can't be read; the selection is then
 * unchanged. */
ZENTOR_API int32_t ZentorNV_GPUxGetHandle(int32_t index);

/* Byte `position` (0 to 63) of the selected GPU's full name, as fetched by
 * the last successful ZentorNV_GPUxGetHandle; read positions 0, 1, 2, ...
 * up to the terminating zero. Returns 0 before any selection, before a
 * count, and for a position outside 0 to 63. */
ZENTOR_API char ZentorNV_GPUxFullNameByChar(int32_t position);

/* Core count of the selected GPU, or -1. */
ZENTOR_API int32_t ZentorNV_GPUxCoreCount(void);

/* Dedicated video memory of the selected GPU in kilobytes, or -1. */
ZENTOR_API int32_t ZentorNV_GPUxDedicatedVideoMemory(void);

/* Available dedicated video memory of the selected GPU in kilobytes, or -1. */
ZENTOR_API int32_t ZentorNV_GPUxAvailableDedicatedVideoMemory(void);

/* Graphics-engine utilisation of the selected GPU in percent, or -1. */
ZENTOR_API int32_t ZentorNV_GPUxUtilization(void);

/* ---- Gamma control of the primary monitor -------------------------------
 * Call order: initMainGAMMARAMP first (again whenever wanted); then
 * adjustMainGAMMARAMP, the element readers and rectMainDisplay in any order.
 * Whether the monitor was captured is told by rectMainDisplay's result. */

/* Captures the primary monitor's rectangle, a screen device context and the
 * gamma ramp in force now (the context of an earlier call is released).
 * Reports nothing. */
ZENTOR_API void initMainGAMMARAMP(void);

/* Builds a ramp from the captured one: each channel raised to 1 / its gamma
 * after scaling by `brightness` (0 to 1), and offers it to the display (up
 * to ten attempts). Adjustments never build on one another:
 * adjustMainGAMMARAMP(1, 1, 1, 1) puts the captured ramp back. Entries that
 * other settings would push outside 0 to 65535 are held at those limits. */
ZENTOR_API void adjustMainGAMMARAMP(float redGamma, float greenGamma,
                                    float blueGamma, float brightness);

/* Entry `index` (0 to 255) of each channel of the ramp last computed by
 * adjustMainGAMMARAMP (all zero before the first). An index outside 0 to
 * 255 leaves the three variables untouched. */
ZENTOR_API void currentGAMMAelement(int32_t index, uint16_t *red,
                                    uint16_t *green, uint16_t *blue);

/* As currentGAMMAelement, reading the ramp captured by initMainGAMMARAMP. */
ZENTOR_API void initialGAMMAelement(int32_t index, uint16_t *red,
                                    uint16_t *green, uint16_t *blue);

/* Stores the monitor count (0 or 1) into *count, always; then, only when
 * the monitor was captured, the low 16 bits of the primary monitor's right,
 * top, left and bottom edges, in that order (note: right comes first).
 * Returns whether the monitor was captured. */
ZENTOR_API bool rectMainDisplay(int16_t *right, int16_t *top, int16_t *left,
                                int16_t *bottom, int16_t *count);

/* ---- Scaling of the built-in display -------------------------------------
 * Call order: grabMainScreen first (again to find the display afresh); then
 * getMainScreenScaling and setMainScreenScaling any number of times, on the
 * display the last successful grabMainScreen found. Percentages are one of
 * 100, 125, 150, 175, 200, 225, 250, 300, 350, 400, 450, 500. */

/* Finds the built-in display among the active display paths, remembers it
 * and returns its scaling percentage; -1 when there is none (the display
 * remembered before is kept). */
ZENTOR_API int32_t grabMainScreen(void);

/* Reads the remembered display's scaling percentage afresh; 100 when the
 * platform refuses the query. */
ZENTOR_API int32_t getMainScreenScaling(void);

/* Sets the remembered display's scaling. A request below 100 is raised to
 * 100 and one above the display's maximum lowered to it; a percentage that
 * is not one of the list above is refused. Returns true when the scaling
 * was already in force or the platform accepted it; false, with nothing
 * sent, when the display's scaling can't be read (also before any
 * grabMainScreen). Prints one diagnostic line naming the request and the
 * display. */
ZENTOR_API bool setMainScreenScaling(uint32_t percent);

#ifdef __cplusplus
}
#endif

#endif /* ZENTOR_OPTIMIZER_H */
