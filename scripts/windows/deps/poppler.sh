#!/usr/bin/env bash
# Poppler, static, its core library only: GDAL's PDF driver reads and draws the page with
# it. Its xpdf headers are installed (GDAL includes them) and Splash kept (GDAL draws
# with it). Fonts that a PDF does not embed come from Windows' font folder
# (FONT_CONFIGURATION=win32: Helvetica from arial.ttf...). JPEG through libjpeg, as
# Debian builds it; JPEG 2000 through Poppler's own decoder (Debian's uses openjpeg). No
# colour management, curl, NSS, gpgme, boost, glib, Qt, C++ wrapper, utilities or tests.
. "$(dirname "$0")/common.sh"
export MORVELAN_WINDOWS_PREFIX="$GPREFIX"
dir="$(source_of poppler 'poppler-2*')"
b="$BLD/poppler"; rm -rf "$b"
cmake -S "$dir" -B "$b" "${CMAKE_COMMON[@]}" -DCMAKE_INSTALL_PREFIX="$GPREFIX" \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_PROJECT_poppler_INCLUDE="$HERE/poppler-unity.cmake" \
  -DENABLE_UNSTABLE_API_ABI_HEADERS=ON -DENABLE_BOOST=OFF -DENABLE_UTILS=OFF -DENABLE_CPP=OFF \
  -DENABLE_GLIB=OFF -DENABLE_GOBJECT_INTROSPECTION=OFF -DENABLE_QT5=OFF -DENABLE_QT6=OFF \
  -DBUILD_GTK_TESTS=OFF -DBUILD_QT5_TESTS=OFF -DBUILD_QT6_TESTS=OFF -DBUILD_CPP_TESTS=OFF \
  -DBUILD_MANUAL_TESTS=OFF -DENABLE_LIBCURL=OFF -DENABLE_ZLIB=OFF -DENABLE_CMS=none \
  -DENABLE_DCTDECODER=libjpeg -DENABLE_LIBOPENJPEG=unmaintained \
  -DJPEG_INCLUDE_DIR="$GPREFIX/libjpeg/include" -DJPEG_LIBRARY="$GPREFIX/libjpeg/lib/libjpeg.a" -DENABLE_NSS3=OFF \
  -DENABLE_GPGME=OFF -DENABLE_RELOCATABLE=OFF -DFONT_CONFIGURATION=win32 -DRUN_GPERF_IF_PRESENT=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON -DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON -DCMAKE_DISABLE_FIND_PACKAGE_Cairo=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_ECM=ON -DTESTDATADIR="$b/nonexistent" >/dev/null
cmake --build "$b" --parallel "$JOBS"
cmake --install "$b" >/dev/null
rm -rf "$b"
licence poppler "$dir" COPYING COPYING3
