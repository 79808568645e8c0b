#!/usr/bin/env bash
# FreeType, static, without any of its optional libraries: Poppler draws text with it
# inside GDAL's DLL. (mutool gets its own, on zlib: mupdf-libs.sh.)
. "$(dirname "$0")/common.sh"
export MORVELAN_WINDOWS_PREFIX="$GPREFIX"
dir="$(source_of freetype 'freetype-2*')"
b="$BLD/freetype"; rm -rf "$b"
cmake -S "$dir" -B "$b" "${CMAKE_COMMON[@]}" -DCMAKE_INSTALL_PREFIX="$GPREFIX" \
  -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON >/dev/null
cmake --build "$b" --parallel "$JOBS"
cmake --install "$b" >/dev/null
rm -rf "$b"
licence freetype "$dir" LICENSE.TXT docs/FTL.TXT docs/GPLv2.TXT
