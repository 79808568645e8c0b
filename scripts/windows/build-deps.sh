#!/usr/bin/env bash
# Builds, once, what the Windows cross build links and ships that Debian has only for
# Linux: a subset of Qt 6 (Core, Gui, Widgets, Concurrent, the windows platform and the
# vista style), SQLite and libdeflate, all from Debian's own source packages, into a cache
# folder outside the checkout. A later run finds each finished piece and reuses it.
#   MORVELAN_WINDOWS_CACHE   the cache folder (default ~/.cache/morvelan-windows)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/install-cross-deps.sh" >&2

cache="${MORVELAN_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morvelan-windows}"
prefix="$cache/prefix"
src="$cache/src"
mkdir -p "$prefix/lib" "$prefix/include" "$src"
jobs="$(nproc)"
triplet=x86_64-w64-mingw32
CC=$triplet-gcc-posix

# The source of one Debian package, unpacked once in the cache.
fetch() {
  local pkg="$1" dir
  dir="$(find "$src" -maxdepth 1 -type d -name "$2" | head -n1)"
  if [ -z "$dir" ]; then
    (cd "$src" && apt-get source -q "$pkg" >&2)
    dir="$(find "$src" -maxdepth 1 -type d -name "$2" | head -n1)"
  fi
  echo "$dir"
}

# A stamp records how a piece was built; a different recipe builds it again.
built() { [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }

# SQLite: the amalgamation made by its own build, compiled into a static library (the
# OSGeo4W tree ships its own sqlite3.dll, and Windows loads one module per name).
sqlite_recipe="sqlite 3 amalgamation O2 threadsafe fts5 rtree"
if ! built "$prefix/.sqlite" "$sqlite_recipe"; then
  dir="$(fetch sqlite3 'sqlite3-*')"
  if [ ! -f "$dir/sqlite3.c" ]; then
    (cd "$dir" && { [ -f Makefile ] || ./configure -q >/dev/null; } && make -s sqlite3.c >&2)
  fi
  $CC -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_RTREE -DSQLITE_OMIT_LOAD_EXTENSION \
    -c "$dir/sqlite3.c" -o "$cache/sqlite3.o"
  rm -f "$prefix/lib/libsqlite3.a"
  $triplet-gcc-ar-posix rcs "$prefix/lib/libsqlite3.a" "$cache/sqlite3.o"
  cp "$dir/sqlite3.h" "$dir/sqlite3ext.h" "$prefix/include/"
  mkdir -p "$prefix/share/licenses/sqlite"
  cp "$dir/debian/copyright" "$prefix/share/licenses/sqlite/copyright"
  echo "$sqlite_recipe" > "$prefix/.sqlite"
fi

# libdeflate: its library sources compiled directly (static, for the same reason).
deflate_recipe="libdeflate static O2"
if ! built "$prefix/.libdeflate" "$deflate_recipe"; then
  dir="$(fetch libdeflate 'libdeflate-*')"
  obj="$cache/libdeflate-obj"
  rm -rf "$obj" && mkdir -p "$obj"
  for c in "$dir"/lib/*.c "$dir"/lib/x86/*.c; do
    $CC -O2 -I"$dir" -c "$c" -o "$obj/$(basename "${c%.c}").o"
  done
  rm -f "$prefix/lib/libdeflate.a"
  $triplet-gcc-ar-posix rcs "$prefix/lib/libdeflate.a" "$obj"/*.o
  cp "$dir/libdeflate.h" "$prefix/include/"
  mkdir -p "$prefix/share/licenses/libdeflate"
  cp "$dir/COPYING" "$prefix/share/licenses/libdeflate/COPYING"
  echo "$deflate_recipe" > "$prefix/.libdeflate"
fi

# Header-only JSON, and GDAL's C headers (the host's GDAL 3.6: an older API than the
# OSGeo4W DLL's, which keeps it) with a cpl_config.h for 64-bit Windows, where a long
# has 32 bits.
headers_recipe="headers nlohmann gdal win64 1"
if ! built "$prefix/.headers" "$headers_recipe"; then
  rm -rf "$prefix/include/nlohmann" "$prefix/include/gdal"
  cp -r /usr/include/nlohmann "$prefix/include/nlohmann"
  cp -r /usr/include/gdal "$prefix/include/gdal"
  sed -i -e 's/^#define SIZEOF_UNSIGNED_LONG 8/#define SIZEOF_UNSIGNED_LONG 4/' \
         -e 's/^#define VSI_STAT64_T stat64/#define VSI_STAT64_T __stat64/' \
         -e '/USE_GCC_VISIBILITY_FLAG/d' "$prefix/include/gdal/cpl_config.h"
  grep -q '^#define SIZEOF_UNSIGNED_LONG 4' "$prefix/include/gdal/cpl_config.h"
  echo "$headers_recipe" > "$prefix/.headers"
fi

# Qt: the version of the host's tools (moc, rcc, uic come from /usr), only the modules
# and plugins the program uses. OpenGL is off for good (no wintab headers, no GL);
# Direct2D stays on, since without it Gui leaves out a font class that qwindows needs.
qt_flags=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=ON
  -DQT_HOST_PATH=/usr
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF
  -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_opengl_dynamic=OFF -DFEATURE_vulkan=OFF
  -DFEATURE_tabletevent=OFF
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_xml=OFF -DFEATURE_dbus=OFF
  -DFEATURE_printsupport=OFF -DFEATURE_testlib=OFF
  -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF -DFEATURE_freetype=OFF
)
qt_recipe="qt 6.4.2 ${qt_flags[*]}"
if ! built "$prefix/.qt" "$qt_recipe"; then
  dir="$(fetch qt6-base 'qt6-base-*')"
  build="$cache/qt-build"
  rm -rf "$build"
  start=$SECONDS
  cmake -S "$dir" -B "$build" -G Ninja --log-level=WARNING \
    -DCMAKE_TOOLCHAIN_FILE="$here/mingw-toolchain.cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" "${qt_flags[@]}" >&2
  cmake --build "$build" --parallel "$jobs" >&2
  cmake --install "$build" >&2
  mkdir -p "$prefix/share/licenses/qt"
  cp "$dir/debian/copyright" "$prefix/share/licenses/qt/copyright"
  cp "$dir"/LICENSES/LGPL-3.0-only.txt "$dir"/LICENSES/GPL-3.0-only.txt "$prefix/share/licenses/qt/" 2>/dev/null || true
  echo "Qt construit en $((SECONDS - start)) s" >&2
  rm -rf "$build"
  echo "$qt_recipe" > "$prefix/.qt"
fi
echo "$prefix"
