/* The simulated machine's controls for tests written in other languages:
 * plain C, so that a binding's test reaches them through its own foreign
 * function interface. C++ tests use machine.h, which has them all.
 *
 * A test loads these from the very file the module under test links (the
 * simulated machine's library beside it): a second copy of the library
 * would be a second machine, which the module never sees. */
#ifndef ZENTOR_SIM_CONTROL_H
#define ZENTOR_SIM_CONTROL_H

#if defined(__GNUC__)
#define ZENTOR_SIM_CONTROL_API __attribute__((visibility("default")))
#else
#define ZENTOR_SIM_CONTROL_API
#endif

/* The calls the machine serves and may fail are the platform's list
 * (platform/calls.h, its CALL entries): zentor_sim_fail takes their
 * platform names, and zentor_sim_call_name walks them in the list's order. */

#ifdef __cplusplus
extern "C" {
#endif

/* Back to the default machine, with no faults, counts or record. The
 * driver's own initialisation goes too, as after a reboot. */
ZENTOR_SIM_CONTROL_API void zentor_sim_reset(void);

/* The platform name of call `index` of the list, from 0; null past the
 * last, so a test can walk the whole list. */
ZENTOR_SIM_CONTROL_API const char *zentor_sim_call_name(int index);

/* Makes the next `times` calls of the platform function named `call` (a
 * name of the list) fail with their usual failure: NVAPI_ERROR
 * (-1) for the driver's operations, ERROR_GEN_FAILURE for the display
 * configuration's, FALSE or null for the others. A negative `times` makes
 * every call from now on fail, 0 ends the fault. Returns 0, or -1 for a
 * name the machine doesn't serve. */
ZENTOR_SIM_CONTROL_API int zentor_sim_fail(const char *call, int times);

/* The same, failing with `status` instead (an NvAPI_Status, or a display
 * configuration's error code); 0 is the usual failure. */
ZENTOR_SIM_CONTROL_API int zentor_sim_fail_with(const char *call, int times, int status);

/* The scaling of the built-in display's source, in the platform's steps:
 * each relative to the source's recommended scaling, one step one entry of
 * the percentage table (100, 125, ... 250, 300, ... 500). `minimum` is the
 * step down to 100 %, so -minimum is the recommended scaling's position in
 * the table; `current` and `maximum` count from there. The default panel
 * is (-1, 0, 4): recommended 125 % (position 1), at 125 %, up to 225 %.
 * Both return 0, or -1 when the machine has no built-in display (or a null
 * pointer is passed). Setting checks nothing: a test may give the library
 * any reply. */
ZENTOR_SIM_CONTROL_API int zentor_sim_set_builtin_scaling(int minimum, int current, int maximum);
ZENTOR_SIM_CONTROL_API int zentor_sim_builtin_scaling(int *minimum, int *current, int *maximum);

/* Gives the machine `count` GPUs: the ones it has first, then copies of
 * the default machine's GPU. Returns 0, or -1 for a count below 0 or
 * above 64, the most the driver enumerates. */
ZENTOR_SIM_CONTROL_API int zentor_sim_set_gpu_count(int count);

/* Names GPU `index` with the bytes of `name` up to its terminating zero,
 * as they are: the driver hands out at most 63 of them, in no particular
 * encoding. Returns 0, or -1 when the machine has no such GPU or `name` is
 * null. */
ZENTOR_SIM_CONTROL_API int zentor_sim_set_gpu_name(int index, const char *name);

/* Whether the NVIDIA driver is installed (non-zero, the default). Without
 * it the driver's initialisation answers NVAPI_LIBRARY_NOT_FOUND (-2) and
 * every other operation refuses. */
ZENTOR_SIM_CONTROL_API void zentor_sim_set_driver_installed(int installed);

/* The primary monitor's rectangle in the platform's 32-bit screen
 * coordinates (its work area too). Checks nothing: an edge past what 16
 * bits hold is what a test of the library's rectangle needs. */
ZENTOR_SIM_CONTROL_API void zentor_sim_set_monitor_rect(int left, int top, int right, int bottom);

#ifdef __cplusplus
}
#endif

#endif
