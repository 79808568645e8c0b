#!/usr/bin/env bash
# SQLite, static, from the amalgamation that its own build makes (host tclsh): the
# MBTiles writer of our programs and, inside GDAL's DLL, PROJ's proj.db and GDAL's
# GeoPackage driver (the collar's cutline). R*Tree is a must for GDAL's GeoPackage,
# COLUMN_METADATA is used by its SQLite drivers. Static on both sides: a pilot's own
# OSGeo4W tree ships a sqlite3.dll of its own, and Windows loads one module per name.
. "$(dirname "$0")/common.sh"
dir="$(source_of sqlite3 'sqlite3-3*')"
if [ ! -f "$dir/sqlite3.c" ]; then
  (cd "$dir" && { [ -f Makefile ] || ./configure -q >/dev/null; } && make -s -j"$JOBS" sqlite3.c >/dev/null)
fi
out="$CACHE/sqlite"; rm -rf "$out"; mkdir -p "$out/lib" "$out/include" "$BLD"
$CC -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_RTREE -DSQLITE_OMIT_LOAD_EXTENSION \
  -DSQLITE_ENABLE_COLUMN_METADATA -c "$dir/sqlite3.c" -o "$BLD/sqlite3.o"
$AR rcs "$out/lib/libsqlite3.a" "$BLD/sqlite3.o"
rm -f "$BLD/sqlite3.o"
cp "$dir/sqlite3.h" "$dir/sqlite3ext.h" "$out/include/"
licence sqlite "$dir"
