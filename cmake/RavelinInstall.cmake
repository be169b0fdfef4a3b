# Install rules: the shared library with its SONAME links, the public header,
# the command-line tool, a pkg-config file and a relocatable CMake package.
# Internal headers, the internal static library and the tests stay out.
# Components let a distribution split the packages: Runtime (the versioned
# library and its SONAME link), Development (headers, the unversioned link,
# the .pc file and the CMake package) and Tool (the ravelin program).
include(CMakePackageConfigHelpers)

set(RAVELIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ravelin)
set(RAVELIN_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS ravelin EXPORT ravelinTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/include/ravelin.h ${PROJECT_BINARY_DIR}/include/ravelin_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
if(RAVELIN_TOOL_INSTALLED)
  install(TARGETS ${RAVELIN_TOOL_INSTALLED} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tool)
endif()

install(EXPORT ravelinTargets NAMESPACE ravelin::
  DESTINATION ${RAVELIN_CMAKE_DIR} COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ravelinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ravelinConfig.cmake
  INSTALL_DESTINATION ${RAVELIN_CMAKE_DIR})
# The API changes incompatibly with the major version (SOVERSION).
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ravelinConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ravelinConfig.cmake
              ${PROJECT_BINARY_DIR}/ravelinConfigVersion.cmake
  DESTINATION ${RAVELIN_CMAKE_DIR} COMPONENT Development)

# The .pc file finds its prefix from its own location, so an installed tree
# can be moved (or installed with --prefix/DESTDIR) and still be used.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(RAVELIN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH rel "/prefix/${RAVELIN_PKGCONFIG_DIR}" "/prefix")
  string(REGEX REPLACE "/$" "" rel "${rel}")
  set(RAVELIN_PC_PREFIX "\${pcfiledir}/${rel}")
endif()
set(RAVELIN_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
set(RAVELIN_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
foreach(var RAVELIN_PC_LIBDIR RAVELIN_PC_INCLUDEDIR)
  if(NOT IS_ABSOLUTE "${${var}}")
    set(${var} "\${prefix}/${${var}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/ravelin.pc.in
  ${PROJECT_BINARY_DIR}/ravelin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ravelin.pc DESTINATION ${RAVELIN_PKGCONFIG_DIR}
  COMPONENT Development)
