# A configure with a model that the core does not support stops before anything is built, with one
# line naming it: cmake -DSOURCE=... -DWORK=FOLDER -P unknown_model.cmake
# Each case: the models (separated by commas here), then the line expected.
set(supported "in KALDERIS_MODELS (supported: R460 T580 V690)")
set(cases "R460,X999|Unknown model X999 ${supported}"
          "r460|Unknown model r460 ${supported}"
          "T580,Q1,V690,R46|Unknown model Q1 R46 ${supported}"
          "|No model ${supported}")
set(failures "")
foreach(case IN LISTS cases)
    string(REGEX MATCH "^([^|]*)[|](.*)$" case "${case}")
    string(REPLACE "," ";" models "${CMAKE_MATCH_1}")
    set(expected "${CMAKE_MATCH_2}")
    file(REMOVE_RECURSE "${WORK}")
    execute_process(COMMAND ${CMAKE_COMMAND} -G Ninja -S "${SOURCE}" -B "${WORK}"
                            "-DKALDERIS_MODELS=${models}"
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
    # CMake's own frame around a message: the "CMake Error at" line and blank lines.
    string(REGEX REPLACE "CMake Error at [^\n]*\n" "" said "${errors}")
    string(REGEX REPLACE "[\n ]+$" "" said "${said}")
    string(REGEX REPLACE "^[\n ]+" "" said "${said}")
    if(status EQUAL 0 OR NOT said STREQUAL expected OR EXISTS "${WORK}/build.ninja")
        string(APPEND failures "KALDERIS_MODELS=\"${models}\": status ${status}, said:\n${errors}\n")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
if(failures)
    message(FATAL_ERROR "${failures}")
endif()
