# Run by CPack after it has written an archive: SHA256SUMS beside the
# archives lists every one of them, in the form `sha256sum -c` reads. The
# archive just written is still in CPack's staging folder at this point.
file(GLOB present ${CPACK_PACKAGE_DIRECTORY}/*.zip ${CPACK_PACKAGE_DIRECTORY}/*.tar.gz)
set(names "")
foreach(archive IN LISTS present CPACK_PACKAGE_FILES)
    get_filename_component(name ${archive} NAME)
    set(path_of_${name} ${archive})
    list(APPEND names ${name})
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
set(sums "")
foreach(name IN LISTS names)
    file(SHA256 ${path_of_${name}} sum)
    string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS.part "${sums}")
file(RENAME ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS.part ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS)
