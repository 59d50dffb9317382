/* The simulated machine's controls for tests written in other languages:
 * plain C, so that a binding's test reaches them through its own foreign
 * function interface. C++ tests use machine.h, which has them all. */
#ifndef ZENTOR_SIM_CONTROL_H
#define ZENTOR_SIM_CONTROL_H

#if defined(__GNUC__)
#define ZENTOR_SIM_CONTROL_API __attribute__((visibility("default")))
#else
#define ZENTOR_SIM_CONTROL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Back to the default machine, with no faults, counts or record. The
 * driver's own initialisation goes too, as after a reboot. */
ZENTOR_SIM_CONTROL_API void zentor_sim_reset(void);

/* Makes the next `times` calls of the platform function named `call`
 * ("GetDC", "NvAPI_GPU_GetFullName", ...) fail with their usual failure;
 * a negative `times` makes every call from now on fail, 0 ends the fault.
 * Returns 0, or -1 for a name the machine doesn't serve. */
ZENTOR_SIM_CONTROL_API int zentor_sim_fail(const char *call, int times);

/* The scaling steps of the built-in display's source, relative to its
 * recommended scaling. Both return 0, or -1 when the machine has no
 * built-in display (or a null pointer is passed). Setting checks nothing:
 * a test may give the library any reply. */
ZENTOR_SIM_CONTROL_API int zentor_sim_set_builtin_scaling(int minimum, int current, int maximum);
ZENTOR_SIM_CONTROL_API int zentor_sim_builtin_scaling(int *minimum, int *current, int *maximum);

/* Gives the machine `count` GPUs: the ones it has first, then copies of
 * the default machine's GPU. Returns 0, or -1 for a count below 0 or
 * above 64, the most the driver enumerates. */
ZENTOR_SIM_CONTROL_API int zentor_sim_set_gpu_count(int count);

#ifdef __cplusplus
}
#endif

#endif
