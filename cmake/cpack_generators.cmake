# Read by CPack for each generator it runs: the Debian packages are the
# Library, Development and Tool components installed under /usr, one
# package each; the archive is the whole install tree.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL Library Development Tool)
    set(CPACK_STRIP_FILES ON)
    # Each package's synopsis is the first line of its component's
    # description, not the project's one summary.
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY})
endif()
