#!/usr/bin/env bash
# GDAL as one DLL (mingw names it libgdal-32.dll: "lib", "gdal", its SOVERSION) with the
# tools the program runs: gdalinfo, gdal_translate, gdalbuildvrt, gdalwarp. Every optional
# driver off, then on what the program reads and writes: GTiff, VRT and MEM (always
# built), PNG, PDF through our Poppler, the raw formats (PNM among them: mutool's page),
# SQLite and GeoPackage (the collar's cutline), OGR's Memory (always built). zlib,
# libtiff, libgeotiff, libpng and json-c from GDAL's own copies; PROJ, GEOS, SQLite,
# Poppler, FreeType and libjpeg static inside the DLL. No Python, curl, plugins or GNM.
# The static libraries' own dependencies (GEOS's C++ core, FreeType and libjpeg for
# Poppler, SQLite, Windows' system libraries) go at the end of every link line.
. "$(dirname "$0")/common.sh"
export MORVELAN_WINDOWS_PREFIX="$GPREFIX"
dir="$(source_of gdal 'gdal-3*')"
b="$BLD/gdal"; rm -rf "$b" "$GPREFIX/install"
winlibs="-lkernel32 -luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32 -luuid -lcomdlg32 -ladvapi32 -lws2_32 -lpsapi"
tail_libs="$GPREFIX/lib/libgeos.a $GPREFIX/lib/libfreetype.a $GPREFIX/libjpeg/lib/libjpeg.a $CACHE/sqlite/lib/libsqlite3.a $winlibs"
cmake -S "$dir" -B "$b" "${CMAKE_COMMON[@]}" -DCMAKE_INSTALL_PREFIX="$GPREFIX/install" -DBUILD_SHARED_LIBS=ON \
  -DCMAKE_C_STANDARD_LIBRARIES="$tail_libs" -DCMAKE_CXX_STANDARD_LIBRARIES="$tail_libs" \
  -DGDAL_USE_EXTERNAL_LIBS=OFF -DGDAL_USE_INTERNAL_LIBS=OFF \
  -DGDAL_BUILD_OPTIONAL_DRIVERS=OFF -DOGR_BUILD_OPTIONAL_DRIVERS=OFF \
  -DGDAL_USE_ZLIB_INTERNAL=ON -DGDAL_USE_TIFF_INTERNAL=ON -DGDAL_USE_GEOTIFF_INTERNAL=ON \
  -DGDAL_USE_PNG_INTERNAL=ON -DGDAL_USE_JSONC_INTERNAL=ON \
  -DGDAL_ENABLE_DRIVER_PNG=ON -DGDAL_ENABLE_DRIVER_PDF=ON -DGDAL_USE_POPPLER=ON -DGDAL_ENABLE_DRIVER_RAW=ON \
  -DGDAL_USE_SQLITE3=ON -DOGR_ENABLE_DRIVER_SQLITE=ON -DOGR_ENABLE_DRIVER_GPKG=ON \
  -DGDAL_USE_GEOS=ON -DGEOS_DIR="$GPREFIX/lib/cmake/GEOS" -DPROJ_DIR="$GPREFIX/lib/cmake/proj" \
  -DSQLite3_INCLUDE_DIR="$CACHE/sqlite/include" -DSQLite3_LIBRARY="$CACHE/sqlite/lib/libsqlite3.a" \
  -DPoppler_INCLUDE_DIR="$GPREFIX/include/poppler" -DPoppler_LIBRARY="$GPREFIX/lib/libpoppler.a" \
  -DBUILD_PYTHON_BINDINGS=OFF -DBUILD_JAVA_BINDINGS=OFF -DBUILD_CSHARP_BINDINGS=OFF \
  -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DENABLE_GNM=OFF -DGDAL_ENABLE_PLUGINS=OFF >"$LOGS/gdal-configure.log"
cmake --build "$b" --parallel "$JOBS"
cmake --install "$b" >/dev/null
ls "$GPREFIX/install/bin"/libgdal-*.dll >/dev/null
rm -rf "$b"
licence gdal "$dir" LICENSE.TXT
