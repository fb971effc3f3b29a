# Runs cryptocheck.exe in a copy of the pristine prefix; fails unless every
# case passed. cmake -DPRISTINE=<prefix> -DWORK=<folder> -DPROGRAM=<exe> -P cryptocheck.cmake
# A failed run keeps WORK.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND cp -a ${PRISTINE} ${WORK}/prefix RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot copy the prefix ${PRISTINE}")
endif()
string(TIMESTAMP now "%s" UTC)
set(wine_env WINEPREFIX=${WORK}/prefix WINEARCH=win32 WINEDEBUG=-all
    "WINEDLLOVERRIDES=mscoree,mshtml=d\;winemenubuilder.exe=d")
# A console program: no display needed.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY ${wine_env} wine ${PROGRAM} ${now}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 240)
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${wine_env} wineserver -k)
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${wine_env} wineserver -w)
string(REPLACE "\r" "" output "${output}")
file(WRITE ${WORK}/output.txt "${output}")
message("${output}")
if(NOT result EQUAL 0 OR NOT output MATCHES "cryptocheck: [0-9]+ ok, 0 failed")
  message(FATAL_ERROR "cryptocheck failed (exit ${result}); ${WORK} kept\n${errors}")
endif()
file(REMOVE_RECURSE ${WORK})
