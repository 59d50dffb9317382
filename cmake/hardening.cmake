# Linux builds are hardened as Debian builds its packages (dpkg-buildflags'
# "hardening=+all" on amd64): stack protector, fortified libc calls, stack
# clash protection, control-flow protection, read-only relocations bound at
# load. The Windows DLL keeps its own flags, so its bytes stay as they are.
# Fortification needs the optimiser (a Debug build would only warn), and a
# sanitizer build checks the same calls its own way.
if(WIN32 OR ZENTOR_SANITIZE OR ZENTOR_BUILD_FUZZ)
    return()
endif()
add_compile_options(
    -fstack-protector-strong
    -fstack-clash-protection
    $<$<STREQUAL:${CMAKE_SYSTEM_PROCESSOR},x86_64>:-fcf-protection>
    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
add_link_options(-Wl,-z,relro -Wl,-z,now)
