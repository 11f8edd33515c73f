# The engine's headers. Every header of Source/Base, Source and Source/Platform is part of
# the interface and is included as <Nuv/NAME.h>, in the build tree as when installed;
# headers that are not (the GL call macros, generated tables, internal machinery) live in
# Source/Private, are seen only by the engine's own sources and tests, and are never
# installed.
set(NUV_PRIVATE_INCLUDE_DIR ${PROJECT_SOURCE_DIR}/Source/Private)
file(GLOB NUV_BASE_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/Source/Base/*.h)
file(GLOB NUV_ENGINE_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/Source/*.h)
file(GLOB NUV_PLATFORM_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/Source/Platform/*.h)
set(NUV_PUBLIC_HEADERS ${NUV_BASE_HEADERS} ${NUV_ENGINE_HEADERS} ${NUV_PLATFORM_HEADERS})

# The build tree's include/Nuv holds a link to each public header, so in-tree programs
# include them exactly as installed programs do.
set(NUV_BUILD_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
file(REMOVE_RECURSE ${NUV_BUILD_INCLUDE_DIR}/Nuv)
file(MAKE_DIRECTORY ${NUV_BUILD_INCLUDE_DIR}/Nuv)
foreach(h IN LISTS NUV_PUBLIC_HEADERS)
  get_filename_component(_name ${h} NAME)
  file(CREATE_LINK ${h} ${NUV_BUILD_INCLUDE_DIR}/Nuv/${_name} SYMBOLIC)
endforeach()

# Tests and benchmarks that check the engine's internals see the private headers, and the
# source folders for plain includes.
add_library(NuvPrivateHeaders INTERFACE)
target_include_directories(NuvPrivateHeaders INTERFACE ${NUV_PRIVATE_INCLUDE_DIR} ${PROJECT_SOURCE_DIR}/Source/Base
                           ${PROJECT_SOURCE_DIR}/Source ${PROJECT_SOURCE_DIR}/Source/Platform)
