# make uninstall: removes what `make install` put under $DESTDIR$PREFIX, as its record beside the
# program notes, then the record, then the folders and the desktop caches that the install
# created once they are left empty, so that the prefix holds what it held before the install.
# Nothing is built or read from a build. Our own folders (lib/kestrova with its web-extensions,
# share/doc/kestrova) go too once empty. Into a live prefix (no DESTDIR) the desktop's caches are
# refreshed, so "Open with" no longer offers us. Nothing outside the prefix is removed, whatever
# the record says: a place whose folder leads out of it through a link is named and left.
#   DESTDIR=... cmake -DPREFIX=/usr/local -DRECORD=lib/kestrova/... -P cmake/uninstall.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/install-ledger.cmake)
kestrova_install_context()
if(NOT has_record)
  message(STATUS "No record of an install in ${root}: nothing of ours to remove but empty folders")
endif()

# Whether `path` (below the root, present) may be removed: the folder holding it lies inside the
# root, links followed in both. `path` itself is not followed: a link in its place is removed as a
# link, never what it leads to. A path that may not is named.
get_filename_component(real_root "${root}" REALPATH)
function(removable path variable)
  get_filename_component(folder "${path}" DIRECTORY)
  get_filename_component(real_folder "${folder}" REALPATH)
  cmake_path(IS_PREFIX real_root "${real_folder}" inside)
  if(NOT inside)
    message(NOTICE "Leaving ${path}: its folder ${folder} leads out of ${root}")
  endif()
  set(${variable} ${inside} PARENT_SCOPE)
endfunction()

foreach(relative ${recorded_files} ${RECORD})
  set(target "${root}/${relative}")
  if(EXISTS "${target}" OR IS_SYMLINK "${target}")
    removable("${target}" inside)
    if(inside)
      message(STATUS "Removing ${target}")
      file(REMOVE "${target}")
    endif()
  endif()
endforeach()

set(folders)
foreach(folder ${created_folders} lib/kestrova/web-extensions lib/kestrova share/doc/kestrova)
  get_filename_component(folder "${folder}" ABSOLUTE BASE_DIR "${root}")
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    removable("${folder}" inside)
    if(inside)
      list(APPEND folders "${folder}")
    endif()
  endif()
endforeach()
# A folder sorts after every folder it holds: in descending order an emptied folder leaves its
# parent empty before the parent's turn.
list(SORT folders ORDER DESCENDING)
function(remove_empty_folders)
  foreach(folder ${folders})
    # rmdir takes a folder only while it is empty: nothing put into it meanwhile goes with it.
    if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
      execute_process(COMMAND rmdir -- "${folder}" RESULT_VARIABLE status ERROR_QUIET)
      if(status EQUAL 0)
        message(STATUS "Removed ${folder}")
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
    removable("${cache}" inside)
    get_filename_component(folder "${cache}" DIRECTORY)
    file(GLOB left LIST_DIRECTORIES true "${folder}/*")
    if(inside AND left STREQUAL cache)
      message(STATUS "Removing ${cache}")
      file(REMOVE "${cache}")
    endif()
  endif()
endforeach()
remove_empty_folders()
