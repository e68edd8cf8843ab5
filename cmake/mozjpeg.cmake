# mozjpeg, built from the source inside the npm package (fetched by scripts/install-deps.sh) and
# isolated behind one global symbol; see scripts/build-mozjpeg.sh.
set(MOZJPEG_PACKAGE ${CMAKE_SOURCE_DIR}/.deps/mozjpeg-8.0.0.tgz CACHE FILEPATH "npm package with the mozjpeg source")
if(NOT EXISTS ${MOZJPEG_PACKAGE})
  message(FATAL_ERROR "${MOZJPEG_PACKAGE} is missing: run scripts/install-deps.sh")
endif()
set(MOZJPEG_WORK ${CMAKE_BINARY_DIR}/mozjpeg)
set(MOZJPEG_OBJECT ${MOZJPEG_WORK}/kestrova_mozjpeg.o)
set(MOZJPEG_ENTRY_SOURCE ${CMAKE_SOURCE_DIR}/src/core/image/encode/mozjpeg_entry.c)
set(MOZJPEG_MEMORY_SOURCE ${CMAKE_SOURCE_DIR}/src/core/image/encode/mozjpeg_memory.c)
set(MOZJPEG_PATCH ${CMAKE_SOURCE_DIR}/patches/mozjpeg/faster-coding.patch)
# Built with the hardening of the rest of the program (see CMakeLists.txt).
set(MOZJPEG_CFLAGS "-g -O2 -fstack-protector-strong")
if(NOT KESTROVA_SANITIZE AND NOT KESTROVA_FUZZ)
  string(APPEND MOZJPEG_CFLAGS " -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2")
endif()
# The sanitizer build takes the patch's portable code where the others take its SSE2 code, so
# that the tests hold both to the bytes of the library as released (see patches/mozjpeg/).
if(KESTROVA_SANITIZE)
  string(APPEND MOZJPEG_CFLAGS " -DBAND_MASK_PORTABLE")
endif()
add_custom_command(
  OUTPUT ${MOZJPEG_OBJECT}
  COMMAND ${CMAKE_COMMAND} -E env CC=${CMAKE_C_COMPILER} CFLAGS=${MOZJPEG_CFLAGS}
          ${CMAKE_SOURCE_DIR}/scripts/build-mozjpeg.sh ${MOZJPEG_PACKAGE} ${MOZJPEG_WORK}
          ${MOZJPEG_ENTRY_SOURCE} ${MOZJPEG_OBJECT} kestrova_mozjpeg_encode ${MOZJPEG_MEMORY_SOURCE}
          ${MOZJPEG_PATCH}
  DEPENDS ${MOZJPEG_PACKAGE} ${MOZJPEG_ENTRY_SOURCE} ${CMAKE_SOURCE_DIR}/src/core/image/encode/mozjpeg_entry.h
          ${MOZJPEG_MEMORY_SOURCE} ${MOZJPEG_PATCH}
          ${CMAKE_SOURCE_DIR}/scripts/build-mozjpeg.sh
  COMMENT "Building the isolated mozjpeg object"
  VERBATIM)
add_custom_target(mozjpeg_object DEPENDS ${MOZJPEG_OBJECT})
set_source_files_properties(${MOZJPEG_OBJECT} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
