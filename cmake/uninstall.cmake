# make uninstall: removes what `make install` put under $DESTDIR$PREFIX, then the folders and the
# desktop caches that the install created (as its ledger notes) once they are left empty, so that
# the prefix holds what it held before the install. Our own folders (lib/kestrova with its
# web-extensions, share/doc/kestrova) go too once empty, with or without a ledger. Into a live
# prefix (no DESTDIR) the desktop's caches are refreshed, so "Open with" no longer offers us.
#   DESTDIR=... cmake -DBUILD_DIR=build -DPREFIX=/usr/local -P cmake/uninstall.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/install-ledger.cmake)
kestrova_install_context()
foreach(relative ${installed})
  set(target "${root}/${relative}")
  if(EXISTS "${target}" OR IS_SYMLINK "${target}")
    message(STATUS "Removing ${target}")
    file(REMOVE "${target}")
  endif()
endforeach()

set(folders ${created})
foreach(own lib/kestrova/web-extensions lib/kestrova share/doc/kestrova)
  list(APPEND folders "${root}/${own}")
endforeach()
# A folder sorts after every folder it holds: in descending order an emptied folder leaves its
# parent empty before the parent's turn.
list(SORT folders ORDER DESCENDING)
function(remove_empty_folders)
  foreach(folder ${folders})
    if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
      file(GLOB left LIST_DIRECTORIES true "${folder}/*")
      if(NOT left)
        message(STATUS "Removing ${folder}")
        file(REMOVE_RECURSE "${folder}")
      endif()
    endif()
  endforeach()
endfunction()
remove_empty_folders()

if("$ENV{DESTDIR}" STREQUAL "")
  execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/refresh-desktop-caches.sh
                          "${PREFIX}")
endif()
# A cache the install created that now sits alone in its folder describes nothing of anyone's.
foreach(cache ${kestrova_desktop_caches})
  set(cache "${root}/${cache}")
  if(EXISTS "${cache}" AND cache IN_LIST created)
    get_filename_component(folder "${cache}" DIRECTORY)
    file(GLOB left LIST_DIRECTORIES true "${folder}/*")
    if(left STREQUAL cache)
      message(STATUS "Removing ${cache}")
      file(REMOVE "${cache}")
    endif()
  endif()
endforeach()
remove_empty_folders()
file(REMOVE "${ledger}")
