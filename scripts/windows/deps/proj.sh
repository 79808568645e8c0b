#!/usr/bin/env bash
# PROJ, static, on our SQLite: every reprojection of GDAL's. proj.db is made at build time
# by the host's sqlite3. No libtiff (no GeoTIFF grids) and no curl (no grids from the
# network): the maps' datums need none that PROJ does not carry as parameters. At -O1:
# GDAL's warper interpolates between few exact transforms, and PROJ's C++ is a tenth
# quicker to compile so.
. "$(dirname "$0")/common.sh"
export MORVELAN_WINDOWS_PREFIX="$GPREFIX"
dir="$(source_of proj 'proj-9*')"
b="$BLD/proj"; rm -rf "$b"
cmake -S "$dir" -B "$b" "${CMAKE_COMMON[@]}" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_INSTALL_PREFIX="$GPREFIX" \
  -DENABLE_TIFF=OFF -DENABLE_CURL=OFF -DBUILD_TESTING=OFF -DBUILD_APPS=OFF \
  -DEXE_SQLITE3=/usr/bin/sqlite3 -DSQLITE3_INCLUDE_DIR="$CACHE/sqlite/include" \
  -DSQLITE3_LIBRARY="$CACHE/sqlite/lib/libsqlite3.a" >/dev/null
cmake --build "$b" --parallel "$JOBS"
cmake --install "$b" >/dev/null
rm -rf "$b"
licence proj "$dir" COPYING
