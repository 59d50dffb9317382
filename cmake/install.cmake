# The install tree, the CMake package, pkg-config and the release archives.
# Every rule names its component, which the Debian packages are made of:
# Library (libzentoroptimizer1), Development (libzentoroptimizer-dev) and
# Tool (zentor, in tools/zentor/); the archives hold every component.
include(CMakePackageConfigHelpers)

set(ZENTOR_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZentorOptimizer)

install(TARGETS ZentorOptimizer
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Library
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Library
        NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

if(WIN32)
    install(FILES ${ZENTOR_MSVC_IMPORT_LIBRARY} module/ZentorOptimizer.def
        DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
else()
    # The Linux library alone: the simulated library and its machine are
    # the tests' and stay in the build tree.
    # The pkg-config file is written as it is installed, for the prefix it
    # goes to: a package staged for its system (DESTDIR set, as CPack's
    # Debian packages are) names its prefix plainly; an install tree or
    # archive, which may be moved, names it from the file's own folder.
    file(RELATIVE_PATH ZENTOR_PC_UP
        ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
    string(REGEX REPLACE "/$" "" ZENTOR_PC_UP "${ZENTOR_PC_UP}")
    set(ZENTOR_PC_PREFIX "@ZENTOR_PC_PREFIX@")  # filled in as it is installed
    configure_file(cmake/zentoroptimizer.pc.in ${PROJECT_BINARY_DIR}/zentoroptimizer.pc.in @ONLY)
    install(CODE "set(ZENTOR_PC_TEMPLATE \"${PROJECT_BINARY_DIR}/zentoroptimizer.pc.in\")
        set(ZENTOR_PC_UP \"${ZENTOR_PC_UP}\")" COMPONENT Development)
    install(CODE [[
        if("$ENV{DESTDIR}" STREQUAL "")
            set(prefix "\${pcfiledir}/${ZENTOR_PC_UP}")
        else()
            set(prefix "${CMAKE_INSTALL_PREFIX}")
        endif()
        file(READ "${ZENTOR_PC_TEMPLATE}" text)
        string(REPLACE "@ZENTOR_PC_PREFIX@" "${prefix}" text "${text}")
        get_filename_component(folder "${ZENTOR_PC_TEMPLATE}" DIRECTORY)
        file(WRITE "${folder}/pkgconfig/zentoroptimizer.pc" "${text}")
        ]] COMPONENT Development)
    install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/zentoroptimizer.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

    # zentor's manual page, made from its own help.
    if(TARGET zentor)
        find_package(Python3 REQUIRED COMPONENTS Interpreter)
        set(ZENTOR_MANUAL ${PROJECT_BINARY_DIR}/man/zentor.1)
        file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
        add_custom_command(OUTPUT ${ZENTOR_MANUAL}.gz
            COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/packaging/manual_page.py
                --zentor $<TARGET_FILE:zentor> --version ${PROJECT_VERSION} --out ${ZENTOR_MANUAL}
            COMMAND gzip -9 -n -f ${ZENTOR_MANUAL}
            DEPENDS zentor ${PROJECT_SOURCE_DIR}/tools/packaging/manual_page.py
            COMMENT "Writing zentor's manual page from its help"
            VERBATIM)
        add_custom_target(zentor_manual_page ALL DEPENDS ${ZENTOR_MANUAL}.gz)
        install(FILES ${ZENTOR_MANUAL}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tool)
    endif()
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
    DESTINATION ${ZENTOR_PACKAGE_DIR} COMPONENT Development)

install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
    COMPONENT Documentation)
foreach(binding python dotnet)
    if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/bindings/${binding})
        install(DIRECTORY bindings/${binding}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/ZentorOptimizer/bindings
            COMPONENT Bindings
            PATTERN "__pycache__" EXCLUDE
            PATTERN ".mypy_cache" EXCLUDE
            PATTERN "*.egg-info" EXCLUDE
            PATTERN ".gitignore" EXCLUDE
            PATTERN "build" EXCLUDE
            PATTERN "dist" EXCLUDE)
    endif()
endforeach()

# ---- release archives and Debian packages ------------------------------------

# A parent project that adds this one packages its own way.
if(PROJECT_IS_TOP_LEVEL)
    set(CPACK_PACKAGE_NAME ZentorOptimizer)
    set(CPACK_PACKAGE_VENDOR "The ZentorOptimizer authors")
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
    set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
    if(WIN32)
        set(CPACK_GENERATOR ZIP)
        set(CPACK_SYSTEM_NAME win64)
    else()
        set(CPACK_GENERATOR TGZ DEB)
        set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
        include(cmake/debian.cmake)
    endif()
    # The archive's name, which is also its top folder.
    set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
    # The archive holds every component; the Debian packages one each.
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_generators.cmake)
    include(CPack)
endif()
