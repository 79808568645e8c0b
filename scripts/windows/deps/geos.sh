#!/usr/bin/env bash
# GEOS, static: what the program asks of OGR's geometry (intersection, validity, convex
# hull: the collar's cut) is GEOS's work inside GDAL. At -O1: a few polygons a
# conversion ask nothing fast of it, and its templates are a tenth quicker to compile.
# As a unity build (unity.cmake; geos-unity-skip.txt lists the sources that build alone):
# half the compile time.
. "$(dirname "$0")/common.sh"
export MORVELAN_WINDOWS_PREFIX="$GPREFIX"
dir="$(source_of geos 'geos-3*')"
b="$BLD/geos"; rm -rf "$b"
cmake -S "$dir" -B "$b" "${CMAKE_COMMON[@]}" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_INSTALL_PREFIX="$GPREFIX" \
  -DCMAKE_PROJECT_INCLUDE="$HERE/unity.cmake" -DMORVELAN_UNITY_SKIP="$HERE/geos-unity-skip.txt" \
  -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=OFF -DBUILD_DOCUMENTATION=OFF -DBUILD_GEOSOP=OFF >/dev/null
cmake --build "$b" --parallel "$JOBS"
cmake --install "$b" >/dev/null
rm -rf "$b"
licence geos "$dir" COPYING
