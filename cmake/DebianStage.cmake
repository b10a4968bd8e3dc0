# SPDX-License-Identifier: MIT
# Run by CPack after it has installed each package's files and before it
# builds the package (CPACK_PRE_BUILD_SCRIPTS): manual pages compressed as
# Debian has them, and each package's changelog.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*.1")
list(FILTER pages INCLUDE REGEX "/share/man/man1/[^/]+\\.1$")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${page} failed")
  endif()
endforeach()
file(GLOB docs LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*/usr/share/doc/*")
foreach(dir IN LISTS docs)
  if(IS_DIRECTORY "${dir}")
    file(COPY "${CPACK_HUFF_DEBIAN_CHANGELOG}" DESTINATION "${dir}")
    execute_process(COMMAND gzip -9nf "${dir}/changelog" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip ${dir}/changelog failed")
    endif()
  endif()
endforeach()
