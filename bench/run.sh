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
# QGIS, a peer the bench runs when it can: its "Generate XYZ tiles (MBTiles)" on the PDF.
if ! dpkg-query -W -f='${Status}' python3-qgis 2>/dev/null | grep -q "install ok installed"; then
  apt-get install -y -q --no-install-recommends python3-qgis qgis-providers >&2 || echo "QGIS n'a pas pu être installé" >&2
fi
build/bench/conversion_bench "$map" build/morvelan-convert "$twice"
# The tile encoders on the map's own tiles: ours at several levels and compact (its
# median PSNR against the lossless tiles), libpng and libspng (the bench's own headers).
if ! dpkg-query -W -f='${Status}' libspng-dev 2>/dev/null | grep -q "install ok installed"; then
  apt-get install -y -q libspng-dev >&2 && cmake build >&2 && cmake --build build --target png_bench >&2
fi
tiles=build/bench/annecy-25k.mbtiles
rm -f "$tiles"
build/morvelan-convert "$map" "$tiles" --min-zoom 12 --max-zoom 16 > /dev/null
# The size the estimate tells before a conversion, over the size of the file made.
estimate_ratio() { # NAME MBTILES ESTIMATE-ARGUMENTS...
  local name="$1" made="$2"; shift 2
  build/morvelan-convert --estimate "$@" | python3 -c '
import os, re, sys
name, made = sys.argv[1], os.path.getsize(sys.argv[2])
for line in sys.stdin:
    m = re.search(r"Taille estimée : ≈ ([0-9 ,\u00a0]+) (Mo|Go)", line)
    if m:
        said = float(m.group(1).replace("\u00a0", "").replace(" ", "").replace(",", ".")) * (1e9 if m.group(2) == "Go" else 1e6)
        print(f"estimate_size_ratio{name} {said / made:.3f}")
' "$name" "$made"
}
estimate_ratio "" "$tiles" "$map" --min-zoom 12 --max-zoom 16
build/bench/png_bench "$tiles"
build/bench/preview_bench --map "$map"
# A map of another kind: an orthophoto-like raster, at its own zoom range. Its lossless
# and compact files and gdal2tiles', and the encoders on its tiles.
photo=build/bench/photo.pdf
if [ ! -f "$photo" ]; then
  echo "Création de l'orthophoto de mesure..." >&2
  /usr/bin/python3 bench/make_photo.py "$photo.tmp" && mv "$photo.tmp" "$photo"
fi
photo_run() { # OUTPUT OPTIONS...: the seconds of one conversion of the orthophoto
  local out="$1" start end; shift
  rm -f "$out"
  start=$(date +%s.%N)
  build/morvelan-convert "$photo" "$out" --min-zoom 14 --max-zoom 18 "$@" > /dev/null
  end=$(date +%s.%N)
  python3 -c "print(f'{$end - $start:.2f}')"
}
lossless=build/bench/photo.mbtiles compact=build/bench/photo-compact.mbtiles g2t=build/bench/photo-gdal2tiles.mbtiles
echo "photo_conversion_seconds $(photo_run "$lossless")"
echo "photo_compact_conversion_seconds $(photo_run "$compact" --compact)"
echo "photo_gdal2tiles_conversion_seconds $(photo_run "$g2t" --tiler gdal2tiles)"
estimate_ratio _photo "$lossless" "$photo" --min-zoom 14 --max-zoom 18
estimate_ratio _photo_compact "$compact" "$photo" --min-zoom 14 --max-zoom 18 --compact
python3 - "$lossless" "$compact" "$g2t" <<'PY'
import os, sys
lossless, compact, g2t = (os.path.getsize(p) for p in sys.argv[1:4])
print(f"photo_mbtiles_mb {lossless / 1048576:.1f}")
print(f"photo_compact_vs_lossless_size_ratio {compact / lossless:.3f}")
print(f"photo_size_vs_gdal2tiles_ratio {lossless / g2t:.3f}")
PY
build/bench/png_bench "$lossless" | sed 's/^/photo_/'
# Four sheets of the map, two of them in UTM 31N, joined against converted one by one.
sheets=build/bench/feuilles
if [ ! -f "$sheets/feuille-4.pdf" ]; then
  echo "Création des quatre feuilles..." >&2
  rm -rf "$sheets.tmp" && /usr/bin/python3 bench/make_sheets.py "$map" "$sheets.tmp" && rm -rf "$sheets" && mv "$sheets.tmp" "$sheets"
fi
joined=$(mktemp -d)
/usr/bin/python3 bench/join_bench.py build/morvelan-convert "$joined" "$sheets"/feuille-{1,2,3,4}.pdf
rm -rf "$joined"
