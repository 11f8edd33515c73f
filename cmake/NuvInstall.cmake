# Installs the engine as a package other projects build on: the three libraries, their public
# headers under include/Nuv (included as <Nuv/NuvScene.h>), an exported CMake package (find_package(Nuv CONFIG) gives
# Nuv::NuvBase, Nuv::NuvEngine, Nuv::NuvPlatform) and a pkg-config file for each library.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(NUV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/Nuv)
set(NUV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Nuv)

# Public headers (cmake/NuvHeaders.cmake), included as <Nuv/NAME.h>.
install(FILES ${NUV_PUBLIC_HEADERS} DESTINATION ${NUV_INSTALL_INCLUDEDIR} COMPONENT Development)

# The link anchors (--undefined=...) travel in the targets' INTERFACE_LINK_OPTIONS, so a
# consumer's static link keeps the start-up registrations.
install(TARGETS NuvBase NuvEngine NuvPlatform EXPORT NuvTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
install(EXPORT NuvTargets NAMESPACE Nuv:: DESTINATION ${NUV_INSTALL_CMAKEDIR}
        COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/NuvConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/NuvConfig.cmake
                              INSTALL_DESTINATION ${NUV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/NuvConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/NuvConfig.cmake ${PROJECT_BINARY_DIR}/NuvConfigVersion.cmake
        DESTINATION ${NUV_INSTALL_CMAKEDIR} COMPONENT Development)

# pkg-config: static libraries, so each file names what its library needs in Requires and
# the link anchors ahead of its own -l. Compile with `pkg-config --cflags nuv-platform`.
get_target_property(_nuv_engine_anchors NuvEngine INTERFACE_LINK_OPTIONS)
get_target_property(_nuv_platform_anchors NuvPlatform INTERFACE_LINK_OPTIONS)
# Relative to the file's own place, so an unpacked package (dpkg -x) works where it lands.
file(RELATIVE_PATH _nuv_pc_up ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" _nuv_pc_up "${_nuv_pc_up}")
function(nuv_pkg_config name library requires anchors libs_extra description)
  set(_anchors "")
  foreach(a IN LISTS anchors)
    if(a MATCHES "^LINKER:(.*)$")
      string(APPEND _anchors "-Wl,${CMAKE_MATCH_1} ")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc @ONLY CONTENT
"prefix=\${pcfiledir}/${_nuv_pc_up}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: ${name}
Description: ${description}
Version: ${PROJECT_VERSION}
Requires: ${requires}
Cflags: -I\${includedir}
Libs: -L\${libdir} ${_anchors}-l${library} ${libs_extra}
")
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
endfunction()
set(_nuv_dl "")
foreach(l IN LISTS CMAKE_DL_LIBS)
  string(APPEND _nuv_dl "-l${l} ")
endforeach()
nuv_pkg_config(nuv-base NuvBase "" "" "${_nuv_dl}"
               "Nuv engine: geometry, persistence and components")
nuv_pkg_config(nuv-engine NuvEngine "nuv-base, libpng, libjpeg" "${_nuv_engine_anchors}" ""
               "Nuv engine: scene graph, materials, pictures, off-screen rendering")
set(_nuv_platform_requires "nuv-engine, x11, Qt6Widgets")
get_target_property(_nuv_platform_libs NuvPlatform INTERFACE_LINK_LIBRARIES)
if("X11::Xrandr" IN_LIST _nuv_platform_libs)
  string(APPEND _nuv_platform_requires ", xrandr")
endif()
nuv_pkg_config(nuv-platform NuvPlatform "${_nuv_platform_requires}" "${_nuv_platform_anchors}" ""
               "Nuv engine: GLX contexts, Qt scene viewer and cadencer")
