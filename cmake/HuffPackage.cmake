# SPDX-License-Identifier: MIT
# The codec as a CMake package (find_package(huff), target huff::codec) and a
# pkg-config package (huff.pc); the documents; the Debian package
# (`make package`, or the `package` target).
if(NOT HUFF_INSTALL)
  return()
endif()

install(TARGETS huff_codec EXPORT huffTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES
  include/huff/codec.h
  include/huff/error.h
  include/huff/export.h
  include/huff/huff.h
  include/huff/stream.h
  ${PROJECT_BINARY_DIR}/include/huff/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/huff)

install(EXPORT huffTargets NAMESPACE huff:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/huff)
include(CMakePackageConfigHelpers)
configure_package_config_file(cmake/huffConfig.cmake.in ${PROJECT_BINARY_DIR}/huffConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/huff)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/huffConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/huffConfig.cmake
  ${PROJECT_BINARY_DIR}/huffConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/huff)

# pkg-config. A static libhuff needs the thread library at link time (where
# the C library does not hold it), so it is in Libs then; with a shared one
# only a static link (--static) needs it.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(HUFF_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(HUFF_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(HUFF_PC_LIBS_PRIVATE "")
if(CMAKE_THREAD_LIBS_INIT)
  set(HUFF_PC_LIBS_PRIVATE "Libs.private: ${CMAKE_THREAD_LIBS_INIT}\n")
endif()
if(BUILD_SHARED_LIBS)
  set(HUFF_PC_CFLAGS " -DHUFF_SHARED")
  set(HUFF_PC_LIBS "")
else()
  set(HUFF_PC_CFLAGS "")
  set(HUFF_PC_LIBS "")
  if(CMAKE_THREAD_LIBS_INIT)
    set(HUFF_PC_LIBS " ${CMAKE_THREAD_LIBS_INIT}")
  endif()
endif()
# The prefix is the one installed to (cmake --install --prefix, or the
# package's), filled in when installing.
set(HUFF_PC_PREFIX "@HUFF_PC_PREFIX@")
configure_file(cmake/huff.pc.in ${PROJECT_BINARY_DIR}/huff.pc.in @ONLY)
install(CODE "
  set(HUFF_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/huff.pc.in\" \"${PROJECT_BINARY_DIR}/huff.pc\" @ONLY)
")
install(FILES ${PROJECT_BINARY_DIR}/huff.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The format's description (which huff(1) points to) and the licence, where
# Debian keeps them.
install(FILES doc/format.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

get_property(programs GLOBAL PROPERTY HUFF_INSTALLED_PROGRAMS)
list(JOIN programs "\n" programs)
file(WRITE ${PROJECT_BINARY_DIR}/installed-programs.txt "${programs}\n")

if(NOT HUFF_TOP_LEVEL)
  return()
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME huff)
set(CPACK_PACKAGE_VENDOR "huff developers")
set(CPACK_PACKAGE_CONTACT "huff developers <huff@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compressor with a whole-file static Huffman code over byte values")
set(CPACK_PACKAGE_DESCRIPTION
"huff compresses a file with one static Huffman code over its byte values,
built from the whole file, and restores it. The package holds the huff
program and its manual page, the codec as a shared library with
its C++ headers, CMake (find_package(huff)) and pkg-config (huff.pc) files,
and the archive format's description. Licence: MIT.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The files go where this build's install prefix says, so that huff.pc and
# the CMake files name the right folders (`make package` uses /usr).
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# A program linked to the libhuff in the package finds it there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS .${CMAKE_INSTALL_FULL_LIBDIR})
include(CPack)
