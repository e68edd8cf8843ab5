# make uninstall: removes what `make install` put under $DESTDIR$PREFIX, as its record beside the
# program notes, then the record, then the folders and the desktop caches that the install
# created once they are left empty, so that the prefix holds what it held before the install.
# Nothing is built or read from a build. Our own folders (lib/kestrova with its web-extensions,
# share/doc/kestrova) go too once empty. Into a live prefix (no DESTDIR) the desktop's caches are
# refreshed, so "Open with" no longer offers us.
#   DESTDIR=... cmake -DPREFIX=/usr/local -DRECORD=lib/kestrova/... -P cmake/uninstall.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/install-ledger.cmake)
kestrova_install_context()
if(NOT has_record)
  message(STATUS "No record of an install in ${root}: nothing of ours to remove but empty folders")
endif()
foreach(relative ${recorded_files} ${RECORD})
  set(target "${root}/${relative}")
  if(EXISTS "${target}" OR IS_SYMLINK "${target}")
    message(STATUS "Removing ${target}")
    file(REMOVE "${target}")
  endif()
endforeach()

set(folders ${created_folders})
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
foreach(cache ${created_caches})
  set(cache "${root}/${cache}")
  if(EXISTS "${cache}")
    get_filename_component(folder "${cache}" DIRECTORY)
    file(GLOB left LIST_DIRECTORIES true "${folder}/*")
    if(left STREQUAL cache)
      message(STATUS "Removing ${cache}")
      file(REMOVE "${cache}")
    endif()
  endif()
endforeach()
remove_empty_folders()
