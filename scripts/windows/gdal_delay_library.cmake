# Makes the delay-import library of GDAL's DLL from the GDAL functions that the given
# static libraries leave undefined (GDAL's C API: GDAL*, OGR*, OSR*, OCT*, CPL*, VSI*, VRT*,
# CSL*). Run by the build with -DNM -DDLLTOOL -DDLL -DOUT_DIR -DARCHIVES.
set(names "")
foreach(archive IN LISTS ARCHIVES)
  execute_process(COMMAND ${NM} -u ${archive} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "U (GDAL|OGR|OSR|OCT|CPL|VSI|CSL|VRT)[A-Za-z0-9_]*" found "${symbols}")
  foreach(entry IN LISTS found)
    string(SUBSTRING "${entry}" 2 -1 name)
    list(APPEND names ${name})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "aucune fonction de GDAL trouvée dans ${ARCHIVES}")
endif()
string(REPLACE ";" "\n" lines "${names}")
file(MAKE_DIRECTORY ${OUT_DIR})
file(WRITE ${OUT_DIR}/gdal.def "LIBRARY ${DLL}\nEXPORTS\n${lines}\n")
execute_process(COMMAND ${DLLTOOL} --input-def ${OUT_DIR}/gdal.def --dllname ${DLL}
                        --output-delaylib ${OUT_DIR}/libgdal_delay.a COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "${DLL} : ${count} fonctions en import différé")
