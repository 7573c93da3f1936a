# One built bundle's self-check, run as a build pipeline runs it:
#   cmake -DPROGRAM=.../Contents/MacOS/kalderis "-DEXPECTED=PASS KALDERIS R460 installer" -P ...
# It passes with exit status 0, exactly the expected line on standard output and nothing on
# standard error.
execute_process(COMMAND "${PROGRAM}" --self-check RESULT_VARIABLE status OUTPUT_VARIABLE output
                ERROR_VARIABLE errors)
if(NOT status STREQUAL "0" OR NOT output STREQUAL "${EXPECTED}\n" OR NOT errors STREQUAL "")
    message(FATAL_ERROR "${PROGRAM} --self-check: exit status ${status}, expected 0\n"
                        "standard output: \"${output}\", expected \"${EXPECTED}\\n\"\n"
                        "standard error: \"${errors}\"")
endif()
