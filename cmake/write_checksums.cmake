# Run by CPack after it has written an archive: SHA256SUMS beside the
# archives lists every one of them, in the form `sha256sum -c` reads.
file(GLOB archives RELATIVE ${CPACK_PACKAGE_DIRECTORY}
    ${CPACK_PACKAGE_DIRECTORY}/*.zip ${CPACK_PACKAGE_DIRECTORY}/*.tar.gz)
list(SORT archives)
set(sums "")
foreach(archive IN LISTS archives)
    file(SHA256 ${CPACK_PACKAGE_DIRECTORY}/${archive} sum)
    string(APPEND sums "${sum}  ${archive}\n")
endforeach()
file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS.part "${sums}")
file(RENAME ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS.part ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS)
