# SPDX-License-Identifier: MIT
# The codec as a CMake package (find_package(huff), target huff::codec) and a
# pkg-config package (huff.pc); the documents; the Debian packages huff,
# libhuff1 and libhuff-dev (`make package`, or the `package` target).
if(NOT HUFF_INSTALL)
  return()
endif()

# Install components, one for each Debian package: `programs` (huff),
# `lib` (libhuff1, the shared library) and `dev` (libhuff-dev: headers, the
# static library, the CMake and pkg-config files).
install(TARGETS huff_codec EXPORT huffTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib)
if(TARGET huff_codec_static AND BUILD_SHARED_LIBS)
  install(TARGETS huff_codec_static EXPORT huffTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
endif()
install(FILES
  include/huff/codec.h
  include/huff/error.h
  include/huff/export.h
  include/huff/huff.h
  include/huff/stream.h
  ${PROJECT_BINARY_DIR}/include/huff/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/huff COMPONENT dev)

install(EXPORT huffTargets NAMESPACE huff:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/huff COMPONENT dev)
include(CMakePackageConfigHelpers)
configure_package_config_file(cmake/huffConfig.cmake.in ${PROJECT_BINARY_DIR}/huffConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/huff)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/huffConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/huffConfig.cmake
  ${PROJECT_BINARY_DIR}/huffConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/huff COMPONENT dev)

# pkg-config. A static libhuff needs the thread library (where the C library
# does not hold it) and the C++ runtime (for a program linked as C) at link
# time, so they are in Libs then; with a shared one only a static link
# (--static) needs them.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(HUFF_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(HUFF_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
# The C++ runtime: what the C++ compiler links that the C compiler does not
# (libstdc++ and libm with GCC).
set(HUFF_PC_STATIC_LIBS ${CMAKE_THREAD_LIBS_INIT})
foreach(lib IN LISTS CMAKE_CXX_IMPLICIT_LINK_LIBRARIES)
  if(NOT lib IN_LIST CMAKE_C_IMPLICIT_LINK_LIBRARIES AND NOT lib IN_LIST HUFF_PC_STATIC_LIBS)
    list(APPEND HUFF_PC_STATIC_LIBS -l${lib})
  endif()
endforeach()
list(JOIN HUFF_PC_STATIC_LIBS " " HUFF_PC_STATIC_LIBS)
set(HUFF_PC_LIBS_PRIVATE "")
if(BUILD_SHARED_LIBS)
  set(HUFF_PC_CFLAGS " -DHUFF_SHARED")
  set(HUFF_PC_LIBS "")
  if(HUFF_PC_STATIC_LIBS)
    set(HUFF_PC_LIBS_PRIVATE "Libs.private: ${HUFF_PC_STATIC_LIBS}\n")
  endif()
else()
  set(HUFF_PC_CFLAGS "")
  set(HUFF_PC_LIBS "")
  if(HUFF_PC_STATIC_LIBS)
    set(HUFF_PC_LIBS " ${HUFF_PC_STATIC_LIBS}")
  endif()
endif()
# The prefix is the one installed to (cmake --install --prefix, or the
# package's), filled in when installing.
set(HUFF_PC_PREFIX "@HUFF_PC_PREFIX@")
configure_file(cmake/huff.pc.in ${PROJECT_BINARY_DIR}/huff.pc.in @ONLY)
install(CODE "
  set(HUFF_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/huff.pc.in\" \"${PROJECT_BINARY_DIR}/huff.pc\" @ONLY)
" COMPONENT dev)
install(FILES ${PROJECT_BINARY_DIR}/huff.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# The documents and the licence, where Debian keeps them: each package has
# its folder. The format's description goes with the programs (huff(1)
# points to it), the C interface's and the ABI policy with the headers.
set(HUFF_DEB_LIB_NAME libhuff${PROJECT_VERSION_MAJOR})
set(docroot ${CMAKE_INSTALL_DATAROOTDIR}/doc)
install(FILES doc/format.md DESTINATION ${docroot}/huff COMPONENT programs)
install(FILES doc/c-api.md doc/abi.md DESTINATION ${docroot}/libhuff-dev COMPONENT dev)
# package:component; no shared library's package without a shared library.
set(doc_packages huff:programs libhuff-dev:dev)
if(BUILD_SHARED_LIBS)
  list(APPEND doc_packages ${HUFF_DEB_LIB_NAME}:lib)
endif()
foreach(pair IN LISTS doc_packages)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 package)
  list(GET pair 1 component)
  install(FILES LICENSE DESTINATION ${docroot}/${package} RENAME copyright COMPONENT ${component})
endforeach()

get_property(programs GLOBAL PROPERTY HUFF_INSTALLED_PROGRAMS)
list(JOIN programs "\n" programs)
file(WRITE ${PROJECT_BINARY_DIR}/installed-programs.txt "${programs}\n")

if(NOT HUFF_TOP_LEVEL)
  return()
endif()
# Three Debian packages, as Debian splits a library: `make package`.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs lib dev)
set(CPACK_PACKAGE_NAME huff)
set(CPACK_PACKAGE_VENDOR "huff developers")
set(CPACK_PACKAGE_CONTACT "huff developers <huff@example.org>")
# Each package's description: its first line is the synopsis. CPack puts
# a summary of its own before it unless the summary is CPack's default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The files go where this build's install prefix says, so that huff.pc and
# the CMake files name the right folders (`make package` uses /usr).
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/huff")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_PROGRAMS_DEPENDS lib)
set(CPACK_COMPONENT_DEV_DEPENDS lib)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME huff)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION
"compressor with a whole-file static Huffman code over byte values
The programs huff and huffz compress a file with one static Huffman code
over its byte values, built from the whole file, and restore it. huff
takes a command and two file names (huff a, huff d); huffz has the command
line of gzip and zstd (-d, -c, -k, -t, -l, -T). With their manual pages,
bash completion for huffz and the archive format's description.")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
# libhuff is in the package libhuff1, next to this one, not in the system.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../lib${CMAKE_INSTALL_FULL_LIBDIR})

set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${HUFF_DEB_LIB_NAME})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIB_DESCRIPTION
"codec of the huff whole-file static Huffman compressor
The shared library libhuff: compression and restoring in the huff archive
format, from memory or through callbacks, on one thread or several. It
has a C interface and a C++ one.")
set(CPACK_DEBIAN_LIB_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libhuff-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION
"codec of the huff compressor: development files
The C header <huff/huff.h> and the C++ headers <huff/codec.h>, the static
library libhuff.a, the CMake package (find_package(huff), huff::codec and
huff::codec_static) and the pkg-config file (huff.pc), with the C
interface's description and the ABI policy.")

# Manual pages compressed and a changelog in each package; the shared
# library's package activates the ldconfig trigger.
set(CPACK_HUFF_DEBIAN_CHANGELOG ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianStage.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianTriggers.cmake)
include(CPack)
