# What `cmake --install` and `cpack -G DEB` deliver beyond the targets' own install rules: the
# CMake package that exports zbfiler::hostapi, the licence as Debian's machine-readable
# copyright file, and the Debian package's description.
include(CMakePackageConfigHelpers)

set(ZBFILER_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zbfiler)
install(EXPORT zbfilerTargets NAMESPACE zbfiler:: DESTINATION ${ZBFILER_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zbfilerConfig.cmake.in
  ${CMAKE_BINARY_DIR}/zbfilerConfig.cmake
  INSTALL_DESTINATION ${ZBFILER_INSTALL_CMAKEDIR}
  PATH_VARS ZBFILER_INSTALL_MODULEDIR)
# The interface version is the module's; a host built against 8.x takes any 8.x headers.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zbfilerConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zbfilerConfig.cmake ${CMAKE_BINARY_DIR}/zbfilerConfigVersion.cmake
  DESTINATION ${ZBFILER_INSTALL_CMAKEDIR})

# Debian's place for a package's licence, which a packager must ship: share/doc/zbfiler/copyright.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# `cpack -G DEB` in a build folder. Depends is computed by dpkg-shlibdeps from what the
# installed executables and modules link (libqpdf: zbhost's PDF input, zbhost-pdfinput.so). The
# package installs under /usr; the libdir was fixed when the build was configured, so zbhost's
# relative paths to its modules and its PDF input are the ones the package holds.
set(CPACK_PACKAGE_NAME zbfiler)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR zbfiler)
set(CPACK_PACKAGE_CONTACT "zbfiler developers <zbfiler@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CALS Type I writer module and zbhost, its command-line host")
set(CPACK_PACKAGE_DESCRIPTION "zbhost saves Netpbm (PBM, PGM, PPM, PAM), PNG, TIFF and CALS \
images as CALS Type I files (Group 4 coded) through the loadable writer module zbcalswr80.so: \
black-and-white images as they stand, greyscale and colour ones made bi-level by a threshold. \
It checks CALS files as a strict reader would, repairs other tools' CALS files, and extracts \
them to TIFF, PBM or PNG. The package also holds the host's interface headers and a CMake \
package for building further modules.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
