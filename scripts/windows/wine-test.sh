#!/usr/bin/env bash
# Tries the Windows bundle made by scripts/windows/build.sh under Wine 8 and a virtual X
# server, unzipped into a fresh Wine prefix with nothing else installed:
# - the Windows tests (tool runs, the batch file, a stop, file replacement, the GDAL
#   look-up, the window's choices across a restart, tiles encoded on threads that end,
#   a fault's exit status), the converter's French usage, its refusal without GDAL, and
#   with a tree of stand-ins a tool's accented argument and UTF-8 error;
# - with the GDAL and mutool the bundle ships: whole conversions of GeoPDFs made here by
#   the host's GDAL, with each renderer, with the collar cut and from and to a folder
#   named in Cyrillic and Chinese, their tiles compared with the Linux build's
#   (build/morvelan-convert) and their known points checked; the gdal2tiles engine
#   refused in French; a file that is not a PDF and a PDF without georeferencing told in
#   French; a stop (Ctrl+C) during the render and during the tiles; the window checking
#   sources and converting one to the end; morvelan.exe opening with its French title
#   (its picture is kept in build-windows/), converting a GeoPDF typed into it and
#   closing with status 0.
# Every wait is on a condition (a line, a file, a process), never a fixed time.
# Ends with "wine: N passed, M failed"; exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
zip="dist/Morvelan-windows-x64.zip"
tests="build-windows/windows-tests"
linux_convert="build/morvelan-convert"
[ -f "$zip" ] && [ -f "$tests/windows_tests.exe" ] || { echo "Lancez d'abord scripts/windows/build.sh" >&2; exit 1; }
[ -x "$linux_convert" ] || { echo "Lancez d'abord scripts/build.sh (la conversion de référence sous Linux)" >&2; exit 1; }

WINE=/usr/lib/wine/wine64
work="$(mktemp -d /tmp/morvelan-wine.XXXXXX)"
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all LANG=C.UTF-8 LC_ALL=C.UTF-8
# No prompts to install Wine's .NET and browser engine.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset QT_QPA_PLATFORM
xvfb_pid=""
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Wine sees the host's fonts through fontconfig; Qt's Windows font engine crashes on the
# metrics Wine gives for a colour bitmap font (Noto Color Emoji), which no Windows has:
# Wine is shown the plain outline fonts only.
mkdir -p "$work/fontconfig"
cat > "$work/fontconfig/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <dir>/usr/share/fonts/truetype/liberation2</dir>
  <cachedir>$work/fontconfig/cache</cachedir>
</fontconfig>
CONF
export FONTCONFIG_FILE="$work/fontconfig/fonts.conf"

display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1366x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
"$WINE" wineboot --init >/dev/null 2>&1
wineserver -w

