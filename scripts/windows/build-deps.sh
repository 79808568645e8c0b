#!/usr/bin/env bash
# Builds, once, what the Windows bundle links and ships that Debian has only for Linux,
# all from Debian 12's own source packages, into a cache outside the checkout (deps/ has
# one script a piece, deps/Makefile which piece builds on which):
#   for the programs   Qt 6 (Core, Gui, Widgets, Concurrent, the windows platform and
#                      the vista style), SQLite, libdeflate, the JSON and GDAL headers
#   osgeo4w/           GDAL 3.6 as one DLL with PROJ, Poppler, GEOS, SQLite, FreeType
#                      and libjpeg inside, its four tools, GDAL_DATA and proj.db
#   mupdf/             MuPDF's mutool.exe on its own libraries
# A piece already built by the same commands is reused at once; independent pieces
# build side by side. Prints the cache folder.
#   MORVELAN_WINDOWS_CACHE   the cache (default ~/.cache/morvelan-windows)
#   JOBS                     compile jobs of one piece (default: the processors)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/install-cross-deps.sh" >&2
cache="${MORVELAN_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morvelan-windows}"
mkdir -p "$cache"
# One build of the cache at a time: a second waits for the first, then finds it done.
exec 9>"$cache/.lock"
flock 9
make --no-print-directory -C "$here/deps" -j4 all >&2
echo "$cache"
