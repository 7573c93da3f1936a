# Packs one bundle as Driver.pkg, the same bytes from every build of one commit:
#   cmake -DFOLDER=... -DBUNDLE=name.app -DPACKAGE=.../Driver.pkg -DSOURCE_DATE_EPOCH=N -P pack.cmake
# The entries are sorted by name, owned by root (0), with the modes the installer gives them
# (folders and programs 0755, other files 0644) and the source date as their time; the gzip
# header holds neither a time nor a name.
get_filename_component(folder "${PACKAGE}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
set(partial "${PACKAGE}.packing")
execute_process(
    COMMAND tar --create --file=- --format=ustar --sort=name --owner=root:0 --group=root:0
            "--mtime=@${SOURCE_DATE_EPOCH}" --mode=u=rwX,go=rX "--directory=${FOLDER}"
            -- "${BUNDLE}"
    COMMAND gzip --no-name
    OUTPUT_FILE "${partial}"
    RESULTS_VARIABLE results)
if(NOT results STREQUAL "0;0")
    file(REMOVE "${partial}")
    message(FATAL_ERROR "Cannot pack ${FOLDER}/${BUNDLE} (tar, gzip: ${results})")
endif()
file(RENAME "${partial}" "${PACKAGE}")
