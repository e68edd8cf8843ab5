# make uninstall: removes what `make install` put under $DESTDIR$PREFIX. The list of files comes
# from the install rules themselves (an install into a scratch folder), so it does not depend on
# which install ran last. Our own folders (lib/kestrova with its web-extensions, share/doc/kestrova)
# go too once empty.
#   DESTDIR=... cmake -DBUILD_DIR=build -DPREFIX=/usr/local -P cmake/uninstall.cmake
if(NOT BUILD_DIR OR NOT PREFIX)
  message(FATAL_ERROR "uninstall: BUILD_DIR and PREFIX are required")
endif()
# A relative build folder is taken from the working folder (file(GLOB) needs absolute paths).
get_filename_component(BUILD_DIR "${BUILD_DIR}" ABSOLUTE)
set(destdir "$ENV{DESTDIR}")
set(scratch "${BUILD_DIR}/uninstall-list")
file(REMOVE_RECURSE "${scratch}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${scratch} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /
  OUTPUT_QUIET RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "uninstall: cannot list the installed files from ${BUILD_DIR}")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${scratch}" "${scratch}/*")
file(REMOVE_RECURSE "${scratch}")
foreach(relative ${installed})
  set(target "${destdir}${PREFIX}/${relative}")
  if(EXISTS "${target}" OR IS_SYMLINK "${target}")
    message(STATUS "Removing ${target}")
    file(REMOVE "${target}")
  endif()
endforeach()
# Inner folders first, so that an emptied one leaves its parent empty too.
foreach(own lib/kestrova/web-extensions lib/kestrova share/doc/kestrova)
  set(folder "${destdir}${PREFIX}/${own}")
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    file(GLOB left "${folder}/*")
    if(NOT left)
      file(REMOVE_RECURSE "${folder}")
    endif()
  endif()
endforeach()
