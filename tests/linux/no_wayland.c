/* Built as a libwayland-client.so.0 that has none of its functions: where
 * the loader finds it first, the Linux library must refuse on Wayland as it
 * does where there is no libwayland-client at all. */
int zentor_no_wayland;
