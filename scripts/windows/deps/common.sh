# Sourced by every piece of the Windows dependencies (see ../build-deps.sh).
#   MORVELAN_WINDOWS_CACHE   the cache (default ~/.cache/morvelan-windows), outside the
#                            checkout: src/ (Debian's sources), build/ (each piece's build,
#                            removed once installed), prefix/ (what the program's build
#                            links), gdal/ (GDAL's static libraries and its install),
#                            osgeo4w/ and mupdf/ (what the bundle ships), logs/, stamps/
#   JOBS                     parallel compile jobs of one piece (default: the processors)
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
CACHE="${MORVELAN_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morvelan-windows}"
SRC="$CACHE/src"
BLD="$CACHE/build"
PREFIX="$CACHE/prefix"     # Qt, SQLite, libdeflate, JSON, GDAL's headers: the programs' build
GPREFIX="$CACHE/gdal"      # FreeType, libjpeg, Poppler, PROJ, GEOS and GDAL itself
MPREFIX="$CACHE/mupdf-libs" # what mutool links
LOGS="$CACHE/logs"
mkdir -p "$SRC" "$BLD" "$PREFIX/lib" "$PREFIX/include" "$GPREFIX/lib" "$GPREFIX/include" "$LOGS"
TRIPLET=x86_64-w64-mingw32
CC=$TRIPLET-gcc-posix
CXX=$TRIPLET-g++-posix
AR=$TRIPLET-gcc-ar-posix
TOOLCHAIN="$HERE/../mingw-toolchain.cmake"
JOBS="${JOBS:-$(nproc)}"
# Never the host's (Linux) libraries through pkg-config.
export PKG_CONFIG_LIBDIR="$GPREFIX/lib/pkgconfig" PKG_CONFIG_PATH="" PKG_CONFIG_SYSROOT_DIR=""

# Optimised, without debug information: these libraries are built once and never
# debugged here, and -O3 (CMake's Release) costs compile time for nothing measurable.
OPT="-O2 -DNDEBUG"
CMAKE_COMMON=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_C_FLAGS_RELEASE="$OPT" -DCMAKE_CXX_FLAGS_RELEASE="$OPT"
  -DCMAKE_FIND_ROOT_PATH="/usr/$TRIPLET;$GPREFIX;$MPREFIX;$PREFIX" -DBUILD_SHARED_LIBS=OFF)

# source PACKAGE GLOB [VERSION]: the unpacked folder of a Debian source package, fetched
# once (apt-get source applies Debian's patches). Where the archive no longer serves the
# newest version (404), VERSION, an earlier one of the same release, is taken: the log
# says so.
source_of() {
  local pkg="$1" glob="$2" pin="${3:-}" dir
  dir="$(find "$SRC/" -mindepth 1 -maxdepth 1 -type d -name "$glob" | sort | head -n1)"
  if [ -z "$dir" ]; then
    if ! (cd "$SRC" && apt-get source -q "$pkg" </dev/null >"$LOGS/source-$pkg.log" 2>&1); then
      [ -n "$pin" ] || { cat "$LOGS/source-$pkg.log" >&2; return 1; }
      echo "$pkg : version la plus récente introuvable dans l'archive, prise de $pin" >&2
      rm -f "$SRC/${pkg}"_*
      (cd "$SRC" && apt-get source -q "$pkg=$pin" </dev/null >"$LOGS/source-$pkg.log" 2>&1) ||
        { cat "$LOGS/source-$pkg.log" >&2; return 1; }
    fi
    rm -f "$SRC/${pkg}"_*.tar.* "$SRC/${pkg}"_*.dsc
    dir="$(find "$SRC/" -mindepth 1 -maxdepth 1 -type d -name "$glob" | sort | head -n1)"
  fi
  [ -n "$dir" ] || { echo "source de $pkg introuvable dans $SRC" >&2; return 1; }
  echo "$dir"
}

# The Debian version of an unpacked source, for the bundle's notice of sources.
version_of() { dpkg-parsechangelog -l "$1/debian/changelog" -S Version; }

# licence NAME SOURCE-FOLDER FILE...: the piece's Debian copyright file and the upstream
# licence texts given, kept with the piece (the bundle gathers them).
licence() {
  local name="$1" dir="$2" out="$CACHE/licences/$1"; shift 2
  rm -rf "$out"; mkdir -p "$out"
  cp "$dir/debian/copyright" "$out/copyright"
  local f; for f in "$@"; do cp "$dir/$f" "$out/"; done
  printf '%s %s\n' "$(dpkg-parsechangelog -l "$dir/debian/changelog" -S Source)" "$(version_of "$dir")" > "$out/SOURCE"
}
