#!/usr/bin/env bash
# Installs what is missing, builds when sources changed, and opens the window.
#   ./run.sh                 the window
#   ./run.sh convert ARGS    the command-line converter
# The program runs in the caller's folder, so relative paths in ARGS mean what they say.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/install-deps.sh" >&2
# Built only when something changed: an up-to-date tree says nothing.
if [ ! -f "$root/build/build.ninja" ] || ninja -C "$root/build" -n 2>&1 | grep -q "^\["; then
  "$root/scripts/build.sh"
fi
if [ "${1:-}" = "convert" ]; then
  shift
  exec "$root/build/morvelan-convert" "$@"
fi
exec "$root/build/morvelan" "$@"
