#!/usr/bin/env bash
# libjpeg-turbo, static, in a folder of its own (no other build finds its headers by
# chance): Poppler's JPEG decoder inside GDAL's DLL, and mutool's. Poppler's own
# built-in decoder gives other pixels than Debian's Poppler (up to 47 levels on a JPEG
# map), libjpeg the same. Without SIMD (that needs nasm): the plain C decoder gives the
# same pixels.
. "$(dirname "$0")/common.sh"
export MORVELAN_WINDOWS_PREFIX="$GPREFIX"
dir="$(source_of libjpeg-turbo 'libjpeg-turbo-[0-9]*')"
b="$BLD/libjpeg"; rm -rf "$b" "$GPREFIX/libjpeg"
cmake -S "$dir" -B "$b" "${CMAKE_COMMON[@]}" -DCMAKE_INSTALL_PREFIX="$GPREFIX/libjpeg" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$b" --parallel "$JOBS"
cmake --install "$b" >/dev/null
rm -rf "$b"
licence libjpeg-turbo "$dir" LICENSE.md README.ijg
