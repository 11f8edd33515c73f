# Installs the engine as a package other projects build on: the four libraries, shared (with
# a SONAME) and static, their public headers under include/Nuv (included as
# <Nuv/NuvScene.h>), an exported CMake package (find_package(Nuv CONFIG) gives Nuv::NuvBase,
# Nuv::NuvEngine, Nuv::NuvGLX, Nuv::NuvPlatform and their ...Static archives) and pkg-config
# files (nuv-base ... nuv-platform, and nuv-base-static ... for the archives).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(NUV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/Nuv)
set(NUV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Nuv)

# Public headers (cmake/NuvHeaders.cmake), included as <Nuv/NAME.h>.
install(FILES ${NUV_PUBLIC_HEADERS} DESTINATION ${NUV_INSTALL_INCLUDEDIR} COMPONENT Development)

# The shared objects go to the run-time library package; their development link and the
# archives to the development package.
set(_nuv_targets "")
foreach(lib IN LISTS NUV_LIBRARIES)
  list(APPEND _nuv_targets ${lib}Shared ${lib}Static)
endforeach()
install(TARGETS ${_nuv_targets} EXPORT NuvTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Libraries NAMELINK_COMPONENT Development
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

# pkg-config. Relative to the file's own place, so an unpacked package (dpkg -x) works where
# it lands. Compile with `pkg-config --cflags nuv-platform`; link the shared libraries with
# `--libs nuv-platform`, the archives with `--libs nuv-platform-static`.
file(RELATIVE_PATH _nuv_pc_up ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" _nuv_pc_up "${_nuv_pc_up}")
function(nuv_pkg_config name library engine_requires system_requires libs_extra description)
  foreach(kind shared static)
    set(_requires "")
    foreach(r IN LISTS engine_requires)
      if(kind STREQUAL "static")
        list(APPEND _requires ${r}-static)
      else()
        list(APPEND _requires ${r})
      endif()
    endforeach()
    list(APPEND _requires ${system_requires})
    list(JOIN _requires ", " _requires)
    if(kind STREQUAL "static")
      set(_file ${name}-static)
      set(_libs "-Wl,--undefined=${library}StartUpAnchor -l:lib${library}.a")
      set(_what "${description} (static archive)")
    else()
      set(_file ${name})
      # Kept even when the program names nothing in it, for its start-up registrations.
      set(_libs "-Wl,--push-state,--no-as-needed,-l${library},--pop-state")
      set(_what "${description}")
    endif()
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/pkgconfig/${_file}.pc @ONLY CONTENT
"prefix=\${pcfiledir}/${_nuv_pc_up}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: ${_file}
Description: ${_what}
Version: ${PROJECT_VERSION}
Requires: ${_requires}
Cflags: -std=c++20 -I\${includedir}
Libs: -L\${libdir} ${_libs} ${libs_extra}
")
    install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${_file}.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
  endforeach()
endfunction()
set(_nuv_dl "-pthread")
foreach(l IN LISTS CMAKE_DL_LIBS)
  string(APPEND _nuv_dl " -l${l}")
endforeach()
nuv_pkg_config(nuv-base NuvBase "" "" "${_nuv_dl}" "Nuv engine: geometry, persistence and components")
nuv_pkg_config(nuv-engine NuvEngine "nuv-base" "libpng;libjpeg" ""
               "Nuv engine: scene graph, materials, pictures, off-screen rendering")
find_package(X11 REQUIRED)
set(_nuv_glx_requires x11)
if(X11_Xrandr_FOUND)
  list(APPEND _nuv_glx_requires xrandr)
endif()
nuv_pkg_config(nuv-glx NuvGLX "nuv-engine" "${_nuv_glx_requires}" ""
               "Nuv engine: GLX rendering contexts and display modes")
nuv_pkg_config(nuv-platform NuvPlatform "nuv-glx" "Qt6Widgets" ""
               "Nuv engine: Qt scene viewer, full-screen viewer and cadencer driver")
