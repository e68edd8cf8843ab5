# What `make install` and `make uninstall` share (included by install-record.cmake and
# uninstall.cmake, which run as scripts): the files the install rules install, and the record in
# which an install notes, before it copies anything, the files it is about to write and the
# folders and desktop caches it is about to create, so that the uninstall can take them away again.
#
# The record lives under the prefix, beside the program (RECORD, relative to the prefix), and goes
# with the rest: an uninstall finds it whichever checkout or build folder runs it, after
# `make clean` too. Its lines are relative to the prefix: a file, a folder (ending in "/") or one
# of the desktop caches below. It is no install rule, so a package never carries one.
#
# Under a prefix of the user's own (~/.local) any program the user runs can write the record, and
# `sudo make uninstall` would act on what it says: nothing it names is followed out of the prefix.
# A line that is absolute, holds "..", or names the prefix itself is skipped when the record is
# read; a place whose folder leads out of the prefix through a link is skipped when it is removed;
# a link in the record's own place is neither read nor written through.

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

# A line of the record as the path it names below the prefix, without "." or empty components, in
# `variable`; empty when the line names no place strictly inside the prefix: it is absolute, has a
# ".." component or names the prefix itself. A line with a character that a CMake list would split
# or escape (";", "[", "]", "\") is refused as well: it would reach the removal as other lines
# than the one checked. The install writes none of these.
function(kestrova_record_entry line variable)
  set(entry "")
  if(NOT line MATCHES "^/" AND NOT line MATCHES "(^|/)\\.\\.(/|$)" AND NOT line MATCHES "[][;\\]")
    cmake_path(SET entry NORMALIZE "${line}")
    string(REGEX REPLACE "/$" "" entry "${entry}")
    if(entry STREQUAL ".")
      set(entry "")
    endif()
  endif()
  set(${variable} "${entry}" PARENT_SCOPE)
endfunction()

# The caches that refreshing a live prefix writes (scripts/refresh-desktop-caches.sh).
set(kestrova_desktop_caches share/applications/mimeinfo.cache
                            share/icons/hicolor/icon-theme.cache)

# What both scripts start from, set in the caller's scope: `root` the folder written into,
# `record` the record's path there, and what the record notes so far, split into `recorded_files`,
# `created_folders` (absolute) and `created_caches` (relative); `has_record` tells whether there
# is one that was read.
macro(kestrova_install_context)
  if(NOT PREFIX OR NOT RECORD)
    message(FATAL_ERROR "PREFIX and RECORD are required")
  endif()
  kestrova_install_root("${PREFIX}" root)
  set(record "${root}/${RECORD}")
  set(recorded_files)
  set(created_folders)
  set(created_caches)
  set(has_record FALSE)
  # The install writes the record as a file: what a link in its place leads to is not ours, and
  # is neither read (its lines would become ours to remove, and would be copied into the next
  # record for anyone to read) nor written. The link itself goes as the record would.
  if(IS_SYMLINK "${record}")
    message(NOTICE "Not reading ${record}: it is a link, not the record an install writes")
  elseif(EXISTS "${record}")
    set(has_record TRUE)
    file(STRINGS "${record}" lines)
    foreach(line ${lines})
      kestrova_record_entry("${line}" entry)
      if(entry STREQUAL "")
        message(NOTICE "Skipping the line \"${line}\" of ${record}: it names no place inside ${root}")
      elseif(line MATCHES "/$")
        list(APPEND created_folders "${root}/${entry}")
      elseif(entry IN_LIST kestrova_desktop_caches)
        list(APPEND created_caches "${entry}")
      else()
        list(APPEND recorded_files "${entry}")
      endif()
    endforeach()
  endif()
endmacro()
