# Debian's header-only libraries (CLI11, nlohmann-json) for `target`. The
# cross build may not search the build machine's include folder as a
# whole, so each build sees just the folders it names, through links in
# the build folder.
function(zentor_distribution_headers target)
    set(links ${PROJECT_BINARY_DIR}/distribution-headers)
    foreach(header IN LISTS ARGN)
        get_filename_component(folder ${header} DIRECTORY)
        find_path(ZENTOR_${folder}_INCLUDE_DIR ${header} NO_CMAKE_FIND_ROOT_PATH REQUIRED)
        file(MAKE_DIRECTORY ${links})
        file(CREATE_LINK ${ZENTOR_${folder}_INCLUDE_DIR}/${folder}
            ${links}/${folder} SYMBOLIC)
    endforeach()
    target_include_directories(${target} SYSTEM PRIVATE ${links})
endfunction()
