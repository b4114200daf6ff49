# Two Debian packages from one build (cpack -G DEB): quendal-batch, the command-line program
# without Qt, and quendal, the window with its desktop entry, icons and metainfo. Each holds
# its copyright file and changelog; dependencies come from dpkg-shlibdeps.

set(QUENDAL_HOMEPAGE "https://quendal.example.org/")
set(QUENDAL_MAINTAINER "The Quendal developers <developers@quendal.example.org>")

# The changelog's release is the project's version, written once in the top CMakeLists.txt.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog
               @ONLY)

# The per-package documents Debian asks for: the licence in copyright format and a
# compressed changelog.
function(quendal_package_docs component package)
  set(doc ${CMAKE_INSTALL_DATADIR}/doc/${package})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${doc}
          COMPONENT ${component})
  set(changelog ${PROJECT_BINARY_DIR}/packaging/${package}/changelog.gz)
  add_custom_command(
    OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging/${package}
    COMMAND sh -c "gzip -9nc < \"$0\" > \"$1\"" ${PROJECT_BINARY_DIR}/packaging/changelog
            ${changelog}
    DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
    VERBATIM)
  add_custom_target(${package}-changelog ALL DEPENDS ${changelog})
  install(FILES ${changelog} DESTINATION ${doc} COMPONENT ${component})
endfunction()

quendal_package_docs(batch quendal-batch)
set(quendal_components batch)
if(TARGET quendal)
  quendal_package_docs(window quendal)
  list(APPEND quendal_components window)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quendal)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quendal developers")
set(CPACK_PACKAGE_CONTACT ${QUENDAL_MAINTAINER})
set(CPACK_PACKAGE_HOMEPAGE_URL ${QUENDAL_HOMEPAGE})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${quendal_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUENDAL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QUENDAL_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_BATCH_PACKAGE_NAME quendal-batch)
set(CPACK_COMPONENT_BATCH_DESCRIPTION
    "edit many files in one batch, from a shell
quendal-batch renames files, changes the case of their names, sets or clears
their read-only, hidden, archive and system bits and replaces text inside them,
for every file of a folder (and, if asked, its subfolders) that matches a mask.
It never overwrites a file when renaming and rewrites contents atomically.
It can show what it would do (--dry-run) and report every change as JSON.")

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME quendal)
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION x11)
set(CPACK_COMPONENT_WINDOW_DESCRIPTION
    "edit many files in one batch, in a window
Quendal renames files, changes the case of their names, sets or clears their
read-only, hidden, archive and system bits and replaces text inside them, for
every file of a folder (and, if asked, its subfolders) that matches a mask.
It never overwrites a file when renaming and rewrites contents atomically.
A run can be stopped between any two files.")

include(CPack)
