# Before `make install` copies anything: notes in the ledger of the destination the folders the
# install is about to create and the desktop caches a live install's refresh will create, so that
# `make uninstall` takes them away again when they are left empty, even after an install that
# stopped halfway. An earlier install's notes are kept: what it created is still ours to remove.
#   DESTDIR=... cmake -DBUILD_DIR=build -DPREFIX=/usr/local -P cmake/install-record.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/install-ledger.cmake)
kestrova_install_context()
foreach(cache ${kestrova_desktop_caches})
  if(NOT EXISTS "${root}/${cache}")
    list(APPEND created "${root}/${cache}")
  endif()
endforeach()
foreach(relative ${installed} ${kestrova_desktop_caches})
  get_filename_component(folder "${root}/${relative}" DIRECTORY)
  while(NOT EXISTS "${folder}" AND NOT IS_SYMLINK "${folder}")
    list(APPEND created "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES created)
list(JOIN created "\n" text)
file(WRITE "${ledger}" "${text}\n")
