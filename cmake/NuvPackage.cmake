# cpack -G DEB: three Debian packages, "planet" (the viewer, its data and desktop files),
# "libnuv0" (the engine's shared libraries) and "libnuv-dev" (headers, the development links
# and static archives, CMake and pkg-config files).
set(CPACK_PACKAGE_NAME nuv)
set(CPACK_PACKAGE_VENDOR "The Nuv developers")
set(CPACK_PACKAGE_CONTACT "The Nuv developers <nuv@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Nuv 3-D scene-graph engine and the planet globe viewer")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL Runtime Libraries Development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# Libraries the program links come from dpkg-shlibdeps; those it loads at run time are named:
# libGL and libGLU (loaded when a context is made), the Mesa drivers, and Qt's X11 platform
# plugin for the window.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs link the engine's own shared libraries, found in the build tree; the viewer
# depends on their package by name (below), built from the same tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/Source ${PROJECT_BINARY_DIR}/Source/Base
    ${PROJECT_BINARY_DIR}/Source/Platform)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME planet)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION science)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS
    "libnuv${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}), libgl1, libglu1-mesa | libglu1, libgl1-mesa-dri, libglx-mesa0 | libglx0, qt6-qpa-plugins")
# --snapshot renders on an X display: without a screen, under xvfb-run.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "xvfb, xauth")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "Globe viewer: the Earth lit by the sun of the current time\n The planet program shows a textured, spinning Earth lit by the sun of the current\n UTC time, with dated location markers, or renders one frame into a PNG file.")
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_NAME libnuv${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARIES_DESCRIPTION
    "Nuv 3-D scene-graph engine: shared libraries\n The run-time libraries of the Nuv engine: geometry and persistence (libNuvBase),\n the scene graph with materials and primitives (libNuvEngine), GLX contexts and\n display modes (libNuvGLX), and the Qt scene viewer and cadencer (libNuvPlatform).")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libnuv-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libnuv${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}), libpng-dev, libjpeg-dev, libx11-dev, libxrandr-dev, qt6-base-dev, libgl-dev, libglu1-mesa-dev, libgl1, libglu1-mesa | libglu1, libgl1-mesa-dri")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "Nuv 3-D scene-graph engine: headers and development files\n Build on the engine with find_package(Nuv CONFIG) or pkg-config (nuv-base,\n nuv-engine, nuv-glx, nuv-platform; the -static variants link the archives).")
include(CPack)
