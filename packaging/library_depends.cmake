# Included by cpack before it makes the packages (CPACK_PROJECT_CONFIG_FILE):
# the Depends of libkorvat-read0, the shared libraries that
# libkorvat-read.so.0 links, as dpkg-shlibdeps names them. cpack's own
# dpkg-shlibdeps run (CPACK_DEBIAN_LIB_PACKAGE_SHLIBDEPS) would also give
# the package maintainer scripts that call ldconfig, which its trigger does.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
if(NOT EXISTS "${CPACK_KORVAT_READ_LIBRARY}")
  message(FATAL_ERROR "${CPACK_KORVAT_READ_LIBRARY} is not built")
endif()
# dpkg-shlibdeps wants a source package's debian/control, even an empty one.
file(REMOVE_RECURSE "${CPACK_KORVAT_SCRATCH_DIR}")
file(WRITE "${CPACK_KORVAT_SCRATCH_DIR}/debian/control" "")
execute_process(COMMAND dpkg-shlibdeps -O "${CPACK_KORVAT_READ_LIBRARY}"
                WORKING_DIRECTORY "${CPACK_KORVAT_SCRATCH_DIR}"
                OUTPUT_VARIABLE substvars ERROR_VARIABLE errors RESULT_VARIABLE status
                OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE "${CPACK_KORVAT_SCRATCH_DIR}")
if(NOT status EQUAL 0 OR NOT substvars MATCHES "^shlibs:Depends=(.+)$")
  message(FATAL_ERROR "dpkg-shlibdeps ${CPACK_KORVAT_READ_LIBRARY}: ${errors}${substvars}")
endif()
set(CPACK_DEBIAN_LIB_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
