# Install rules: the shared object with its soname links, the public header
# (under include/qz, with qzExport.h beside it at the path the header names),
# a pkg-config file and a CMake package giving the target qz::qz.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QZ_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/qz)
set(QZ_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qz)

target_include_directories(qz INTERFACE
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/api> $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>
  $<INSTALL_INTERFACE:${QZ_INSTALL_INCLUDEDIR}>)

install(TARGETS qz EXPORT qzTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/api/qzapi.h DESTINATION ${QZ_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/api/qzExport.h DESTINATION ${QZ_INSTALL_INCLUDEDIR}/api)

install(EXPORT qzTargets NAMESPACE qz:: DESTINATION ${QZ_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/qzConfig.cmake.in
  ${CMAKE_BINARY_DIR}/qzConfig.cmake INSTALL_DESTINATION ${QZ_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/qzConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/qzConfig.cmake ${CMAKE_BINARY_DIR}/qzConfigVersion.cmake
  DESTINATION ${QZ_INSTALL_CMAKEDIR})

# pkg-config: paths relative to the prefix the file is installed under.
file(RELATIVE_PATH QZ_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" QZ_PC_TO_PREFIX "${QZ_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/qz.pc.in ${CMAKE_BINARY_DIR}/qz.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/qz.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
