#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the program need.
# Idempotent: when everything is present it does nothing and touches no network.
set -euo pipefail

PACKAGES=(
  # build
  cmake g++ make ninja-build pkg-config
  # libraries
  qt6-base-dev qt6-qpa-plugins qt6-image-formats-plugins qt6-translations-l10n libgl-dev
  libsqlite3-dev nlohmann-json3-dev
  # GDAL's library: the estimate of a map's tiles and the tiling engine of our own;
  # libdeflate: the fast compression of that engine's PNG tiles; libimagequant: its
  # compact tiles of 256 colours
  libgdal-dev libdeflate-dev libimagequant-dev
  libgtest-dev libgmock-dev
  # runtime: GDAL's command-line tools and its Python utilities (gdal2tiles)
  gdal-bin python3-gdal
  # runtime: MuPDF's mutool, which renders the page (run as a program, never linked)
  mupdf-tools
  # fonts: Latin texts, the Arial-metric font for the preview, colour emoji
  fonts-dejavu-core fonts-liberation2 fonts-noto-color-emoji fontconfig
  # a real X server for screenshots and manual checks
  xvfb xauth
)

# `install-deps.sh fuzz` adds what the fuzz targets need: clang and its libFuzzer.
if [ "${1:-}" = "fuzz" ]; then
  PACKAGES+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Paquets manquants : ${missing[*]}" >&2
  echo "Relancez ce script en root (sudo $0)." >&2
  exit 1
fi

echo "Installation de : ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
