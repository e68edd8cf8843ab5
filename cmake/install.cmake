# Installing on a Linux desktop (make install, make deb): the program and its HEIC helper, a
# desktop entry named after the application identifier, the icon theme's sizes of the logo and
# the AppStream metainfo. The program lives in lib/kestrova with its helper beside it, where the
# helper's resolver looks (next to the running executable), and the page process's module in
# lib/kestrova/web-extensions; bin/kestrova links to the program.
set(KESTROVA_APP_ID cn.velmaro.kestrova)
set(kestrova_private_dir lib/kestrova)
set(kestrova_packaging ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS kestrova sips RUNTIME DESTINATION ${kestrova_private_dir})
# WebKit loads every module of this folder into the page's process: it holds our own only.
install(TARGETS kestrova_page_memory LIBRARY DESTINATION ${kestrova_private_dir}/web-extensions)
file(MAKE_DIRECTORY ${kestrova_packaging}/bin)
file(CREATE_LINK ../${kestrova_private_dir}/kestrova ${kestrova_packaging}/bin/kestrova SYMBOLIC)
install(FILES ${kestrova_packaging}/bin/kestrova DESTINATION bin)

install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/${KESTROVA_APP_ID}.desktop
        DESTINATION share/applications)

# The time of the commit being built in a git log FORMAT, or now in the TIMESTAMP_FORMAT when
# there is no history (or its answer does not match PATTERN).
function(kestrova_commit_time variable format pattern timestamp_format)
  execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=${format}
                  OUTPUT_VARIABLE time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT time MATCHES "${pattern}")
    string(TIMESTAMP time "${timestamp_format}" UTC)
  endif()
  set(${variable} "${time}" PARENT_SCOPE)
endfunction()

# The release date is the date of the commit being built.
kestrova_commit_time(KESTROVA_RELEASE_DATE %cs "^[0-9]+-[0-9]+-[0-9]+$" "%Y-%m-%d")
configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/${KESTROVA_APP_ID}.metainfo.xml.in
               ${kestrova_packaging}/${KESTROVA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${kestrova_packaging}/${KESTROVA_APP_ID}.metainfo.xml DESTINATION share/metainfo)

# The logo is a 256-pixel bitmap: every size of the theme is drawn from it, none as a vector.
set(kestrova_logo ${CMAKE_SOURCE_DIR}/frontend/src/assets/logo.png)
set(kestrova_icon_sizes 16 24 32 48 64 128 256 512)
set(kestrova_icons)
foreach(size ${kestrova_icon_sizes})
  list(APPEND kestrova_icons ${kestrova_packaging}/icons/${size}x${size}/apps/${KESTROVA_APP_ID}.png)
endforeach()
add_custom_command(
  OUTPUT ${kestrova_icons}
  COMMAND app-icons ${kestrova_logo} ${kestrova_packaging}/icons ${KESTROVA_APP_ID} ${kestrova_icon_sizes}
  DEPENDS app-icons ${kestrova_logo}
  COMMENT "Drawing the application icons from the logo"
  VERBATIM)
add_custom_target(kestrova-icons ALL DEPENDS ${kestrova_icons})
install(DIRECTORY ${kestrova_packaging}/icons/ DESTINATION share/icons/hicolor)

# The documents of a package: the machine-readable copyright (the project's licence and the
# notices of the code of others built in), the changelog and the manual page, compressed as
# Debian wants them (gzip -9n: no name or time inside, so the same input gives the same bytes).
set(KESTROVA_MAINTAINER "Velmaro <kestrova@velmaro.cn>" CACHE STRING "Maintainer of the Debian package")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/copyright DESTINATION share/doc/kestrova)
kestrova_commit_time(KESTROVA_RELEASE_TIME %aD "^[A-Z][a-z][a-z], " "%a, %d %b %Y %H:%M:%S +0000")
configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/changelog.in ${kestrova_packaging}/changelog @ONLY)
# The manual page's heading carries the release date and the version, as the changelog does.
configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/kestrova.1.in ${kestrova_packaging}/kestrova.1 @ONLY)
foreach(doc changelog kestrova.1)
  set(doc_source ${kestrova_packaging}/${doc})
  add_custom_command(
    OUTPUT ${kestrova_packaging}/${doc}.gz
    COMMAND gzip -9 -n -c ${doc_source} > ${kestrova_packaging}/${doc}.gz
    DEPENDS ${doc_source}
    VERBATIM)
  list(APPEND kestrova_docs ${kestrova_packaging}/${doc}.gz)
endforeach()
add_custom_target(kestrova-docs ALL DEPENDS ${kestrova_docs})
install(FILES ${kestrova_packaging}/changelog.gz DESTINATION share/doc/kestrova)
install(FILES ${kestrova_packaging}/kestrova.1.gz DESTINATION share/man/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/${KESTROVA_APP_ID}.lintian-overrides
        DESTINATION share/lintian/overrides RENAME kestrova)

# Everything the rules above install that a build makes: `make install`, `make uninstall` and
# `make deb` build this, so that an install finds every file before it copies the first.
add_custom_target(kestrova-installable)
add_dependencies(kestrova-installable kestrova sips kestrova_page_memory kestrova-icons kestrova-docs)

# make deb: kestrova_<version>_amd64.deb, its Depends read from the linked libraries. The desktop
# database and the icon cache are refreshed by dpkg's triggers (desktop-file-utils and the icon
# theme watch those folders), so the package needs no scripts of its own.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrova)
set(CPACK_PACKAGE_VENDOR Velmaro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KESTROVA_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-noto-cjk)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://velmaro.cn)
# The first line is the synopsis; CPack indents the lines below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "batch image compressor and converter (Kestrova 云舟)
Kestrova compresses and converts images in batches, entirely on the user's
own machine. Photos or whole folders are re-encoded as JPEG, PNG, WebP, AVIF
or TIFF at a chosen quality or target size, with resizing and naming, on
every processor core.")
include(CPack)
