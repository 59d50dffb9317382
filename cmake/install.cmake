# The install tree, the CMake package, pkg-config and the release archives.
include(CMakePackageConfigHelpers)

set(ZENTOR_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZentorOptimizer)

install(TARGETS ZentorOptimizer
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(WIN32)
    install(FILES ${ZENTOR_MSVC_IMPORT_LIBRARY} module/ZentorOptimizer.def
        DESTINATION ${CMAKE_INSTALL_LIBDIR})
else()
    # The Linux library alone: the simulated library and its machine are
    # the tests' and stay in the build tree.
    file(RELATIVE_PATH ZENTOR_PC_PREFIX
        ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
    string(REGEX REPLACE "/$" "" ZENTOR_PC_PREFIX "${ZENTOR_PC_PREFIX}")
    configure_file(cmake/zentoroptimizer.pc.in ${PROJECT_BINARY_DIR}/zentoroptimizer.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/zentoroptimizer.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# The package's imported target is written out here rather than exported:
# an export would carry the module's pieces and the seam along as targets
# of their own.
if(WIN32)
    set(ZENTOR_PACKAGE_LOCATION ${CMAKE_INSTALL_BINDIR}/ZentorOptimizer.dll)
    set(ZENTOR_PACKAGE_GNU_IMPORT_LIBRARY ${CMAKE_INSTALL_LIBDIR}/libZentorOptimizer.dll.a)
    set(ZENTOR_PACKAGE_MSVC_IMPORT_LIBRARY ${CMAKE_INSTALL_LIBDIR}/ZentorOptimizer.lib)
else()
    set(ZENTOR_PACKAGE_LOCATION
        ${CMAKE_INSTALL_LIBDIR}/libZentorOptimizer.so.${PROJECT_VERSION})
    set(ZENTOR_PACKAGE_SONAME libZentorOptimizer.so.${PROJECT_VERSION_MAJOR})
endif()
configure_package_config_file(cmake/ZentorOptimizerConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ZentorOptimizerConfig.cmake
    INSTALL_DESTINATION ${ZENTOR_PACKAGE_DIR}
    PATH_VARS CMAKE_INSTALL_INCLUDEDIR ZENTOR_PACKAGE_LOCATION)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZentorOptimizerConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
        ${PROJECT_BINARY_DIR}/ZentorOptimizerConfig.cmake
        ${PROJECT_BINARY_DIR}/ZentorOptimizerConfigVersion.cmake
    DESTINATION ${ZENTOR_PACKAGE_DIR})

install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
foreach(binding python dotnet)
    if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/bindings/${binding})
        install(DIRECTORY bindings/${binding}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/ZentorOptimizer/bindings
            PATTERN "__pycache__" EXCLUDE
            PATTERN "*.egg-info" EXCLUDE
            PATTERN ".gitignore" EXCLUDE)
    endif()
endforeach()

# ---- release archives -------------------------------------------------------

# A parent project that adds this one packages its own way.
if(PROJECT_IS_TOP_LEVEL)
    set(ZENTOR_RELEASE_DIR ${PROJECT_BINARY_DIR}/release CACHE PATH
        "Where the package target writes the release archives and SHA256SUMS")
    set(CPACK_PACKAGE_NAME ZentorOptimizer)
    set(CPACK_PACKAGE_VENDOR "The ZentorOptimizer authors")
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
    set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
    set(CPACK_PACKAGE_DIRECTORY ${ZENTOR_RELEASE_DIR})
    if(WIN32)
        set(CPACK_GENERATOR ZIP)
        set(CPACK_SYSTEM_NAME win64)
    else()
        set(CPACK_GENERATOR TGZ)
        set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
    endif()
    # The archive's name, which is also its top folder.
    set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
    set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/write_checksums.cmake)
    include(CPack)
endif()
