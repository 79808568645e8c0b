#!/usr/bin/env bash
# Tries the Windows bundle made by scripts/windows/build.sh under Wine 8 and a virtual X
# server: the Windows tests (tool runs, the batch file, a stop, file replacement, the
# GDAL look-up, the window's choices across a restart), the converter's French usage, its
# refusal without GDAL, a conversion's tools reached with an accented path, and the
# window opening with its French title (its picture is kept in build-windows/).
# Ends with "wine: N passed, M failed"; exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
zip="dist/Morvelan-windows-x64.zip"
tests="build-windows/windows-tests"
[ -f "$zip" ] && [ -f "$tests/windows_tests.exe" ] || { echo "Lancez d'abord scripts/windows/build.sh" >&2; exit 1; }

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

c="$WINEPREFIX/drive_c"
mkdir -p "$c/Morvelan" "$c/Cartes"
unzip -q "$zip" -d "$c/Morvelan"
bundle="$c/Morvelan/Morvelan-windows-x64"

# The Windows tests, beside the bundle's own DLLs and plugins.
mkdir -p "$c/tests"
cp -r "$tests/." "$c/tests/"
cp "$bundle"/*.dll "$bundle/qt.conf" "$c/tests/"
cp -r "$bundle/platforms" "$bundle/styles" "$bundle/translations" "$c/tests/"
set +e
(cd "$c/tests" && timeout 600 "$WINE" 'C:\tests\windows_tests.exe' > "$work/windows_tests.txt" 2>&1)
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
"$WINE" 'C:\Morvelan\Morvelan-windows-x64\morvelan-convert.exe' --help > "$work/help.txt" 2>&1
status=$?
set -e
check "morvelan-convert.exe --help : usage en français" \
  bash -c "[ $status -eq 0 ] && grep -qF 'Usage : morvelan-convert SOURCE' '$work/help.txt'"

# Without the OSGeo4W tree: told in French, no crash.
printf '%%PDF-1.4\n' > "$c/Cartes/Carte d'été 100%.pdf"
set +e
"$WINE" 'C:\Morvelan\Morvelan-windows-x64\morvelan-convert.exe' "C:\\Cartes\\Carte d'été 100%.pdf" \
  > "$work/nogdal.out" 2> "$work/nogdal.err"
status=$?
set -e
cat "$work/nogdal.err"
check "sans osgeo4w : code 1 et message en français" \
  bash -c "[ $status -eq 1 ] && grep -qF 'GDAL non détecté' '$work/nogdal.err' && grep -qF 'osgeo4w' '$work/nogdal.err'"

# With a tree beside the programs: a stand-in GDAL DLL and fake tools in its bin. The
# conversion's first tool gets the accented path whole and its UTF-8 error reads right.
cp -r "$bundle" "$c/Morvelan/Avec GDAL"
tree="$c/Morvelan/Avec GDAL/osgeo4w"
mkdir -p "$tree/bin" "$tree/share/gdal" "$tree/share/proj"
cp "$tests/standin/"*.dll "$tree/bin/"
for tool in gdalinfo gdal_translate gdalbuildvrt; do cp "$tests/fake_tool.exe" "$tree/bin/$tool.exe"; done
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

# The window: opens with its French title; its picture is kept.
(cd "$c/Morvelan/Avec GDAL" && "$WINE" 'C:\Morvelan\Avec GDAL\morvelan.exe' > "$work/window.txt" 2>&1 &)
title=""
for _ in $(seq 1 120); do
  title="$(xwininfo -root -tree 2>/dev/null | grep -o '"Morvelan - Conversion GeoPDF[^"]*"' | head -n1 || true)"
  [ -n "$title" ] && break
  sleep 0.5
done
sleep 3
mkdir -p build-windows
import -window root build-windows/wine-window.png 2>/dev/null || true
echo "titre : $title"
check "fenêtre ouverte avec son titre français" test -n "$title"
check "capture de la fenêtre" bash -c "[ -s build-windows/wine-window.png ] && [ \"\$(convert build-windows/wine-window.png -format '%[fx:standard_deviation>0.02]' info:)\" = 1 ]"
wineserver -k 2>/dev/null || true

echo "wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
