# Lays out one application bundle: cmake -DAPP=... -DINFO=... -DEXECUTABLE=... -DLIBRARY=...
#   [-DHELPERS=a;b] [-DRESOURCES=a;b] -P assemble.cmake
# The bundle is built beside its final place and renamed into it, so it is never seen half-made.
set(staging "${APP}.assembling")
file(REMOVE_RECURSE "${staging}")
file(MAKE_DIRECTORY "${staging}/Contents/MacOS" "${staging}/Contents/Frameworks"
     "${staging}/Contents/Resources")
file(COPY_FILE "${INFO}" "${staging}/Contents/Info.plist")
file(COPY "${EXECUTABLE}" DESTINATION "${staging}/Contents/MacOS")
file(COPY "${LIBRARY}" DESTINATION "${staging}/Contents/Frameworks")
foreach(helper IN LISTS HELPERS)
    file(COPY "${helper}" DESTINATION "${staging}/Contents/MacOS")
endforeach()
foreach(resource IN LISTS RESOURCES)
    file(COPY "${resource}" DESTINATION "${staging}/Contents/Resources")
endforeach()
file(REMOVE_RECURSE "${APP}")
file(RENAME "${staging}" "${APP}")
