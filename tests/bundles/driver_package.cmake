# The Driver.pkg inside one model's built installer bundle:
#   cmake -DINSTALLER_APP=... -DMODEL=R460 -DSOURCE_DATE_EPOCH=N -DWORK=FOLDER -P ...
# It is packed the same way by every build (no time or name in the gzip header; entries sorted,
# owned by root, modes normalised, dated at the source date, all inside the model's bundle), and
# it is that model's device settings tool: the bundle's own package installer installs it, and the
# installed copy passes its self-check as that model.
set(package "${INSTALLER_APP}/Contents/Resources/Driver.pkg")
set(bundle "KALDERIS ${MODEL}.app")
set(failures "")

# gzip header: ID1 ID2 CM FLG MTIME(4, little-endian) XFL OS; FLG bit 3 is FNAME.
file(READ "${package}" header LIMIT 10 HEX)
string(SUBSTRING "${header}" 6 2 flags)
string(SUBSTRING "${header}" 8 8 time)
math(EXPR has_name "0x${flags} & 8")
if(NOT header MATCHES "^1f8b08" OR has_name OR NOT time STREQUAL "00000000")
    string(APPEND failures "gzip header ${header} carries a name or a time\n")
endif()

set(ENV{SOURCE_DATE_EPOCH} "${SOURCE_DATE_EPOCH}")
string(TIMESTAMP date "%Y-%m-%d %H:%M:%S" UTC)
execute_process(COMMAND tar --list --verbose --utc --full-time --numeric-owner -zf "${package}"
                RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "tar cannot list ${package}: ${errors}")
endif()
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" entries "${listing}")
set(names "")
foreach(entry IN LISTS entries)
    if(NOT entry MATCHES "^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x) 0/0 +[0-9]+ ([0-9-]+ [0-9:]+) (.*)$")
        string(APPEND failures "entry with another mode or owner: ${entry}\n")
        continue()
    endif()
    set(name "${CMAKE_MATCH_3}")
    if(NOT CMAKE_MATCH_2 STREQUAL date)
        string(APPEND failures "entry not dated ${date}: ${entry}\n")
    endif()
    if(NOT name MATCHES "^${bundle}/")
        string(APPEND failures "entry outside ${bundle}/: ${entry}\n")
    endif()
    list(APPEND names "${name}")
endforeach()
set(sorted "${names}")
list(SORT sorted)
if(NOT names STREQUAL sorted)
    string(APPEND failures "entries not in name order: ${names}\n")
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${INSTALLER_APP}/Contents/MacOS/kalderis-package-installer" --confirm
                        --target "${WORK}" "${package}"
                RESULT_VARIABLE status ERROR_VARIABLE errors)
execute_process(COMMAND "${WORK}/${bundle}/Contents/MacOS/kalderis" --self-check
                OUTPUT_VARIABLE output ERROR_VARIABLE check_errors)
if(NOT status EQUAL 0 OR NOT output STREQUAL "PASS KALDERIS ${MODEL} device-settings\n")
    string(APPEND failures "installed: status ${status} ${errors}, self-check: ${output}"
                           "${check_errors}\n")
endif()
file(REMOVE_RECURSE "${WORK}")

if(failures)
    message(FATAL_ERROR "${package}:\n${failures}")
endif()
