# What every target compiles with.
add_library(common INTERFACE)
target_include_directories(common INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(common INTERFACE fmt::fmt Threads::Threads)

set(PORTAVO_PRECOMPILED
  <algorithm> <atomic> <chrono> <condition_variable> <deque> <expected> <functional> <map> <memory>
  <mutex> <optional> <ranges> <set> <source_location> <span> <string> <thread> <unordered_map>
  <unordered_set> <variant> <vector> <fmt/format.h>)

# portavo_precompile(NAME HEADERS...) makes a precompiled header for other targets to reuse.
function(portavo_precompile name)
  file(CONFIGURE OUTPUT ${name}.cpp CONTENT "")
  add_library(${name} OBJECT ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE common)
  target_precompile_headers(${name} PRIVATE ${PORTAVO_PRECOMPILED} ${ARGN})
endfunction()
portavo_precompile(precompiled)

# portavo_sources(VARIABLE FOLDERS...) lists the sources below the folders.
function(portavo_sources variable)
  list(TRANSFORM ARGN APPEND /*.cpp)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARGN})
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()

# portavo_library(NAME FOLDERS... [LINKS LIBRARIES...]) makes a shared library out of one object
# target for each folder. "service/client" is the target "service_client".
function(portavo_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" LINKS)
  add_library(${name} SHARED ${PROJECT_BINARY_DIR}/precompiled.cpp)
  target_link_libraries(${name} PUBLIC common)
  foreach(folder IN LISTS arg_UNPARSED_ARGUMENTS)
    portavo_sources(sources ${folder})
    if(sources)
      string(REPLACE / _ part ${folder})
      add_library(${part} OBJECT ${sources})
      target_link_libraries(${part} PRIVATE common ${arg_LINKS})
      target_precompile_headers(${part} REUSE_FROM precompiled)
      target_sources(${name} PRIVATE $<TARGET_OBJECTS:${part}>)
    endif()
  endforeach()
  target_link_libraries(${name} PRIVATE ${arg_LINKS})
  install(TARGETS ${name} DESTINATION lib)
endfunction()

# portavo_program(NAME [TOOL] [UNINSTALLED] LINKS LIBRARIES...) makes a program of the folder NAME.
# A tool is one that only Portavo itself runs.
function(portavo_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "TOOL;UNINSTALLED" "" LINKS)
  set(destination bin)
  if(arg_TOOL)
    set(destination libexec/portavo)
  endif()
  portavo_sources(sources ${name})
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE common ${arg_LINKS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${destination})
  add_dependencies(programs ${name})
  if(NOT arg_UNINSTALLED)
    install(TARGETS ${name} DESTINATION ${destination})
  endif()
endfunction()

# Everything that a running Portavo needs.
add_custom_target(programs)
