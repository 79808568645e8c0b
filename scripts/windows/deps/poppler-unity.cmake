# Poppler builds as one unit per batch of sources (CMAKE_UNITY_BUILD), but for the files
# whose static helpers clash with another's: the font width tables made by gperf, and a
# few more.
file(GLOB widths RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/poppler/*Widths.pregenerated.c)
set_source_files_properties(${widths} splash/SplashBitmap.cc splash/Splash.cc poppler/CMap.cc
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
