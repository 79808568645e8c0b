#!/usr/bin/env bash
# Configures (once) and builds the Release tree in build/. Incremental: when nothing
# changed, nothing is rebuilt. Build output goes to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
{
  if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
  fi
  cmake --build build --parallel "$(nproc)"
} >&2
