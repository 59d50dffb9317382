# The Debian packages CPack's DEB generator writes from the Library,
# Development and Tool components (cmake/cpack_generators.cmake):
# libzentoroptimizer1, libzentoroptimizer-dev and zentor.
set(ZENTOR_PACKAGE_CONTACT "The ZentorOptimizer authors <zentoroptimizer@example.org>" CACHE STRING
    "The Maintainer field of the Debian packages")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZENTOR_PACKAGE_CONTACT})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(ZENTOR_DEBIAN_LIBRARY libzentoroptimizer${PROJECT_VERSION_MAJOR})
set(ZENTOR_DEBIAN_SAME_LIBRARY "${ZENTOR_DEBIAN_LIBRARY} (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${ZENTOR_DEBIAN_LIBRARY})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "display tuning library: GPU queries, gamma ramp, display scaling
ZentorOptimizer exports sixteen plain C functions in three families: NVIDIA
GPU queries, the gamma ramp of the primary monitor, and the scaling of the
built-in display.")
# The system libraries the Linux library opens at run time, by soname: no
# link records them, and a family whose library is missing refuses with a
# reason rather than failing to load, so they are recommended, not required.
# NVML comes with NVIDIA's driver, which no package here can name.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_RECOMMENDS "libxcb1, libxcb-randr0, libsystemd0, libwayland-client0")
# ldconfig runs once for all packages that install libraries, not per package.
file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
# The symbols file: the .def file's exports, each there since 1.1.0, the
# first release. A new export gets the version it comes with.
set(ZENTOR_DEBIAN_SYMBOLS_SINCE 1.1.0)
set(ZENTOR_DEBIAN_SYMBOLS "libZentorOptimizer.so.${PROJECT_VERSION_MAJOR} ${ZENTOR_DEBIAN_LIBRARY} #MINVER#
* Build-Depends-Package: libzentoroptimizer-dev
")
file(STRINGS ${PROJECT_SOURCE_DIR}/module/ZentorOptimizer.def ZENTOR_DEBIAN_DEF_LINES)
foreach(line IN LISTS ZENTOR_DEBIAN_DEF_LINES)
    if(line MATCHES "^[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]+@[0-9]+")
        string(APPEND ZENTOR_DEBIAN_SYMBOLS " ${CMAKE_MATCH_1}@Base ${ZENTOR_DEBIAN_SYMBOLS_SINCE}\n")
    endif()
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/debian/symbols "${ZENTOR_DEBIAN_SYMBOLS}")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
    ${PROJECT_BINARY_DIR}/debian/triggers ${PROJECT_BINARY_DIR}/debian/symbols)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzentoroptimizer-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS ${ZENTOR_DEBIAN_SAME_LIBRARY})
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "display tuning library: development files
The header, the link to the shared library, the CMake package
(find_package(ZentorOptimizer)) and the pkg-config file (zentoroptimizer)
of ZentorOptimizer.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME zentor)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
# zentor loads the library at run time, so no link records the dependency.
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS ${ZENTOR_DEBIAN_SAME_LIBRARY})
set(CPACK_COMPONENT_TOOL_DESCRIPTION "command-line host of the ZentorOptimizer library
zentor shows the NVIDIA GPUs, the primary monitor's gamma ramp and the
built-in display's scaling, and sets the ramp and the scaling.")

# Each package's copyright file and changelog, for the packages only. The
# changelog is Debian's, of this version: the packages are native.
string(TIMESTAMP ZENTOR_DEBIAN_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ZENTOR_DEBIAN_CHANGELOG ${PROJECT_BINARY_DIR}/debian/changelog)
file(WRITE ${ZENTOR_DEBIAN_CHANGELOG} "zentoroptimizer (${PROJECT_VERSION}) unstable; urgency=medium

  * ZentorOptimizer ${PROJECT_VERSION}.

 -- ${ZENTOR_PACKAGE_CONTACT}  ${ZENTOR_DEBIAN_DATE}
")
execute_process(COMMAND gzip -9 -n -f ${ZENTOR_DEBIAN_CHANGELOG} COMMAND_ERROR_IS_FATAL ANY)
foreach(component IN ITEMS Library Development Tool)
    string(TOUPPER ${component} upper)
    set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
        RENAME copyright COMPONENT ${component} EXCLUDE_FROM_ALL)
    install(FILES ${ZENTOR_DEBIAN_CHANGELOG}.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
        COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
# The user's page beside zentor's copyright.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zentor
    COMPONENT Tool EXCLUDE_FROM_ALL)
