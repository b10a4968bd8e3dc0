# SPDX-License-Identifier: MIT
# Installation of huff's programs, with their manual pages: the install
# component `programs` (the Debian package huff).

option(HUFF_INSTALL "Install the programs, library, headers and documents" ${HUFF_TOP_LEVEL})

# huff_install_program(<target>): installs the program and, when there is
# one, its manual page man/<target>.1, with @PROJECT_VERSION@ filled in. The
# programs installed are listed in the build folder's installed-programs.txt
# (for the package's checks). A program prints its version from
# HUFF_VERSION_STRING in <huff/version.h>, or huff::version().
function(huff_install_program target)
  if(NOT HUFF_INSTALL)
    return()
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  set_property(GLOBAL APPEND PROPERTY HUFF_INSTALLED_PROGRAMS ${target})
  set(page ${PROJECT_SOURCE_DIR}/man/${target}.1)
  if(EXISTS ${page})
    configure_file(${page} ${PROJECT_BINARY_DIR}/man/${target}.1 @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/man/${target}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
  endif()
endfunction()
