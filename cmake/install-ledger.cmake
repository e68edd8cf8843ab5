# What `make install` and `make uninstall` share (included by install-record.cmake and
# uninstall.cmake, which run as scripts): the files the install rules install, and the ledger in
# which an install notes, before it copies anything, the folders and desktop caches it is about
# to create, so that the uninstall can take them away again once they are left empty.

# The absolute folder the install writes into: $DESTDIR followed by the prefix.
function(kestrova_install_root prefix variable)
  get_filename_component(root "$ENV{DESTDIR}${prefix}" ABSOLUTE)
  set(${variable} "${root}" PARENT_SCOPE)
endfunction()

# The installed files, relative to the prefix, read from the install rules themselves (an install
# into a scratch folder), so that the list does not depend on which install ran last nor on
# whether that install finished. Fails the script when the build lacks a file the rules install.
function(kestrova_installed_files build_dir variable)
  set(scratch "${build_dir}/install-list")
  file(REMOVE_RECURSE "${scratch}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${scratch} ${CMAKE_COMMAND} --install ${build_dir} --prefix /
    OUTPUT_QUIET RESULT_VARIABLE listed)
  if(NOT listed EQUAL 0)
    file(REMOVE_RECURSE "${scratch}")
    message(FATAL_ERROR "cannot list the installed files from ${build_dir}")
  endif()
  file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${scratch}" "${scratch}/*")
  file(REMOVE_RECURSE "${scratch}")
  set(${variable} "${installed}" PARENT_SCOPE)
endfunction()

# The ledger of one destination, kept in the build folder: the staged or live tree itself gets
# nothing that was not in the install rules.
function(kestrova_install_ledger build_dir root variable)
  string(MD5 key "${root}")
  set(${variable} "${build_dir}/install-ledgers/${key}" PARENT_SCOPE)
endfunction()

# What both scripts start from, set in the caller's scope: BUILD_DIR made absolute (file(GLOB)
# needs absolute paths; a relative one is taken from the working folder), `root` the folder
# written into, `installed` the files the rules install, `ledger` the ledger's path and `created`
# what it notes so far.
macro(kestrova_install_context)
  if(NOT BUILD_DIR OR NOT PREFIX)
    message(FATAL_ERROR "BUILD_DIR and PREFIX are required")
  endif()
  get_filename_component(BUILD_DIR "${BUILD_DIR}" ABSOLUTE)
  kestrova_install_root("${PREFIX}" root)
  kestrova_installed_files("${BUILD_DIR}" installed)
  kestrova_install_ledger("${BUILD_DIR}" "${root}" ledger)
  set(created)
  if(EXISTS "${ledger}")
    file(STRINGS "${ledger}" created)
  endif()
endmacro()

# The caches that refreshing a live prefix writes (scripts/refresh-desktop-caches.sh).
set(kestrova_desktop_caches share/applications/mimeinfo.cache
                            share/icons/hicolor/icon-theme.cache)
