#!/usr/bin/env bash
# The GDAL that ships with the program, laid out as the OSGeo4W tree that it looks for
# beside itself (conversion/tools/gdal_library.cpp):
#   bin\          gdalinfo, gdal_translate, gdalbuildvrt, gdalwarp, GDAL's DLL and the
#                 compiler's runtime DLLs they import (read from their import tables)
#   share\gdal\   GDAL_DATA
#   share\proj\   proj.db: PROJ_DATA
. "$(dirname "$0")/common.sh"
G="$GPREFIX/install"; T="$CACHE/osgeo4w"
rm -rf "$T"; mkdir -p "$T/bin" "$T/share/gdal" "$T/share/proj"
for exe in gdalinfo gdal_translate gdalbuildvrt gdalwarp; do cp "$G/bin/$exe.exe" "$T/bin/"; done
cp "$G"/bin/libgdal-*.dll "$T/bin/"
cp -r "$G/share/gdal/." "$T/share/gdal/"
cp -r "$GPREFIX/share/proj/." "$T/share/proj/"
"$HERE/../bundle_imports.sh" "$T/bin" "$T/bin"/*.exe
$TRIPLET-strip --strip-unneeded "$T"/bin/*.exe "$T"/bin/*.dll
