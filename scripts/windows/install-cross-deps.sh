#!/usr/bin/env bash
# Installs the Debian packages that the Windows cross build and its Wine test need, and
# the deb-src entry that lets `apt-get source` fetch the sources of what the bundle ships
# (Qt, SQLite, libdeflate, GDAL and its libraries, MuPDF and its). Idempotent: when everything is present it does nothing and touches no network.
set -euo pipefail

PACKAGES=(
  # the cross compiler (posix threads: std::thread and std::mutex in our code), its
  # binutils (dlltool makes GDAL's delay-import library) and the source fetch
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools dpkg-dev
  # Qt's host tools (moc, rcc, uic) of the same version as the cross build's sources
  qt6-base-dev-tools qt6-translations-l10n
  # the zip and the Wine test: Wine 8, an X server, a screenshot of the window
  zip unzip wine wine64 fonts-wine xvfb xauth x11-apps x11-utils imagemagick
  # the keys a pilot presses in morvelan.exe
  xdotool
  # GoogleTest's sources, built for Windows for the tests run under Wine
  googletest
  cmake ninja-build make tcl python3
  # GDAL's chain: PROJ makes proj.db with the host's sqlite3; each piece is timed
  sqlite3 time
  # the header-only JSON library, taken from the host
  nlohmann-json3-dev
)

SRC_LIST=/etc/apt/sources.list.d/morvelan-deb-src.sources

need_update=0
if [ ! -f "$SRC_LIST" ] || ! apt-get indextargets --format '$(IDENTIFIER)' 2>/dev/null | grep -qx 'Sources'; then
  need_update=1
fi
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ] && [ $need_update -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Paquets ou sources manquants : ${missing[*]}" >&2
  echo "Relancez ce script en root (sudo $0)." >&2
  exit 1
fi

if [ ! -f "$SRC_LIST" ]; then
  # The source entries are the machine's own binary entries with "deb-src": the same
  # mirrors, suites and keys, whatever they are.
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && [ "$f" != "$SRC_LIST" ] || continue
      sed -n 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/;p' "$f"
      echo
    done
  } > "$SRC_LIST.tmp"
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb[[:space:]]' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
      > /etc/apt/sources.list.d/morvelan-deb-src.list || true
  fi
  mv "$SRC_LIST.tmp" "$SRC_LIST"
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installation de : ${missing[*]}"
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
