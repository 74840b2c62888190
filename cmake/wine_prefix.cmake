# Programs under Wine run in a prefix, one for each width. Wine creates a
# prefix on the first run in it, and two first runs at once race in that
# creation (the loser finds the server's folder gone and fails), so one test
# creates each prefix and every test that runs in it waits for that one.
#   colpick_wine_tests(PREFIX WINE TEST...)
# PREFIX is the prefix's folder, WINE the loader that creates it, TEST the
# tests that run in it.
function(colpick_wine_tests prefix wine)
  get_filename_component(name ${prefix} NAME)
  set(environment "WINEPREFIX=${prefix};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
  get_property(created GLOBAL PROPERTY colpick_${name}_prefix_test)
  if(NOT created)
    add_test(NAME ${name}_prefix COMMAND ${wine} wineboot --init)
    set_tests_properties(${name}_prefix PROPERTIES
      FIXTURES_SETUP ${name}_prefix TIMEOUT 300 ENVIRONMENT "${environment}")
    set_property(GLOBAL PROPERTY colpick_${name}_prefix_test ON)
  endif()
  set_tests_properties(${ARGN} PROPERTIES
    FIXTURES_REQUIRED ${name}_prefix ENVIRONMENT "${environment}")
endfunction()
