# SPDX-License-Identifier: MIT
find_program(GZIP gzip REQUIRED)

# chatclient_install_gzipped(FILE DESTINATION): installs FILE, compressed the way Debian wants its
# documentation (gzip -9 -n: best compression, no name or time stamp, so the same file gives the
# same bytes in every build).
function(chatclient_install_gzipped file destination)
  get_filename_component(name ${file} NAME)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_custom_command(OUTPUT ${copy}.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/${file} ${copy}
                     COMMAND ${GZIP} -9 -n -f ${copy}
                     DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${file}
                     VERBATIM)
  file(RELATIVE_PATH source ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  string(MAKE_C_IDENTIFIER "gzip_${source}" target)
  add_custom_target(${target} ALL DEPENDS ${copy}.gz)
  install(FILES ${copy}.gz DESTINATION ${destination})
endfunction()
