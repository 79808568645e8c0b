#!/usr/bin/env bash
# Installs what is missing, builds when sources changed, and opens the window.
#   ./run.sh                 the window
#   ./run.sh convert ARGS    the command-line converter
# The program runs in the caller's folder, so relative paths in ARGS mean what they say.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/install-deps.sh" >&2
"$root/scripts/build.sh"
if [ "${1:-}" = "convert" ]; then
  shift
  exec "$root/build/morvelan-convert" "$@"
fi
exec "$root/build/morvelan" "$@"
