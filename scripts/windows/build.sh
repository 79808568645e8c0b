#!/usr/bin/env bash
# Cross-builds morvelan.exe and morvelan-convert.exe for 64-bit Windows and makes the
# bundle dist/Morvelan-windows-x64.zip: the programs, the Qt and C++ runtime DLLs they
# load, Qt's windows platform and style plugins and its French texts, a README in French
# and the licences of what ships. GDAL is not in it: the pilot's OSGeo4W tree goes beside
# the programs, in a folder named osgeo4w.
#   MORVELAN_WINDOWS_CACHE   where the Windows builds of Qt, SQLite and libdeflate are kept
#   MORVELAN_GDAL_DLL        GDAL's DLL in that tree (default gdal312.dll)
#   MORVELAN_MUTOOL_DIR      a folder holding MuPDF's mutool.exe (and the DLLs it needs),
#                            copied into the bundle's mupdf folder; without it the page
#                            is drawn by GDAL's route, as the log says
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
prefix="$(scripts/windows/build-deps.sh)"
triplet=x86_64-w64-mingw32
build=build-windows

{
  cmake -S . -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/scripts/windows/mingw-toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DMORVELAN_WINDOWS_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DMORVELAN_BUILD_TESTS=OFF -DMORVELAN_WINDOWS_TESTS=ON \
    -DMORVELAN_GDAL_DLL="${MORVELAN_GDAL_DLL:-gdal312.dll}"
  cmake --build "$build" --parallel "$(nproc)"
} >&2

# GDAL must be delay-loaded, never a plain import: the tree is found only at start-up.
for exe in "$build/morvelan.exe" "$build/morvelan-convert.exe"; do
  headers="$($triplet-objdump -p "$exe")"
  if grep -qi "DLL Name: ${MORVELAN_GDAL_DLL:-gdal312.dll}" <<<"$headers" ||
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
# the system's own (KERNEL32.dll and the like) and GDAL's (the pilot's tree) are not.
search=("$prefix/bin" "/usr/lib/gcc/$triplet/12-posix" "/usr/$triplet/lib")
declare -A seen=()
bundle_imports() {
  local dll found dir
  while read -r dll; do
    [ -n "${seen[$dll]:-}" ] && continue
    seen[$dll]=1
    found=""
    for dir in "${search[@]}"; do
      if [ -f "$dir/$dll" ]; then found="$dir/$dll"; break; fi
    done
    [ -n "$found" ] || continue
    cp "$found" "$stage/$dll"
    bundle_imports "$found"
  done < <($triplet-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r')
}
for f in "$stage"/*.exe "$stage"/platforms/*.dll "$stage"/styles/*.dll; do
  bundle_imports "$f"
done
find "$stage" -name '*.exe' -o -name '*.dll' | xargs $triplet-strip --strip-unneeded

# Licences: ours is the project's; Qt (LGPL 3), SQLite (public domain), libdeflate
# (MIT), the GCC runtime (GPL 3 with its runtime library exception) and mingw-w64's.
cp -r "$prefix/share/licenses/." "$stage/licences/"

# MuPDF's mutool runs as a program of its own (MuPDF is AGPL: never linked), with its
# licence beside it.
if [ -n "${MORVELAN_MUTOOL_DIR:-}" ]; then
  if [ ! -f "$MORVELAN_MUTOOL_DIR/mutool.exe" ]; then
    echo "mutool.exe introuvable dans $MORVELAN_MUTOOL_DIR" >&2
    exit 1
  fi
  mkdir -p "$stage/mupdf" "$stage/licences/mupdf"
  cp "$MORVELAN_MUTOOL_DIR/mutool.exe" "$stage/mupdf/"
  find "$MORVELAN_MUTOOL_DIR" -maxdepth 1 -iname '*.dll' -exec cp {} "$stage/mupdf/" \;
  find "$MORVELAN_MUTOOL_DIR" -maxdepth 1 \( -iname 'COPYING*' -o -iname 'LICENSE*' -o -iname 'README*' \) \
    -exec cp {} "$stage/licences/mupdf/" \;
  if [ -z "$(ls "$stage/licences/mupdf")" ]; then
    echo "La licence de MuPDF (COPYING) manque dans $MORVELAN_MUTOOL_DIR : elle doit accompagner mutool.exe" >&2
    exit 1
  fi
fi
mkdir -p "$stage/licences/gcc-runtime" "$stage/licences/mingw-w64"
cp /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright "$stage/licences/gcc-runtime/copyright"
cp /usr/share/doc/mingw-w64-common/copyright "$stage/licences/mingw-w64/copyright" 2>/dev/null ||
  cp /usr/share/doc/binutils-mingw-w64-x86-64/copyright "$stage/licences/mingw-w64/copyright"

(cd dist && zip -q -r -9 Morvelan-windows-x64.zip Morvelan-windows-x64)
echo "$root/dist/Morvelan-windows-x64.zip"
