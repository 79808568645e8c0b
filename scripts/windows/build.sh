#!/usr/bin/env bash
# Cross-builds morvelan.exe and morvelan-convert.exe for 64-bit Windows and makes the
# bundle dist/Morvelan-windows-x64.zip, which holds everything they run: the programs,
# the Qt and C++ runtime DLLs they load, Qt's windows platform and style plugins and its
# French texts, GDAL as an OSGeo4W-like tree (osgeo4w\), MuPDF's mutool (mupdf\), a
# README in French, and the licences and sources notice of all that ships. The
# dependencies come from scripts/windows/build-deps.sh (built once, cached).
#   MORVELAN_WINDOWS_CACHE   where build-deps.sh keeps them
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
cache="$(scripts/windows/build-deps.sh)"
prefix="$cache/prefix"
gdal_dll="$(basename "$(ls "$cache"/osgeo4w/bin/libgdal-*.dll)")"
triplet=x86_64-w64-mingw32
build=build-windows

{
  cmake -S . -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/scripts/windows/mingw-toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DMORVELAN_WINDOWS_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DSQLite3_INCLUDE_DIR="$cache/sqlite/include" -DSQLite3_LIBRARY="$cache/sqlite/lib/libsqlite3.a" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DMORVELAN_BUILD_TESTS=OFF -DMORVELAN_WINDOWS_TESTS=ON \
    -DMORVELAN_GDAL_DLL="$gdal_dll"
  cmake --build "$build" --parallel "$(nproc)"
} >&2

# GDAL must be delay-loaded, never a plain import: the tree is found only at start-up.
for exe in "$build/morvelan.exe" "$build/morvelan-convert.exe"; do
  headers="$($triplet-objdump -p "$exe")"
  if grep -qi "DLL Name: $gdal_dll" <<<"$headers" ||
     grep -q "Entry d 0000000000000000 00000000 Delay Import Directory" <<<"$headers"; then
    echo "$exe : GDAL n'est pas en import différé" >&2
    exit 1
  fi
done

stage="dist/Morvelan-windows-x64"
rm -rf "$stage" "dist/Morvelan-windows-x64.zip"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations" "$stage/licences"
cp "$build/morvelan.exe" "$build/morvelan-convert.exe" "$stage/"
cp "$prefix/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$prefix/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
cp /usr/share/qt6/translations/qtbase_fr.qm "$stage/translations/"
cp "$root/scripts/windows/qt.conf" "$stage/"
sed "s/\$/\r/" "$root/scripts/windows/LISEZMOI.txt" > "$stage/LISEZMOI.txt"

# The DLLs that the programs and plugins import, found among Qt's and the compiler's;
# the system's own (KERNEL32.dll and the like) and GDAL's (in osgeo4w) are not.
MORVELAN_IMPORT_PATH="$prefix/bin" scripts/windows/bundle_imports.sh "$stage" \
  "$stage"/*.exe "$stage"/platforms/*.dll "$stage"/styles/*.dll
find "$stage" -name '*.exe' -o -name '*.dll' | xargs $triplet-strip --strip-unneeded

# GDAL's tree and mutool, as build-deps.sh left them (already stripped).
cp -r "$cache/osgeo4w" "$stage/osgeo4w"
mkdir -p "$stage/mupdf"
cp "$cache/mupdf/mutool.exe" "$stage/mupdf/"

# Licences: ours, and each shipped piece's from its Debian source, with the notice of
# where the exact sources are (Debian's source packages, and these scripts, which go too).
mkdir -p "$stage/licences/Morvelan"
sed "s/\$/\r/" LICENSE > "$stage/licences/Morvelan/LICENSE.txt"
for piece in qt sqlite libdeflate gdal proj poppler geos freetype libjpeg-turbo mupdf zlib jbig2dec openjpeg2 harfbuzz mujs; do
  [ -f "$cache/licences/$piece/SOURCE" ] || { echo "licence de $piece absente de $cache/licences" >&2; exit 1; }
  mkdir -p "$stage/licences/$piece"
  find "$cache/licences/$piece" -type f ! -name SOURCE -exec cp {} "$stage/licences/$piece/" \;
done
mkdir -p "$stage/licences/gcc-runtime" "$stage/licences/mingw-w64"
cp /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright "$stage/licences/gcc-runtime/copyright"
cp /usr/share/doc/mingw-w64-common/copyright "$stage/licences/mingw-w64/copyright" 2>/dev/null ||
  cp /usr/share/doc/binutils-mingw-w64-x86-64/copyright "$stage/licences/mingw-w64/copyright"
python3 scripts/windows/sources_notice.py "$cache/licences" \
  "$(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix-runtime)" \
  "$(dpkg-query -W -f='${Version}' mingw-w64-common)" | sed "s/\$/\r/" > "$stage/licences/SOURCES.txt"
mkdir -p "$stage/licences/sources"
cp -r --parents scripts/windows LICENSE "$stage/licences/sources/"

(cd dist && zip -q -r -9 Morvelan-windows-x64.zip Morvelan-windows-x64)
echo "$root/dist/Morvelan-windows-x64.zip"
