# nuv_add_library(NAME DIR SOURCES src... [PUBLIC deps...] [PRIVATE deps...])
# Builds one engine library from DIR's sources, compiled once (position-independent, symbols
# hidden unless a header exports them with NUV_EXPORT), as a shared library NAME with a
# SONAME (target ${NAME}Shared, exported as Nuv::NAME) and a static archive of the same name
# (target ${NAME}Static, exported as Nuv::${NAME}Static). NAME itself is an alias of the one
# in-tree programs link: the shared library unless NUV_SHARED is OFF. Dependencies that are
# engine libraries are given by NAME and take the matching kind.
set(NUV_LIBRARIES "" CACHE INTERNAL "The engine's libraries, in dependency order")
# nuv_library_kind(out kind deps...): deps with each engine library named by its Shared or
# Static variant.
function(nuv_library_kind out kind)
  set(_deps "")
  foreach(d IN LISTS ARGN)
    if(d IN_LIST NUV_LIBRARIES)
      list(APPEND _deps ${d}${kind})
    else()
      list(APPEND _deps ${d})
    endif()
  endforeach()
  set(${out} ${_deps} PARENT_SCOPE)
endfunction()

function(nuv_add_library name dir)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${name}Objects OBJECT ${ARG_SOURCES})
  set_target_properties(${name}Objects PROPERTIES POSITION_INDEPENDENT_CODE ON
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name}Objects PRIVATE ${dir} ${NUV_PRIVATE_INCLUDE_DIR} ${NUV_BUILD_INCLUDE_DIR})
  foreach(kind Shared Static)
    nuv_library_kind(_public ${kind} ${ARG_PUBLIC})
    nuv_library_kind(_private ${kind} ${ARG_PRIVATE})
    if(kind STREQUAL "Shared")
      add_library(${name}${kind} SHARED $<TARGET_OBJECTS:${name}Objects>)
      set_target_properties(${name}${kind} PROPERTIES OUTPUT_NAME ${name} EXPORT_NAME ${name}
                            VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
      # A program links the library for its start-up registrations alone (the context
      # class, the cadencer driver) when it names nothing in it: it must never be dropped.
      target_link_options(${name}${kind} INTERFACE "LINKER:--no-as-needed")
      # The objects' compile requirements come from the shared variant's.
      target_link_libraries(${name}Objects PRIVATE ${_public} ${_private})
    else()
      add_library(${name}${kind} STATIC $<TARGET_OBJECTS:${name}Objects>)
      set_target_properties(${name}${kind} PROPERTIES OUTPUT_NAME ${name} EXPORT_NAME ${name}Static)
      # The headers already refer to the start-up unit; this keeps it for a program that
      # links the archive without including any of them.
      target_link_options(${name}${kind} INTERFACE "LINKER:--undefined=${name}StartUpAnchor")
    endif()
    target_include_directories(${name}${kind} PUBLIC $<BUILD_INTERFACE:${NUV_BUILD_INCLUDE_DIR}>
                               $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    target_link_libraries(${name}${kind} PUBLIC ${_public} PRIVATE ${_private})
    target_compile_features(${name}${kind} PUBLIC cxx_std_20)
  endforeach()
  if(NUV_SHARED)
    add_library(${name} ALIAS ${name}Shared)
  else()
    add_library(${name} ALIAS ${name}Static)
  endif()
  set(NUV_LIBRARIES ${NUV_LIBRARIES} ${name} CACHE INTERNAL "The engine's libraries, in dependency order")
endfunction()
