# How the project's libraries are made: included by the top-level CMakeLists.txt.

# Sets `out` to the sources of `dir` that build for this target: a POSIX half (foo_posix.cpp)
# only for POSIX targets, a Windows half (foo_win.cpp) only for Windows; every other source
# builds on both.
function(orvane_platform_sources out dir)
  file(GLOB all CONFIGURE_DEPENDS "${dir}/*.cpp")
  set(picked)
  foreach(src IN LISTS all)
    get_filename_component(name "${src}" NAME_WE)
    if(name MATCHES "_win$")
      if(WIN32)
        list(APPEND picked "${src}")
      endif()
    elseif(name MATCHES "_posix$")
      if(NOT WIN32)
        list(APPEND picked "${src}")
      endif()
    else()
      list(APPEND picked "${src}")
    endif()
  endforeach()
  set(${out} ${picked} PARENT_SCOPE)
endfunction()

# orvane_add_layer(<layer>
#   [SOURCE_DIRS <dir>...]       folders whose *.cpp it takes; default src/
#   [SOURCES <file>...]          sources besides those (generated ones, say)
#   [NO_GLOB]                    take only SOURCES
#   [EXCLUDE <file>...]          leave these out of the folders' sources
#   [PUBLIC_INCLUDE <dir>...]    folders its users include from; default include/ when it exists
#   [PRIVATE_INCLUDE <dir>...]   folders only its own sources include from; default src/
#   [PUBLIC <lib>...] [PRIVATE <lib>...])
# Makes the static library orvane_<layer> from the layer's folder (the current source folder),
# its sources picked for the target as orvane_platform_sources does, built with the warnings
# as errors. Folders and files are relative to the layer's folder.
function(orvane_add_layer layer)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_GLOB" ""
                        "SOURCE_DIRS;SOURCES;EXCLUDE;PUBLIC_INCLUDE;PRIVATE_INCLUDE;PUBLIC;PRIVATE")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvane_add_layer(${layer}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(sources)
  if(NOT DEFINED arg_SOURCE_DIRS)
    set(arg_SOURCE_DIRS src)
  endif()
  if(NOT arg_NO_GLOB)
    foreach(dir IN LISTS arg_SOURCE_DIRS)
      orvane_platform_sources(picked "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
      list(APPEND sources ${picked})
    endforeach()
    foreach(excluded IN LISTS arg_EXCLUDE)
      list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${excluded}")
    endforeach()
  endif()
  list(APPEND sources ${arg_SOURCES})
  if(NOT sources)
    message(FATAL_ERROR "orvane_add_layer(${layer}): no sources")
  endif()
  if(NOT DEFINED arg_PUBLIC_INCLUDE AND IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/include")
    set(arg_PUBLIC_INCLUDE include)
  endif()
  if(NOT DEFINED arg_PRIVATE_INCLUDE AND IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/src"
     AND NOT "src" IN_LIST arg_PUBLIC_INCLUDE)
    set(arg_PRIVATE_INCLUDE src)
  endif()

  set(target orvane_${layer})
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${arg_PUBLIC_INCLUDE} PRIVATE ${arg_PRIVATE_INCLUDE})
  target_link_libraries(${target} PUBLIC ${arg_PUBLIC} PRIVATE orvane_warnings ${arg_PRIVATE})
endfunction()
