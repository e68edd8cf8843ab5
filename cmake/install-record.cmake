# Before `make install` copies anything: writes the record beside the program, noting the files
# the install is about to write, the folders it is about to create and the desktop caches a live
# install's refresh will create, so that `make uninstall` takes them away again, even after an
# install that stopped halfway. An earlier install's notes are kept: what it created is still
# ours to remove.
#   DESTDIR=... cmake -DBUILD_DIR=build -DPREFIX=/usr/local -DRECORD=lib/kestrova/... -P cmake/install-record.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/install-ledger.cmake)
if(NOT BUILD_DIR)
  message(FATAL_ERROR "BUILD_DIR is required")
endif()
# file(GLOB) needs absolute paths; a relative one is taken from the working folder.
get_filename_component(BUILD_DIR "${BUILD_DIR}" ABSOLUTE)
kestrova_install_context()
kestrova_installed_files("${BUILD_DIR}" installed)

set(files ${recorded_files} ${installed})
set(caches ${created_caches})
foreach(cache ${kestrova_desktop_caches})
  if(NOT EXISTS "${root}/${cache}")
    list(APPEND caches "${cache}")
  endif()
endforeach()
# Folders inside the prefix only: the prefix itself, made by the install when it was missing, is
# the user's place and stays, like every folder above it.
set(folders ${created_folders})
foreach(relative ${installed} ${kestrova_desktop_caches} ${RECORD})
  get_filename_component(folder "${root}/${relative}" DIRECTORY)
  while(NOT folder STREQUAL root AND NOT EXISTS "${folder}" AND NOT IS_SYMLINK "${folder}")
    list(APPEND folders "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()

set(lines)
foreach(list files caches)
  list(REMOVE_DUPLICATES ${list})
  list(APPEND lines ${${list}})
endforeach()
list(REMOVE_DUPLICATES folders)
foreach(folder ${folders})
  file(RELATIVE_PATH relative "${root}" "${folder}")
  list(APPEND lines "${relative}/")
endforeach()
list(JOIN lines "\n" text)
# Writing follows a link in the record's place out of the prefix: the link goes first.
file(REMOVE "${record}")
file(WRITE "${record}" "${text}\n")
