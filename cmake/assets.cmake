# kestrova_embed_assets(TARGET DIST_DIR): compresses every file under DIST_DIR into a generated
# C++ source that defines kestrova::embedded_assets(), and adds that source to TARGET. The source
# is regenerated whenever a file under DIST_DIR is added, removed or changed.
function(kestrova_embed_assets target dist_dir)
  get_filename_component(dist_dir "${dist_dir}" ABSOLUTE)
  file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS "${dist_dir}/*")
  if(NOT EXISTS "${dist_dir}/index.html")
    message(FATAL_ERROR "kestrova_embed_assets: ${dist_dir}/index.html is missing; build the page "
                        "first (make build does: npm run build in frontend/)")
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_assets.cpp")
  # The list of files, rewritten only when it changes: a removed file also regenerates.
  set(manifest "${CMAKE_CURRENT_BINARY_DIR}/${target}_assets.list")
  string(REPLACE ";" "\n" listing "${dist_files}")
  set(previous "")
  if(EXISTS "${manifest}")
    file(READ "${manifest}" previous)
  endif()
  if(NOT previous STREQUAL "${listing}\n")
    file(WRITE "${manifest}" "${listing}\n")
  endif()
  add_custom_command(
    OUTPUT "${out}"
    COMMAND embed-assets "${dist_dir}" "${out}"
    DEPENDS embed-assets ${dist_files} "${manifest}"
    COMMENT "Embedding the page's files from ${dist_dir}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