passed=0
failed=0
check() { # check NAME CONDITION...
  local name="$1"
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok    $name"
  else
    failed=$((failed + 1))
    echo "ÉCHEC $name"
  fi
}
contains() { grep -qF -- "$2" "$1"; }
# wait_for SECONDS CONDITION...: true once CONDITION holds, checked every 0.1 s.
wait_for() {
  local limit=$(($1 * 10)); shift
  for _ in $(seq 1 "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}
# The Wine processes of the bundle's programs and tools still running (not zombies): a
# Wine process is listed under its Windows command line (a tool by its bare name).
ours_running() {
  ps -eo stat=,args= | awk '$1 !~ /^Z/ { $1 = ""; sub(/^ /, ""); print }' |
    grep -iE '^([A-Z]:\\[^ ]*\\)?(morvelan-convert|mutool|gdalinfo|gdal_translate|gdalbuildvrt|gdalwarp)(\.exe)?( |$)' || true
}
running() { ours_running | grep -qiE "(^|[\\\\])$1(\.exe)?( |\$)"; }

c="$WINEPREFIX/drive_c"
mkdir -p "$c/Morvelan" "$c/Cartes"
unzip -q "$zip" -d "$c/Morvelan"
bundle="$c/Morvelan/Morvelan-windows-x64"
convert='C:\Morvelan\Morvelan-windows-x64\morvelan-convert.exe'
temp="$("$WINE" cmd /c 'echo %TEMP%' 2>/dev/null | tr -d '\r')"
temp_unix="$("$WINE" winepath -u "$temp" 2>/dev/null)"

# What the bundle holds.
ships_gdal_and_mutool() {
  local t
  ls "$bundle"/osgeo4w/bin/libgdal-*.dll >/dev/null || return 1
  for t in gdalinfo gdal_translate gdalbuildvrt gdalwarp; do [ -f "$bundle/osgeo4w/bin/$t.exe" ] || return 1; done
  [ -f "$bundle/osgeo4w/share/gdal/gdalvrt.xsd" ] && [ -f "$bundle/osgeo4w/share/proj/proj.db" ] &&
    [ -f "$bundle/mupdf/mutool.exe" ]
}
ships_licences() {
  [ -f "$bundle/licences/Morvelan/LICENSE.txt" ] && [ -f "$bundle/licences/SOURCES.txt" ] &&
    [ -f "$bundle/licences/mupdf/COPYING" ] && [ -f "$bundle/licences/poppler/copyright" ] &&
    grep -q '^gdal 3' "$bundle/licences/SOURCES.txt" &&
    [ -f "$bundle/licences/sources/scripts/windows/build-deps.sh" ]
}
check "le zip contient GDAL (DLL, quatre outils, GDAL_DATA, proj.db) et mutool" ships_gdal_and_mutool
check "le zip contient les licences et l'avis des sources" ships_licences

# The Windows tests, beside the bundle's DLLs and plugins (GDAL there is a stand-in).
mkdir -p "$c/tests"
cp -r "$tests/." "$c/tests/"
cp "$bundle"/*.dll "$bundle/qt.conf" "$c/tests/"
cp -r "$bundle/platforms" "$bundle/styles" "$bundle/translations" "$c/tests/"
set +e
(cd "$c/tests" && timeout 900 "$WINE" 'C:\tests\windows_tests.exe' > "$work/windows_tests.txt" 2>&1)
status=$?
set -e
cat "$work/windows_tests.txt"
ok=$(grep -c '^\[       OK \]' "$work/windows_tests.txt" || true)
bad=$(grep -cE '^\[  FAILED  \] .* \([0-9]+ ms\)$' "$work/windows_tests.txt" || true)
passed=$((passed + ok))
failed=$((failed + bad))
if [ "$status" -ne 0 ] && [ "$bad" -eq 0 ]; then
  failed=$((failed + 1))
  echo "ÉCHEC windows_tests.exe a fini avec le code $status"
fi

# The converter's usage, in French.
set +e
"$WINE" "$convert" --help > "$work/help.txt" 2>&1
status=$?
set -e
check "morvelan-convert.exe --help : usage en français" \
  bash -c "[ $status -eq 0 ] && grep -qF 'Usage : morvelan-convert SOURCE' '$work/help.txt'"

# Without the GDAL tree (moved away from a copy): told in French, no crash.
cp -r "$bundle" "$c/Morvelan/Sans GDAL"
rm -rf "$c/Morvelan/Sans GDAL/osgeo4w"
printf '%%PDF-1.4\n' > "$c/Cartes/Carte d'été 100%.pdf"
set +e
"$WINE" 'C:\Morvelan\Sans GDAL\morvelan-convert.exe' "C:\\Cartes\\Carte d'été 100%.pdf" \
  > "$work/nogdal.out" 2> "$work/nogdal.err"
status=$?
set -e
cat "$work/nogdal.err"
check "sans osgeo4w : code 1 et message en français" \
  bash -c "[ $status -eq 1 ] && grep -qF 'GDAL non détecté' '$work/nogdal.err' && grep -qF 'osgeo4w' '$work/nogdal.err'"

# A tree of stand-ins (a GDAL DLL that does nothing, fake tools): the conversion's first
# tool gets the accented path whole and its UTF-8 error reads right.
cp -r "$c/Morvelan/Sans GDAL" "$c/Morvelan/Avec GDAL"
tree="$c/Morvelan/Avec GDAL/osgeo4w"
mkdir -p "$tree/bin" "$tree/share/gdal" "$tree/share/proj"
cp "$tests/standin/"*.dll "$tree/bin/"
for tool in gdalinfo gdal_translate gdalbuildvrt; do cp "$tests/fake_tool.exe" "$tree/bin/$tool.exe"; done
rm -rf "$c/Morvelan/Avec GDAL/mupdf"
set +e
FAKE_TOOL_LOG='C:\outils.txt' FAKE_TOOL_EXIT=1 \
FAKE_TOOL_STDERR="ERROR 4: « C:\\Cartes\\Carte d'été 100%.pdf » n'est pas reconnu" \
  "$WINE" 'C:\Morvelan\Avec GDAL\morvelan-convert.exe' "C:\\Cartes\\Carte d'été 100%.pdf" \
  > "$work/convert.out" 2> "$work/convert.err"
status=$?
set -e
cat "$work/convert.err"
check "conversion : gdalinfo reçoit le chemin accentué intact" contains "$c/outils.txt" "Carte d'été 100%.pdf"
check "conversion : l'erreur UTF-8 de l'outil est lue telle quelle" \
  bash -c "[ $status -eq 1 ] && grep -qF \"gdalinfo échoué: ERROR 4: « C:\\Cartes\\Carte d'été 100%.pdf » n'est pas reconnu\" '$work/convert.err'"
rm -f "$c/Cartes/Carte d'été 100%.pdf"

# The GeoPDFs, made by the host's GDAL, and the Linux build's conversions of them.
fixtures="$work/fixtures"
/usr/bin/python3 tests/windows/make_fixtures.py "$fixtures"
cp "$fixtures"/*.pdf "$c/Cartes/"
far="$c/Карты/地图 été"
mkdir -p "$far"
cp "$fixtures/carte.pdf" "$far/Лист 地图.pdf"
zooms=(--min-zoom 12 --max-zoom 16)
"$linux_convert" "$fixtures/carte.pdf" "$work/linux.mbtiles" "${zooms[@]}" > "$work/linux.out" 2>&1
"$linux_convert" "$fixtures/carte.pdf" "$work/linux-gdal.mbtiles" "${zooms[@]}" --renderer gdal >/dev/null 2>&1
"$linux_convert" "$fixtures/carte_cadre.pdf" "$work/linux-cadre.mbtiles" "${zooms[@]}" --crop-collar >/dev/null 2>&1
"$linux_convert" "$fixtures/feuille_ouest.pdf" "$fixtures/feuille_est.pdf" "$work/linux-jointe.mbtiles" "${zooms[@]}" \
  >/dev/null 2>&1

# wine_convert NAME ARGS...: morvelan-convert.exe ARGS; its output in $work/NAME.out/.err,
# its status in $work/NAME.status.
wine_convert() {
  local name="$1"; shift
  set +e
  "$WINE" "$convert" "$@" > "$work/$name.out" 2> "$work/$name.err"
  echo $? > "$work/$name.status"
  set -e
}
succeeded() {
  [ "$(cat "$work/$1.status")" = 0 ] && contains "$work/$1.out" "=== CONVERSION RÉUSSIE ===" && return 0
  # What the run said, for the failure's reader.
  echo "  $1 : code $(cat "$work/$1.status")"
  tail -n 12 "$work/$1.out" "$work/$1.err" | sed 's/^/    /'
  return 1
}
# same_tiles NAME WINDOWS.mbtiles LINUX.mbtiles [--collar]; the known points of
# $points (those of carte.pdf unless set)
same_tiles() {
  local name="$1" windows="$2" linux="$3"; shift 3
  /usr/bin/python3 tests/windows/compare_mbtiles.py "$windows" "$linux" "${points:-$fixtures/points.json}" "$@" \
    > "$work/$name.compare" 2>&1
  local status=$?
  echo "  $name : $(head -n1 "$work/$name.compare")"
  tail -n +2 "$work/$name.compare"
  return $status
}
no_leftovers() { # no_leftovers OUTPUT.mbtiles: nothing of the run left behind
  [ ! -e "$1" ] && [ -z "$(ls "$1".* 2>/dev/null)" ] &&
    [ -z "$(ls -d "$temp_unix"/morvelan_conv_* 2>/dev/null)" ] && [ -z "$(ours_running)" ]
}

wine_convert mutool 'C:\Cartes\carte.pdf' 'C:\Cartes\carte.mbtiles' "${zooms[@]}"
check "conversion avec mutool : code 0" succeeded mutool
check "conversion avec mutool : les tuiles de Linux, les points à leur place" \
  same_tiles mutool "$c/Cartes/carte.mbtiles" "$work/linux.mbtiles"
# The size told before the page is drawn comes from windows drawn by the bundle's
# mutool.exe (a failed drawing would leave the usual weight a tile): Linux's, to the byte.
estimate_line() { tr -d '\r' < "$1" | sed -n 's/.*\(Estimation : .*\)$/\1/p' | head -n1; }
same_estimate() {
  echo "  Windows : $(estimate_line "$work/mutool.out")"
  echo "  Linux   : $(estimate_line "$work/linux.out")"
  [ -n "$(estimate_line "$work/linux.out")" ] && [ "$(estimate_line "$work/mutool.out")" = "$(estimate_line "$work/linux.out")" ]
}
check "conversion avec mutool : la taille estimée de Linux (fenêtres dessinées par mutool.exe)" same_estimate

wine_convert gdal 'C:\Cartes\carte.pdf' 'C:\Cartes\carte_gdal.mbtiles' "${zooms[@]}" --renderer gdal
check "conversion avec le rendu de GDAL : code 0" succeeded gdal
check "conversion avec le rendu de GDAL : les tuiles de Linux, les points à leur place" \
  same_tiles gdal "$c/Cartes/carte_gdal.mbtiles" "$work/linux-gdal.mbtiles"

wine_convert cadre 'C:\Cartes\carte_cadre.pdf' 'C:\Cartes\carte_cadre.mbtiles' "${zooms[@]}" --crop-collar
check "conversion rognée au cadre : code 0" succeeded cadre
check "conversion rognée au cadre : les tuiles de Linux, le cadre transparent" \
  same_tiles cadre "$c/Cartes/carte_cadre.mbtiles" "$work/linux-cadre.mbtiles" --collar

# A vector sheet to zoom 18, finer than its 300-dpi picture: its deepest levels drawn by
# mutool.exe a window at a time, each answer passed through the pipe as it is drawn.
"$linux_convert" "$fixtures/vecteurs.pdf" "$work/linux-vecteurs.mbtiles" --min-zoom 14 --max-zoom 18 >/dev/null 2>&1
wine_convert vecteurs 'C:\Cartes\vecteurs.pdf' 'C:\Cartes\vecteurs.mbtiles' --min-zoom 14 --max-zoom 18
drawn_finely() { succeeded vecteurs && contains "$work/vecteurs.out" "fenêtre par fenêtre, pour le zoom 18"; }
check "feuille vectorielle au zoom 18 : code 0, dessinée fenêtre par fenêtre" drawn_finely
same_vector_tiles() {
  points="$fixtures/vecteurs.json" same_tiles vecteurs "$c/Cartes/vecteurs.mbtiles" "$work/linux-vecteurs.mbtiles"
}
check "feuille vectorielle au zoom 18 : les tuiles de Linux, les carrés à leur place" same_vector_tiles

# Two sheets joined: their frames' polygons worked out by the bundle's GDAL and GEOS.
wine_convert jointe 'C:\Cartes\feuille_ouest.pdf' 'C:\Cartes\feuille_est.pdf' 'C:\Cartes\jointe.mbtiles' "${zooms[@]}"
check "deux feuilles assemblées : code 0" succeeded jointe
check "deux feuilles assemblées : les tuiles de Linux, les points à leur place" \
  same_tiles jointe "$c/Cartes/jointe.mbtiles" "$work/linux-jointe.mbtiles"

wine_convert far 'C:\Карты\地图 été\Лист 地图.pdf' 'C:\Карты\地图 été\Лист 地图.mbtiles' "${zooms[@]}"
check "dossier en cyrillique et en chinois : code 0" succeeded far
check "dossier en cyrillique et en chinois : les tuiles de Linux" \
  same_tiles far "$far/Лист 地图.mbtiles" "$work/linux.mbtiles"
# Converted again over it: a map is known as one on a Windows path (SQLite's own reading),
# and replaced; a file of another kind of that name stays as it was.
wine_convert far_again 'C:\Карты\地图 été\Лист 地图.pdf' 'C:\Карты\地图 été\Лист 地图.mbtiles' "${zooms[@]}"
check "conversion sur la carte d'avant : remplacée, code 0" succeeded far_again
printf 'des notes, pas une carte' > "$far/notes.mbtiles"
wine_convert notmap 'C:\Карты\地图 été\Лист 地图.pdf' 'C:\Карты\地图 été\notes.mbtiles' "${zooms[@]}"
kept_notes() {
  failed_with notmap "n'est pas un fichier MBTiles : il n'est pas remplacé" &&
    [ "$(cat "$far/notes.mbtiles")" = 'des notes, pas une carte' ]
}

# gdal2tiles needs an OSGeo4W Python, which the bundled tree has not: said in French, and
# the map is cut by our engine instead.
wine_convert g2t 'C:\Cartes\carte.pdf' 'C:\Cartes\carte_g2t.mbtiles' "${zooms[@]}" --tiler gdal2tiles
gdal2tiles_refused() {
  succeeded g2t && contains "$work/g2t.out" "gdal2tiles a besoin du Python d'un arbre OSGeo4W complet" &&
    contains "$work/g2t.out" "les tuiles sont découpées par le moteur intégré (GDAL)"
}
check "gdal2tiles sans Python : dit en français, conversion par le moteur intégré" gdal2tiles_refused

failed_with() { [ "$(cat "$work/$1.status")" = 1 ] && contains "$work/$1.err" "$2"; }
check "un fichier d'un autre genre à la sortie : refusé en français, gardé tel quel" kept_notes
wine_convert notpdf 'C:\Cartes\pas_un_pdf.pdf' 'C:\Cartes\pas_un_pdf.mbtiles'
check "un fichier qui n'est pas un PDF : dit en français, code 1" failed_with notpdf "Ce fichier n'est pas un PDF lisible"
wine_convert nogeo 'C:\Cartes\sans_georef.pdf' 'C:\Cartes\sans_georef.mbtiles'
check "un PDF sans géoréférencement : dit en français, code 1" failed_with nogeo "PDF sans géoréférencement"
check "un PDF sans géoréférencement : pas de MBTiles" test ! -e "$c/Cartes/sans_georef.mbtiles"
cat "$work/notpdf.err" "$work/nogeo.err"

# stop_during NAME CONDITION ARGS...: a conversion of the large page, interrupted (Ctrl+C,
# which Wine hands to the program's console handler) once CONDITION (a command) holds;
# then waits for our processes to be gone.
stop_during() {
  local name="$1" condition="$2"; shift 2
  ( wine_convert "$name" 'C:\Cartes\grande.pdf' 'C:\Cartes\grande.mbtiles' "$@" ) &
  local runner=$!
  if wait_for 300 $condition; then
    pkill -INT -f '^[A-Z]:.*morvelan-convert\.exe' || true
  fi
  wait "$runner" || true
  echo "  $name :"; tail -n 4 "$work/$name.out" "$work/$name.err" | sed 's/^/    /'
  wait_for 30 nothing_of_ours_runs || true
}
nothing_of_ours_runs() { [ -z "$(ours_running)" ]; }
rendering() { running gdal_translate; }
tiling() { contains "$work/stop_tiles.out" "Étape 2/3"; }
stopped() { # stopped NAME LATER-STEP: status 1, the stop said, the later step never reached
  [ "$(cat "$work/$1.status")" = 1 ] && contains "$work/$1.err" "Conversion arrêtée" && ! contains "$work/$1.out" "$2"
}
stop_during stop_render rendering --renderer gdal
check "arrêt pendant le rendu : code 1, « Conversion arrêtée »" stopped stop_render "Étape 2/3"
check "arrêt pendant le rendu : ni fichier, ni dossier de travail, ni processus" no_leftovers "$c/Cartes/grande.mbtiles"
stop_during stop_tiles tiling --max-zoom 18
check "arrêt pendant les tuiles : code 1, « Conversion arrêtée »" stopped stop_tiles "Étape 3/3"
check "arrêt pendant les tuiles : ni fichier, ni dossier de travail, ni processus" no_leftovers "$c/Cartes/grande.mbtiles"

# The window, with the bundle's GDAL and mutool (the tests' program in a copy of the
# bundle's folder): its checks, then a conversion to the end.
window="$c/Morvelan/Fenêtre Окно 窗口"
cp -r "$bundle" "$window"
cp "$tests/windows_tests.exe" "$window/"
window_run() { # window_run NAME ARGS...
  local name="$1"; shift
  set +e
  (cd "$window" && timeout 900 "$WINE" 'C:\Morvelan\Fenêtre Окно 窗口\windows_tests.exe' "$@" > "$work/$name.txt" 2>&1)
  echo $? > "$work/$name.status"
  set -e
  cat "$work/$name.txt"
}
window_run check_notpdf --window-check 'C:\Cartes\pas_un_pdf.pdf'
check "fenêtre : un fichier qui n'est pas un PDF, dit en français" \
  contains "$work/check_notpdf.txt" "vérification : ⚠️ Ce fichier n'est pas un PDF lisible"
window_run check_nogeo --window-check 'C:\Cartes\sans_georef.pdf'
check "fenêtre : un PDF sans géoréférencement, dit en français" \
  contains "$work/check_nogeo.txt" "vérification : ⚠️ PDF sans géoréférencement"
window_run window_convert --window-convert 'C:\Cartes\carte.pdf' 'C:\Cartes\carte_fenetre.mbtiles'
window_converted() {
  contains "$work/window_convert.txt" "vérification : ✅ GeoPDF valide détecté" &&
    contains "$work/window_convert.txt" "fin : Conversion terminée!" &&
    ! contains "$work/window_convert.txt" "boîte « Erreur »"
}
check "fenêtre : GeoPDF valide, conversion jusqu'au bout" window_converted
check "fenêtre : les tuiles de Linux, les points à leur place" \
  same_tiles window "$c/Cartes/carte_fenetre.mbtiles" "$work/linux.mbtiles"

# morvelan.exe as a pilot uses it, on the bundle's GDAL and mutool, with the default
# choices: it opens with its French title (its picture is kept); a GeoPDF's path typed
# into the source field (where the keyboard starts) and Return: the conversion runs to
# its "Terminé" box, into the MBTiles named after the source, with the Linux build's
# tiles; then it closes as a pilot closes it, with status 0.
mkdir -p "$c/Cartes/Pilote"
cp "$fixtures/carte.pdf" "$c/Cartes/Pilote/carte du pilote.pdf"
# The window converts to 18, or to the map's native zoom when its check of the source
# has ended before the start (the command line's default): either is the Linux build's.
"$linux_convert" "$fixtures/carte.pdf" "$work/linux-12-18.mbtiles" --max-zoom 18 >/dev/null 2>&1
"$linux_convert" "$fixtures/carte.pdf" "$work/linux-12-native.mbtiles" >/dev/null 2>&1
appdata="$("$WINE" winepath -u "$("$WINE" cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')" 2>/dev/null)"
rm -f "$appdata/Morvelan/GeoPDF-MBTiles.ini"
(cd "$bundle" && "$WINE" 'C:\Morvelan\Morvelan-windows-x64\morvelan.exe' > "$work/window.txt" 2>&1
  echo $? > "$work/window.status") &
window_title() { xwininfo -root -tree 2>/dev/null | grep -o '"Morvelan - Conversion GeoPDF[^"]*"' | head -n1; }
title=""
has_title() { [ -n "$(window_title)" ]; }
wait_for 120 has_title && title="$(window_title)"
echo "titre : $title"
check "fenêtre ouverte avec son titre français" test -n "$title"
# Drawn once its form has filled the screen with more than the background.
mkdir -p build-windows
rm -f build-windows/wine-window.png
drawn() {
  import -window root "$work/shot.png" 2>/dev/null &&
    [ "$(convert "$work/shot.png" -format '%[fx:standard_deviation>0.02]' info:)" = 1 ]
}
wait_for 60 drawn && cp "$work/shot.png" build-windows/wine-window.png
check "capture de la fenêtre" test -s build-windows/wine-window.png
finished_box() { xwininfo -root -tree 2>/dev/null | grep -qF '"Terminé"'; }
if [ -n "$title" ]; then
  # The keyboard starts in the source field.
  xdotool search --name "Morvelan - Conversion GeoPDF" windowfocus --sync
  xdotool type --delay 10 'C:\Cartes\Pilote\carte du pilote.pdf'
  xdotool key Return
  wait_for 600 finished_box || true
fi
check "morvelan.exe : conversion jusqu'à la boîte « Terminé »" finished_box
pilot_tiles() {
  same_tiles morvelan "$c/Cartes/Pilote/carte du pilote.mbtiles" "$work/linux-12-18.mbtiles" ||
    same_tiles morvelan "$c/Cartes/Pilote/carte du pilote.mbtiles" "$work/linux-12-native.mbtiles"
}
check "morvelan.exe : les tuiles de Linux, les points à leur place" pilot_tiles
# No to "Ouvrir le dossier?", then the window is asked to close (taskkill without /f).
xdotool key Escape
"$WINE" taskkill /im morvelan.exe >/dev/null 2>&1 || true
window_closed() { [ -f "$work/window.status" ]; }
wait_for 60 window_closed || true
cat "$work/window.txt"
check "morvelan.exe fermé : code 0" bash -c "[ \"\$(cat '$work/window.status' 2>/dev/null)\" = 0 ]"
wineserver -k 2>/dev/null || true

echo "wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
