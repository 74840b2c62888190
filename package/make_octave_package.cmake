# Writes the Octave package tarball: cmake -DSOURCE_DIR=... -DBINARY_DIR=...
#   -DVERSION=... -DRELEASE_DATE=... -P make_octave_package.cmake
set(name colpick-${VERSION})
set(stage ${BINARY_DIR}/octave-package/${name})
file(REMOVE_RECURSE ${BINARY_DIR}/octave-package)
file(MAKE_DIRECTORY ${stage}/inst ${stage}/src/selection)

set(PROJECT_VERSION ${VERSION})
set(COLPICK_RELEASE_DATE ${RELEASE_DATE})
configure_file(${SOURCE_DIR}/package/DESCRIPTION.in ${stage}/DESCRIPTION @ONLY)
file(COPY ${SOURCE_DIR}/COPYING ${SOURCE_DIR}/package/INDEX DESTINATION ${stage})
file(COPY ${SOURCE_DIR}/gateway/colpick.m DESTINATION ${stage}/inst)
file(COPY ${SOURCE_DIR}/package/Makefile ${SOURCE_DIR}/gateway/colpick_gateway.cpp
     ${SOURCE_DIR}/gateway/host_outputs.h DESTINATION ${stage}/src)
# The core as it is laid out, with its list of sources and its flags, which
# the Makefile reads.
file(COPY ${SOURCE_DIR}/selection DESTINATION ${stage}/src
     FILES_MATCHING PATTERN "*.h" PATTERN "*.cpp" PATTERN "sources.txt" PATTERN "flags.txt")

execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${BINARY_DIR}/${name}.tar.gz ${name}
                WORKING_DIRECTORY ${BINARY_DIR}/octave-package RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not write ${name}.tar.gz")
endif()
