#!/usr/bin/env bash
# Builds the Release tree and runs the benchmarks; prints one "NAME VALUE" line per figure.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh >&2
./scripts/build.sh
build/bench/mbtiles_writer_bench
build/bench/preview_bench
# A map-sized GeoPDF, made once and kept beside the build.
map=build/bench/annecy-25k.pdf
if [ ! -f "$map" ]; then
  echo "Création de la carte de mesure..." >&2
  /usr/bin/python3 bench/make_map.py "$map.tmp" && mv "$map.tmp" "$map"
fi
# The same sheet with twice the area, for the memory bound.
twice=build/bench/annecy-2x.pdf
if [ ! -f "$twice" ]; then
  echo "Création de la carte double..." >&2
  /usr/bin/python3 bench/make_map.py "$twice.tmp" 8485 5940 && mv "$twice.tmp" "$twice"
fi
build/bench/conversion_bench "$map" build/morvelan-convert "$twice"
# The tile encoders on the map's own tiles: ours at several levels and compact (its
# median PSNR against the lossless tiles), libpng and libspng (the bench's own headers).
if ! dpkg-query -W -f='${Status}' libspng-dev 2>/dev/null | grep -q "install ok installed"; then
  apt-get install -y -q libspng-dev >&2 && cmake build >&2 && cmake --build build --target png_bench >&2
fi
tiles=build/bench/annecy-25k.mbtiles
[ -f "$tiles" ] || build/morvelan-convert "$map" "$tiles" --min-zoom 12 --max-zoom 16 > /dev/null
build/bench/png_bench "$tiles"
build/bench/preview_bench --map "$map"
