# SPDX-License-Identifier: MIT
# Run by CPack after it has built the packages (CPACK_POST_BUILD_SCRIPTS).
# CPack gives a package with a shared library maintainer scripts that call
# ldconfig; Debian has the library package activate dpkg's ldconfig trigger
# instead. The shared library's package is rebuilt that way.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^${CPACK_DEBIAN_LIB_PACKAGE_NAME}_")
    continue()
  endif()
  set(dir "${CPACK_TOPLEVEL_DIRECTORY}/${name}.d")
  file(REMOVE_RECURSE "${dir}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${dir}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-deb -R ${deb} failed")
  endif()
  file(REMOVE "${dir}/DEBIAN/postinst" "${dir}/DEBIAN/postrm")
  file(WRITE "${dir}/DEBIAN/triggers" "activate-noawait ldconfig\n")
  file(CHMOD "${dir}/DEBIAN/triggers" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND dpkg-deb --root-owner-group -b "${dir}" "${deb}" OUTPUT_QUIET RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-deb -b ${dir} failed")
  endif()
  file(REMOVE_RECURSE "${dir}")
endforeach()
