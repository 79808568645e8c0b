# Given to a dependency's CMake as CMAKE_PROJECT_INCLUDE: every target builds as one unit
# per batch of sources (CMAKE_UNITY_BUILD), which reads the shared headers once a batch
# instead of once a file. The sources listed in MORVELAN_UNITY_SKIP, a file of lines
# "TARGET path/from/the/source", build alone: their static helpers, macros or tables
# clash with a batch mate's. The bundled C libraries (Qt's zlib, PCRE2 and libpng) build
# file by file.
include_guard(GLOBAL)
set(CMAKE_UNITY_BUILD ON)
function(_morvelan_unity_exceptions)
  foreach(target BundledZLIB BundledPcre2 BundledLibpng)
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
    endif()
  endforeach()
  file(STRINGS "${MORVELAN_UNITY_SKIP}" lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z0-9_]+) (.+)$")
      set_source_files_properties("${CMAKE_SOURCE_DIR}/${CMAKE_MATCH_2}" TARGET_DIRECTORY ${CMAKE_MATCH_1}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
# At the end of the top directory, once every target exists.
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _morvelan_unity_exceptions)
