#!/usr/bin/env bash
# Installs what is missing, builds when sources changed, and opens the window.
#   ./run.sh                 the window
#   ./run.sh convert ARGS    the command-line converter
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh >&2
./scripts/build.sh
if [ "${1:-}" = "convert" ]; then
  shift
  exec build/morvelan-convert "$@"
fi
exec build/morvelan "$@"
