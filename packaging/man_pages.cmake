# Man pages made from a program's --help and --version at build time with help2man, so
# they cannot drift from what the program says. Each page adds the sections of its .h2m
# file (docs/man/) that --help leaves out. Without help2man no page is made (a note at
# configure time says so); installing then skips it.
find_program(QUENDAL_HELP2MAN help2man)
find_program(QUENDAL_GZIP gzip)
if(NOT QUENDAL_HELP2MAN OR NOT QUENDAL_GZIP)
  message(STATUS "help2man or gzip not found: the man pages are not built")
endif()

# quendal_man_page(TARGET NAME DESCRIPTION COMPONENT): <NAME>.1.gz from TARGET's --help,
# installed to man1 with COMPONENT.
function(quendal_man_page target name description component)
  if(NOT QUENDAL_HELP2MAN OR NOT QUENDAL_GZIP)
    return()
  endif()
  set(include ${PROJECT_SOURCE_DIR}/docs/man/${name}.h2m)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${name}.1)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${QUENDAL_HELP2MAN} --no-info --no-discard-stderr --section=1
            --name=${description} --include=${include} --output=${page} $<TARGET_FILE:${target}>
    COMMAND ${QUENDAL_GZIP} -9nf ${page}
    DEPENDS ${target} ${include}
    COMMENT "Man page ${name}(1) from ${name} --help"
    VERBATIM)
  add_custom_target(${name}-man ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()
