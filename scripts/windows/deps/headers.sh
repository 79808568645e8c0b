#!/usr/bin/env bash
# The headers the programs' build takes as they are: the header-only JSON library of the
# host, and GDAL's C API as our GDAL installed it (its cpl_config.h is Windows' own,
# where a long has 32 bits).
. "$(dirname "$0")/common.sh"
rm -rf "$PREFIX/include/nlohmann" "$PREFIX/include/gdal"
cp -r /usr/include/nlohmann "$PREFIX/include/nlohmann"
cp -r "$GPREFIX/install/include" "$PREFIX/include/gdal"
grep -q '^#define SIZEOF_UNSIGNED_LONG 4' "$PREFIX/include/gdal/cpl_config.h"
