# Lays out one application bundle: cmake -DAPP=... -DINFO=... -DEXECUTABLE=... -DLIBRARY=...
#   [-DHELPERS=a;b] [-DRESOURCES=a;b] -P assemble.cmake
# The bundle is built beside its final place and renamed into it, so it is never seen half-made.
# Its modes do not depend on the umask of whoever builds it: folders and programs 0755, other
# files 0644.
set(staging "${APP}.assembling")
set(program OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(data OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(REMOVE_RECURSE "${staging}")
file(MAKE_DIRECTORY "${staging}/Contents/MacOS" "${staging}/Contents/Frameworks"
     "${staging}/Contents/Resources")
file(CHMOD_RECURSE "${staging}" DIRECTORY_PERMISSIONS ${program})
file(COPY_FILE "${INFO}" "${staging}/Contents/Info.plist")
file(CHMOD "${staging}/Contents/Info.plist" PERMISSIONS ${data})
foreach(executable IN LISTS EXECUTABLE HELPERS)
    file(COPY "${executable}" DESTINATION "${staging}/Contents/MacOS" FILE_PERMISSIONS ${program})
endforeach()
file(COPY "${LIBRARY}" DESTINATION "${staging}/Contents/Frameworks" FILE_PERMISSIONS ${program})
foreach(resource IN LISTS RESOURCES)
    file(COPY "${resource}" DESTINATION "${staging}/Contents/Resources" FILE_PERMISSIONS ${data})
endforeach()
file(REMOVE_RECURSE "${APP}")
file(RENAME "${staging}" "${APP}")
