# Writes a DLL source that exports, doing nothing, every function of the .def file.
file(STRINGS ${DEF} lines)
set(text "// Made by the build from ${DEF}.\n")
foreach(line IN LISTS lines)
  if(line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$" AND NOT line STREQUAL "EXPORTS")
    string(APPEND text "extern \"C\" __declspec(dllexport) long long ${line}() { return 0; }\n")
  endif()
endforeach()
file(WRITE ${OUT} "${text}")
