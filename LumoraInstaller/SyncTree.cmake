# cmake -DSOURCE=<folder> -DDESTINATION=<folder> -P SyncTree.cmake
# Makes DESTINATION a copy of SOURCE: files gone from SOURCE are removed, changed ones copied
# (unchanged files keep their time stamps and are skipped).
cmake_minimum_required(VERSION 3.25)
if(NOT IS_DIRECTORY "${SOURCE}")
  message(STATUS "SyncTree: ${SOURCE} is not staged yet")
  return()
endif()
file(MAKE_DIRECTORY "${DESTINATION}")
file(GLOB_RECURSE have RELATIVE "${DESTINATION}" LIST_DIRECTORIES false "${DESTINATION}/*")
file(GLOB_RECURSE want RELATIVE "${SOURCE}" LIST_DIRECTORIES false "${SOURCE}/*")
foreach(f IN LISTS have)
  if(NOT f IN_LIST want)
    file(REMOVE "${DESTINATION}/${f}")
  endif()
endforeach()
file(COPY "${SOURCE}/" DESTINATION "${DESTINATION}")
