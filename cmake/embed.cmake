# Embedding of data files into the library. Later modules append to KAV_EMBED_SOURCES.
set(KAV_EMBED_SOURCES "")

find_program(KAV_BROTLI brotli REQUIRED)
set(KAV_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake)

# kav_embed_brotli(<name> <C++ namespace> <function> <base dir> <file>...)
# Compresses every file with the brotli CLI at build time and generates one C++ source that defines
# `<namespace>::<function>()`, returning a table of {"/relative/path", compressed bytes, original size}
# (see shell/embedded.h). An empty file list gives an empty table.
function(kav_embed_brotli name ns function base)
  set(out_dir ${CMAKE_BINARY_DIR}/embed/${name})
  set(compressed "")
  set(entries "")
  foreach(f ${ARGN})
    file(RELATIVE_PATH rel ${base} ${f})
    set(br ${out_dir}/files/${rel}.br)
    get_filename_component(br_dir ${br} DIRECTORY)
    add_custom_command(OUTPUT ${br}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${br_dir}
      COMMAND ${KAV_BROTLI} --quality=11 --force --output=${br} ${f}
      DEPENDS ${f}
      COMMENT "Compressing ${rel}" VERBATIM)
    list(APPEND compressed ${br})
    list(APPEND entries "${rel}|${f}|${br}")
  endforeach()
  set(list_file ${out_dir}/files.txt)
  string(REPLACE ";" "\n" entries_text "${entries}")
  file(GENERATE OUTPUT ${list_file} CONTENT "${entries_text}\n")
  set(cpp ${out_dir}/${name}_files.cpp)
  add_custom_command(OUTPUT ${cpp}
    COMMAND ${CMAKE_COMMAND} -DLIST=${list_file} -DOUT=${cpp} -DNS=${ns} -DFUNCTION=${function}
            -P ${KAV_EMBED_SCRIPT}
    DEPENDS ${compressed} ${list_file} ${KAV_EMBED_SCRIPT}
    COMMENT "Embedding ${name}" VERBATIM)
  set(KAV_EMBED_SOURCES ${KAV_EMBED_SOURCES} ${cpp} PARENT_SCOPE)
endfunction()

# The web UI: every file under src/, served under its path from that folder.
file(GLOB_RECURSE KAV_UI_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*)
list(SORT KAV_UI_FILES)
kav_embed_brotli(ui kav::shell embedded_ui_files ${CMAKE_SOURCE_DIR}/src ${KAV_UI_FILES})

# The window icon.
kav_embed_brotli(icons kav::shell embedded_icons ${CMAKE_SOURCE_DIR}/app/icons
  ${CMAKE_SOURCE_DIR}/app/icons/128x128.png)
