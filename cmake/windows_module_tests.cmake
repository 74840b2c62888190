# The tests of a cross-built Windows module, run from the native build:
# its export and import tables, and the stand-in host's table of calls and
# out-of-memory calls under Wine.
#   colpick_add_windows_module_tests(MODULE DIR OBJDUMP WINE CREATION)
# MODULE is win32 or win64 (the tests' prefix and label), DIR the folder of
# the module (colpick.mexw32 or colpick.mexw64) and its stand-in host, WINE
# the loader for the module's width, CREATION the binding of matrix creation
# the module must import.
include(${CMAKE_CURRENT_LIST_DIR}/wine_prefix.cmake)
function(colpick_add_windows_module_tests module dir objdump wine creation)
  string(REPLACE "win" "mexw" suffix ${module})
  set(file ${dir}/colpick.${suffix})
  if(objdump)
    add_test(NAME ${module}_module_tables
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/standin/check_module_tables.sh ${objdump} ${file} ${creation})
    set_tests_properties(${module}_module_tables PROPERTIES LABELS ${module})
  endif()
  # The 32-bit prefix is the one the other 32-bit programs under Wine use;
  # 64-bit programs need one of their own.
  set(prefix ${CMAKE_BINARY_DIR}/wine)
  if(module STREQUAL "win64")
    set(prefix ${CMAKE_BINARY_DIR}/wine64)
  endif()
  if(wine)
    add_test(NAME ${module}_standin_gateway COMMAND ${wine} ${dir}/standin_host.exe ${file})
    add_test(NAME ${module}_standin_out_of_memory
      COMMAND ${wine} ${dir}/standin_host.exe ${file} --out-of-memory)
    set_tests_properties(${module}_standin_gateway ${module}_standin_out_of_memory PROPERTIES
      LABELS ${module} TIMEOUT 600
      FAIL_REGULAR_EXPRESSION "FAILED")
    colpick_wine_tests(${prefix} ${wine}
      ${module}_standin_gateway ${module}_standin_out_of_memory)
  endif()
endfunction()
