# Checks that the core and the gateway are C++17 that COMPILER accepts
# without a warning:
#   cmake -DCOMPILER=clang++ -DSOURCE_DIR=<project> -P cxx17_syntax.cmake
# The core's sources come from selection/sources.txt; the gateway is checked
# against the project's own declaration of the host interface.
file(STRINGS ${SOURCE_DIR}/selection/sources.txt sources)
list(APPEND sources gateway/colpick_gateway.cpp)
set(failed)
foreach(source ${sources})
  execute_process(
    COMMAND ${COMPILER} -std=c++17 -pedantic-errors -Wall -Wextra -Werror -fsyntax-only
            -I${SOURCE_DIR} -I${SOURCE_DIR}/gateway/host_api ${SOURCE_DIR}/${source}
    RESULT_VARIABLE result)
  if(result)
    list(APPEND failed ${source})
  endif()
endforeach()
list(LENGTH sources count)
if(failed)
  message(FATAL_ERROR "not C++17 for ${COMPILER}: ${failed}")
endif()
message(STATUS "${count} sources are C++17 for ${COMPILER}")
