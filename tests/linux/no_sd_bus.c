/* Built as a libsystemd.so.0 that has none of sd-bus's functions: where the
 * loader finds it first, the Linux library must refuse as it does where
 * there is no libsystemd at all. */
int zentor_no_sd_bus;
